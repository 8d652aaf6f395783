#include "platform/reportpack/reportsink.h"

#include "platform/base/checkedfile.h"
#include "platform/base/exceptions.h"
#include "platform/base/oledate.h"
#include "platform/reportpack/reportproof.h"

#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QLocale>

#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr std::size_t kBlock = 1 << 18;  // bytes of XML compressed at a time
constexpr qint64 kRowMax = 1048576;      // rows of a sheet in Excel
constexpr qsizetype kCellChars = 32767;  // characters of a cell in Excel

QString failure(const QString& path, const QString& cause) {
  return QStringLiteral("Não foi possível gravar a planilha '%1': %2.")
      .arg(QDir::toNativeSeparators(path), cause);
}

// A zip archive written front to back: an entry is compressed (raw deflate) as its bytes
// come, its sizes and CRC given after it (a data descriptor); the directory at the end.
// No entry reaches 4 GiB (a sheet holds at most 1,048,576 rows), so no Zip64.
//
// The blocks of an entry given to WriteBlock are compressed and written on a thread of the
// writer's own while the caller makes the next ones (a few blocks wait at most: memory stays
// flat); every other call waits until those are in the file. A failure there (a full disk)
// is thrown by the caller's next call.
class ZipWriter {
public:
  ZipWriter(CheckedFile& file, const QString& path) : m_file(file), m_path(path) {
    if (deflateInit2(&m_z, Z_BEST_SPEED, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
      throw Exception(failure(path, QStringLiteral("faltou memória")));
    m_packed.resize(kBlock + 1024);
    m_packer = std::thread([this] { pack(); });
  }
  ~ZipWriter() {
    {
      const std::lock_guard<std::mutex> lock(m_lock);
      m_stop = true;
    }
    m_toPacker.notify_one();
    m_packer.join();
    deflateEnd(&m_z);
  }
  ZipWriter(const ZipWriter&) = delete;
  ZipWriter& operator=(const ZipWriter&) = delete;

  // Hands the block to the packer's thread; block is left empty, with room for the next.
  void WriteBlock(std::string& block) {
    if (block.empty()) return;
    // The digest here, the compression there: the two take about as long.
    if (m_digesting) m_sheets.AddData(block.data(), block.size());
    std::string next;
    {
      std::unique_lock<std::mutex> lock(m_lock);
      m_toCaller.wait(lock, [&] { return m_queue.size() < kQueued || m_failure; });
      if (m_failure) std::rethrow_exception(m_failure);
      m_queue.push_back(std::move(block));
      if (!m_free.empty()) {
        next = std::move(m_free.back());
        m_free.pop_back();
      }
    }
    m_toPacker.notify_one();
    next.clear();
    if (next.capacity() < kBlock + 65536) next.reserve(kBlock + 65536);
    block = std::move(next);
  }

  void Begin(const std::string& name, int level = Z_BEST_SPEED) {
    drain();
    m_digesting = name.rfind("xl/worksheets/", 0) == 0;
    Entry e;
    e.name = name;
    e.offset = m_offset;
    m_entries.push_back(e);
    std::string h;
    put32(h, 0x04034b50);
    put16(h, 20);      // version needed
    put16(h, 0x0808);  // sizes after the data; names in UTF-8
    put16(h, 8);       // deflate
    put16(h, 0);       // time 00:00
    put16(h, 0x21);    // date 1980-01-01
    put32(h, 0);
    put32(h, 0);
    put32(h, 0);
    put16(h, quint16(name.size()));
    put16(h, 0);
    h += name;
    raw(h.data(), h.size());
    deflateReset(&m_z);
    deflateParams(&m_z, level, Z_DEFAULT_STRATEGY);
  }

  // Compresses the bytes (the caller gives them in large blocks).
  void Write(const char* data, std::size_t size) {
    drain();
    if (m_digesting) m_sheets.AddData(data, size);
    compress(data, size);
  }

  // The SHA-256 of the worksheets written so far, in the order written (reportproof.h).
  QByteArray SheetsDigest() {
    drain();
    return m_sheets.HexResult();
  }

  void End() {
    drain();
    pump(nullptr, 0, Z_FINISH);
    Entry& e = m_entries.back();
    if (e.size > 0xffffffffu || m_offset > 0xffffffffu)
      throw Exception(failure(m_path, QStringLiteral("o arquivo passa de 4 GiB")));
    std::string d;
    put32(d, 0x08074b50);
    put32(d, quint32(e.crc));
    put32(d, quint32(e.packed));
    put32(d, quint32(e.size));
    raw(d.data(), d.size());
  }

  void Add(const std::string& name, const std::string& data) {
    Begin(name, Z_DEFAULT_COMPRESSION);
    Write(data.data(), data.size());
    End();
  }

  void Finish() {
    drain();
    const quint64 start = m_offset;
    std::string c;
    for (const Entry& e : m_entries) {
      put32(c, 0x02014b50);
      put16(c, 20);  // made by
      put16(c, 20);
      put16(c, 0x0808);
      put16(c, 8);
      put16(c, 0);
      put16(c, 0x21);
      put32(c, quint32(e.crc));
      put32(c, quint32(e.packed));
      put32(c, quint32(e.size));
      put16(c, quint16(e.name.size()));
      put16(c, 0);
      put16(c, 0);
      put16(c, 0);
      put16(c, 0);
      put32(c, 0);
      put32(c, quint32(e.offset));
      c += e.name;
    }
    const quint64 size = c.size();
    put32(c, 0x06054b50);
    put16(c, 0);
    put16(c, 0);
    put16(c, quint16(m_entries.size()));
    put16(c, quint16(m_entries.size()));
    put32(c, quint32(size));
    put32(c, quint32(start));
    put16(c, 0);
    raw(c.data(), c.size());
  }

private:
  Sha256 m_sheets;
  bool m_digesting = false;  // the entry being written is a worksheet
  struct Entry {
    std::string name;
    quint64 offset = 0, size = 0, packed = 0;
    uLong crc = crc32(0, nullptr, 0);
  };

  static constexpr std::size_t kQueued = 3;  // blocks waiting for the packer, at most

  void compress(const char* data, std::size_t size) {
    Entry& e = m_entries.back();
    e.crc = crc32(e.crc, reinterpret_cast<const Bytef*>(data), uInt(size));
    e.size += size;
    pump(data, size, Z_NO_FLUSH);
  }

  // Waits until every block handed over is in the file; throws the packer's failure.
  void drain() {
    std::unique_lock<std::mutex> lock(m_lock);
    m_toCaller.wait(lock, [&] { return (m_queue.empty() && !m_packing) || m_failure; });
    if (m_failure) std::rethrow_exception(m_failure);
  }

  // The packer's thread: the blocks in order, until the writer ends (or a block fails).
  void pack() {
    std::unique_lock<std::mutex> lock(m_lock);
    for (;;) {
      m_toPacker.wait(lock, [&] { return m_stop || !m_queue.empty(); });
      if (m_stop) return;
      std::string block = std::move(m_queue.front());
      m_queue.pop_front();
      m_packing = true;
      lock.unlock();
      std::exception_ptr failed;
      try {
        compress(block.data(), block.size());
      } catch (...) {
        failed = std::current_exception();
      }
      lock.lock();
      m_packing = false;
      m_free.push_back(std::move(block));
      if (failed) {
        m_failure = failed;
        m_queue.clear();
      }
      m_toCaller.notify_one();
    }
  }

  static void put16(std::string& s, quint16 v) {
    s += char(v & 0xff);
    s += char(v >> 8);
  }
  static void put32(std::string& s, quint32 v) {
    put16(s, quint16(v & 0xffff));
    put16(s, quint16(v >> 16));
  }

  void pump(const char* data, std::size_t size, int flush) {
    m_z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
    m_z.avail_in = uInt(size);
    int r = Z_OK;
    do {
      m_z.next_out = reinterpret_cast<Bytef*>(m_packed.data());
      m_z.avail_out = uInt(m_packed.size());
      r = deflate(&m_z, flush);
      if (r == Z_STREAM_ERROR)
        throw Exception(failure(m_path, QStringLiteral("a compressão falhou")));
      const std::size_t out = m_packed.size() - m_z.avail_out;
      m_entries.back().packed += out;
      raw(m_packed.data(), out);
    } while (m_z.avail_out == 0 || (flush == Z_FINISH && r != Z_STREAM_END));
  }

  void raw(const char* data, std::size_t size) {
    if (size == 0) return;
    if (m_file.write(data, qint64(size)) != qint64(size)) throw Exception(m_file.Failure());
    m_offset += size;
  }

  CheckedFile& m_file;
  QString m_path;
  z_stream m_z{};
  std::string m_packed;
  quint64 m_offset = 0;
  std::vector<Entry> m_entries;
  // The packer: what is below the lock is shared; the stream, the entries and the file are
  // the packer's while a block is queued or packing, the caller's after a drain.
  std::mutex m_lock;
  std::condition_variable m_toPacker, m_toCaller;
  std::deque<std::string> m_queue;
  std::vector<std::string> m_free;
  bool m_packing = false, m_stop = false;
  std::exception_ptr m_failure;
  std::thread m_packer;
};

// A sheet name of at most max characters from text: runs of blanks made one space, and a text
// too long cut at the last word boundary that fits, without a dangling separator ("Itens
// devolvidos a fornecedores" at 24 is "Itens devolvidos a"); a first word longer than max is
// cut inside it.
constexpr qsizetype kSheetNameMax = 31;  // characters of a sheet name in a spreadsheet program

QString sheetNameOf(const QString& text, qsizetype max) {
  QString name = text.simplified();
  if (name.size() <= max) return name;
  qsizetype cut = max;
  if (name.at(max) != QLatin1Char(' ')) {
    const qsizetype space = name.lastIndexOf(QLatin1Char(' '), max - 1);
    if (space > 0) cut = space;
  }
  name.truncate(cut);
  static const QString dangling = QStringLiteral(" -–,;.(");
  while (!name.isEmpty() && (dangling.contains(name.back()) || name.back().isSpace())) name.chop(1);
  return name.isEmpty() ? text.simplified().left(max) : name;
}

// Cell styles of styles.xml, by their index.
enum Style : int {
  kPlain = 0,
  kHead,
  kDate,
  kMoney,
  kRate,
  kQuantity,
  kInteger,
  kTotalLabel,
  kTotalMoney,
  kTotalRate,
  kTotalQuantity,
  kTotalInteger,
  kTitle,
  kBold,
};

// The column letters of a column ("A", ..., "Z", "AA", ...).
std::string columnName(int index) {
  std::string s;
  for (int n = index + 1; n > 0; n = (n - 1) / 26) s.insert(s.begin(), char('A' + (n - 1) % 26));
  return s;
}

// A column width as a spreadsheet program stores it for a width in characters of Calibri 11
// (seven pixels a digit and five of padding, in 1/256 of a character).
std::string columnWidth(double chars) {
  const double w = std::floor((int(chars * 7 + 0.5) + 5) / 7.0 * 256) / 256;
  char b[32];
  const auto r = std::to_chars(b, b + sizeof b, w);
  return std::string(b, r.ptr);
}

// "xHHHH_": what follows an underscore that would read as an escape.
bool escapeLike(QStringView rest) {
  if (rest.size() < 6 || rest[0] != QLatin1Char('x') || rest[5] != QLatin1Char('_')) return false;
  for (qsizetype k = 1; k < 5; ++k)
    if (!isxdigit(rest[k].unicode() < 0x80 ? int(rest[k].unicode()) : 0)) return false;
  return true;
}

bool escapeLike(std::string_view rest) {
  if (rest.size() < 6 || rest[0] != 'x' || rest[5] != '_') return false;
  for (std::size_t k = 1; k < 5; ++k)
    if (!isxdigit(static_cast<unsigned char>(rest[k]))) return false;
  return true;
}

void escape(std::string& out, char32_t c) {
  char b[12];
  std::snprintf(b, sizeof b, "_x%04X_", unsigned(c));
  out += b;
}

// Text as XML character data (or, with attribute, an attribute's value) in UTF-8.
void appendXml(std::string& out, QStringView text, bool attribute = false) {
  for (qsizetype i = 0; i < text.size(); ++i) {
    char32_t c = text[i].unicode();
    if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
      c = QChar::surrogateToUcs4(text[i], text[i + 1]);
      ++i;
    } else if (text[i].isSurrogate()) {
      c = 0xFFFD;
    }
    if (c < 0x80) {
      switch (c) {
        case '&':
          out += "&amp;";
          continue;
        case '<':
          out += "&lt;";
          continue;
        case '>':
          out += "&gt;";
          continue;
        case '"':
          if (attribute) {
            out += "&quot;";
            continue;
          }
          break;
        default:
          break;
      }
      // A character XML does not allow, and a carriage return (which a reader takes as a line
      // feed), is written as the format escapes it, _xHHHH_; an underscore that begins such
      // an escape in the text itself is escaped so (_x005F_), so that "_x0041_" reads back as
      // written and not as "A".
      if (!attribute &&
          ((c < 0x20 && c != '\t' && c != '\n') || (c == '_' && escapeLike(text.mid(i + 1))))) {
        escape(out, c);
        continue;
      }
      if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') {
        escape(out, c);
        continue;
      }
      out += char(c);
    } else if (c < 0x800) {
      out += char(0xC0 | (c >> 6));
      out += char(0x80 | (c & 0x3F));
    } else if (c == 0xFFFE || c == 0xFFFF) {
      escape(out, c);  // not XML characters either
    } else if (c < 0x10000) {
      out += char(0xE0 | (c >> 12));
      out += char(0x80 | ((c >> 6) & 0x3F));
      out += char(0x80 | (c & 0x3F));
    } else {
      out += char(0xF0 | (c >> 18));
      out += char(0x80 | ((c >> 12) & 0x3F));
      out += char(0x80 | ((c >> 6) & 0x3F));
      out += char(0x80 | (c & 0x3F));
    }
  }
}

