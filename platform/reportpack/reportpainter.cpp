#include "platform/reportpack/reportsink.h"

#include "platform/base/checkedfile.h"
#include "platform/base/exceptions.h"
#include "platform/reportpack/reportpdf.h"

#include <QFontMetricsF>
#include <QGlyphRun>
#include <QHash>
#include <QImage>
#include <QLocale>
#include <QPageLayout>
#include <QPagedPaintDevice>
#include <QPainter>
#include <QPdfWriter>
#include <QRawFont>
#include <QTextLayout>

#include <array>
#include <cmath>
#include <deque>
#include <functional>
#include <iterator>
#include <optional>

namespace {

// Body sizes tried for a section, largest first (points).
constexpr int kBodySizes[] = {7, 6, 5};
// Text columns up to this many characters hold codes and are never shortened.
constexpr int kCodeChars = 14;

QFont reportFont(int size, bool bold) {
  QFont f(QStringLiteral("DejaVu Sans"));
  f.setStyleHint(QFont::SansSerif);
  f.setPixelSize(size);  // in the painter's unit, the point (see Begin)
  f.setBold(bold);
  return f;
}

Qt::Alignment alignOf(ReportAlign a) {
  switch (a) {
    case ReportAlign::Right:
      return Qt::AlignRight | Qt::AlignVCenter;
    case ReportAlign::Center:
      return Qt::AlignHCenter | Qt::AlignVCenter;
    case ReportAlign::Left:
      break;
  }
  return Qt::AlignLeft | Qt::AlignVCenter;
}

QString pageText(int page, int pages) {
  return pages > 0 ? QStringLiteral("Página %1 de %2").arg(page).arg(pages)
                   : QStringLiteral("Página %1").arg(page);
}

// A character of a row's cell: its glyph in the body font (0: none) and its advance.
struct RowGlyph {
  quint32 index;
  double advance;
  char16_t ch;
};

// What the paginated layout draws on, in points from the top left of the page's paint
// rectangle: a QPainter (printer, preview) or the PDF file written directly. Texts are drawn
// as QPainter::drawText draws them; a row's cells as glyphs of the body font placed one after
// the other by their advances, or (a character the font has no glyph for) as a text.
class PageCanvas {
public:
  virtual ~PageCanvas() = default;
  virtual void Begin() = 0;
  virtual void NewPage() = 0;
  virtual void Line(QPointF from, QPointF to, double width) = 0;
  virtual void Text(const QFont& font, const QRectF& r, int flags, const QString& text) = 0;
  virtual void BeginRow(const QFont& font, const QRawFont& raw) = 0;
  // glyphs: one per character of text, or null when a character has none.
  virtual void Cell(QPointF origin, const QString& text, const RowGlyph* glyphs) = 0;
  virtual void EndRow() = 0;
  // "Página x de y"; pages 0: the total is not known.
  virtual void PageNumber(const QFont& font, const QRectF& r, int flags, int page, int pages) {
    Text(font, r, flags, pageText(page, pages));
  }
  virtual void End() = 0;
  virtual void Abandon() = 0;
};

// Draws in points: the painter is scaled from device pixels once, so the layout is the same
// on a 1200 dpi PDF, a printer and a preview page. A row goes out as one run of glyphs on a
// PDF device; on a printer every cell is drawn as a text (its preview keeps texts, not
// glyphs).
class PainterCanvas : public PageCanvas {
public:
  // origin: where the paint rectangle begins on the device, in points.
  PainterCanvas(QPaintDevice& device, std::function<bool()> newPage, bool glyphRuns,
                QPointF origin = {})
      : m_device(device), m_newPage(std::move(newPage)), m_glyphRuns(glyphRuns), m_origin(origin) {}

  void Begin() override {
    if (!m_painter.begin(&m_device))
      throw Exception(QStringLiteral("Não foi possível iniciar a impressão do relatório."));
    m_painter.scale(m_device.logicalDpiX() / 72.0, m_device.logicalDpiY() / 72.0);
    m_painter.translate(m_origin);
  }
  void NewPage() override {
    if (!m_newPage())
      throw Exception(QStringLiteral("Não foi possível iniciar uma nova página do relatório."));
  }
  void Line(QPointF from, QPointF to, double width) override {
    m_painter.setPen(QPen(Qt::black, width));
    m_painter.drawLine(from, to);
  }
  void Text(const QFont& font, const QRectF& r, int flags, const QString& text) override {
    m_painter.setFont(font);
    m_painter.drawText(r, flags, text);
  }
  // A cell drawn as a text is placed as its glyphs are on a PDF: by their advances, without
  // kerning.
  void BeginRow(const QFont& font, const QRawFont& raw) override {
    QFont cells = font;
    cells.setKerning(false);
    m_painter.setFont(cells);
    if (m_run.rawFont() != raw) m_run.setRawFont(raw);
    m_runGlyphs.clear();
    m_runPositions.clear();
  }
  void Cell(QPointF origin, const QString& text, const RowGlyph* glyphs) override {
    if (!m_glyphRuns || !glyphs) {
      m_painter.drawText(origin, text);
      return;
    }
    double x = origin.x();
    for (qsizetype i = 0; i < text.size(); ++i) {
      if (glyphs[i].index != 0) {
        m_runGlyphs.push_back(glyphs[i].index);
        m_runPositions.push_back(QPointF(x, origin.y()));
      }
      x += glyphs[i].advance;
    }
  }
  void EndRow() override {
    if (m_runGlyphs.isEmpty()) return;
    m_run.setGlyphIndexes(m_runGlyphs);
    m_run.setPositions(m_runPositions);
    m_painter.drawGlyphRun(QPointF(0, 0), m_run);
  }
  void End() override {
    if (m_painter.isActive() && !m_painter.end())
      throw Exception(QStringLiteral("Não foi possível concluir a impressão do relatório."));
  }
  void Abandon() override {
    if (m_painter.isActive()) m_painter.end();
  }

private:
  QPaintDevice& m_device;
  const std::function<bool()> m_newPage;
  const bool m_glyphRuns;
  const QPointF m_origin;
  QPainter m_painter;
  QGlyphRun m_run;  // a row's glyphs
  QList<quint32> m_runGlyphs;
  QList<QPointF> m_runPositions;
};

// The page as a picture: the whole page, white, drawn as the preview draws it (each cell a
// text), handed on when it is finished.
struct PageImage {
  QImage image;
};
class ImageCanvas final : private PageImage, public PainterCanvas {
public:
  ImageCanvas(const QPageLayout& layout, int dpi, std::function<void(const QImage&)> page)
      : PageImage{blankPage(layout, dpi)},
        PainterCanvas(
            image, [] { return true; }, false, layout.paintRect(QPageLayout::Point).topLeft()),
        m_page(std::move(page)) {}

