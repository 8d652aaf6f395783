#include "platform/reportpack/reportsink.h"

#include "platform/base/exceptions.h"

#include <QFileInfo>
#include <QFontMetricsF>
#include <QGlyphRun>
#include <QPageLayout>
#include <QPagedPaintDevice>
#include <QPaintEngine>
#include <QPainter>
#include <QPdfWriter>
#include <QRawFont>
#include <QSaveFile>

#include <cmath>
#include <functional>
#include <iterator>
#include <optional>
#include <unordered_map>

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

// Draws in points: the painter is scaled from device pixels once, so the layout is the same
// on a 1200 dpi PDF, a printer and a preview page.
class PaintedSink final : public ReportSink {
public:
  explicit PaintedSink(QPagedPaintDevice& device)
      : m_device(device),
        m_layout(device.pageLayout()),
        m_newPage([&device] { return device.newPage(); }),
        m_glyphRuns(dynamic_cast<QPdfWriter*>(&device) != nullptr) {}
  // Laid out on a page of the layout given, drawn nowhere (the page count).
  PaintedSink(QPaintDevice& nowhere, const QPageLayout& layout, int* pages)
      : m_device(nowhere),
        m_layout(layout),
        m_newPage([] { return true; }),
        m_glyphRuns(true),
        m_pagesOut(pages) {}

  void Begin(const ReportHeading& h) override {
    m_heading = h;
    m_block = h.Lines();
    if (!m_painter.begin(&m_device))
      throw Exception(QStringLiteral("Não foi possível iniciar a impressão do relatório."));
    const double scale = m_device.logicalDpiX() / 72.0;
    m_painter.scale(scale, m_device.logicalDpiY() / 72.0);
    const QRectF paint = m_layout.paintRect(QPageLayout::Point);
    m_width = paint.width();
    m_height = paint.height();
    useBodySize(kBodySizes[0]);
    startPage();
  }