// Valid UTF-8 text as XML character data, escaped as appendXml escapes it.
void appendXmlUtf8(std::string& out, std::string_view text) {
  std::size_t run = 0;  // the first byte not yet appended
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    const char* entity = nullptr;
    char32_t escaped = 0;
    std::size_t length = 1;
    if (b >= 0x80) {
      // U+FFFE and U+FFFF (EF BF BE, EF BF BF) are no XML characters.
      if (b != 0xef || i + 2 >= text.size() || static_cast<unsigned char>(text[i + 1]) != 0xbf ||
          (static_cast<unsigned char>(text[i + 2]) & 0xfe) != 0xbe)
        continue;
      escaped = static_cast<unsigned char>(text[i + 2]) == 0xbe ? 0xFFFE : 0xFFFF;
      length = 3;
    } else if (b == '&') {
      entity = "&amp;";
    } else if (b == '<') {
      entity = "&lt;";
    } else if (b == '>') {
      entity = "&gt;";
    } else if ((b < 0x20 && b != '\t' && b != '\n') ||
               (b == '_' && escapeLike(text.substr(i + 1)))) {
      escaped = b;
    } else {
      continue;
    }
    out.append(text.data() + run, i - run);
    if (entity)
      out += entity;
    else
      escape(out, escaped);
    i += length - 1;
    run = i + 1;
  }
  out.append(text.data() + run, text.size() - run);
}