  void NewPage() override {
    PainterCanvas::End();
    m_page(image);
    image.fill(Qt::white);
    PainterCanvas::Begin();
  }
  void End() override {
    PainterCanvas::End();
    m_page(image);
  }

private:
  static QImage blankPage(const QPageLayout& layout, int dpi) {
    const QSizeF points = layout.fullRect(QPageLayout::Point).size();
    QImage i(QSize(int(std::lround(points.width() * dpi / 72.0)),
                   int(std::lround(points.height() * dpi / 72.0))),
             QImage::Format_RGB32);
    i.setDotsPerMeterX(int(std::lround(dpi / 0.0254)));
    i.setDotsPerMeterY(int(std::lround(dpi / 0.0254)));
    i.fill(Qt::white);
    return i;
  }

  const std::function<void(const QImage&)> m_page;
};

// Draws nothing: the page count.
class NullCanvas final : public PageCanvas {
public:
  void Begin() override {}
  void NewPage() override {}
  void Line(QPointF, QPointF, double) override {}
  void Text(const QFont&, const QRectF&, int, const QString&) override {}
  void BeginRow(const QFont&, const QRawFont&) override {}
  void Cell(QPointF, const QString&, const RowGlyph*) override {}
  void EndRow() override {}
  void PageNumber(const QFont&, const QRectF&, int, int, int) override {}
  void End() override {}
  void Abandon() override {}
};

// The PDF written directly (PdfWriter): a row is one text object, its cells one TJ array of
// the body font's glyphs. Other texts are laid out as QPainter::drawText lays them out
// (QTextLayout: the same shaping, line breaks, alignment and clipping), each distinct text
// once. With the total at the end, "Página x de y" goes into a stream of each page written
// after the last page, so the report runs once.
class PdfCanvas final : public PageCanvas {
public:
  PdfCanvas(QIODevice& out, const QPageLayout& layout, bool totalAtEnd)
      : m_out(out), m_layout(layout), m_totalAtEnd(totalAtEnd) {
    const QRectF paint = layout.paintRect(QPageLayout::Point);
    m_offset = paint.topLeft();
  }

  void SetInfo(const QString& title, const QString& creator, const ReportHeading& h) {
    m_title = title;
    m_creator = creator;
    m_author = h.issuedBy;
    m_made = h.issued;
    // Summarised as in a workbook's properties: the document information and XMP stay a few
    // hundred bytes whatever the lists (which the report gives whole), and within what a
    // reader's properties dialog shows.
    m_parameters = h.ParametersWithin(255, QStringLiteral("listas completas no relatório"));
  }

  void Begin() override {
    m_pdf = std::make_unique<PdfWriter>(m_out, m_layout.fullRect(QPageLayout::Point).size(),
                                        m_title, m_creator);
    m_pdf->SetProvenance(m_author, m_parameters, m_made);
    m_pdf->BeginPage(m_totalAtEnd);
  }
  void NewPage() override {
    m_pdf->EndPage();
    m_pdf->BeginPage(m_totalAtEnd);
  }
  void Line(QPointF from, QPointF to, double width) override {
    m_pdf->Line(from + m_offset, to + m_offset, width);
  }
  void Text(const QFont& font, const QRectF& r, int flags, const QString& text) override {
    draw(layOut(font, r.size(), flags, text), r);
  }

  void BeginRow(const QFont& font, const QRawFont& raw) override {
    m_rowQFont = font;
    if (m_rowRaw != raw) {
      m_rowRaw = raw;
      m_rowFont = m_pdf->FontOf(raw);
      m_rowSize = raw.pixelSize();
    }
    m_pdf->BeginText(m_rowFont, m_rowSize);
  }
  void Cell(QPointF origin, const QString& text, const RowGlyph* glyphs) override {
    if (!glyphs) {
      // A character without a glyph in the body font: the text as the painter draws it.
      m_pdf->EndText();
      const QFontMetricsF fm(m_rowQFont);
      Text(m_rowQFont, QRectF(origin.x(), origin.y() - fm.ascent(), 1e6, fm.height()),
           Qt::AlignLeft | Qt::AlignTop | Qt::TextDontClip, text);
      m_pdf->BeginText(m_rowFont, m_rowSize);
      return;
    }
    double x = origin.x();
    m_cell.clear();
    m_cellText.clear();
    auto show = [&] {
      if (!m_cell.empty())
        m_pdf->Show(QPointF(m_cellX, origin.y()) + m_offset, m_cell.data(), m_cell.size(),
                    m_cellText.data());
      m_cell.clear();
      m_cellText.clear();
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
      const RowGlyph& g = glyphs[i];
      if (g.index == 0) {
        show();  // a space the font has no glyph for: the rest goes on after it
      } else {
        if (m_cell.empty()) m_cellX = x;
        m_cell.push_back(g.index);
        m_cellText.push_back(g.ch);
      }
      x += g.advance;
    }
    show();
  }
  void EndRow() override { m_pdf->EndText(); }

  void PageNumber(const QFont& font, const QRectF& r, int flags, int page, int pages) override {
    if (!m_totalAtEnd) return Text(font, r, flags, pageText(page, pages));
    m_number = {font, r, flags};
  }