  void BeginSection(const ReportQuery& q) override {
    m_query = &q;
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

  // A group's heading waits for the first line under it, so that it is never the last line
  // of a page: the heading and that line go on the same page.
  void GroupHeader(int level, const QString& text) override {
    m_pendingGroups.push_back({level, text});
  }

  // The rows are most of a report: a row's cells are drawn as one run of glyphs, each cell
  // placed by its own width, with the glyph and advance of each character kept from its
  // first use, which spares shaping every cell and gives the PDF one text object per row.
  // Only a name or description too wide for its column is elided; a date, code or number is
  // always written whole. A character the font has no glyph for is drawn by the painter, and
  // so is every cell on a printer (whose preview keeps the texts drawn, not glyphs).
  void Row(const std::vector<QVariant>& values) override {
    place(m_rowHeight);
    if (m_pagesOut) {  // counting pages: a row's height is all that matters
      m_y += m_rowHeight;
      return;
    }
    m_painter.setFont(m_body);
    const QFontMetricsF& fm = *m_bodyMetrics;
    const double baseline = m_y + (m_rowHeight + fm.ascent() - fm.descent()) / 2;
    m_runGlyphs.clear();
    m_runPositions.clear();
    for (std::size_t i = 0; i < m_query->columns.size(); ++i) {
      const ReportColumn& c = m_query->columns[i];
      QString text = FormatCell(values[i], c.format);
      if (text.isEmpty()) continue;
      double w = width(text);
      if (w > m_colW[i] && m_elides[i]) {
        text = fm.elidedText(text, Qt::ElideRight, m_colW[i]);
        w = width(text);
      }
      double x = m_colX[i];
      if (c.align == ReportAlign::Right)
        x += m_colW[i] - w;
      else if (c.align == ReportAlign::Center)
        x += (m_colW[i] - w) / 2;
      if (!m_glyphRuns || !glyphs(text, x, baseline))
        m_painter.drawText(QPointF(x, baseline), text);
    }
    if (!m_runGlyphs.isEmpty()) {
      m_run.setGlyphIndexes(m_runGlyphs);
      m_run.setPositions(m_runPositions);
      m_painter.drawGlyphRun(QPointF(0, 0), m_run);
    }
    m_y += m_rowHeight;
  }

  void TotalRow(int, const QString& label, const std::vector<QVariant>& values) override {
    place(m_rowHeight * 1.2);
    if (m_pagesOut) {
      m_y += m_rowHeight * 1.2;
      return;
    }
    const std::size_t span = std::size_t(TotalLabelSpan(values));
    m_painter.setPen(QPen(Qt::black, 0.4));
    m_painter.drawLine(QPointF(m_colX[span], m_y + 0.5), QPointF(m_width, m_y + 0.5));
    m_painter.setFont(m_bold);
    const QFontMetricsF fm(m_bold);
    const double labelW = m_colX[span - 1] + m_colW[span - 1];
    m_painter.drawText(QRectF(0, m_y, labelW, m_rowHeight), Qt::AlignLeft | Qt::AlignVCenter,
                       fm.elidedText(label, Qt::ElideRight, labelW));
    for (std::size_t i = span; i < m_query->columns.size(); ++i) {
      const ReportColumn& c = m_query->columns[i];
      m_painter.drawText(QRectF(m_colX[i], m_y, m_colW[i], m_rowHeight),
                         alignOf(c.align) | Qt::TextDontClip, FormatCell(values[i], c.format));
    }
    m_y += m_rowHeight * 1.2;
  }

  void NoRows(const QString& text) override {
    place(m_rowHeight);
    m_painter.setFont(m_body);
    m_painter.drawText(QRectF(0, m_y, m_width, m_rowHeight), Qt::AlignLeft | Qt::AlignVCenter,
                       text);
    m_y += m_rowHeight;
  }

  void EndSection() override {
    m_query = nullptr;
    m_headsOwed = false;
    m_pendingGroups.clear();
  }

  void End() override {
    if (m_painter.isActive() && !m_painter.end())
      throw Exception(QStringLiteral("Não foi possível concluir a impressão do relatório."));
    if (m_pagesOut) *m_pagesOut = m_page;
  }

  void Abandon() override {
    if (m_painter.isActive()) m_painter.end();
  }

private:
  struct Glyph {
    quint32 index;  // 0: none in the font
    double advance;
  };

  const Glyph& glyphOf(QChar c) {
    auto it = m_glyphs.find(c.unicode());
    if (it == m_glyphs.end()) {
      Glyph g{0, 0};
      if (!c.isSurrogate()) {
        const QList<quint32> index = m_raw.glyphIndexesForString(QString(c));
        if (index.size() == 1) g.index = index[0];
      }
      if (g.index != 0) {
        const QList<QPointF> advance =
            m_raw.advancesForGlyphIndexes(QList<quint32>{g.index}, QRawFont::UseDesignMetrics);
        g.advance = advance.isEmpty() ? 0 : advance[0].x();
      } else {
        g.advance = m_bodyMetrics->horizontalAdvance(c);
      }
      it = m_glyphs.emplace(c.unicode(), g).first;
    }
    return it->second;
  }

  // The width of a cell's text from the advances of its characters. Kerning is left out,
  // which only moves a right-aligned figure by a fraction of a point.
  double width(const QString& text) {
    double w = 0;
    for (const QChar c : text) w += glyphOf(c).advance;
    return w;
  }

  // Adds the glyphs of a text at (x, baseline) to the row's run; false (nothing added) when
  // a character has no glyph in the font.
  bool glyphs(const QString& text, double x, double baseline) {
    for (const QChar c : text)
      if (glyphOf(c).index == 0 && !c.isSpace()) return false;
    for (const QChar c : text) {
      const Glyph& g = glyphOf(c);
      if (g.index != 0) {
        m_runGlyphs.push_back(g.index);
        m_runPositions.push_back(QPointF(x, baseline));
      }
      x += g.advance;
    }
    return true;
  }

  void useBodySize(int size) {
    if (m_bodyMetrics && m_body.pixelSize() == size) return;
    m_body = reportFont(size, false);
    m_bold = reportFont(size, true);
    m_bodyMetrics.emplace(m_body);
    m_raw = QRawFont::fromFont(m_body);
    m_run.setRawFont(m_raw);
    m_glyphs.clear();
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
    m_painter.setPen(QPen(Qt::black, 0.6));
    const QFont title = reportFont(11, true);
    const QFont small = reportFont(7, false);
    const QFont smallBold = reportFont(7, true);
    const double h1 = QFontMetricsF(title).height() * 1.2;
    const double h2 = QFontMetricsF(small).height() * 1.3;
    m_painter.setFont(small);
    m_painter.drawText(QRectF(0, 0, m_width, h1), Qt::AlignLeft | Qt::AlignVCenter, m_heading.code);
    m_painter.drawText(QRectF(0, 0, m_width, h1), Qt::AlignRight | Qt::AlignVCenter,
                       m_heading.pages > 0
                           ? QStringLiteral("Página %1 de %2").arg(m_page).arg(m_heading.pages)
                           : QStringLiteral("Página %1").arg(m_page));
    m_painter.setFont(title);
    m_painter.drawText(QRectF(60, 0, m_width - 120, h1), Qt::AlignHCenter | Qt::AlignVCenter,
                       m_heading.title);
    m_painter.setFont(small);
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
    m_painter.drawText(QRectF(0, y, paramsW, paramsH),
                       Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap, params);
    m_painter.drawText(QRectF(0, y, m_width, h2), Qt::AlignRight | Qt::AlignVCenter, issued);
    y += paramsH + 2;
    m_painter.drawLine(QPointF(0, y), QPointF(m_width, y));
    if (m_page == 1 && !m_block.empty()) {
      y += 3;
      const QFontMetricsF bm(smallBold);
      double labelW = 0;
      for (const auto& [label, value] : m_block)
        labelW = std::max(labelW, bm.horizontalAdvance(label + QLatin1Char(':')));
      for (const auto& [label, value] : m_block) {
        const QRectF valueRect(labelW + 6, y, m_width - labelW - 6, 1e6);
        const double h =
            std::max(h2, sm.boundingRect(valueRect, Qt::TextWordWrap, value).height() + 2);
        m_painter.setFont(smallBold);
        m_painter.drawText(QRectF(0, y, labelW, h2), Qt::AlignLeft | Qt::AlignVCenter,
                           label + QLatin1Char(':'));
        m_painter.setFont(small);
        m_painter.drawText(QRectF(labelW + 6, y, m_width - labelW - 6, h),
                           Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, value);
        y += h;
      }
      y += 2;
      m_painter.drawLine(QPointF(0, y), QPointF(m_width, y));
    }
    m_y = m_topOfBody = y + 4;
  }

  // A page break inside a section owes the section's heading to the next page; it is drawn
  // above the first line that goes there, so a continued heading always has lines under it.
  void newPage() {
    if (!m_newPage())
      throw Exception(QStringLiteral("Não foi possível iniciar uma nova página do relatório."));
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
    }
    if (m_pendingGroups.empty()) return;
    m_painter.setFont(m_bold);
    for (const PendingGroup& g : m_pendingGroups) {
      m_painter.drawText(QRectF(g.level * 8.0, m_y, m_width - g.level * 8.0, m_rowHeight),
                         Qt::AlignLeft | Qt::AlignVCenter, g.text);
      m_y += m_rowHeight;
    }
    m_pendingGroups.clear();
  }