// The first and the last character of valid UTF-8 text.
char32_t firstChar(std::string_view t) {
  const auto b = static_cast<unsigned char>(t[0]);
  if (b < 0x80) return b;
  const int n = b >= 0xf0 ? 3 : b >= 0xe0 ? 2 : 1;
  char32_t c = b & (0x3f >> n);
  for (int i = 1; i <= n && std::size_t(i) < t.size(); ++i)
    c = (c << 6) | (static_cast<unsigned char>(t[std::size_t(i)]) & 0x3f);
  return c;
}
char32_t lastChar(std::string_view t) {
  std::size_t at = t.size() - 1;
  while (at > 0 && (static_cast<unsigned char>(t[at]) & 0xc0) == 0x80) --at;
  return firstChar(t.substr(at));
}

std::string xml(const QString& text) {
  std::string s;
  appendXml(s, text, true);
  return s;
}

// The day a value holds as the spreadsheet's serial day (1 = 01/01/1900, whose 1900 counts
// a 29 February); false when it holds no date. Stored ISO text is read without parsing.
qint64 serialOf(const QDate& d) {
  // A spreadsheet's serial day is the OLE day but for the days before 1 March 1900, where it
  // counts the 29 February 1900 that never was.
  static const std::int64_t march1900 = OleDayFromCivil({1900, 3, 1});
  const std::int64_t ole = OleDayOf(d);
  return ole - (ole < march1900 ? 1 : 0);
}

// The same for the stored ISO text ("2025-01-05", maybe with a time after it) in UTF-8;
// false for any other text.
bool serialDayOfIso(std::string_view s, qint64& day) {
  if (s.size() < 10 || s[4] != '-' || s[7] != '-' ||
      (s.size() > 10 && s[10] != ' ' && s[10] != 'T'))
    return false;
  auto digits = [&](std::size_t from, std::size_t n) {
    int r = 0;
    for (std::size_t i = from; i < from + n; ++i) {
      if (s[i] < '0' || s[i] > '9') return -1;
      r = r * 10 + (s[i] - '0');
    }
    return r;
  };
  const int y = digits(0, 4), m = digits(5, 2), dd = digits(8, 2);
  if (y < 0 || m < 0 || dd < 0 || !QDate::isValid(y, m, dd)) return false;
  day = serialOf(QDate(y, m, dd));
  return true;
}