  void End() override {
    m_pdf->EndPage();
    if (m_totalAtEnd && m_number) {
      const int pages = m_pdf->Pages();
      for (int p = 0; p < pages; ++p) {
        m_pdf->BeginLater(p);
        // Each text once: not kept.
        Laid laid;
        layOut(m_number->font, m_number->rect.size(), m_number->flags, pageText(p + 1, pages),
               laid);
        draw(laid, m_number->rect);
        m_pdf->EndLater();
      }
    }
    m_pdf->Finish();
  }
  void Abandon() override {}

private:
  // A text laid out at the origin of its rectangle: its glyphs by font, and whether it is
  // clipped to the rectangle.
  struct Laid {
    struct Run {
      int font;
      double size;
      std::vector<quint32> glyphs;
      std::vector<QPointF> positions;
    };
    std::vector<Run> runs;
    bool clip = false;
  };

  // As qt_format_text lays a text out for QPainter::drawText (the flags the layout uses: the
  // alignments, word wrap, no clipping).
  // A laid out text at its rectangle, clipped to it if need be.

  // A laid out text at its rectangle, clipped to it if need be.
  void draw(const Laid& laid, const QRectF& r) {
    const QPointF at = r.topLeft() + m_offset;
    const QRectF clip(at, r.size());
    for (const Laid::Run& run : laid.runs) {
      m_pdf->BeginText(run.font, run.size, laid.clip ? &clip : nullptr);
      std::size_t from = 0;
      for (std::size_t i = 1; i <= run.glyphs.size(); ++i) {
        // Glyphs that follow one another by their advances go out as one string.
        if (i < run.glyphs.size() && run.positions[i].y() == run.positions[i - 1].y() &&
            std::fabs(run.positions[i - 1].x() +
                      m_pdf->Advance(run.font, run.glyphs[i - 1]) * run.size / 1000.0 -
                      run.positions[i].x()) < 0.001)
          continue;
        m_pdf->Show(run.positions[from] + at, run.glyphs.data() + from, i - from);
        from = i;
      }
      m_pdf->EndText();
    }
  }

  // Those drawn again and again (the heading, column heads) are kept, a few hundred at most.
  const Laid& layOut(const QFont& font, const QSizeF& size, int flags, const QString& text) {
    const QString key = font.key() + QLatin1Char('|') + QString::number(size.width()) +
                        QLatin1Char('|') + QString::number(size.height()) + QLatin1Char('|') +
                        QString::number(flags) + QLatin1Char('|') + text;
    if (const auto it = m_laid.constFind(key); it != m_laid.constEnd()) return *it;
    if (m_laid.size() >= 256) m_laid.clear();
    Laid laid;
    layOut(font, size, flags, text, laid);
    return *m_laid.insert(key, std::move(laid));
  }

  void layOut(const QFont& font, const QSizeF& size, int flags, const QString& text, Laid& laid) {
    QString t = text;
    for (QChar& c : t) {
      if (c == QLatin1Char('\r') || c == QLatin1Char('\t'))
        c = QLatin1Char(' ');
      else if (c == QLatin1Char('\n'))
        c = QChar::LineSeparator;
    }
    const bool wrap = flags & Qt::TextWordWrap;
    const bool dontClip = flags & Qt::TextDontClip;
    QTextLayout layout(t, font);
    layout.setCacheEnabled(true);
    QTextOption option;
    option.setAlignment(Qt::AlignLeft);
    if (!wrap) option.setFlags(QTextOption::IncludeTrailingSpaces);
    layout.setTextOption(option);
    const QFontMetricsF fm(font);
    const double leading = fm.leading();
    double height = -leading, width = 0;
    if (!t.isEmpty()) {
      const double lineWidth = wrap ? std::max(0.0, size.width()) : double(0x01000000);
      layout.beginLayout();
      for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        line.setLineWidth(lineWidth);
        height += leading;
        height = std::ceil(height);
        line.setPosition(QPointF(0, height));
        height += line.ascent() + line.descent();  // not height(), which is rounded up
        width = std::max(width, line.naturalTextWidth());
        if (!dontClip && height >= size.height()) break;
      }
      layout.endLayout();
    } else {
      height = fm.height();
    }
    double yoff = 0;
    if (flags & Qt::AlignBottom)
      yoff = size.height() - height;
    else if (flags & Qt::AlignVCenter)
      yoff = (size.height() - height) / 2;
    double boundsX = 0;
    if (flags & Qt::AlignRight)
      boundsX = size.width() - width;
    else if (flags & Qt::AlignHCenter)
      boundsX = (size.width() - width) / 2;
    laid.clip =
        !dontClip && !QRectF(QPointF(0, 0), size).contains(QRectF(boundsX, yoff, width, height));
    for (int i = 0; i < layout.lineCount(); ++i) {
      const QTextLine line = layout.lineAt(i);
      const double advance = line.horizontalAdvance();
      double xoff = 0;
      if (flags & Qt::AlignRight)
        xoff = size.width() - advance;
      else if (flags & Qt::AlignHCenter)
        xoff = (size.width() - advance) / 2;
      for (const QGlyphRun& g : line.glyphRuns()) {
        const QRawFont raw = g.rawFont();
        Laid::Run run;
        run.font = m_pdf->FontOf(raw);
        run.size = raw.pixelSize();
        // The characters of the line say which glyphs show them (a ligature's glyph is read
        // from the font's own map). Those of the line alone: a long text wraps to many lines.
        for (const QChar c : QStringView(t).mid(line.textStart(), line.textLength())) {
          if (c.isSurrogate()) continue;
          const QList<quint32> index = raw.glyphIndexesForString(QString(c));
          if (index.size() == 1 && index[0] != 0) m_pdf->SetText(run.font, index[0], c.unicode());
        }
        const QList<quint32> glyphs = g.glyphIndexes();
        const QList<QPointF> positions = g.positions();
        for (qsizetype k = 0; k < glyphs.size(); ++k) {
          if (glyphs[k] == 0) continue;
          run.glyphs.push_back(glyphs[k]);
          run.positions.push_back(positions[k] + QPointF(xoff, yoff));
        }
        if (!run.glyphs.empty()) laid.runs.push_back(std::move(run));
      }
    }
  }

