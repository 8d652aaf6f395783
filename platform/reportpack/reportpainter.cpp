#include "platform/reportpack/reportsink.h"

#include "platform/kit/exceptions.h"

#include <QFileInfo>
#include <QFontMetricsF>
#include <QPageLayout>
#include <QPagedPaintDevice>
#include <QPainter>
#include <QPdfWriter>
#include <QSaveFile>

#include <optional>
#include <unordered_map>

namespace {

QFont reportFont(int size, bool bold) {
  QFont f(QStringLiteral("DejaVu Sans"));
  f.setStyleHint(QFont::SansSerif);
  f.setPixelSize(size);  // in the painter's unit, the point (see Begin)
  f.setBold(bold);
  return f;
}

Qt::Alignment alignOf(ReportAlign a) {
  switch (a) {
    case ReportAlign::Right: return Qt::AlignRight | Qt::AlignVCenter;
    case ReportAlign::Center: return Qt::AlignHCenter | Qt::AlignVCenter;
    case ReportAlign::Left: break;
  }
  return Qt::AlignLeft | Qt::AlignVCenter;
}

// Draws in points: the painter is scaled from device pixels once, so the layout is the same
// on a 1200 dpi PDF, a printer and a preview page.
class PaintedSink final : public ReportSink {
public:
  explicit PaintedSink(QPagedPaintDevice& device) : m_device(device) {}

  void Begin(const ReportHeading& h) override {
    m_heading = h;
    if (!m_painter.begin(&m_device))
      throw Exception(QStringLiteral("Não foi possível iniciar a impressão do relatório."));
    const double scale = m_device.logicalDpiX() / 72.0;
    m_painter.scale(scale, m_device.logicalDpiY() / 72.0);
    const QRectF paint = m_device.pageLayout().paintRect(QPageLayout::Point);
    m_width = paint.width();
    m_height = paint.height();
    m_body = reportFont(7, false);
    m_bold = reportFont(7, true);
    m_bodyMetrics.emplace(m_body);
    m_rowHeight = QFontMetricsF(m_body).height() * 1.25;
    startPage();
  }

  void BeginSection(const ReportQuery& q) override {
    m_query = &q;
    layoutColumns();
    // A section does not start on the last lines of a page.
    if (m_y + m_rowHeight * 5 > m_height) newPage();
    else if (m_page > 0 && m_y > m_topOfBody) m_y += m_rowHeight * 0.5;
    sectionTitle(false);
    columnHeads();
  }

  void GroupHeader(int level, const QString& text) override {
    ensure(m_rowHeight * 2);
    m_painter.setFont(m_bold);
    m_painter.drawText(QRectF(level * 8.0, m_y, m_width - level * 8.0, m_rowHeight),
                       Qt::AlignLeft | Qt::AlignVCenter, text);
    m_y += m_rowHeight;
  }

  // The rows are most of a report: each cell is placed by its own width and drawn at a point,
  // which spares the text layout of a rectangle; only a text too wide is elided.
  void Row(const std::vector<QVariant>& values) override {
    ensure(m_rowHeight);
    m_painter.setFont(m_body);
    const QFontMetricsF& fm = *m_bodyMetrics;
    const double baseline = m_y + (m_rowHeight + fm.ascent() - fm.descent()) / 2;
    for (std::size_t i = 0; i < m_query->columns.size(); ++i) {
      const ReportColumn& c = m_query->columns[i];
      QString text = FormatCell(values[i], c.format);
      if (text.isEmpty()) continue;
      double w = width(text);
      if (w > m_colW[i]) {
        text = fm.elidedText(text, Qt::ElideRight, m_colW[i]);
        w = fm.horizontalAdvance(text);
      }
      double x = m_colX[i];
      if (c.align == ReportAlign::Right) x += m_colW[i] - w;
      else if (c.align == ReportAlign::Center) x += (m_colW[i] - w) / 2;
      m_painter.drawText(QPointF(x, baseline), text);
    }
    m_y += m_rowHeight;
  }

  void TotalRow(int, const QString& label, const std::vector<QVariant>& values) override {
    ensure(m_rowHeight * 1.2);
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
      m_painter.drawText(QRectF(m_colX[i], m_y, m_colW[i], m_rowHeight), alignOf(c.align),
                         FormatCell(values[i], c.format));
    }
    m_y += m_rowHeight * 1.2;
  }

  void NoRows(const QString& text) override {
    ensure(m_rowHeight);
    m_painter.setFont(m_body);
    m_painter.drawText(QRectF(0, m_y, m_width, m_rowHeight), Qt::AlignLeft | Qt::AlignVCenter,
                       text);
    m_y += m_rowHeight;
  }

  void EndSection() override { m_query = nullptr; }

  void End() override {
    if (m_painter.isActive() && !m_painter.end())
      throw Exception(QStringLiteral("Não foi possível concluir a impressão do relatório."));
  }