bool serialDay(const QVariant& v, qint64& day) {
  QDate d;
  if (v.metaType().id() == QMetaType::QString) {
    const QString& s = *static_cast<const QString*>(v.constData());
    auto digits = [&](int from, int n) {
      int r = 0;
      for (int i = from; i < from + n; ++i) {
        const char16_t c = s[i].unicode();
        if (c < u'0' || c > u'9') return -1;
        r = r * 10 + (c - u'0');
      }
      return r;
    };
    if (s.size() >= 10 && s[4] == QLatin1Char('-') && s[7] == QLatin1Char('-') &&
        (s.size() == 10 || s[10] == QLatin1Char(' ') || s[10] == QLatin1Char('T'))) {
      const int y = digits(0, 4), m = digits(5, 2), dd = digits(8, 2);
      if (y >= 0 && m >= 0 && dd >= 0 && QDate::isValid(y, m, dd)) d = QDate(y, m, dd);
    }
  }
  if (!d.isValid()) d = DateOf(v);
  if (!d.isValid()) return false;
  day = serialOf(d);
  return true;
}

// A workbook written as the report runs, memory the same whatever the rows: each sheet's XML
// goes through deflate into the zip as its rows come, and the workbook is written to a
// temporary file put in place of the file asked for only when it is complete.
//
// A section is a table an analyst can filter, sort and pivot at once: one heading row
// (frozen), one row per record with typed cells, an autofilter over exactly the records.
// Group headings are left out (the records carry their group's columns); the group totals
// and the grand total go to a sheet of their own after the data, so they never mix with
// the records. Records beyond a sheet's row limit continue on a new sheet with the heading
// repeated. A last sheet, "Parâmetros", holds the report's heading and says where a section
// was continued. Texts are inline strings; numbers are written as the shortest text of 16
// significant digits, dates as serial days under a date format.
class XlsxSink final : public ReportSink {
public:
  XlsxSink(const QString& path, qint64 rowLimit)
      : m_path(path), m_rowLimit(std::clamp<qint64>(rowLimit, 3, kRowMax)), m_file(path) {
    m_file.Open();
    m_zip = std::make_unique<ZipWriter>(m_file, path);
    m_xml.reserve(kBlock + 65536);
  }

  ~XlsxSink() override { Abandon(); }

  void Begin(const ReportHeading& h) override { m_heading = h; }

  void BeginSection(const ReportQuery& q) override {
    m_query = &q;
    QString name = q.title.isEmpty() ? q.name : q.title;
    for (QChar c : {u'[', u']', u':', u'*', u'?', u'/', u'\\'}) name.replace(c, QLatin1Char('-'));
    m_sectionName = sheetNameOf(name, 24);
    if (m_sectionName.isEmpty()) m_sectionName = QStringLiteral("Relatório");
    m_part = 1;
    m_records = 0;
    m_totals.clear();
    m_noRows.clear();
    m_columns.clear();
    for (std::size_t i = 0; i < q.columns.size(); ++i) m_columns.push_back(columnName(int(i)));
    newDataSheet(m_sectionName);
  }

  void GroupHeader(int, const QString&) override {}

  void Row(ReportRow& values) override {
    if (m_row >= m_rowLimit) {
      closeSheet(true);
      ++m_part;
      newDataSheet(withSuffix(m_sectionName, QStringLiteral(" (%1)").arg(m_part)));
    }
    beginRow();
    for (std::size_t i = 0; i < m_query->columns.size(); ++i)
      cell(i, values[i], m_query->columns[i].format);
    endRow();
    ++m_records;
  }

  // Kept until the section ends: one line per group, not per record.
  void TotalRow(int level, const QString& label, const std::vector<QVariant>& values) override {
    m_totals.push_back({level, label, values});
  }

  void NoRows(const QString& t) override { m_noRows = t; }

  void EndSection() override {
    if (!m_noRows.isEmpty()) {
      const qint64 records = m_row;
      ++m_row;  // after a blank row
      beginRow();
      text(0, m_noRows, kPlain);
      endRow();
      m_row = records;  // the filter covers the records alone
    }
    closeSheet(true);
    if (!m_totals.empty()) writeTotals();
    if (m_part > 1)
      m_notes << QStringLiteral(
                     "Os %1 registros de \"%2\" passam do limite de %3 linhas por aba: "
                     "continuam nas abas \"%2 (2)\" a \"%2 (%4)\", com o cabeçalho repetido.")
                     .arg(brazil().toString(m_records), m_sectionName,
                          brazil().toString(m_rowLimit))
                     .arg(m_part);
    m_query = nullptr;
  }

  void End() override {
    writeParameters();
    writePackage();
    m_zip->Finish();
    m_zip.reset();
    m_file.Commit();
  }

  void Abandon() override {
    m_zip.reset();
    m_file.Discard();
  }

private:
  struct Total {
    int level;
    QString label;
    std::vector<QVariant> values;
  };
  struct Sheet {
    QString name;
    std::string filter;  // the autofilter's range; empty: none
  };

  static const QLocale& brazil() {
    thread_local const QLocale locale(QLocale::Portuguese, QLocale::Brazil);
    return locale;
  }

  // A name of a sheet's 31 characters at most: base shortened at a word so that suffix fits.
  static QString withSuffix(const QString& base, const QString& suffix) {
    return sheetNameOf(base, kSheetNameMax - suffix.size()) + suffix;
  }