  QIODevice& m_out;
  const QPageLayout m_layout;
  const bool m_totalAtEnd;
  QPointF m_offset;  // of the paint rectangle on the page
  QString m_title, m_creator, m_author, m_parameters;
  QDateTime m_made;
  std::unique_ptr<PdfWriter> m_pdf;
  QHash<QString, Laid> m_laid;
  QFont m_rowQFont;
  QRawFont m_rowRaw;
  int m_rowFont = 0;
  double m_rowSize = 0;
  std::vector<quint32> m_cell;  // a cell's glyphs, and the characters they show
  std::vector<char16_t> m_cellText;
  double m_cellX = 0;
  struct Number {
    QFont font;
    QRectF rect;
    int flags;
  };
  std::optional<Number> m_number;  // where "Página x de y" goes on every page
};

// The paginated layout, on a canvas.
class PaintedSink final : public ReportSink {
public:
  // pages: laid out to count the pages (*pages after End); rows are not drawn.
  PaintedSink(std::unique_ptr<PageCanvas> canvas, const QPageLayout& layout, int* pages = nullptr)
      : m_canvas(std::move(canvas)), m_layout(layout), m_pagesOut(pages) {}

  PageCanvas& Canvas() { return *m_canvas; }

  void Begin(const ReportHeading& h) override {
    m_heading = h;
    m_block = h.Lines();
    m_canvas->Begin();
    const QRectF paint = m_layout.paintRect(QPageLayout::Point);
    m_width = paint.width();
    m_height = paint.height();
    useBodySize(kBodySizes[0]);
    startPage();
  }

  void BeginSection(const ReportQuery& q) override {
    drawQueued(0);
    m_query = &q;
    m_openGroups.clear();
    layoutColumns();
    // A section does not start on the last lines of a page: its heading stands with at
    // least a few of its rows.
    if (m_y + sectionHeadHeight() + m_rowHeight * 4 > m_height)
      newPage();
    else if (m_y > m_topOfBody)
      m_y += m_rowHeight * 0.5;
    m_headsOwed = false;
    sectionTitle(false);
    columnHeads();
  }

  // The lines of a section wait a little before they are drawn (the last kKeptLines lines,
  // with the group headings among them), so that the section's grand total can take them
  // along to the next page rather than stand there alone.
  void GroupHeader(int level, const QString& text) override {
    queued(Kind::Group, level).text = text;
  }
  void Row(ReportRow& values) override {
    queued(Kind::Row, 0).row.swap(values);  // held without a copy; a spare row goes back
    ++m_queuedLines;
    drawQueued(kKeptLines);
  }
  void TotalRow(int level, const QString& label, const std::vector<QVariant>& values) override {
    if (level >= 0) {
      Queued& q = queued(Kind::Total, level);
      q.text = label;
      q.values = values;
      ++m_queuedLines;
      drawQueued(kKeptLines);
      return;
    }
    // The grand total goes where the lines before it go: when they and it do not all fit
    // on this page, the page breaks before them.
    double need = m_rowHeight * 1.2;
    for (const Queued& q : m_queue) need += q.kind == Kind::Total ? m_rowHeight * 1.2 : m_rowHeight;
    if (m_queuedLines > 0 && m_y + need > m_height && m_y > m_topOfBody) newPage();
    drawQueued(0);
    drawTotal(level, label, values);
  }

  // The lines as they are drawn.

  // A group's heading waits for the first line under it, so that it is never the last line
  // of a page: the heading and that line go on the same page.
  void drawGroupHeader(int level, const QString& text) {
    m_pendingGroups.push_back({level, text});
    m_openGroups.resize(std::size_t(std::max(0, level)));
    m_openGroups.push_back(text);
  }

  // The rows are most of a report: a row's cells are drawn as glyphs of the body font, each
  // cell placed by its own width, with the glyph and advance of each character kept from its
  // first use, which spares shaping every cell. Only a name or description too wide for its
  // column is elided; a date, code or number is always written whole.
  void drawRow(const ReportRow& values) {
    place(m_rowHeight);
    if (m_pagesOut) {  // counting pages: a row's height is all that matters
      m_y += m_rowHeight;
      return;
    }
    const QFontMetricsF& fm = *m_bodyMetrics;
    const double baseline = m_y + (m_rowHeight + fm.ascent() - fm.descent()) / 2;
    m_canvas->BeginRow(m_body, m_raw);
    for (std::size_t i = 0; i < m_query->columns.size(); ++i) {
      const ReportColumn& c = m_query->columns[i];
      QString text = FormatCell(values[i], c.format);
      if (text.isEmpty()) continue;
      double w = glyphs(text);
      if (w > m_colW[i] && m_elides[i]) {
        text = fm.elidedText(text, Qt::ElideRight, m_colW[i]);
        w = glyphs(text);
      }
      double x = m_colX[i];
      if (c.align == ReportAlign::Right)
        x += m_colW[i] - w;
      else if (c.align == ReportAlign::Center)
        x += (m_colW[i] - w) / 2;
      m_canvas->Cell(QPointF(x, baseline), text, m_cellComplete ? m_cellGlyphs.data() : nullptr);
    }
    m_canvas->EndRow();
    m_y += m_rowHeight;
  }

  void drawTotal(int level, const QString& label, const std::vector<QVariant>& values) {
    place(m_rowHeight * 1.2);
    // The group this line closes is over: a page after it does not continue it.
    m_openGroups.resize(std::min(m_openGroups.size(), std::size_t(std::max(0, level))));
    if (m_pagesOut) {
      m_y += m_rowHeight * 1.2;
      return;
    }
    const std::size_t span = std::size_t(TotalLabelSpan(values));
    m_canvas->Line(QPointF(m_colX[span], m_y + 0.5), QPointF(m_width, m_y + 0.5), 0.4);
    const QFontMetricsF fm(m_bold);
    const double labelW = m_colX[span - 1] + m_colW[span - 1];
    m_canvas->Text(m_bold, QRectF(0, m_y, labelW, m_rowHeight), Qt::AlignLeft | Qt::AlignVCenter,
                   fm.elidedText(label, Qt::ElideRight, labelW));
    for (std::size_t i = span; i < m_query->columns.size(); ++i) {
      const ReportColumn& c = m_query->columns[i];
      m_canvas->Text(m_bold, QRectF(m_colX[i], m_y, m_colW[i], m_rowHeight),
                     alignOf(c.align) | Qt::TextDontClip, FormatCell(values[i], c.format));
    }
    m_y += m_rowHeight * 1.2;
  }