  void sectionTitle(bool continued) {
    if (m_query->title.isEmpty()) return;
    m_painter.setFont(reportFont(8, true));
    QString t = m_query->title;
    if (continued) t += QStringLiteral(" (continuação)");
    m_painter.drawText(QRectF(0, m_y, m_width, m_rowHeight * 1.3), Qt::AlignLeft | Qt::AlignVCenter,
                       t);
    m_y += m_rowHeight * 1.3;
  }

  void columnHeads() {
    m_painter.setFont(m_bold);
    for (std::size_t i = 0; i < m_query->columns.size(); ++i) {
      const ReportColumn& c = m_query->columns[i];
      const Qt::Alignment h = alignOf(c.align) & Qt::AlignHorizontal_Mask;
      m_painter.drawText(QRectF(m_colX[i], m_y, m_colW[i], m_headHeight),
                         h | Qt::AlignBottom | Qt::TextWordWrap | Qt::TextDontClip, headOf(c));
    }
    m_y += m_headHeight;
    m_painter.setPen(QPen(Qt::black, 0.4));
    m_painter.drawLine(QPointF(0, m_y), QPointF(m_width, m_y));
    m_y += 2;
  }

  QPaintDevice& m_device;
  const QPageLayout m_layout;
  const std::function<bool()> m_newPage;
  const bool m_glyphRuns;  // rows drawn as glyph runs (a PDF writer)
  int* m_pagesOut = nullptr;
  QPainter m_painter;
  ReportHeading m_heading;
  std::vector<std::pair<QString, QString>> m_block;
  const ReportQuery* m_query = nullptr;
  QFont m_body, m_bold;
  std::optional<QFontMetricsF> m_bodyMetrics;
  QRawFont m_raw;  // of the body font
  std::unordered_map<char16_t, Glyph> m_glyphs;
  QGlyphRun m_run;  // a row's glyphs
  QList<quint32> m_runGlyphs;
  QList<QPointF> m_runPositions;
  double m_width = 0, m_height = 0, m_rowHeight = 10, m_headHeight = 10, m_y = 0, m_topOfBody = 0;
  int m_page = 0;
  struct PendingGroup {
    int level;
    QString text;
  };
  std::vector<PendingGroup> m_pendingGroups;  // group headings waiting for their first line
  bool m_headsOwed = false;  // the page began inside a section whose heading is not drawn yet
  std::vector<double> m_colX, m_colW;
  std::vector<bool> m_elides;  // per column: a text too wide is elided (names, descriptions)
};