  // A sheet of the zip: its XML up to the rows; widths: of its columns, in characters. A name
  // already in the workbook (a spreadsheet program compares them without case) is numbered.
  void openSheet(const QString& wanted, const std::vector<double>& widths, bool frozen) {
    QString unique = sheetNameOf(wanted, kSheetNameMax);
    for (int n = 2; m_sheetNames.contains(unique, Qt::CaseInsensitive); ++n)
      unique = withSuffix(wanted, QStringLiteral(" %1").arg(n));
    m_sheetNames << unique;
    m_sheets.push_back({unique, {}});
    m_zip->Begin("xl/worksheets/sheet" + std::to_string(m_sheets.size()) + ".xml");
    m_xml +=
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
        "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
        "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
        "<sheetViews><sheetView ";
    if (m_sheets.size() == 1) m_xml += "tabSelected=\"1\" ";
    m_xml += "workbookViewId=\"0\"";
    if (frozen)
      m_xml +=
          "><pane ySplit=\"1\" topLeftCell=\"A2\" activePane=\"bottomLeft\" state=\"frozen\"/>"
          "<selection pane=\"bottomLeft\"/></sheetView>";
    else
      m_xml += "/>";
    m_xml += "</sheetViews><sheetFormatPr defaultRowHeight=\"15\"/><cols>";
    for (std::size_t i = 0; i < widths.size(); ++i) {
      const std::string n = std::to_string(i + 1);
      m_xml += "<col min=\"" + n + "\" max=\"" + n + "\" width=\"" + columnWidth(widths[i]) +
               "\" customWidth=\"1\"/>";
    }
    m_xml += "</cols><sheetData>";
    m_row = 0;
  }

  // Ends the sheet's rows; with the filter, over the heading and the records.
  void closeSheet(bool filter) {
    m_xml += "</sheetData>";
    if (filter) {
      const std::string last = m_columns.empty() ? "A" : m_columns.back();
      m_sheets.back().filter = "$A$1:$" + last + "$" + std::to_string(std::max<qint64>(m_row, 1));
      m_xml += "<autoFilter ref=\"A1:" + last + std::to_string(std::max<qint64>(m_row, 1)) + "\"/>";
    }
    m_xml +=
        "<pageMargins left=\"0.7\" right=\"0.7\" top=\"0.75\" bottom=\"0.75\" header=\"0.3\" "
        "footer=\"0.3\"/></worksheet>";
    flushXml();
    m_zip->End();
  }

  std::vector<double> sectionWidths() const {
    std::vector<double> w;
    for (const ReportColumn& c : m_query->columns) w.push_back(std::max(c.width, 8) + 2.0);
    return w;
  }

  // The heading row of a sheet of the section's columns.
  void heads() {
    beginRow();
    for (std::size_t i = 0; i < m_query->columns.size(); ++i) {
      const ReportColumn& c = m_query->columns[i];
      text(i, c.title.isEmpty() ? c.field : c.title, kHead);
    }
    endRow();
  }

  void newDataSheet(const QString& name) {
    openSheet(name, sectionWidths(), true);
    heads();
  }

  // The total lines of a section under the section's own heading row, each value in its
  // column; the label takes the leading columns that hold no total.
  void writeTotals() {
    openSheet(withSuffix(m_sectionName, QStringLiteral(" - Totais")), sectionWidths(), true);
    heads();
    for (const Total& t : m_totals) {
      const std::size_t span = std::size_t(TotalLabelSpan(t.values));
      beginRow();
      text(0, t.label, kTotalLabel);
      for (std::size_t i = 1; i < span; ++i) blank(i, kTotalLabel);
      for (std::size_t i = span; i < m_query->columns.size(); ++i)
        cell(i, t.values[i], m_query->columns[i].format, true);
      endRow();
    }
    m_totals.clear();
    closeSheet(false);
  }

  // The heading of the report as label and value ("Empresa" | "01 - ..."), the issue, and
  // where a section continues on further sheets. A list too long for one cell goes on in the
  // rows below, each cell cut between two items.
  void writeParameters() {
    m_columns = {"A", "B"};
    openSheet(QStringLiteral("Parâmetros"), {24, 90}, false);
    auto line = [&](const QString& label, int style, const QString& value) {
      beginRow();
      text(0, label, style);
      text(1, value, kPlain);
      endRow();
    };
    line(m_heading.title, kTitle, QString());
    line(QStringLiteral("Relatório"), kBold, m_heading.code);
    for (const ReportBlockLine& l : m_heading.Lines()) {
      if (!l.IsList() || l.value.size() <= kCellChars) {
        line(l.label, kBold, l.value);
        continue;
      }
      QString part;
      QString label = l.label;
      for (const QString& item : l.items) {
        if (!part.isEmpty() && part.size() + 2 + item.size() > kCellChars) {
          line(label, kBold, part);
          label.clear();
          part.clear();
        }
        if (!part.isEmpty()) part += QStringLiteral(", ");
        part += item;
      }
      line(label, kBold, part);
    }
    line(QStringLiteral("Emitido em"), kBold,
         m_heading.issued.toString(QStringLiteral("dd/MM/yyyy hh:mm")));
    if (!m_heading.issuedBy.isEmpty())
      line(QStringLiteral("Emitido por"), kBold, m_heading.issuedBy);
    for (const QString& n : m_notes) {
      ++m_row;  // after a blank row
      line(QStringLiteral("Observação"), kBold, n);
    }
    closeSheet(false);
  }

  void beginRow() {
    ++m_row;
    m_rowText = std::to_string(m_row);
    lit("<row r=\"");
    m_xml += m_rowText;
    lit("\">");
  }

  void endRow() {
    lit("</row>");
    if (m_xml.size() >= kBlock) flushXml();
  }

  void flushXml() { m_zip->WriteBlock(m_xml); }

  // A literal appended without measuring it (the cells are most of the writer's work).
  template <std::size_t N>
  void lit(const char (&text)[N]) {
    m_xml.append(text, N - 1);
  }

