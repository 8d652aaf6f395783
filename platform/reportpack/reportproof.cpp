/*
 * Checks whether a report file still carries the SHA-256 that matches its data, and holds the
 * hashing and text-line helpers that go with that check. VerifyReportFile reads the whole file,
 * picks the XLSX, PDF or text check by its first bytes, and gets back a ProofCheck with a result
 * and a message. Each check finds the stored digest, hashes the bytes that digest covers, which
 * differ by format, and lets judged compare the two. What a check hashes has to stay in step with
 * what is hashed when the file is generated, or unchanged files would be reported as altered.
 */
#include "platform/reportpack/reportproof.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QXmlStreamReader>

#include <openssl/evp.h>

#include <new>

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>

#ifndef LRC_PROGRAM_VERSION
#error "LRC_PROGRAM_VERSION is set by the build"
#endif

namespace {

// Reads through unsigned char so that a byte of 0x80 or more is not sign-extended. The caller
// makes sure that both bytes are inside the array.
quint32 le16(const QByteArray& b, qsizetype at) {
  const auto* p = reinterpret_cast<const unsigned char*>(b.constData() + at);
  return quint32(p[0]) | quint32(p[1]) << 8;
}
// Low half first: the bytes 50 4B 03 04 give 0x4B50 and 0x0403, so 0x04034B50, the mark of a local
// header.
quint32 le32(const QByteArray& b, qsizetype at) {
  return le16(b, at) | le16(b, at + 2) << 16;
}

// The stored entries of a zip file by name, read through its central directory; nothing when
// the bytes are not a zip this check can read.
std::optional<std::map<QString, QByteArray>> unzip(const QByteArray& zip) {
  const qsizetype n = zip.size();
  qsizetype eocd = -1;
  // The end record is 22 bytes plus a comment of up to 65535, so it is searched backwards from the
  // last place it can start. With fewer than 22 bytes the loop does not run and eocd stays -1.
  for (qsizetype i = n - 22; i >= 0 && i >= n - 22 - 65535; --i)
    if (le32(zip, i) == 0x06054b50) {
      eocd = i;
      break;
    }
  if (eocd < 0) return std::nullopt;
  const quint32 entries = le16(zip, eocd + 10);
  qsizetype at = le32(zip, eocd + 16);
  std::map<QString, QByteArray> out;
  for (quint32 e = 0; e < entries; ++e) {
    // Also catches an offset that the lengths of the entry before pushed past the end.
    if (at + 46 > n || le32(zip, at) != 0x02014b50) return std::nullopt;
    const quint32 method = le16(zip, at + 10);
    // Sizes are taken from the central directory because a local header may hold zeros for them
    // when the zip was written as a stream.
    const quint32 packed = le32(zip, at + 20);
    const quint32 size = le32(zip, at + 24);
    const quint32 nameLen = le16(zip, at + 28);
    const quint32 extra = le16(zip, at + 30);
    const quint32 comment = le16(zip, at + 32);
    const qsizetype local = le32(zip, at + 42);
    if (at + 46 + nameLen > n) return std::nullopt;
    const QString name = QString::fromUtf8(zip.mid(at + 46, nameLen));
    at += 46 + nameLen + extra + comment;
    if (local + 30 > n || le32(zip, local) != 0x04034b50) return std::nullopt;
    // The local header has name and extra lengths of its own, and its extra field can differ from
    // the central one, so the start of the data is worked out from these.
    const qsizetype data = local + 30 + le16(zip, local + 26) + le16(zip, local + 28);
    if (data + qsizetype(packed) > n) return std::nullopt;
    if (method == 0) {
      out[name] = zip.mid(data, packed);
      continue;
    }
    if (method != 8) return std::nullopt;
    QByteArray bytes(qsizetype(size), Qt::Uninitialized);
    z_stream z{};
    // Negative window bits mean raw deflate: zip entries have no zlib header or trailer.
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return std::nullopt;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zip.constData() + data));
    z.avail_in = packed;
    z.next_out = reinterpret_cast<Bytef*>(bytes.data());
    z.avail_out = size;
    const int rc = inflate(&z, Z_FINISH);
    inflateEnd(&z);
    // The output buffer is exactly the declared size, so one call has to reach the end of the
    // stream and fill it; a shorter or longer stream makes the whole zip unreadable.
    if (rc != Z_STREAM_END || z.total_out != size) return std::nullopt;
    out[name] = bytes;
  }
  return out;
}

