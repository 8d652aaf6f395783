#pragma once

#include "platform/base/export.h"

#include <QByteArray>
#include <QDateTime>
#include <QPointF>
#include <QRawFont>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <memory>
#include <string>
#include <vector>

class QIODevice;

// A number of a content stream as the PDF writer writes it: to the thousandth, without
// trailing zeros ("12.5", "-3", "0" for what rounds to nothing), appended to out.
HOSTKIT_EXPORT void AppendPdfNumber(std::string& out, double v);

// A PDF file written as it goes, for the report pages: each page's content stream is
// compressed and written when the page ends, so the file grows page by page and memory
// stays that of one page. Fonts are TrueType fonts embedded at the end as subsets of the
// glyphs used (CIDFontType2, Identity-H, glyph numbers kept as they are in the font) with a
// ToUnicode map, so text extraction reads the text drawn. A page may keep one content
// stream for later, written after the last page (what needs the number of pages).
//
// Coordinates are points from the page's top left; a glyph is placed by its baseline.
// Throws Exception when the device does not take the bytes.
class HOSTKIT_EXPORT PdfWriter {
public:
  PdfWriter(QIODevice& out, const QSizeF& page, const QString& title, const QString& creator);
  ~PdfWriter();
  PdfWriter(const PdfWriter&) = delete;
  PdfWriter& operator=(const PdfWriter&) = delete;

  // The font of a raw font (the same file, whatever the size): its number for Show.
  int FontOf(const QRawFont& raw);
  // A glyph's advance in thousandths of the font size, as a reader of the file takes it.
  double Advance(int font, quint32 glyph);
  // Says which text a glyph shows (the first text said for it is kept).
  void SetText(int font, quint32 glyph, char32_t codepoint);

  void BeginPage(bool withLater = false);
  void Line(QPointF from, QPointF to, double width);
  // Text drawn until EndText is clipped to the rectangle given, if any.
  void BeginText(int font, double size, const QRectF* clip = nullptr);
  // Glyphs from a baseline point, each after the one before by its advance; text, if given,
  // the character each shows.
  void Show(QPointF origin, const quint32* glyphs, std::size_t count,
            const char16_t* text = nullptr);
  void EndText();
  void EndPage();
  int Pages() const { return int(m_pages.size()); }

  // The stream a page kept for later: what is drawn between these goes there.
  void BeginLater(int page);
  void EndLater();

  // Who made the document, when, and with what parameters: in the document information
  // (/Author, /Subject, /CreationDate, /Producer with the program's version) and its XMP
  // metadata. Before Finish.
  void SetProvenance(const QString& author, const QString& parameters, const QDateTime& made);

  // Writes the fonts, the page tree, the metadata and the cross-reference table; the document
  // information last, with the SHA-256 of the whole file but its own value (reportproof.h).
  void Finish();

private:
  struct Font;
  struct Page {
    int object = 0;
    int later = 0;  // 0: none
    bool laterWritten = false;
  };

  int newObject();
  void beginObject(int id);
  void writeStream(int id, const std::string& data, bool compress, const std::string& extra = {});
  void writeFont(std::size_t index, int id);
  void put(const std::string& s);
  void put(const char* s);
  void flush();     // hashes the buffer, then writes it
  void writeOut();  // writes the buffer as it is
  void num(double v);

  QIODevice& m_out;
  QSizeF m_size;
  QString m_title, m_creator;
  QString m_author, m_parameters;
  QDateTime m_made;
  qint64 m_offset = 0;
  std::string m_buffer;           // bytes not yet given to the device
  std::vector<qint64> m_objects;  // offsets, by object number (from 1)
  std::vector<Page> m_pages;
  std::vector<std::unique_ptr<Font>> m_fonts;
  std::string m_content;  // of the page (or later stream) being drawn
  std::string m_packed;   // a stream compressed
  int m_pageContent = 0;  // the current page's content stream
  int m_later = -1;       // the page whose later stream is being drawn
  int m_textFont = -1;
  double m_textSize = 0;
  QPointF m_lastOrigin, m_lineStart;  // where the last glyphs ended; the line's Td
  bool m_inText = false, m_clipped = false;
  struct Deflater;
  std::unique_ptr<Deflater> m_deflater;
  std::unique_ptr<class Sha256> m_digest;  // of every byte written
  const int m_catalog, m_tree, m_resources, m_info;
};