  void ref(std::size_t col, int style) {
    lit("<c r=\"");
    m_xml += m_columns[col];
    m_xml += m_rowText;
    if (style != kPlain) {
      lit("\" s=\"");
      char digits[12];
      const auto r = std::to_chars(digits, digits + sizeof digits, style);
      m_xml.append(digits, std::size_t(r.ptr - digits));
    }
    m_xml += '"';
  }

  void blank(std::size_t col, int style) {
    ref(col, style);
    m_xml += "/>";
  }

  void text(std::size_t col, QStringView t, int style) {
    if (t.isEmpty()) return;
    if (t.size() > kCellChars) t = t.left(kCellChars);
    ref(col, style);
    const bool spaced = t.front().isSpace() || t.back().isSpace();
    m_xml +=
        spaced ? " t=\"inlineStr\"><is><t xml:space=\"preserve\">" : " t=\"inlineStr\"><is><t>";
    appendXml(m_xml, t);
    m_xml += "</t></is></c>";
  }

  // A text of valid UTF-8, as text() writes its QString.
  void text(std::size_t col, std::string_view t, int style) {
    if (t.empty()) return;
    if (Utf16Units(t) > kCellChars) {
      text(col, QString::fromUtf8(t.data(), qsizetype(t.size())), style);
      return;
    }
    ref(col, style);
    const bool spaced = QChar::isSpace(firstChar(t)) || QChar::isSpace(lastChar(t));
    if (spaced)
      lit(" t=\"inlineStr\"><is><t xml:space=\"preserve\">");
    else
      lit(" t=\"inlineStr\"><is><t>");
    appendXmlUtf8(m_xml, t);
    lit("</t></is></c>");
  }

  // A record's cell: the engine's UTF-8 and figures written as they come, the rest as the
  // cells of total lines are.
  void cell(std::size_t col, const ReportValue& v, ReportFormat format) {
    switch (v.kind()) {
      case ReportValue::Kind::Null:
        return;
      case ReportValue::Kind::Number:
        if (const int k = figureStyle(format); k >= 0 && std::isfinite(v.Number())) {
          number(col, v.Number(), kMoney + k);
          return;
        }
        break;
      case ReportValue::Kind::Text:
        if (format == ReportFormat::Text) {
          text(col, v.Text(), kPlain);
          return;
        }
        if (format == ReportFormat::Date) {
          if (qint64 day = 0; serialDayOfIso(v.Text(), day)) {
            number(col, double(day), kDate);
            return;
          }
        } else if (format == ReportFormat::Product) {
          m_cellText.clear();
          AppendCell(m_cellText, v, format);
          text(col, m_cellText, kPlain);
          return;
        }
        break;
      case ReportValue::Kind::Variant:
        break;
    }
    cell(col, v.ToVariant(), format, false);
  }

  // The offset of a figure format's style from the money style; -1 for the other formats.
  static int figureStyle(ReportFormat format) {
    switch (format) {
      case ReportFormat::Money:
        return 0;
      case ReportFormat::Rate:
        return 1;
      case ReportFormat::Quantity:
        return 2;
      case ReportFormat::Integer:
        return 3;
      default:
        return -1;
    }
  }

  void number(std::size_t col, double d, int style) {
    ref(col, style);
    lit("><v>");
    char b[40];
    const auto r = std::to_chars(b, b + sizeof b, d, std::chars_format::general, 16);
    m_xml.append(b, std::size_t(r.ptr - b));
    lit("</v></c>");
  }

  void cell(std::size_t col, const QVariant& v, ReportFormat format, bool total) {
    if (v.isNull()) return;
    switch (format) {
      case ReportFormat::Text:
        if (v.metaType().id() == QMetaType::QString)
          text(col, *static_cast<const QString*>(v.constData()), total ? kBold : kPlain);
        else
          text(col, v.toString(), total ? kBold : kPlain);
        return;
      case ReportFormat::Product:
      case ReportFormat::Document:
        text(col, FormatCell(v, format), total ? kBold : kPlain);
        return;
      case ReportFormat::Date: {
        qint64 day = 0;
        if (!serialDay(v, day)) break;
        number(col, double(day), kDate);
        return;
      }
      case ReportFormat::Money:
      case ReportFormat::Rate:
      case ReportFormat::Quantity:
      case ReportFormat::Integer: {
        bool ok = false;
        const double d = v.toDouble(&ok);
        if (!ok || !std::isfinite(d)) break;
        const int k = format == ReportFormat::Money      ? 0
                      : format == ReportFormat::Rate     ? 1
                      : format == ReportFormat::Quantity ? 2
                                                         : 3;
        number(col, d, (total ? kTotalMoney : kMoney) + k);
        return;
      }
    }
    text(col, v.toString(), kPlain);
  }