  void Abandon() override {
    if (m_painter.isActive()) m_painter.end();
  }

private:
  // The width of a cell's text from the advances of its characters, kept per character:
  // measuring by shaping would cost as much as drawing. Kerning is left out, which only
  // moves a right-aligned figure by a fraction of a point.
  double width(const QString& text) {
    double w = 0;
    for (const QChar c : text) {
      auto it = m_advance.find(c.unicode());
      if (it == m_advance.end())
        it = m_advance.emplace(c.unicode(), m_bodyMetrics->horizontalAdvance(c)).first;
      w += it->second;
    }
    return w;
  }

  void layoutColumns() {
    const QFontMetricsF fm(m_body);
    // Widths are in characters of figures, the widest common ones, so numbers never elide.
    const double charW = std::max(fm.averageCharWidth(), fm.horizontalAdvance(QLatin1Char('0')));
    const double gap = 4;
    double total = 0;
    m_colW.clear();
    for (const ReportColumn& c : m_query->columns) {
      m_colW.push_back(c.width * charW);
      total += c.width * charW + gap;
    }
    // Too wide for the page: every column gives up the same share.
    const double factor = total > m_width ? m_width / total : 1.0;
    m_colX.clear();
    double x = 0;
    for (double& w : m_colW) {
      w *= factor;
      m_colX.push_back(x);
      x += w + gap * factor;
    }
  }

  void startPage() {
    ++m_page;
    m_painter.setPen(QPen(Qt::black, 0.6));
    const QFont title = reportFont(11, true);
    const QFont small = reportFont(7, false);
    const double h1 = QFontMetricsF(title).height() * 1.2;
    const double h2 = QFontMetricsF(small).height() * 1.3;
    m_painter.setFont(small);
    m_painter.drawText(QRectF(0, 0, m_width, h1), Qt::AlignLeft | Qt::AlignVCenter,
                       m_heading.code);
    m_painter.drawText(QRectF(0, 0, m_width, h1), Qt::AlignRight | Qt::AlignVCenter,
                       QStringLiteral("Página %1").arg(m_page));
    m_painter.setFont(title);
    m_painter.drawText(QRectF(60, 0, m_width - 120, h1), Qt::AlignHCenter | Qt::AlignVCenter,
                       m_heading.title);
    m_painter.setFont(small);
    double y = h1;
    m_painter.drawText(QRectF(0, y, m_width * 0.8, h2), Qt::AlignLeft | Qt::AlignVCenter,
                       m_heading.params.join(QStringLiteral("   ")));
    m_painter.drawText(
        QRectF(0, y, m_width, h2), Qt::AlignRight | Qt::AlignVCenter,
        QStringLiteral("Emitido em ") + m_heading.issued.toString(QStringLiteral("dd/MM/yyyy hh:mm")));
    y += h2 + 2;
    m_painter.drawLine(QPointF(0, y), QPointF(m_width, y));
    m_y = m_topOfBody = y + 4;
  }

  void newPage() {
    if (!m_device.newPage())
      throw Exception(QStringLiteral("Não foi possível iniciar uma nova página do relatório."));
    startPage();
    if (m_query) {
      sectionTitle(true);
      columnHeads();
    }
  }

  void ensure(double height) {
    if (m_y + height > m_height) newPage();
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
    const QFontMetricsF fm(m_bold);
    for (std::size_t i = 0; i < m_query->columns.size(); ++i) {
      const ReportColumn& c = m_query->columns[i];
      const QString t = c.title.isEmpty() ? c.field : c.title;
      m_painter.drawText(QRectF(m_colX[i], m_y, m_colW[i], m_rowHeight), alignOf(c.align),
                         fm.elidedText(t, Qt::ElideRight, m_colW[i]));
    }
    m_y += m_rowHeight;
    m_painter.setPen(QPen(Qt::black, 0.4));
    m_painter.drawLine(QPointF(0, m_y), QPointF(m_width, m_y));
    m_y += 2;
  }

  QPagedPaintDevice& m_device;
  QPainter m_painter;
  ReportHeading m_heading;
  const ReportQuery* m_query = nullptr;
  QFont m_body, m_bold;
  std::optional<QFontMetricsF> m_bodyMetrics;
  std::unordered_map<char16_t, double> m_advance;
  double m_width = 0, m_height = 0, m_rowHeight = 10, m_y = 0, m_topOfBody = 0;
  int m_page = 0;
  std::vector<double> m_colX, m_colW;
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
    m_writer->setPageLayout(QPageLayout(QPageSize(QPageSize::A4),
                                        landscape ? QPageLayout::Landscape : QPageLayout::Portrait,
                                        QMarginsF(28, 28, 28, 28), QPageLayout::Point));
    m_painted = std::make_unique<PaintedSink>(*m_writer);
  }

  std::unique_ptr<QSaveFile> m_file;
  std::unique_ptr<QPdfWriter> m_writer;
  std::unique_ptr<PaintedSink> m_painted;
};

}  // namespace

std::unique_ptr<ReportSink> MakePaintedSink(QPagedPaintDevice& device) {
  return std::make_unique<PaintedSink>(device);
}

std::unique_ptr<ReportSink> MakePdfSink(const QString& path, bool landscape) {
  return std::make_unique<PdfSink>(path, landscape);
}

std::unique_ptr<ReportSink> MakePdfSink(QIODevice& device, bool landscape) {
  return std::make_unique<PdfSink>(device, landscape);
}
