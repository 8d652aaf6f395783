/*
 * Writes a PDF to a device piece by piece, drawing text by glyph number from embedded TrueType
 * subsets. The constructor reserves numbers for the shared objects, pages refer to them at once,
 * and Finish writes them last. Each page runs BeginPage, drawing, EndPage; text runs BeginText,
 * Show, EndText; BeginLater and EndLater fill a second stream that BeginPage reserved. Show
 * records the glyphs used, so fonts can only be written in Finish, when those sets are complete.
 * Output gathers in m_buffer, and flush digests it before writing, so that Finish can put a
 * SHA-256 of the file into its information dictionary.
 */
#include "platform/reportpack/reportpdf.h"

#include "platform/reportpack/reportproof.h"

#include "platform/base/checkedfile.h"
#include "platform/base/exceptions.h"

#include <QDateTime>
#include <QIODevice>

#include <hb-subset.h>
#include <hb.h>
#include <zlib.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>

namespace {

// 256 KiB: the buffer is handed to the device once it reaches this size, so memory does not grow
// with the page data already written.
constexpr std::size_t kFlushAt = 1 << 18;
constexpr std::size_t kDigestChars = 64;  // a SHA-256 in hexadecimal

// Font tables are big-endian. A read past the end gives 0, so a truncated table reads as zeros
// instead of running out of the array.
quint16 u16(const QByteArray& t, qsizetype at) {
  if (at + 2 > t.size()) return 0;
  return quint16((quint8(t[at]) << 8) | quint8(t[at + 1]));
}
qint16 s16(const QByteArray& t, qsizetype at) {
  return qint16(u16(t, at));
}
quint32 u32(const QByteArray& t, qsizetype at) {
  return (quint32(u16(t, at)) << 16) | u16(t, at + 2);
}
void put16(std::string& s, quint16 v) {
  s += char(v >> 8);
  s += char(v & 0xff);
}
void put32(std::string& s, quint32 v) {
  put16(s, quint16(v >> 16));
  put16(s, quint16(v & 0xffff));
}
// Sums the data as big-endian 32-bit words modulo 2^32, with the last word filled up with zeros.
// The bytes 00 01 00 02 03 give 0x00010002 + 0x03000000 = 0x03010002.
quint32 checksum(const std::string& s) {
  quint32 sum = 0;
  for (std::size_t i = 0; i < s.size(); i += 4) {
    quint32 v = 0;
    for (std::size_t k = 0; k < 4; ++k) v = (v << 8) | (i + k < s.size() ? quint8(s[i + k]) : 0u);
    sum += v;
  }
  return sum;
}

// An sfnt font file of the tables given (tag, data), its table directory in tag order.
std::string sfnt(const std::map<std::string, std::string>& tables) {
  std::string font;
  const quint16 n = quint16(tables.size());
  // The largest power of two not above the table count, and its logarithm, for the directory's
  // binary search fields. Nine tables give power 8 and log 3, so the fields written are 128, 3 and
  // 16.
  quint16 power = 1, log = 0;
  while (power * 2 <= n) power *= 2, ++log;
  put32(font, 0x00010000);
  put16(font, n);
  put16(font, quint16(power * 16));
  put16(font, log);
  put16(font, quint16(n * 16 - power * 16));
  // The first table starts after the 12-byte header and 16 bytes of directory per table: at 156
  // for nine tables.
  quint32 at = 12 + 16u * n;
  for (const auto& [tag, data] : tables) {
    font += tag;
    put32(font, checksum(data));
    put32(font, at);
    put32(font, quint32(data.size()));
    // Rounds up to a multiple of four, so a table of 10 bytes takes 12. This has to agree with the
    // padding in the loop below, or the offsets written would miss their tables.
    at += quint32((data.size() + 3) & ~std::size_t(3));
  }
  for (const auto& [tag, data] : tables) {
    font += data;
    while (font.size() % 4) font += '\0';
  }
  return font;
}

// The tables of a TrueType font that a PDF reader draws with (the outlines, their metrics
// and their hinting) subset by HarfBuzz to the glyphs given and those the composite ones
// among them are made of, each glyph keeping its number. Empty when HarfBuzz refuses.
std::string subsetFont(const QRawFont& raw, const std::vector<char>& used) {
  std::map<std::string, std::string> tables;
  // Tags are four characters, hence the space in "cvt ", because sfnt writes them unpadded into
  // the directory. A table the font lacks is left out. The cmap is not needed, as glyphs are
  // chosen by number.
  for (const char* tag : {"head", "hhea", "maxp", "hmtx", "loca", "glyf", "cvt ", "fpgm", "prep"}) {
    const QByteArray t = raw.fontTable(tag);
    if (!t.isEmpty()) tables[tag] = std::string(t.constData(), std::size_t(t.size()));
  }
  const std::string whole = sfnt(tables);
  // The blob refers to the bytes of `whole` without copying them, so `whole` must outlive the
  // face.
  hb_blob_t* blob = hb_blob_create(whole.data(), unsigned(whole.size()), HB_MEMORY_MODE_READONLY,
                                   nullptr, nullptr);
  hb_face_t* face = hb_face_create(blob, 0);
  // The face holds its own reference to the blob, so this one can be dropped at once.
  hb_blob_destroy(blob);
  std::string out;
  if (hb_subset_input_t* input = hb_subset_input_create_or_fail()) {
    hb_set_t* glyphs = hb_subset_input_glyph_set(input);
    for (std::size_t g = 0; g < used.size(); ++g)
      if (used[g]) hb_set_add(glyphs, hb_codepoint_t(g));
    // The page streams already hold the original glyph numbers; renumbering in the subset would
    // make them show other glyphs.
    hb_subset_input_set_flags(input, HB_SUBSET_FLAGS_RETAIN_GIDS);
    if (hb_face_t* subset = hb_subset_or_fail(face, input)) {
      hb_blob_t* bytes = hb_face_reference_blob(subset);
      unsigned length = 0;
      const char* data = hb_blob_get_data(bytes, &length);
      if (data && length > 0) out.assign(data, length);
      hb_blob_destroy(bytes);
      hb_face_destroy(subset);
    }
    hb_subset_input_destroy(input);
  }
  hb_face_destroy(face);
  return out;
}

// The glyph of each character of a cmap table (formats 4 and 12, Unicode subtables).
std::map<quint32, char32_t> reverseCmap(const QByteArray& cmap) {
  std::map<quint32, char32_t> out;
  // Several characters may share a glyph; the first one met is kept. Glyph 0 means that the font
  // lacks the character.
  auto keep = [&](char32_t c, quint32 g) {
    if (g != 0 && !out.count(g)) out[g] = c;
  };
  const int n = u16(cmap, 2);
  qsizetype best4 = -1, best12 = -1;
  for (int i = 0; i < n; ++i) {
    const quint16 platform = u16(cmap, 4 + i * 8), encoding = u16(cmap, 6 + i * 8);
    const qsizetype at = u32(cmap, 8 + i * 8);
    // Accepts the Unicode platform (0) and the Windows one (3) with encoding 1, the basic plane,
    // or 10, full Unicode. Format 12 is preferred below because format 4 cannot reach beyond
    // U+FFFF.
    if (!(platform == 0 || (platform == 3 && (encoding == 1 || encoding == 10)))) continue;
    const quint16 format = u16(cmap, at);
    if (format == 4 && best4 < 0) best4 = at;
    if (format == 12 && best12 < 0) best12 = at;
  }
  if (best12 >= 0) {
    const quint32 groups = u32(cmap, best12 + 12);
    for (quint32 i = 0; i < groups; ++i) {
      const qsizetype g = best12 + 16 + qsizetype(i) * 12;
      const quint32 first = u32(cmap, g), last = u32(cmap, g + 4), glyph = u32(cmap, g + 8);
      // At most 65536 characters of a group are read. This also ends the loop when last is
      // 0xFFFFFFFF, where c <= last would hold for any c.
      for (quint32 c = first; c <= last && c - first < 0x10000; ++c) keep(c, glyph + (c - first));
    }
  } else if (best4 >= 0) {
    const int segs = u16(cmap, best4 + 6) / 2;
    // The four arrays follow one another with one entry per segment; the extra 2 skips the padding
    // word after the end codes.
    const qsizetype ends = best4 + 14, starts = ends + segs * 2 + 2, deltas = starts + segs * 2,
                    ranges = deltas + segs * 2;
    for (int s = 0; s < segs; ++s) {
      const quint16 end = u16(cmap, ends + s * 2), start = u16(cmap, starts + s * 2);
      const quint16 delta = u16(cmap, deltas + s * 2), range = u16(cmap, ranges + s * 2);
      for (quint32 c = start; c <= end && c != 0xffff; ++c) {
        quint32 g = 0;
        if (range == 0) {
          // The delta is added modulo 65536, which lets it lower a number: character 0x41 with
          // delta 0xFFE3 gives glyph 0x24.
          g = (c + delta) & 0xffff;
        } else {
          // A nonzero range offset counts bytes from the position of its own entry, which is why
          // the address starts from ranges + s * 2.
          const qsizetype at = ranges + s * 2 + range + (c - start) * 2;
          g = u16(cmap, at);
          if (g != 0) g = (g + delta) & 0xffff;
        }
        keep(c, g);
      }
    }
  }
  return out;
}

// Writes one UTF-16 unit, or a surrogate pair above U+FFFF: U+1F600 less 0x10000 is 0xF600, whose
// upper and lower ten bits give D83D and DE00.
void appendUtf16Hex(std::string& s, char32_t c) {
  static const char* hex = "0123456789ABCDEF";
  auto unit = [&](quint16 u) {
    for (int shift = 12; shift >= 0; shift -= 4) s += hex[(u >> shift) & 0xf];
  };
  if (c >= 0x10000) {
    c -= 0x10000;
    unit(quint16(0xD800 + (c >> 10)));
    unit(quint16(0xDC00 + (c & 0x3ff)));
  } else {
    unit(quint16(c));
  }
}

// The leading FEFF marks the string as big-endian UTF-16 for the reader. The text goes through one
// QChar at a time, so surrogate pairs pass as the two units they already are.
std::string hexText(const QString& text) {
  std::string s = "<FEFF";
  for (const QChar c : text) appendUtf16Hex(s, c.unicode());
  return s + ">";
}

// HTML escaping leaves control characters in place, and XML 1.0 forbids most of them. Those other
// than tab and newline become spaces, so the packet can still be parsed.
std::string xmlText(const QString& text) {
  QString s = text.toHtmlEscaped();
  for (QChar& c : s)
    if (c.unicode() < 0x20 && c != QLatin1Char('\t') && c != QLatin1Char('\n'))
      c = QLatin1Char(' ');
  return s.toStdString();
}

// D:YYYYMMDDHHmmSS+HH'mm'
std::string pdfDate(const QDateTime& t) {
  // The sign is taken from the whole offset and the digits from its absolute value: -210 minutes
  // gives -03'30', and an offset of -30 keeps its minus although its hours are 0.
  const int offset = t.offsetFromUtc() / 60;
  char zone[16];
  std::snprintf(zone, sizeof zone, "%c%02d'%02d'", offset < 0 ? '-' : '+', std::abs(offset) / 60,
                std::abs(offset) % 60);
  return "D:" + t.toString(QStringLiteral("yyyyMMddhhmmss")).toStdString() + zone;
}

}  // namespace