  // The parts around the sheets: types, relations, workbook (sheet names, filters), styles
  // and the document's properties.
  void writePackage() {
    const int n = int(m_sheets.size());
    std::string types =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
        "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
        "<Default Extension=\"rels\" "
        "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
        "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
        "<Override PartName=\"/docProps/app.xml\" "
        "ContentType=\"application/vnd.openxmlformats-officedocument.extended-properties+xml\"/>"
        "<Override PartName=\"/docProps/core.xml\" "
        "ContentType=\"application/vnd.openxmlformats-package.core-properties+xml\"/>"
        "<Override PartName=\"/docProps/custom.xml\" "
        "ContentType=\"application/vnd.openxmlformats-officedocument.custom-properties+xml\"/>"
        "<Override PartName=\"/xl/styles.xml\" "
        "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml\"/>"
        "<Override PartName=\"/xl/workbook.xml\" "
        "ContentType=\"application/"
        "vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>";
    for (int i = 1; i <= n; ++i)
      types += "<Override PartName=\"/xl/worksheets/sheet" + std::to_string(i) +
               ".xml\" ContentType=\"application/"
               "vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>";
    types += "</Types>";
    m_zip->Add("[Content_Types].xml", types);
    m_zip->Add("_rels/.rels",
               "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
               "<Relationships "
               "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
               "<Relationship Id=\"rId1\" "
               "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
               "officeDocument\" Target=\"xl/workbook.xml\"/>"
               "<Relationship Id=\"rId2\" "
               "Type=\"http://schemas.openxmlformats.org/package/2006/relationships/metadata/"
               "core-properties\" Target=\"docProps/core.xml\"/>"
               "<Relationship Id=\"rId3\" "
               "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
               "extended-properties\" Target=\"docProps/app.xml\"/>"
               "<Relationship Id=\"rId4\" "
               "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
               "custom-properties\" Target=\"docProps/custom.xml\"/></Relationships>");
    std::string rels =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
        "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
    for (int i = 1; i <= n; ++i)
      rels += "<Relationship Id=\"rId" + std::to_string(i) +
              "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
              "worksheet\" Target=\"worksheets/sheet" +
              std::to_string(i) + ".xml\"/>";
    rels += "<Relationship Id=\"rId" + std::to_string(n + 1) +
            "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
            "styles\" Target=\"styles.xml\"/></Relationships>";
    m_zip->Add("xl/_rels/workbook.xml.rels", rels);
    std::string book =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
        "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
        "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
        "<bookViews><workbookView xWindow=\"240\" yWindow=\"15\" windowWidth=\"16095\" "
        "windowHeight=\"9660\"/></bookViews><sheets>";
    std::string names;
    for (int i = 0; i < n; ++i) {
      const Sheet& s = m_sheets[std::size_t(i)];
      book += "<sheet name=\"" + xml(s.name) + "\" sheetId=\"" + std::to_string(i + 1) +
              "\" r:id=\"rId" + std::to_string(i + 1) + "\"/>";
      if (!s.filter.empty()) {
        QString quoted = s.name;
        quoted.replace(QLatin1Char('\''), QStringLiteral("''"));
        names += "<definedName name=\"_xlnm._FilterDatabase\" localSheetId=\"" + std::to_string(i) +
                 "\" hidden=\"1\">'" + xml(quoted) + "'!" + s.filter + "</definedName>";
      }
    }
    book += "</sheets>";
    if (!names.empty()) book += "<definedNames>" + names + "</definedNames>";
    book += "<calcPr calcId=\"124519\" fullCalcOnLoad=\"1\"/></workbook>";
    m_zip->Add("xl/workbook.xml", book);
    m_zip->Add("xl/styles.xml", styles());
    const std::string now = QDateTime::currentDateTimeUtc()
                                .toString(QStringLiteral("yyyy-MM-ddThh:mm:ssZ"))
                                .toStdString();
    m_zip->Add("docProps/core.xml",
               "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
               "<cp:coreProperties "
               "xmlns:cp=\"http://schemas.openxmlformats.org/package/2006/metadata/"
               "core-properties\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
               "xmlns:dcterms=\"http://purl.org/dc/terms/\" "
               "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"><dc:title>" +
                   xml(m_heading.title) + "</dc:title><dc:creator>" + xml(m_heading.issuedBy) +
                   "</dc:creator><dcterms:created xsi:type=\"dcterms:W3CDTF\">" + now +
                   "</dcterms:created><dcterms:modified xsi:type=\"dcterms:W3CDTF\">" + now +
                   "</dcterms:modified></cp:coreProperties>");
    m_zip->Add("docProps/custom.xml", customProperties());
    std::string parts;
    for (const Sheet& s : m_sheets) parts += "<vt:lpstr>" + xml(s.name) + "</vt:lpstr>";
    m_zip->Add("docProps/app.xml",
               "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
               "<Properties "
               "xmlns=\"http://schemas.openxmlformats.org/officeDocument/2006/"
               "extended-properties\" "
               "xmlns:vt=\"http://schemas.openxmlformats.org/officeDocument/2006/"
               "docPropsVTypes\"><Application>LRC47300</Application><HeadingPairs>"
               "<vt:vector size=\"2\" baseType=\"variant\"><vt:variant><vt:lpstr>Worksheets"
               "</vt:lpstr></vt:variant><vt:variant><vt:i4>" +
                   std::to_string(n) +
                   "</vt:i4></vt:variant></vt:vector></HeadingPairs><TitlesOfParts>"
                   "<vt:vector size=\"" +
                   std::to_string(n) + "\" baseType=\"lpstr\">" + parts +
                   "</vt:vector></TitlesOfParts></Properties>");
  }

  // What proves what was run (reportproof.h): the report, its parameters, who ran it, when,
  // the program and the digest of the worksheets, all written before this part. Office takes
  // no custom text property longer than 255 characters: the parameters are summarised (the
  // "Parâmetros" sheet, which the digest covers, holds them whole) and any other value cut.
  static constexpr int kCustomPropertyChars = 255;
  std::string customProperties() const {
    const std::pair<QString, QString> props[] = {
        {QStringLiteral("Relatório"), m_heading.code + QLatin1Char(' ') + m_heading.title},
        {QStringLiteral("Parâmetros"),
         m_heading.ParametersWithin(kCustomPropertyChars,
                                    QStringLiteral("listas completas na planilha Parâmetros"))},
        {QStringLiteral("Emitido por"), m_heading.issuedBy},
        {QStringLiteral("Emitido em"),
         m_heading.issued.toOffsetFromUtc(m_heading.issued.offsetFromUtc()).toString(Qt::ISODate)},
        {QStringLiteral("Programa"), ProgramVersion()},
        {QString::fromLatin1(kProofDigestProperty), QString::fromLatin1(m_zip->SheetsDigest())}};
    std::string out =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
        "<Properties xmlns=\"http://schemas.openxmlformats.org/officeDocument/2006/"
        "custom-properties\" xmlns:vt=\"http://schemas.openxmlformats.org/officeDocument/2006/"
        "docPropsVTypes\">";
    int pid = 2;  // the first a property may take
    for (const auto& [name, value] : props)
      out += "<property fmtid=\"{D5CDD505-2E9C-101B-9397-08002B2CF9AE}\" pid=\"" +
             std::to_string(pid++) + "\" name=\"" + xml(name) + "\"><vt:lpwstr>" +
             xml(TextWithin(value, kCustomPropertyChars)) + "</vt:lpwstr></property>";
    return out + "</Properties>";
  }