// A device that draws nothing, for the page count: every feature claimed, so the painter
// hands everything to the engine, which drops it.
class NowhereDevice final : public QPaintDevice {
public:
  QPaintEngine* paintEngine() const override { return &m_engine; }

protected:
  int metric(PaintDeviceMetric m) const override {
    switch (m) {
      case PdmWidth:
      case PdmHeight:
      case PdmWidthMM:
      case PdmHeightMM:
        return 1000;
      case PdmDpiX:
      case PdmDpiY:
      case PdmPhysicalDpiX:
      case PdmPhysicalDpiY:
        return 72;
      case PdmDepth:
        return 32;
      case PdmDevicePixelRatioScaled:
        return int(devicePixelRatioFScale());
      default:
        return 1;
    }
  }

private:
  class Engine final : public QPaintEngine {
  public:
    Engine() : QPaintEngine(AllFeatures) {}
    bool begin(QPaintDevice*) override { return true; }
    bool end() override { return true; }
    void updateState(const QPaintEngineState&) override {}
    void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override {}
    void drawPolygon(const QPointF*, int, PolygonDrawMode) override {}
    void drawTextItem(const QPointF&, const QTextItem&) override {}
    void drawLines(const QLineF*, int) override {}
    Type type() const override { return QPaintEngine::User; }
  };
  mutable Engine m_engine;
};