// One zlib stream serves all the packing of a writer, reset for each call instead of being
// allocated again.
struct PdfWriter::Deflater {
  z_stream z{};
  Deflater() {
    if (deflateInit(&z, Z_BEST_SPEED) != Z_OK)
      throw Exception(QStringLiteral("Não foi possível iniciar a compressão do PDF."));
  }
  ~Deflater() { deflateEnd(&z); }
  void pack(const std::string& in, std::string& out, int level) {
    // The reset comes before the change of level, so the new level applies from the first byte of
    // this input.
    deflateReset(&z);
    deflateParams(&z, level, Z_DEFAULT_STRATEGY);
    // The output is sized to zlib's upper bound, so a single call with Z_FINISH must take the
    // whole input; any result but Z_STREAM_END is an error. The string is then cut to the bytes
    // produced.
    out.resize(deflateBound(&z, uLong(in.size())) + 16);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = uInt(in.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = uInt(out.size());
    const int r = deflate(&z, Z_FINISH);
    if (r != Z_STREAM_END)
      throw Exception(QStringLiteral("Não foi possível comprimir uma página do PDF."));
    out.resize(out.size() - z.avail_out);
  }
};

// A font of the file: its tables, the glyphs used and the text each shows.
struct PdfWriter::Font {
  QRawFont raw;
  // Identifies the face without its size, so one entry serves a font at all its sizes.
  QString key;
  int unitsPerEm = 1000;
  int numGlyphs = 0;
  std::vector<double> advances;  // by glyph, thousandths of the size
  // Set by Show; decides what goes into the subset, the width array and the text map.
  std::vector<char> used;
  std::vector<char32_t> text;  // by glyph; 0: not said
  bool cmapRead = false;
};

PdfWriter::PdfWriter(QIODevice& out, const QSizeF& page, const QString& title,
                     const QString& creator)
    : m_out(out),
      m_size(page),
      m_title(title),
      m_creator(creator),
      m_deflater(std::make_unique<Deflater>()),
      m_digest(std::make_unique<Sha256>()),
      m_catalog(newObject()),
      m_tree(newObject()),
      m_resources(newObject()),
      m_info(newObject()) {
  // The buffer passes the limit by the last piece added before it is flushed, so it gets some room
  // beyond it.
  m_buffer.reserve(kFlushAt + 65536);
  m_content.reserve(1 << 16);
  // The second line is a comment of bytes above 127, which tells transfer programs that the file
  // is binary.
  put("%PDF-1.4\n%\xe2\xe3\xcf\xd3\n");
}

// Defined here because deleting the Deflater and the Fonts needs their complete types. It writes
// nothing: without Finish the file has no cross-reference table.
PdfWriter::~PdfWriter() = default;

// Only stores the values; Finish reads them, so the call has to come before it. If no valid time
// was given, Finish takes the current one.
void PdfWriter::SetProvenance(const QString& author, const QString& parameters,
                              const QDateTime& made) {
  m_author = author;
  m_parameters = parameters;
  m_made = made;
}

// Numbers start at 1, and slot id - 1 holds the object's file offset, -1 until it is written.
// Reserving the number first lets earlier objects refer to later ones.
int PdfWriter::newObject() {
  m_objects.push_back(-1);
  return int(m_objects.size());
}

void PdfWriter::beginObject(int id) {
  // The position is what the device has taken plus what still waits in the buffer, so it must be
  // read before the object's first byte is put.
  m_objects[std::size_t(id - 1)] = m_offset + qint64(m_buffer.size());
  put(std::to_string(id) + " 0 obj\n");
}

void PdfWriter::put(const std::string& s) {
  m_buffer += s;
  if (m_buffer.size() >= kFlushAt) flush();
}

void PdfWriter::put(const char* s) {
  m_buffer += s;
  if (m_buffer.size() >= kFlushAt) flush();
}

// Adds the bytes to the digest just before they leave, so each piece is counted once and in file
// order. The end of Finish calls writeOut directly, because it has digested those bytes already.
void PdfWriter::flush() {
  if (m_buffer.empty()) return;
  m_digest->AddData(m_buffer.data(), m_buffer.size());
  writeOut();
}

void PdfWriter::writeOut() {
  if (m_out.write(m_buffer.data(), qint64(m_buffer.size())) != qint64(m_buffer.size())) {
    // A file says itself what failed; another device only that the PDF was not taken.
    if (const auto* file = dynamic_cast<const CheckedFile*>(&m_out); file && file->Failed())
      throw Exception(file->Failure());
    throw Exception(QStringLiteral("O PDF não pôde ser gravado: o destino recusou os dados."));
  }
  // Moves together with the clearing of the buffer, so that m_offset plus the buffer size remains
  // the current file position.
  m_offset += qint64(m_buffer.size());
  m_buffer.clear();
}

// A number as PDF writes it: at most three decimals, no trailing zeros.
void AppendPdfNumber(std::string& out, double v) {
  // Values that would round to zero become a plain 0, which avoids writing "-0".
  if (std::fabs(v) < 0.0005) v = 0;
  // Most numbers are positions and advances well inside a million: their thousandths, unless
  // the product lies too near a half to trust its rounding, are the correctly rounded ones
  // (what the general path below gives, printing the double's digits at a fixed precision).
  if (std::fabs(v) < 1e6) {
    const double s = v * 1000;
    const double r = std::nearbyint(s);
    if (std::fabs(std::fabs(s - r) - 0.5) > 1e-6) {
      // The digits are filled in from the end of the buffer. For 12.5, t is 12500: the fraction
      // 500 loses two zeros and becomes 5 with one digit, the whole part is 12, and the result is
      // "12.5".
      const qint64 t = qint64(r);
      quint64 whole = quint64(t < 0 ? -t : t);
      unsigned frac = unsigned(whole % 1000);
      whole /= 1000;
      char b[32];
      char* end = b + sizeof b;
      char* p = end;
      if (frac != 0) {
        int digits = 3;
        while (frac % 10 == 0) {
          frac /= 10;
          --digits;
        }
        // Counting digits keeps the leading zeros of the fraction: 0.05 leaves frac 5 with two
        // digits, written "05".
        for (int i = 0; i < digits; ++i, frac /= 10) *--p = char('0' + frac % 10);
        *--p = '.';
      }
      // Runs at least once, so a value below one gets its 0 before the point.
      do {
        *--p = char('0' + whole % 10);
        whole /= 10;
      } while (whole > 0);
      if (t < 0) *--p = '-';
      out.append(p, std::size_t(end - p));
      return;
    }
  }
  char b[400];  // room for any double's digits at three decimals
  auto r = std::to_chars(b, b + sizeof b, v, std::chars_format::fixed, 3);
  // Three decimals are always printed, so the trimming stops at the point at the latest and cannot
  // eat zeros of the whole part: "1000000.000" ends as "1000000".
  char* end = r.ptr;
  while (end > b && end[-1] == '0') --end;
  if (end > b && end[-1] == '.') --end;
  out.append(b, std::size_t(end - b));
}

void PdfWriter::num(double v) {
  AppendPdfNumber(m_content, v);
}

// Packing comes before the object is begun, because /Length must give the size of the bytes really
// written. The `extra` text goes into the dictionary as it is, so it needs a leading space.
// m_packed is scratch space, overwritten by the next compressed stream.
void PdfWriter::writeStream(int id, const std::string& data, bool compress,
                            const std::string& extra) {
  const std::string* body = &data;
  if (compress) {
    m_deflater->pack(data, m_packed, Z_BEST_SPEED);
    body = &m_packed;
  }
  beginObject(id);
  put("<< /Length " + std::to_string(body->size()) + (compress ? " /Filter /FlateDecode" : "") +
      extra + " >>\nstream\n");
  put(*body);
  put("\nendstream\nendobj\n");
}

// Returns the index in m_fonts, which is also the number in the /F name used by the page streams
// and by the resources that Finish writes.
int PdfWriter::FontOf(const QRawFont& raw) {
  const QString key = raw.familyName() + QLatin1Char('|') + raw.styleName() + QLatin1Char('|') +
                      QString::number(raw.weight()) + QLatin1Char('|') +
                      QString::number(int(raw.style()));
  for (std::size_t i = 0; i < m_fonts.size(); ++i)
    if (m_fonts[i]->key == key) return int(i);
  auto f = std::make_unique<Font>();
  f->raw = raw;
  f->key = key;
  const QByteArray head = raw.fontTable("head"), hhea = raw.fontTable("hhea"),
                   maxp = raw.fontTable("maxp"), hmtx = raw.fontTable("hmtx");
  // The lengths cover the fields read below. A font with CFF outlines has no loca table and is
  // refused here.
  if (head.size() < 54 || hhea.size() < 36 || maxp.size() < 6 || raw.fontTable("loca").isEmpty())
    throw Exception(QStringLiteral("A fonte '%1' não pode ser embutida no PDF (não é TrueType).")
                        .arg(raw.familyName()));
  // The lower limit keeps the divisions by unitsPerEm from meeting a zero.
  f->unitsPerEm = std::max<int>(16, u16(head, 18));
  f->numGlyphs = u16(maxp, 4);
  const int metrics = std::max<int>(1, u16(hhea, 34));
  f->advances.resize(std::size_t(f->numGlyphs));
  // The hmtx table may hold fewer advances than there are glyphs; the rest share the last one,
  // hence the min. An advance of 1024 in a font of 2048 units becomes 500.
  for (int g = 0; g < f->numGlyphs; ++g)
    f->advances[std::size_t(g)] =
        u16(hmtx, qsizetype(std::min(g, metrics - 1)) * 4) * 1000.0 / f->unitsPerEm;
  f->used.assign(std::size_t(f->numGlyphs), 0);
  f->text.assign(std::size_t(f->numGlyphs), 0);
  m_fonts.push_back(std::move(f));
  return int(m_fonts.size() - 1);
}

double PdfWriter::Advance(int font, quint32 glyph) {
  const Font& f = *m_fonts[std::size_t(font)];
  return glyph < f.advances.size() ? f.advances[glyph] : 0;
}

// The first text given for a glyph stays. Show follows the same rule, so a SetText made before the
// glyph is first shown with text takes precedence, as a ligature needs.
void PdfWriter::SetText(int font, quint32 glyph, char32_t codepoint) {
  Font& f = *m_fonts[std::size_t(font)];
  if (glyph < f.text.size() && f.text[glyph] == 0) f.text[glyph] = codepoint;
}

// The content stream gets its number here but is written by EndPage, when its length is known.
void PdfWriter::BeginPage(bool withLater) {
  Page p;
  p.object = newObject();
  m_pageContent = newObject();
  if (withLater) p.later = newObject();
  m_pages.push_back(p);
  m_content.clear();
  // Projecting square caps and bevel joins for the page: a line reaches half its width beyond both
  // ends, so that lines meeting at a corner leave no notch.
  m_content += "2 J 2 j\n";
}

// Callers measure y downwards from the top of the page, PDF upwards from the bottom, hence the
// subtraction: on a page 842 high, y 100 is written as 742.
void PdfWriter::Line(QPointF from, QPointF to, double width) {
  num(width);
  m_content += " w ";
  num(from.x());
  m_content += ' ';
  num(m_size.height() - from.y());
  m_content += " m ";
  num(to.x());
  m_content += ' ';
  num(m_size.height() - to.y());
  m_content += " l S\n";
}

// With a clip the graphics state is saved first, since a clip can only be undone by restoring it;
// EndText writes the matching Q. The rectangle starts from its bottom edge, which is the lower one
// once y is turned over.
void PdfWriter::BeginText(int font, double size, const QRectF* clip) {
  m_clipped = clip != nullptr;
  if (clip) {
    m_content += "q ";
    num(clip->x());
    m_content += ' ';
    num(m_size.height() - clip->bottom());
    m_content += ' ';
    num(clip->width());
    m_content += ' ';
    num(clip->height());
    m_content += " re W n\n";
  }
  m_content += "BT /F";
  m_content += std::to_string(font);
  m_content += ' ';
  num(size);
  m_content += " Tf\n";
  m_textFont = font;
  m_textSize = size;
  // No TJ array is open yet; the first Show opens it.
  m_inText = false;
}

// One TJ array for the glyphs of a baseline: each next run placed by its distance from the
// end of the one before, as the reader advances by the widths written for the font.
void PdfWriter::Show(QPointF origin, const quint32* glyphs, std::size_t count,
                     const char16_t* text) {
  Font& f = *m_fonts[std::size_t(m_textFont)];
  if (m_inText && origin.y() == m_lastOrigin.y()) {
    // TJ subtracts its numbers, in thousandths of the font size, so a gap to the right is
    // negative: 2 units at size 10 give -200.
    const double adjust = -(origin.x() - m_lastOrigin.x()) * 1000.0 / m_textSize;
    if (std::fabs(adjust) >= 0.0005) {
      m_content += ' ';
      num(adjust);
    }
  } else {
    // Td moves from the start of the line before, the first from the page's origin.
    if (m_inText) {
      m_content += "] TJ\n";
      num(origin.x() - m_lineStart.x());
      m_content += ' ';
      num(m_lineStart.y() - origin.y());
    } else {
      num(origin.x());
      m_content += ' ';
      num(m_size.height() - origin.y());
    }
    m_content += " Td [";
    // Changed only together with a Td, because showing glyphs moves the pen but not the start of
    // the line that the next Td counts from.
    m_lineStart = origin;
    m_inText = true;
  }
  // Two bytes a glyph, a byte that would end or escape the string escaped.
  const std::size_t at = m_content.size();
  // Room for the worst case, the two parentheses and both bytes of each glyph escaped; the string
  // is cut to the real length afterwards. Nothing may append to m_content meanwhile, or `out`
  // could be left dangling.
  m_content.resize(at + 2 + count * 4);
  char* out = m_content.data() + at;
  *out++ = '(';
  double advance = 0;
  const std::size_t known = f.used.size();
  for (std::size_t i = 0; i < count; ++i) {
    const quint32 g = glyphs[i];
    if (g < known) {
      f.used[g] = true;
      advance += f.advances[g];
      // The text, when given, is read in step with the glyphs and so needs one UTF-16 unit for
      // each. With null, the glyph's text is left to SetText or to the font's cmap.
      if (text && f.text[g] == 0) f.text[g] = text[i];
    }
    // A raw carriage return inside a string would be read as a line feed and change the glyph
    // number, so it is escaped as well.
    for (const char b : {char((g >> 8) & 0xff), char(g & 0xff)}) {
      if (b == '(' || b == ')' || b == '\\') {
        *out++ = '\\';
        *out++ = b;
      } else if (b == '\r') {
        *out++ = '\\';
        *out++ = 'r';
      } else {
        *out++ = b;
      }
    }
  }
  *out++ = ')';
  m_content.resize(std::size_t(out - m_content.data()));
  // Where the reader's pen stands after this run: advances of 600 and 500 at size 10 move it by
  // 11. The next Show on the baseline measures its gap from here.
  m_lastOrigin = QPointF(origin.x() + advance * m_textSize / 1000.0, origin.y());
}

// Show leaves its array open for further runs, so it is closed here, if one was begun.
void PdfWriter::EndText() {
  if (m_inText) m_content += "] TJ";
  m_content += " ET\n";
  if (m_clipped) m_content += "Q\n";
  m_inText = m_clipped = false;
}

void PdfWriter::EndPage() {
  const Page& p = m_pages.back();
  writeStream(m_pageContent, m_content, true);
  beginObject(p.object);
  std::string d = "<< /Type /Page /Parent " + std::to_string(m_tree) + " 0 R /MediaBox [0 0 ";
  // The page's stream is already written, so m_content serves as scratch for num, which appends
  // only there.
  m_content.clear();
  num(m_size.width());
  m_content += ' ';
  num(m_size.height());
  d += m_content + "] /Resources " + std::to_string(m_resources) + " 0 R /Contents ";
  // The reader runs the streams of the array as one, in order, so the later one is drawn over the
  // page's own content.
  d += p.later ? "[" + std::to_string(m_pageContent) + " 0 R " + std::to_string(p.later) + " 0 R]"
               : std::to_string(m_pageContent) + " 0 R";
  put(d + " >>\nendobj\n");
  m_content.clear();
}

// Drawing goes to the same m_content as for a page, so this belongs after an EndPage, not between
// BeginPage and EndPage. Line caps and joins carry over from the page's first stream.
void PdfWriter::BeginLater(int page) {
  m_later = page;
  m_content.clear();
}

void PdfWriter::EndLater() {
  Page& p = m_pages[std::size_t(m_later)];
  // An object number may be written only once, and a page begun without withLater has none; in
  // both cases the drawing is dropped.
  if (p.later && !p.laterWritten) writeStream(p.later, m_content, true);
  p.laterWritten = true;
  m_content.clear();
  m_later = -1;
}

// A subset that keeps the glyph numbers (subsetFont), so glyph, width and text maps need no
// renumbering.
void PdfWriter::writeFont(std::size_t index, int type0) {
  Font& f = *m_fonts[index];
  // The four objects behind the font; the number of the Type0 font itself comes from Finish, which
  // lists it in the resources.
  const int cidFont = newObject(), descriptor = newObject(), file = newObject(),
            toUnicode = newObject();
  const QRawFont& raw = f.raw;
  const QByteArray head = raw.fontTable("head"), hhea = raw.fontTable("hhea"),
                   os2 = raw.fontTable("OS/2"), name = raw.fontTable("name");
  f.used[0] = true;  // .notdef
  const std::string font = subsetFont(raw, f.used);
  if (font.empty())
    throw Exception(QStringLiteral("A fonte '%1' não pôde ser reduzida aos caracteres do PDF.")
                        .arg(raw.familyName()));

  // The PostScript name from the name table, else the family without spaces.
  QString psName;
  const int records = u16(name, 2);
  const qsizetype strings = u16(name, 4);
  for (int i = 0; i < records && psName.isEmpty(); ++i) {
    const qsizetype r = 6 + qsizetype(i) * 12;
    // Name 6 is the PostScript name. Platforms 3 and 0 store it as big-endian UTF-16, platform 1
    // with one byte per character.
    if (u16(name, r + 6) != 6) continue;
    const quint16 platform = u16(name, r), length = u16(name, r + 8), offset = u16(name, r + 10);
    const QByteArray bytes = name.mid(strings + offset, length);
    if (platform == 3 || platform == 0) {
      for (qsizetype k = 0; k + 1 < bytes.size(); k += 2)
        psName += QChar(char16_t((quint8(bytes[k]) << 8) | quint8(bytes[k + 1])));
    } else if (platform == 1) {
      psName = QString::fromLatin1(bytes);
    }
  }
  if (psName.isEmpty()) psName = raw.familyName().remove(QLatin1Char(' '));
  std::string base;
  // Keeps printable ASCII without the delimiters of PDF syntax and without '#', which starts an
  // escape in a PDF name.
  for (const QChar c : psName)
    if (c.unicode() > 32 && c.unicode() < 127 && !QStringLiteral("()<>[]{}/%#").contains(c))
      base += char(c.unicode());
  // A subset's name carries six capitals and a plus sign. The last two letters count the fonts, so
  // two subsets of one family differ: index 27 gives "LRCABB".
  std::string tag = "LRCAAA";
  tag[4] = char('A' + (index / 26) % 26);
  tag[5] = char('A' + index % 26);
  base = tag + "+" + base;

  // Font units to thousandths of the size: 1900 in a font of 2048 units becomes 928.
  auto scaled = [&](int v) { return std::to_string(int(std::lround(v * 1000.0 / f.unitsPerEm))); };
  beginObject(type0);
  // Identity-H reads two bytes as one character number, and the identity CIDToGIDMap below takes
  // that as the glyph number, so the bytes written by Show select glyphs of the subset directly.
  put("<< /Type /Font /Subtype /Type0 /BaseFont /" + base +
      " /Encoding /Identity-H /DescendantFonts [" + std::to_string(cidFont) + " 0 R] /ToUnicode " +
      std::to_string(toUnicode) + " 0 R >>\nendobj\n");
  // One "glyph [width]" entry for each glyph used. The widths are not rounded to integers, as Show
  // places runs with these same advances and a rounding here would shift the text after them.
  std::string widths = "[";
  for (int g = 0; g < f.numGlyphs; ++g) {
    if (!f.used[std::size_t(g)]) continue;
    char b[32];
    const auto r = std::to_chars(b, b + sizeof b, f.advances[std::size_t(g)]);
    widths += std::to_string(g) + " [" + std::string(b, r.ptr) + "] ";
  }
  widths += "]";
  beginObject(cidFont);
  put("<< /Type /Font /Subtype /CIDFontType2 /BaseFont /" + base +
      " /CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >>"
      " /FontDescriptor " +
      std::to_string(descriptor) + " 0 R /CIDToGIDMap /Identity /W " + widths + " >>\nendobj\n");
  const int ascent = s16(hhea, 4), descent = s16(hhea, 6);
  // The OS/2 table has a cap height, at byte 88, only from its version 2 on; otherwise the ascent
  // stands in for it.
  const int capHeight = u16(os2, 0) >= 2 && os2.size() >= 90 ? s16(os2, 88) : ascent;
  beginObject(descriptor);
  put("<< /Type /FontDescriptor /FontName /" + base + " /Flags 4 /FontBBox [" +
      scaled(s16(head, 36)) + " " + scaled(s16(head, 38)) + " " + scaled(s16(head, 40)) + " " +
      scaled(s16(head, 42)) + "] /ItalicAngle 0 /Ascent " + scaled(ascent) + " /Descent " +
      scaled(descent) + " /CapHeight " + scaled(capHeight) + " /StemV 80 /FontFile2 " +
      std::to_string(file) + " 0 R >>\nendobj\n");
  // Packed here because writeStream compresses at the fastest level; a font is written once and is
  // worth the denser one. /Length1 gives the size of the unpacked font.
  m_deflater->pack(font, m_packed, Z_DEFAULT_COMPRESSION);
  beginObject(file);
  put("<< /Length " + std::to_string(m_packed.size()) + " /Length1 " + std::to_string(font.size()) +
      " /Filter /FlateDecode >>\nstream\n");
  put(m_packed);
  put("\nendstream\nendobj\n");

  // Glyphs drawn from a shaped text (a ligature) whose text was not said: the character the
  // font maps to them, a presentation form written as its letters.
  std::map<quint32, char32_t> fromCmap;
  std::vector<std::pair<int, std::string>> pairs;
  for (int g = 1; g < f.numGlyphs; ++g) {
    if (!f.used[std::size_t(g)]) continue;
    char32_t c = f.text[std::size_t(g)];
    if (c == 0) {
      // The cmap is read only if some glyph lacks its text, and then once for all of them.
      if (!f.cmapRead) {
        fromCmap = reverseCmap(raw.fontTable("cmap"));
        f.cmapRead = true;
      }
      const auto it = fromCmap.find(quint32(g));
      // A glyph that no character maps to gets no entry: it is drawn, but a reader has no text to
      // copy for it.
      if (it == fromCmap.end()) continue;
      c = it->second;
    }
    std::string to;
    // The Latin ligatures of Unicode: compatibility normalization turns U+FB01 into "fi", written
    // 00660069, so that a search for the letters finds them.
    if (c >= 0xFB00 && c <= 0xFB06) {
      const QString letters = QString::fromUcs4(&c, 1).normalized(QString::NormalizationForm_KC);
      for (const QChar l : letters) appendUtf16Hex(to, l.unicode());
    } else {
      appendUtf16Hex(to, c);
    }
    pairs.emplace_back(g, to);
  }
  std::string map =
      "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
      "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
      "/CMapName /Adobe-Identity-UCS def\n/CMapType 2 def\n"
      "1 begincodespacerange\n<0000> <FFFF>\nendcodespacerange\n";
  // A bfchar block may hold at most 100 entries, so 250 pairs become blocks of 100, 100 and 50.
  for (std::size_t i = 0; i < pairs.size(); i += 100) {
    const std::size_t k = std::min<std::size_t>(100, pairs.size() - i);
    map += std::to_string(k) + " beginbfchar\n";
    for (std::size_t j = i; j < i + k; ++j) {
      std::string from;
      appendUtf16Hex(from, char32_t(pairs[j].first));
      map += "<" + from + "> <" + pairs[j].second + ">\n";
    }
    map += "endbfchar\n";
  }
  map += "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";
  writeStream(toUnicode, map, true);
}

// Call once, after the last EndPage and EndLater. The fonts go first because the resources need
// their numbers, and the information dictionary last because its digest covers what comes before
// it.
void PdfWriter::Finish() {
  // A page already names its reserved second stream, so one that was not filled is written empty
  // to give the reference an object.
  for (Page& p : m_pages)
    if (p.later && !p.laterWritten) {
      writeStream(p.later, std::string(), false);
      p.laterWritten = true;
    }
  std::string fonts;
  for (std::size_t i = 0; i < m_fonts.size(); ++i) {
    const int id = newObject();
    writeFont(i, id);
    fonts += "/F" + std::to_string(i) + " " + std::to_string(id) + " 0 R ";
  }
  beginObject(m_resources);
  put("<< /Font << " + fonts + ">> /ProcSet [/PDF /Text] >>\nendobj\n");
  beginObject(m_tree);
  put("<< /Type /Pages /Kids [");
  for (const Page& p : m_pages) put(std::to_string(p.object) + " 0 R ");
  put("] /Count " + std::to_string(m_pages.size()) + " >>\nendobj\n");
  const QDateTime made = m_made.isValid() ? m_made : QDateTime::currentDateTime();
  // Converted to a fixed offset because Qt's ISO text of a local time carries no offset.
  const QString iso = made.toOffsetFromUtc(made.offsetFromUtc()).toString(Qt::ISODate);
  const QString producer = ProgramVersion();
  // The XMP packet says what the information dictionary says (ISO 32000-1, 14.3.2).
  const int metadata = newObject();
  const std::string xmp =
      "<?xpacket begin=\"\xef\xbb\xbf\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
      "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
      "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
      "<rdf:Description rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
      "xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" xmlns:pdf=\"http://ns.adobe.com/pdf/1.3/\">"
      "<dc:format>application/pdf</dc:format>"
      "<dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">" +
      xmlText(m_title) +
      "</rdf:li></rdf:Alt></dc:title>"
      "<dc:creator><rdf:Seq><rdf:li>" +
      xmlText(m_author) +
      "</rdf:li></rdf:Seq></dc:creator>"
      "<dc:description><rdf:Alt><rdf:li xml:lang=\"x-default\">" +
      xmlText(m_parameters) +
      "</rdf:li></rdf:Alt></dc:description>"
      "<xmp:CreateDate>" +
      iso.toStdString() +
      "</xmp:CreateDate>"
      "<xmp:CreatorTool>" +
      xmlText(m_creator) +
      "</xmp:CreatorTool>"
      "<pdf:Producer>" +
      xmlText(producer) +
      "</pdf:Producer>"
      "</rdf:Description></rdf:RDF></x:xmpmeta>\n<?xpacket end=\"r\"?>";
  // Left uncompressed, so programs that scan a file for the packet can read it without unpacking
  // streams.
  writeStream(metadata, xmp, false, " /Type /Metadata /Subtype /XML");
  beginObject(m_catalog);
  put("<< /Type /Catalog /Pages " + std::to_string(m_tree) + " 0 R /Metadata " +
      std::to_string(metadata) + " 0 R >>\nendobj\n");
  // The information dictionary last, its digest value left out of the digest (as a PDF
  // signature leaves out its own): everything before it is in the digest already, and what
  // follows the value is known before the value is. The cross-reference table is made twice,
  // for the digest and then for the file, so that memory stays that of a piece of it.
  flush();
  // The buffer is empty after the flush, so m_offset is the start of this object. It is recorded
  // by hand because the text is built aside and not begun with beginObject.
  m_objects[std::size_t(m_info - 1)] = m_offset;
  std::string info = std::to_string(m_info) + " 0 obj\n<< /Title " + hexText(m_title) +
                     " /Author " + hexText(m_author) + " /Subject " + hexText(m_parameters) +
                     " /Creator " + hexText(m_creator) + " /Producer " + hexText(producer) +
                     " /CreationDate (" + pdfDate(made) + ") /" + kPdfDigestName + " (";
  // Where the digest goes. The zeros put there have the length of the digest, so filling it in
  // later moves nothing and the xref offset computed below stays right.
  const std::size_t value = info.size();
  info += std::string(kDigestChars, '0') + ") >>\nendobj\n";
  const qint64 xref = m_offset + qint64(info.size());
  // Passes the table and trailer on in pieces. Both runs must give the same bytes, so m_objects
  // and xref may not change between them.
  auto closing = [&](const auto& take) {
    std::string part =
        "xref\n0 " + std::to_string(m_objects.size() + 1) + "\n0000000000 65535 f \n";
    for (const qint64 at : m_objects) {
      char line[32];
      // An entry has to be exactly 20 bytes, the space before the newline included, because
      // readers find entries by multiplying.
      std::snprintf(line, sizeof line, "%010lld 00000 n \n",
                    static_cast<long long>(std::max<qint64>(at, 0)));
      part += line;
      if (part.size() >= kFlushAt) {
        take(part);
        part.clear();
      }
    }
    part += "trailer\n<< /Size " + std::to_string(m_objects.size() + 1) + " /Root " +
            std::to_string(m_catalog) + " 0 R /Info " + std::to_string(m_info) +
            " 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    take(part);
  };
  // The digest covers the whole file but the 64 characters of its own value; a check has to leave
  // out the same ones.
  m_digest->AddData(info.data(), value);
  m_digest->AddData(info.data() + value + kDigestChars, info.size() - value - kDigestChars);
  closing([&](const std::string& part) { m_digest->AddData(part.data(), part.size()); });
  info.replace(value, kDigestChars, m_digest->HexResult().toStdString());
  // The buffer has been empty since the flush, so the assignment loses nothing.
  m_buffer = info;
  closing([&](const std::string& part) {
    m_buffer += part;
    if (m_buffer.size() >= kFlushAt) writeOut();
  });
  writeOut();
}