  // The styles by index (Style): the heading row, dates, the four figure formats with the
  // column's decimals (Excel shows the separators of the user's locale, 1.234,56), the same
  // for total lines, the parameters' title and labels.
  static std::string styles() {
    const char* font = "<sz val=\"11\"/><name val=\"Calibri\"/><family val=\"2\"/></font>";
    std::string s =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
        "<styleSheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
        "<numFmts count=\"5\"><numFmt numFmtId=\"164\" formatCode=\"dd/mm/yyyy\"/>"
        "<numFmt numFmtId=\"165\" formatCode=\"#,##0.00\"/>"
        "<numFmt numFmtId=\"166\" formatCode=\"#,##0.0000\"/>"
        "<numFmt numFmtId=\"167\" formatCode=\"#,##0.000\"/>"
        "<numFmt numFmtId=\"168\" formatCode=\"#,##0\"/></numFmts>"
        "<fonts count=\"3\"><font>";
    s += font;
    s += "<font><b/>";
    s += font;
    s += "<font><b/><sz val=\"13\"/><name val=\"Calibri\"/><family val=\"2\"/></font></fonts>"
         "<fills count=\"4\"><fill><patternFill patternType=\"none\"/></fill>"
         "<fill><patternFill patternType=\"gray125\"/></fill>"
         "<fill><patternFill patternType=\"solid\"><fgColor rgb=\"FFDDE4EE\"/>"
         "<bgColor indexed=\"64\"/></patternFill></fill>"
         "<fill><patternFill patternType=\"solid\"><fgColor rgb=\"FFF2F2F2\"/>"
         "<bgColor indexed=\"64\"/></patternFill></fill></fills>"
         "<borders count=\"2\"><border><left/><right/><top/><bottom/><diagonal/></border>"
         "<border><left/><right/><top/><bottom style=\"thin\"><color auto=\"1\"/></bottom>"
         "<diagonal/></border></borders>"
         "<cellStyleXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" "
         "borderId=\"0\"/></cellStyleXfs><cellXfs count=\"14\">"
         "<xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\"/>"
         "<xf numFmtId=\"0\" fontId=\"1\" fillId=\"2\" borderId=\"1\" xfId=\"0\" "
         "applyFont=\"1\" applyFill=\"1\" applyBorder=\"1\" applyAlignment=\"1\">"
         "<alignment vertical=\"top\" wrapText=\"1\"/></xf>";
    auto figure = [&](int fmt, bool total) {
      s += "<xf numFmtId=\"" + std::to_string(fmt) + "\" fontId=\"" + (total ? "1" : "0") +
           "\" fillId=\"" + (total ? "3" : "0") +
           "\" borderId=\"0\" xfId=\"0\" applyNumberFormat=\"1\"" +
           (total ? " applyFont=\"1\" applyFill=\"1\"/>" : "/>");
    };
    figure(164, false);                                 // kDate
    for (int f = 165; f <= 168; ++f) figure(f, false);  // kMoney .. kInteger
    s += "<xf numFmtId=\"0\" fontId=\"1\" fillId=\"3\" borderId=\"0\" xfId=\"0\" "
         "applyFont=\"1\" applyFill=\"1\"/>";          // kTotalLabel
    for (int f = 165; f <= 168; ++f) figure(f, true);  // kTotalMoney .. kTotalInteger
    s += "<xf numFmtId=\"0\" fontId=\"2\" fillId=\"0\" borderId=\"0\" xfId=\"0\" "
         "applyFont=\"1\"/>"  // kTitle
         "<xf numFmtId=\"0\" fontId=\"1\" fillId=\"0\" borderId=\"0\" xfId=\"0\" "
         "applyFont=\"1\"/>"  // kBold
         "</cellXfs><cellStyles count=\"1\"><cellStyle name=\"Normal\" xfId=\"0\" "
         "builtinId=\"0\"/></cellStyles><dxfs count=\"0\"/><tableStyles count=\"0\" "
         "defaultTableStyle=\"TableStyleMedium9\" defaultPivotStyle=\"PivotStyleLight16\"/>"
         "</styleSheet>";
    return s;
  }

  QString m_path;
  qint64 m_rowLimit;
  CheckedFile m_file;
  std::unique_ptr<ZipWriter> m_zip;
  std::string m_xml;                   // of the sheet being written, not yet compressed
  std::string m_rowText;               // the number of the row being written
  std::string m_cellText;              // a cell's text being formatted
  std::vector<std::string> m_columns;  // the letters of the section's columns
  std::vector<Sheet> m_sheets;
  ReportHeading m_heading;
  const ReportQuery* m_query = nullptr;
  QString m_sectionName;
  int m_part = 1;        // sheets the section's records take
  qint64 m_records = 0;  // records of the section
  qint64 m_row = 0;      // rows of the sheet written (the heading included)
  std::vector<Total> m_totals;
  QString m_noRows;
  QStringList m_sheetNames, m_notes;
};

}  // namespace

std::unique_ptr<ReportSink> MakeXlsxSink(const QString& path, qint64 sheetRowLimit) {
  return std::make_unique<XlsxSink>(path, sheetRowLimit);
}