class PageCountSink final : public ReportSink {
public:
  PageCountSink(const QPageLayout& layout, int* pages) : m_painted(m_nowhere, layout, pages) {}
  void Begin(const ReportHeading& h) override { m_painted.Begin(h); }
  void BeginSection(const ReportQuery& q) override { m_painted.BeginSection(q); }
  void GroupHeader(int level, const QString& text) override { m_painted.GroupHeader(level, text); }
  void Row(const std::vector<QVariant>& values) override { m_painted.Row(values); }
  void TotalRow(int level, const QString& label, const std::vector<QVariant>& values) override {
    m_painted.TotalRow(level, label, values);
  }
  void NoRows(const QString& text) override { m_painted.NoRows(text); }
  void EndSection() override { m_painted.EndSection(); }
  void End() override { m_painted.End(); }
  void Abandon() override { m_painted.Abandon(); }

private:
  NowhereDevice m_nowhere;
  PaintedSink m_painted;
};

// A PDF writer over a device; with a path, over a temporary file committed by End.
class PdfSink final : public ReportSink {
public:
  PdfSink(const QString& path, bool landscape) : m_file(std::make_unique<QSaveFile>(path)) {
    if (!m_file->open(QIODevice::WriteOnly))
      throw Exception(QStringLiteral("Não foi possível criar o arquivo '%1': %2")
                          .arg(path, m_file->errorString()));
    init(*m_file, landscape);
  }
  PdfSink(QIODevice& device, bool landscape) { init(device, landscape); }
  ~PdfSink() override { Abandon(); }

  void Begin(const ReportHeading& h) override {
    m_writer->setTitle(h.title);
    m_writer->setCreator(QStringLiteral("LRC47300 ") + h.code);
    m_painted->Begin(h);
  }
  void BeginSection(const ReportQuery& q) override { m_painted->BeginSection(q); }
  void GroupHeader(int level, const QString& text) override { m_painted->GroupHeader(level, text); }
  void Row(const std::vector<QVariant>& values) override { m_painted->Row(values); }
  void TotalRow(int level, const QString& label, const std::vector<QVariant>& values) override {
    m_painted->TotalRow(level, label, values);
  }
  void NoRows(const QString& text) override { m_painted->NoRows(text); }
  void EndSection() override { m_painted->EndSection(); }
  void End() override {
    m_painted->End();
    if (m_file && !m_file->commit())
      throw Exception(QStringLiteral("Não foi possível gravar o arquivo '%1': %2")
                          .arg(m_file->fileName(), m_file->errorString()));
  }
  void Abandon() override {
    if (m_painted) m_painted->Abandon();
    if (m_file && m_file->isOpen()) m_file->cancelWriting();
  }

private:
  void init(QIODevice& device, bool landscape) {
    m_writer = std::make_unique<QPdfWriter>(&device);
    m_writer->setResolution(600);
    m_writer->setPageLayout(ReportPageLayout(landscape));
    m_painted = std::make_unique<PaintedSink>(*m_writer);
  }

  std::unique_ptr<QSaveFile> m_file;
  std::unique_ptr<QPdfWriter> m_writer;
  std::unique_ptr<PaintedSink> m_painted;
};

}  // namespace

QPageLayout ReportPageLayout(bool landscape) {
  return QPageLayout(QPageSize(QPageSize::A4),
                     landscape ? QPageLayout::Landscape : QPageLayout::Portrait,
                     QMarginsF(28, 28, 28, 28), QPageLayout::Point);
}

std::unique_ptr<ReportSink> MakePageCountSink(const QPageLayout& layout, int* pages) {
  return std::make_unique<PageCountSink>(layout, pages);
}

std::unique_ptr<ReportSink> MakePaintedSink(QPagedPaintDevice& device) {
  return std::make_unique<PaintedSink>(device);
}

std::unique_ptr<ReportSink> MakePdfSink(const QString& path, bool landscape) {
  return std::make_unique<PdfSink>(path, landscape);
}

std::unique_ptr<ReportSink> MakePdfSink(QIODevice& device, bool landscape) {
  return std::make_unique<PdfSink>(device, landscape);
}