// The value of a custom property of docProps/custom.xml; nothing when it is not there or the
// part is not well-formed XML.
std::optional<QString> customProperty(const QByteArray& xml, const QString& wanted) {
  QXmlStreamReader r(xml);
  std::optional<QString> found;
  bool inside = false;
  while (!r.atEnd()) {
    r.readNext();
    if (r.isStartElement() && r.name() == QLatin1String("property"))
      inside = r.attributes().value(QStringLiteral("name")) == wanted;
    else if (r.isStartElement() && inside && r.name() == QLatin1String("lpwstr"))
      found = r.readElementText();
    else if (r.isEndElement() && r.name() == QLatin1String("property"))
      inside = false;
  }
  // A value found before the XML broke is dropped too.
  if (r.hasError()) return std::nullopt;
  return found;
}

// Both digests are compared as text, so they must be in the same form: lowercase hex, as HexResult
// gives it.
ProofCheck judged(const QString& path, const QString& stored, const QString& computed) {
  ProofCheck c;
  c.stored = stored;
  c.computed = computed;
  const QString shown = QDir::toNativeSeparators(path);
  if (stored == computed) {
    c.result = ProofCheck::Result::Intact;
    c.message =
        QStringLiteral("O arquivo '%1' está como foi gerado (SHA-256 %2).").arg(shown, stored);
  } else {
    c.result = ProofCheck::Result::Altered;
    c.message = QStringLiteral(
                    "O arquivo '%1' foi alterado depois de gerado: o SHA-256 dos seus dados é "
                    "%2, e o gravado nele ao gerar é %3.")
                    .arg(shown, computed, stored);
  }
  return c;
}

ProofCheck failed(ProofCheck::Result result, const QString& message) {
  ProofCheck c;
  c.result = result;
  c.message = message;
  return c;
}

ProofCheck verifyXlsx(const QString& path, const QByteArray& bytes) {
  const QString shown = QDir::toNativeSeparators(path);
  const auto parts = unzip(bytes);
  if (!parts)
    return failed(ProofCheck::Result::Unreadable,
                  QStringLiteral("O arquivo '%1' não é uma planilha XLSX legível.").arg(shown));
  const auto custom = parts->find(QStringLiteral("docProps/custom.xml"));
  const std::optional<QString> stored =
      custom == parts->end() ? std::nullopt
                             : customProperty(custom->second, QLatin1String(kProofDigestProperty));
  if (!stored)
    return failed(ProofCheck::Result::NoDigest,
                  QStringLiteral("A planilha '%1' não traz o SHA-256 dos dados: não foi gerada "
                                 "por este programa, ou foi gerada antes dele.")
                      .arg(shown));
  // The worksheets by their number, as they were written.
  static const QRegularExpression sheetName(QStringLiteral("^xl/worksheets/sheet(\\d+)\\.xml$"));
  // Keyed by number because the order of hashing counts: by name, sheet10.xml would come before
  // sheet2.xml. The pointers stay good while parts lives.
  std::map<int, const QByteArray*> sheets;
  for (const auto& [name, data] : *parts) {
    const QRegularExpressionMatch m = sheetName.match(name);
    if (m.hasMatch()) sheets[m.captured(1).toInt()] = &data;
  }
  Sha256 sha;
  // The unpacked XML is hashed, so the compression of the zip has no part in the digest.
  for (const auto& [number, data] : sheets) sha.AddData(*data);
  return judged(path, *stored, QString::fromLatin1(sha.HexResult()));
}

ProofCheck verifyTxt(const QString& path, const QByteArray& bytes) {
  static const QRegularExpression digestLine(QStringLiteral("^SHA-256: ([0-9a-f]{64})\n$"));
  // The search starts before the final newline and so finds the one that ends the line before. In
  // "abc\n" followed by the digest line that is index 3, and lastStart is 4; with no earlier
  // newline, -1 + 1 gives 0.
  const qsizetype lastStart = bytes.lastIndexOf('\n', bytes.size() - 2) + 1;
  const QRegularExpressionMatch m = digestLine.match(QString::fromLatin1(bytes.mid(lastStart)));
  if (!bytes.endsWith('\n') || !m.hasMatch())
    return failed(ProofCheck::Result::NoDigest,
                  QStringLiteral("O arquivo '%1' não termina com a linha do SHA-256 dos dados: "
                                 "não foi gerado por este programa, ou foi gerado antes dele.")
                      .arg(QDir::toNativeSeparators(path)));
  // The digest covers what precedes its line, including the newline just before it.
  return judged(path, m.captured(1), QString::fromLatin1(Sha256::HexOf(bytes.left(lastStart))));
}