  void NoRows(const QString& text) override {
    drawQueued(0);
    place(m_rowHeight);
    m_canvas->Text(m_body, QRectF(0, m_y, m_width, m_rowHeight), Qt::AlignLeft | Qt::AlignVCenter,
                   text);
    m_y += m_rowHeight;
  }

  void EndSection() override {
    drawQueued(0);
    m_query = nullptr;
    m_headsOwed = false;
    m_pendingGroups.clear();
    m_openGroups.clear();
  }

  void End() override {
    drawQueued(0);
    fullLists();
    m_canvas->End();
    if (m_pagesOut) *m_pagesOut = m_page;
  }

  void Abandon() override { m_canvas->Abandon(); }

private:
  enum class Kind { Group, Row, Total };
  struct Queued {
    Kind kind;
    int level;
    QString text;
    ReportRow row;                 // of a record
    std::vector<QVariant> values;  // of a total line
  };
  static constexpr int kKeptLines = 3;  // lines a grand total takes along to a next page

  Queued& queued(Kind kind, int level) {
    if (m_spare.empty()) {
      m_queue.push_back({kind, level, QString(), {}, {}});
    } else {
      m_queue.push_back(std::move(m_spare.back()));
      m_spare.pop_back();
      m_queue.back().kind = kind;
      m_queue.back().level = level;
    }
    return m_queue.back();
  }

  // Draws the queued lines (with the headings before them) until `keep` lines are left.
  void drawQueued(int keep) {
    while (!m_queue.empty() && (m_queuedLines > keep || m_queue.front().kind == Kind::Group)) {
      if (m_queuedLines <= keep && m_queue.front().kind == Kind::Group) break;
      Queued& q = m_queue.front();
      switch (q.kind) {
        case Kind::Group:
          drawGroupHeader(q.level, q.text);
          break;
        case Kind::Row:
          drawRow(q.row);
          --m_queuedLines;
          break;
        case Kind::Total:
          drawTotal(q.level, q.text, q.values);
          --m_queuedLines;
          break;
      }
      m_spare.push_back(std::move(q));
      m_queue.pop_front();
    }
  }

  struct Glyph {
    quint32 index = 0;  // 0: none in the font
    double advance = 0;
    bool known = false;
  };

  // The glyph and advance of a character in the body font, kept from its first use.
  const Glyph& glyphOf(char16_t c) {
    std::unique_ptr<std::array<Glyph, 256>>& block = m_glyphs[c >> 8];
    if (!block) block = std::make_unique<std::array<Glyph, 256>>();
    Glyph& g = (*block)[c & 0xff];
    if (!g.known) {
      g.known = true;
      if (!QChar::isSurrogate(c)) {
        const QList<quint32> index = m_raw.glyphIndexesForString(QString(QChar(c)));
        if (index.size() == 1) g.index = index[0];
      }
      if (g.index != 0) {
        const QList<QPointF> advance =
            m_raw.advancesForGlyphIndexes(QList<quint32>{g.index}, QRawFont::UseDesignMetrics);
        g.advance = advance.isEmpty() ? 0 : advance[0].x();
      } else {
        g.advance = m_bodyMetrics->horizontalAdvance(QChar(c));
      }
    }
    return g;
  }

  // The glyphs of a cell's text (m_cellGlyphs; m_cellComplete false when a character other
  // than a space has none) and its width from their advances. Kerning is left out, which
  // only moves a right-aligned figure by a fraction of a point.
  double glyphs(const QString& text) {
    m_cellGlyphs.resize(std::size_t(text.size()));
    m_cellComplete = true;
    double w = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
      const char16_t c = text[i].unicode();
      const Glyph& g = glyphOf(c);
      m_cellGlyphs[std::size_t(i)] = {g.index, g.advance, c};
      if (g.index == 0 && !QChar::isSpace(c)) m_cellComplete = false;
      w += g.advance;
    }
    return w;
  }

  void useBodySize(int size) {
    if (m_bodyMetrics && m_body.pixelSize() == size) return;
    m_body = reportFont(size, false);
    m_bold = reportFont(size, true);
    m_bodyMetrics.emplace(m_body);
    m_raw = QRawFont::fromFont(m_body);
    for (auto& block : m_glyphs) block.reset();
    m_rowHeight = m_bodyMetrics->height() * 1.25;
  }

  // A section's columns are laid out once, at the largest body size at which every column
  // keeps its width in characters (of figures, the widest common ones, so numbers fit) and
  // its head breaks between words only. At the smallest size the rest of any shortfall is
  // taken from the name and description columns, the widest first; codes, dates and numbers
  // keep their width.
  void layoutColumns() {
    const std::vector<ReportColumn>& cols = m_query->columns;
    const std::size_t n = cols.size();
    std::vector<double> floorW(n);
    // The space after each column: a figure ranged right and a code ranged left after it
    // would read as one ("182,79 50"), so that space is wider.
    std::vector<double> gaps(n, 0.0);
    for (const int size : kBodySizes) {
      useBodySize(size);
      const QFontMetricsF& fm = *m_bodyMetrics;
      const QFontMetricsF bold(m_bold);
      const double charW = std::max(fm.averageCharWidth(), fm.horizontalAdvance(QLatin1Char('0')));
      for (std::size_t i = 0; i + 1 < n; ++i)
        gaps[i] =
            size * (cols[i].align == ReportAlign::Right && cols[i + 1].align != ReportAlign::Right
                        ? 1.8
                        : 0.6);
      m_colW.assign(n, 0);
      m_elides.assign(n, false);
      double total = 0;
      for (const double g : gaps) total += g;
      for (std::size_t i = 0; i < n; ++i) {
        double headWord = 0;
        for (const QString& word : headOf(cols[i]).split(QLatin1Char(' '), Qt::SkipEmptyParts))
          headWord = std::max(headWord, bold.horizontalAdvance(word));
        m_elides[i] = cols[i].format == ReportFormat::Text && cols[i].width > kCodeChars;
        m_colW[i] = std::max(cols[i].width * charW, headWord);
        floorW[i] = std::max(kCodeChars * charW, headWord);
        total += m_colW[i];
      }
      if (total <= m_width) break;
      if (size != kBodySizes[std::size(kBodySizes) - 1]) continue;
      // The widest names come down to a common width, no lower than a code's.
      double lo = 0, hi = 0;
      for (std::size_t i = 0; i < n; ++i)
        if (m_elides[i]) hi = std::max(hi, m_colW[i]);
      auto totalAt = [&](double cap) {
        double t = total;
        for (std::size_t i = 0; i < n; ++i)
          if (m_elides[i]) t -= m_colW[i] - std::max(floorW[i], std::min(m_colW[i], cap));
        return t;
      };
      if (totalAt(0) <= m_width) {
        for (int k = 0; k < 40; ++k) {
          const double mid = (lo + hi) / 2;
          (totalAt(mid) <= m_width ? lo : hi) = mid;
        }
      }
      total = totalAt(lo);
      for (std::size_t i = 0; i < n; ++i)
        if (m_elides[i]) m_colW[i] = std::max(floorW[i], std::min(m_colW[i], lo));
      // A layout wider than the page even so (a definition of too many columns): every
      // column gives up the same share.
      if (total > m_width) {
        const double factor = m_width / total;
        for (double& w : m_colW) w *= factor;
        for (double& g : gaps) g *= factor;
        m_elides.assign(n, true);
      }
    }
    m_colX.clear();
    double x = 0;
    for (const double w : m_colW) {
      m_colX.push_back(x);
      x += w + gaps[m_colX.size() - 1];
    }
    // Heads break into lines between words rather than lose letters.
    const QFontMetricsF bold(m_bold);
    int lines = 1;
    for (std::size_t i = 0; i < n; ++i) {
      const QRectF r =
          bold.boundingRect(QRectF(0, 0, m_colW[i], 1e6), Qt::TextWordWrap, headOf(cols[i]));
      lines = std::max(lines, int(std::lround(r.height() / bold.lineSpacing())));
    }
    m_headHeight = m_rowHeight + (lines - 1) * bold.lineSpacing();
  }

  static QString headOf(const ReportColumn& c) { return c.title.isEmpty() ? c.field : c.title; }

  // Every page: the code, the title and "Página x de y"; the company and the period beside
  // the issue; the first page also the parameter block, label and value a line each.
  void startPage() {
    ++m_page;
    const QFont& title = m_titleFont;
    const QFont& small = m_small;
    const QFont& smallBold = m_smallBold;
    const double h1 = QFontMetricsF(title).height() * 1.2;
    const double h2 = QFontMetricsF(small).height() * 1.3;
    m_canvas->Text(small, QRectF(0, 0, m_width, h1), Qt::AlignLeft | Qt::AlignVCenter,
                   m_heading.code);
    m_canvas->PageNumber(small, QRectF(0, 0, m_width, h1), Qt::AlignRight | Qt::AlignVCenter,
                         m_page, m_heading.pages);
    m_canvas->Text(title, QRectF(60, 0, m_width - 120, h1), Qt::AlignHCenter | Qt::AlignVCenter,
                   m_heading.title);
    double y = h1;
    // The company and the period (or, from a screen that says nothing of them, the values)
    // go on as many lines as they need beside the issue.
    const QFontMetricsF sm(small);
    QString issued = QStringLiteral("Emitido em ") +
                     m_heading.issued.toString(QStringLiteral("dd/MM/yyyy hh:mm"));
    if (!m_heading.issuedBy.isEmpty()) issued += QStringLiteral(" por ") + m_heading.issuedBy;
    QStringList left;
    if (!m_heading.company.isEmpty()) left << QStringLiteral("Empresa: ") + m_heading.company;
    if (!m_heading.period.isEmpty()) left << QStringLiteral("Período: ") + m_heading.period;
    if (m_heading.company.isEmpty() && m_heading.period.isEmpty()) left = m_heading.params;
    const QString params = left.join(QStringLiteral("   "));
    const double paramsW = m_width - sm.horizontalAdvance(issued) - 12;
    const double paramsH = std::max(
        h2, sm.boundingRect(QRectF(0, 0, paramsW, 1e6), Qt::TextWordWrap, params).height() + h2 -
                sm.height());
    m_canvas->Text(small, QRectF(0, y, paramsW, paramsH),
                   Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap, params);
    m_canvas->Text(small, QRectF(0, y, m_width, h2), Qt::AlignRight | Qt::AlignVCenter, issued);
    y += paramsH + 2;
    m_canvas->Line(QPointF(0, y), QPointF(m_width, y), 0.6);
    if (m_page == 1 && !m_block.empty()) {
      y += 3;
      const QFontMetricsF bm(smallBold);
      double labelW = 0;
      for (const ReportBlockLine& l : m_block)
        labelW = std::max(labelW, bm.horizontalAdvance(l.label + QLatin1Char(':')));
      m_cutLists.clear();
      for (const ReportBlockLine& l : m_block) {
        const QString& label = l.label;
        const QRectF valueRect(labelW + 6, y, m_width - labelW - 6, 1e6);
        const QString value = l.IsList() ? summary(l, sm, valueRect.width()) : l.value;
        const double h =
            std::max(h2, sm.boundingRect(valueRect, Qt::TextWordWrap, value).height() + 2);
        m_canvas->Text(smallBold, QRectF(0, y, labelW, h2), Qt::AlignLeft | Qt::AlignVCenter,
                       label + QLatin1Char(':'));
        m_canvas->Text(small, QRectF(labelW + 6, y, m_width - labelW - 6, h),
                       Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, value);
        y += h;
      }
      y += 2;
      m_canvas->Line(QPointF(0, y), QPointF(m_width, y), 0.6);
    }
    m_y = m_topOfBody = y + 4;
  }

  // A list as much of it as fits on kListLines lines of the width, with the count of the items
  // left out ("0001, 0002 … e mais 4.998"); the list whole when it fits. A list cut so goes on
  // m_cutLists, to be given whole after the report (fullLists). Linear in the items shown.
  static constexpr int kListLines = 3;
  QString summary(const ReportBlockLine& l, const QFontMetricsF& fm, double width) {
    const qsizetype n = l.items.size();
    auto lines = [&](const QString& text) {
      const QRectF r = fm.boundingRect(QRectF(0, 0, width, 1e6), Qt::TextWordWrap, text);
      return int(std::lround(r.height() / fm.lineSpacing()));
    };
    // No more items can fit than their widths side by side allow.
    const double room = kListLines * width, comma = fm.horizontalAdvance(QStringLiteral(", "));
    qsizetype most = 0;
    for (double w = 0; most < n; ++most) {
      w += fm.horizontalAdvance(l.items[most]) + comma;
      if (w > room) break;
    }
    if (most == n && lines(l.value) <= kListLines) return l.value;
    const QLocale brazil(QLocale::Portuguese, QLocale::Brazil);
    auto cut = [&](qsizetype shown) {
      return QStringList(l.items.mid(0, shown)).join(QStringLiteral(", ")) +
             QStringLiteral(" … e mais %1 (lista completa ao final do relatório)")
                 .arg(brazil.toString(qlonglong(n - shown)));
    };
    qsizetype lo = 1, hi = std::max<qsizetype>(1, most);  // the most shown that fits: in [lo, hi]
    while (lo < hi) {
      const qsizetype mid = (lo + hi + 1) / 2;
      if (lines(cut(mid)) <= kListLines)
        lo = mid;
      else
        hi = mid - 1;
    }
    m_cutLists.push_back(&l);
    return cut(lo);
  }

  // After the report, on pages of their own, the lists the block summarised, whole: each under
  // its label with its count, the items a line after the other as wide as the page.
  void fullLists() {
    if (m_cutLists.empty()) return;
    const QFontMetricsF sm(m_small), bm(m_smallBold), title(m_sectionFont);
    const double h2 = sm.height() * 1.3, titleH = title.height() * 1.5;
    const QLocale brazil(QLocale::Portuguese, QLocale::Brazil);
    const double comma = sm.horizontalAdvance(QLatin1Char(',')),
                 space = sm.horizontalAdvance(QLatin1Char(' '));
    bool continued = false;
    QString label;
    auto page = [&] {
      m_query = nullptr;
      newPage();
      m_canvas->Text(m_sectionFont, QRectF(0, m_y, m_width, titleH),
                     Qt::AlignLeft | Qt::AlignVCenter,
                     continued ? QStringLiteral("Listas completas dos parâmetros (continuação)")
                               : QStringLiteral("Listas completas dos parâmetros"));
      m_y += titleH;
      if (continued && !label.isEmpty()) {
        m_canvas->Text(m_smallBold, QRectF(0, m_y, m_width, h2), Qt::AlignLeft | Qt::AlignVCenter,
                       label + QStringLiteral(" (continuação):"));
        m_y += h2;
      }
      continued = true;
    };
    auto room = [&](double h) {
      if (m_y + h > m_height) page();
    };
    page();
    for (const ReportBlockLine* l : m_cutLists) {
      label.clear();
      room(h2 * 2.5);
      if (m_y > m_topOfBody + titleH) m_y += h2 * 0.5;
      label = l->label;
      m_canvas->Text(m_smallBold, QRectF(0, m_y, m_width, h2), Qt::AlignLeft | Qt::AlignVCenter,
                     QStringLiteral("%1 (%2):").arg(l->label, brazil.toString(l->items.size())));
      m_y += h2;
      QString line;
      double w = 0;
      auto flush = [&] {
        room(h2);
        m_canvas->Text(m_small, QRectF(0, m_y, m_width, h2), Qt::AlignLeft | Qt::AlignVCenter,
                       line);
        m_y += h2;
        line.clear();
        w = 0;
      };
      for (qsizetype i = 0; i < l->items.size(); ++i) {
        const QString& item = l->items[i];
        const double iw = sm.horizontalAdvance(item) + (i + 1 < l->items.size() ? comma : 0);
        if (!line.isEmpty() && w + space + iw > m_width - 1) flush();
        if (!line.isEmpty()) {
          line += QLatin1Char(' ');
          w += space;
        }
        line += item;
        if (i + 1 < l->items.size()) line += QLatin1Char(',');
        w += iw;
      }
      if (!line.isEmpty()) flush();
    }
  }

  // A page break inside a section owes the section's heading to the next page; it is drawn
  // above the first line that goes there, so a continued heading always has lines under it.
  void newPage() {
    m_canvas->NewPage();
    startPage();
    m_headsOwed = m_query != nullptr;
  }

  double sectionHeadHeight() const {
    return (m_query->title.isEmpty() ? 0 : m_rowHeight * 1.3) + m_headHeight + 2;
  }

  // Makes room for a line of the given height and the group headings waiting for it, on
  // this page or the next, and draws what stands above it there.
  void place(double height) {
    const double groups = double(m_pendingGroups.size()) * m_rowHeight;
    if (m_y + groups + height > m_height) newPage();
    if (m_headsOwed) {
      m_headsOwed = false;
      sectionTitle(true);
      columnHeads();
      // The groups this page goes on with (those whose heading is not waiting to be drawn)
      // head it again.
      const std::size_t continued =
          m_pendingGroups.empty()
              ? m_openGroups.size()
              : std::min(m_openGroups.size(), std::size_t(std::max(0, m_pendingGroups[0].level)));
      for (std::size_t level = 0; level < continued; ++level) {
        const double indent = double(level) * 8.0;
        m_canvas->Text(m_bold, QRectF(indent, m_y, m_width - indent, m_rowHeight),
                       Qt::AlignLeft | Qt::AlignVCenter,
                       m_openGroups[level] + QStringLiteral(" (continuação)"));
        m_y += m_rowHeight;
      }
    }
    if (m_pendingGroups.empty()) return;
    for (const PendingGroup& g : m_pendingGroups) {
      m_canvas->Text(m_bold, QRectF(g.level * 8.0, m_y, m_width - g.level * 8.0, m_rowHeight),
                     Qt::AlignLeft | Qt::AlignVCenter, g.text);
      m_y += m_rowHeight;
    }
    m_pendingGroups.clear();
  }

  void sectionTitle(bool continued) {
    if (m_query->title.isEmpty()) return;
    const QFont& font = m_sectionFont;
    QString t = m_query->title;
    if (continued) t += QStringLiteral(" (continuação)");
    m_canvas->Text(font, QRectF(0, m_y, m_width, m_rowHeight * 1.3),
                   Qt::AlignLeft | Qt::AlignVCenter, t);
    m_y += m_rowHeight * 1.3;
  }

  void columnHeads() {
    for (std::size_t i = 0; i < m_query->columns.size(); ++i) {
      const ReportColumn& c = m_query->columns[i];
      const Qt::Alignment h = alignOf(c.align) & Qt::AlignHorizontal_Mask;
      m_canvas->Text(m_bold, QRectF(m_colX[i], m_y, m_colW[i], m_headHeight),
                     h | Qt::AlignBottom | Qt::TextWordWrap | Qt::TextDontClip, headOf(c));
    }
    m_y += m_headHeight;
    m_canvas->Line(QPointF(0, m_y), QPointF(m_width, m_y), 0.4);
    m_y += 2;
  }

  std::unique_ptr<PageCanvas> m_canvas;
  const QPageLayout m_layout;
  int* m_pagesOut = nullptr;
  ReportHeading m_heading;
  std::vector<ReportBlockLine> m_block;
  std::vector<const ReportBlockLine*> m_cutLists;  // lists the block summarised, in its order
  const ReportQuery* m_query = nullptr;
  QFont m_body, m_bold;
  // Of the heading and the section titles (one a sink: a QFont is not shared between threads).
  const QFont m_titleFont = reportFont(11, true), m_small = reportFont(7, false),
              m_smallBold = reportFont(7, true), m_sectionFont = reportFont(8, true);
  std::optional<QFontMetricsF> m_bodyMetrics;
  QRawFont m_raw;                                                     // of the body font
  std::array<std::unique_ptr<std::array<Glyph, 256>>, 256> m_glyphs;  // by character
  std::vector<RowGlyph> m_cellGlyphs;
  bool m_cellComplete = true;
  double m_width = 0, m_height = 0, m_rowHeight = 10, m_headHeight = 10, m_y = 0, m_topOfBody = 0;
  int m_page = 0;
  struct PendingGroup {
    int level;
    QString text;
  };
  std::vector<PendingGroup> m_pendingGroups;  // group headings waiting for their first line
  std::vector<QString> m_openGroups;          // the heading of each open group, by level
  std::deque<Queued> m_queue;                 // lines not drawn yet, in order
  std::vector<Queued> m_spare;                // taken from the queue, for reuse
  int m_queuedLines = 0;                      // rows and totals in the queue
  bool m_headsOwed = false;  // the page began inside a section whose heading is not drawn yet
  std::vector<double> m_colX, m_colW;
  std::vector<bool> m_elides;  // per column: a text too wide is elided (names, descriptions)
};