ProofCheck verifyPdf(const QString& path, const QByteArray& bytes) {
  const QString shown = QDir::toNativeSeparators(path);
  // The last one: the document information is the file's last object.
  const QByteArray key = '/' + QByteArray(kPdfDigestName);
  const qsizetype at = bytes.lastIndexOf(key);
  if (at < 0)
    return failed(ProofCheck::Result::NoDigest,
                  QStringLiteral("O PDF '%1' não traz o SHA-256 dos dados na informação do "
                                 "documento: não foi gerado por este programa, ou foi gerado "
                                 "antes dele.")
                      .arg(shown));
  qsizetype open = at + key.size();
  while (open < bytes.size() && bytes[open] && std::strchr(" \t\r\n\f", bytes[open])) ++open;
  static const QRegularExpression value(QStringLiteral("^\\(([0-9a-f]{64})\\)"));
  // 66 is the parenthesis, 64 digits and the closing parenthesis. Latin-1 keeps one character per
  // byte.
  const QRegularExpressionMatch m = value.match(QString::fromLatin1(bytes.mid(open, 66)));
  // The key is there but its value is not a digest, hence Altered and not NoDigest.
  if (!m.hasMatch())
    return failed(ProofCheck::Result::Altered,
                  QStringLiteral("O PDF '%1' foi alterado depois de gerado: o SHA-256 dos dados "
                                 "gravado nele não é mais um SHA-256.")
                      .arg(shown));
  // Only the 64 digits are left out, since a digest cannot cover itself; both parentheses are
  // hashed. The match above ensures that the digits lie within the file.
  const qsizetype digest = open + 1;
  Sha256 sha;
  sha.AddData(bytes.constData(), std::size_t(digest));
  sha.AddData(bytes.constData() + digest + 64, std::size_t(bytes.size() - digest - 64));
  return judged(path, m.captured(1), QString::fromLatin1(sha.HexResult()));
}

}  // namespace

Sha256::Sha256() : m_ctx(EVP_MD_CTX_new()) {
  if (!m_ctx || EVP_DigestInit_ex(m_ctx, EVP_sha256(), nullptr) != 1) throw std::bad_alloc();
}

Sha256::~Sha256() {
  EVP_MD_CTX_free(m_ctx);
}

void Sha256::AddData(const char* data, std::size_t size) {
  EVP_DigestUpdate(m_ctx, data, size);
}

// Takes over the state reached by other; afterwards each goes on by itself.
void Sha256::CopyFrom(const Sha256& other) {
  if (EVP_MD_CTX_copy_ex(m_ctx, other.m_ctx) != 1) throw std::bad_alloc();
}

// Finishes a copy of the context, as finishing ends the one it is done on; m_ctx can take more
// data afterwards. The 32 bytes become 64 lowercase hex digits.
QByteArray Sha256::HexResult() const {
  EVP_MD_CTX* copy = EVP_MD_CTX_new();
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  const bool done =
      copy && EVP_MD_CTX_copy_ex(copy, m_ctx) == 1 && EVP_DigestFinal_ex(copy, digest, &size) == 1;
  EVP_MD_CTX_free(copy);
  if (!done) throw std::bad_alloc();
  return QByteArray(reinterpret_cast<const char*>(digest), int(size)).toHex();
}

QByteArray Sha256::HexOf(const QByteArray& data) {
  Sha256 sha;
  sha.AddData(data);
  return sha.HexResult();
}

QString ProgramVersion() {
  return QStringLiteral("LRC47300 " LRC_PROGRAM_VERSION);
}

// verifyTxt matches this line exactly, from the prefix to the newline, so the two change together.
QByteArray TxtDigestLine(const QByteArray& hexDigest) {
  return "SHA-256: " + hexDigest + '\n';
}

ProofCheck VerifyReportFile(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly))
    return failed(ProofCheck::Result::Unreadable,
                  QStringLiteral("O arquivo '%1' não pôde ser lido: %2")
                      .arg(QDir::toNativeSeparators(path), file.errorString()));
  const QByteArray bytes = file.readAll();
  // The content decides, not the file's extension. What has neither mark, an empty file included,
  // goes to verifyTxt, which answers NoDigest when the closing line is not there.
  if (bytes.startsWith("PK\x03\x04")) return verifyXlsx(path, bytes);
  if (bytes.startsWith("%PDF-")) return verifyPdf(path, bytes);
  return verifyTxt(path, bytes);
}