// A PDF file written directly; with a path, to a temporary file committed by End.
class PdfSink final : public ReportSink {
public:
  PdfSink(const QString& path, bool landscape, bool totalAtEnd)
      : m_file(std::make_unique<CheckedFile>(path)) {
    m_file->Open();
    init(*m_file, landscape, totalAtEnd);
  }
  PdfSink(QIODevice& device, bool landscape, bool totalAtEnd) {
    init(device, landscape, totalAtEnd);
  }
  ~PdfSink() override { Abandon(); }

  void Begin(const ReportHeading& h) override {
    m_canvas->SetInfo(h.title, QStringLiteral("LRC47300 ") + h.code, h);
    m_painted->Begin(h);
  }
  void BeginSection(const ReportQuery& q) override { m_painted->BeginSection(q); }
  void GroupHeader(int level, const QString& text) override { m_painted->GroupHeader(level, text); }
  void Row(ReportRow& values) override { m_painted->Row(values); }
  void TotalRow(int level, const QString& label, const std::vector<QVariant>& values) override {
    m_painted->TotalRow(level, label, values);
  }
  void NoRows(const QString& text) override { m_painted->NoRows(text); }
  void EndSection() override { m_painted->EndSection(); }
  void End() override {
    m_painted->End();
    if (m_file) m_file->Commit();
  }
  void Abandon() override {
    if (m_painted) m_painted->Abandon();
    if (m_file) m_file->Discard();
  }

private:
  void init(QIODevice& device, bool landscape, bool totalAtEnd) {
    const QPageLayout layout = ReportPageLayout(landscape);
    auto canvas = std::make_unique<PdfCanvas>(device, layout, totalAtEnd);
    m_canvas = canvas.get();
    m_painted = std::make_unique<PaintedSink>(std::move(canvas), layout);
  }

  std::unique_ptr<CheckedFile> m_file;
  PdfCanvas* m_canvas = nullptr;
  std::unique_ptr<PaintedSink> m_painted;
};

}  // namespace

QPageLayout ReportPageLayout(bool landscape) {
  return QPageLayout(QPageSize(QPageSize::A4),
                     landscape ? QPageLayout::Landscape : QPageLayout::Portrait,
                     QMarginsF(28, 28, 28, 28), QPageLayout::Point);
}

std::unique_ptr<ReportSink> MakePageCountSink(const QPageLayout& layout, int* pages) {
  return std::make_unique<PaintedSink>(std::make_unique<NullCanvas>(), layout, pages);
}

std::unique_ptr<ReportSink> MakePaintedSink(QPagedPaintDevice& device) {
  return std::make_unique<PaintedSink>(std::make_unique<PainterCanvas>(
                                           device, [&device] { return device.newPage(); },
                                           dynamic_cast<QPdfWriter*>(&device) != nullptr),
                                       device.pageLayout());
}

std::unique_ptr<ReportSink> MakePageImageSink(const QPageLayout& layout, int dpi,
                                              std::function<void(const QImage&)> page) {
  return std::make_unique<PaintedSink>(std::make_unique<ImageCanvas>(layout, dpi, std::move(page)),
                                       layout);
}

std::unique_ptr<ReportSink> MakePdfSink(const QString& path, bool landscape, bool totalAtEnd) {
  return std::make_unique<PdfSink>(path, landscape, totalAtEnd);
}

std::unique_ptr<ReportSink> MakePdfSink(QIODevice& device, bool landscape, bool totalAtEnd) {
  return std::make_unique<PdfSink>(device, landscape, totalAtEnd);
}
