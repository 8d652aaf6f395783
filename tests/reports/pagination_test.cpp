// One pagination for preview, print and PDF: the preview's own pages (the pictures its widget
// holds, drawn onto a PDF) against the PDF the save command writes, page by page; and no
// heading left at a page's foot or head without a line of its section under it.
#include "tests/data/engines.h"
#include "tests/reports/report_fixture.h"

#include "platform/reportpack/reportcommands.h"
#include "platform/reportpack/reportengine.h"
#include "platform/reportpack/reportsink.h"

#include <QDate>
#include <QGraphicsItem>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QPaintEngine>
#include <QPainter>
#include <QPrintPreviewWidget>
#include <QPrinter>
#include <QProcess>
#include <QRegularExpression>
#include <QStyleOptionGraphicsItem>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

// The text of each page of a PDF, in reading order.
QStringList pagesOf(const QString& path) {
  QProcess p;
  p.start(QStringLiteral("pdftotext"), {path, QStringLiteral("-")});
  if (!p.waitForFinished(30000) || p.exitCode() != 0) return {QStringLiteral("<pdftotext failed>")};
  QStringList pages = QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char('\f'));
  if (!pages.isEmpty() && pages.back().trimmed().isEmpty()) pages.removeLast();
  return pages;
}

// A page's words, for comparing two renderings of the same page.
QStringList wordsOf(const QString& page) {
  return page.normalized(QString::NormalizationForm_KC)
      .split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
}

// A device that keeps the texts drawn on it, as words.
class TextDevice final : public QPaintDevice {
public:
  QStringList words;

  QPaintEngine* paintEngine() const override { return &m_engine; }

protected:
  int metric(PaintDeviceMetric m) const override {
    switch (m) {
      case PdmWidth:
      case PdmHeight:
        return 20000;
      case PdmDpiX:
      case PdmDpiY:
      case PdmPhysicalDpiX:
      case PdmPhysicalDpiY:
        return 1200;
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
    // Every feature claimed, so that the painter hands every text over instead of drawing
    // the page into an image first.
    explicit Engine(QStringList& words) : QPaintEngine(AllFeatures), m_words(words) {}
    bool begin(QPaintDevice*) override { return true; }
    bool end() override { return true; }
    void updateState(const QPaintEngineState&) override {}
    void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override {}
    void drawPolygon(const QPointF*, int, PolygonDrawMode) override {}
    void drawTextItem(const QPointF&, const QTextItem& item) override {
      m_words << item.text().split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
    }
    Type type() const override { return QPaintEngine::User; }

  private:
    QStringList& m_words;
  };
  mutable Engine m_engine{words};
};

// The words of each page the preview shows, the preview built as the preview command
// builds it and its pages read from the pictures its widget holds.
std::vector<QStringList> previewPages(const ReportDefinition& d, const ReportRunContext& ctx) {
  QPrinter printer(QPrinter::HighResolution);
  printer.setPageLayout(ReportPageLayout(d.landscape));
  QPrintPreviewWidget preview(&printer);
  QObject::connect(&preview, &QPrintPreviewWidget::paintRequested, [&](QPrinter* device) {
    const auto sink = MakePaintedSink(*device);
    RunReport(d, *sink, ctx);
  });
  preview.updatePreview();
  std::vector<QStringList> out;
  auto* view = preview.findChild<QGraphicsView*>();
  if (!view || !view->scene()) return out;
  QList<QGraphicsItem*> pages = view->scene()->items();
  std::sort(pages.begin(), pages.end(), [](QGraphicsItem* a, QGraphicsItem* b) {
    return a->sceneBoundingRect().top() < b->sceneBoundingRect().top();
  });
  for (QGraphicsItem* page : pages) {
    TextDevice device;
    QPainter painter(&device);
    QStyleOptionGraphicsItem option;
    option.exposedRect = page->boundingRect();
    page->paint(&painter, &option, nullptr);
    painter.end();
    out.push_back(device.words);
  }
  EXPECT_EQ(preview.pageCount(), int(out.size()));
  return out;
}

class Pagination : public DemoReportTest {
protected:
  void Bind(TParams& params) override { BindDemoParams(params, QDate(2026, 12, 31)); }
};

TEST_F(Pagination, ThePreviewShowsThePagesThePdfHasForEveryTitle) {
  const std::vector<ReportDefinition> defs = Titles();
  ASSERT_EQ(defs.size(), 21u);
  // The time of issue ("Emitido em dd/MM/yyyy hh:mm") may fall in another minute.
  const QRegularExpression time(QStringLiteral("^\\d{2}:\\d{2}$"));
  for (const ReportDefinition& d : defs) {
    SCOPED_TRACE(d.title.toStdString());
    const QString path = dir.filePath(QStringLiteral("%1.pdf").arg(d.order));
    {
      const auto sink = MakePdfSink(path, d.landscape);
      RunReport(d, *sink, ctx);
    }
    const std::vector<QStringList> shown = previewPages(d, ctx);
    const QStringList saved = pagesOf(path);
    ASSERT_EQ(qsizetype(shown.size()), saved.size());
    for (std::size_t i = 0; i < shown.size(); ++i) {
      QStringList a = wordsOf(saved[qsizetype(i)]), b = shown[i];
      for (QStringList* w : {&a, &b}) {
        w->replaceInStrings(time, QStringLiteral("<hora>"));
        w->sort();
      }
      EXPECT_EQ(a.join(QLatin1Char(' ')).toStdString(), b.join(QLatin1Char(' ')).toStdString())
          << "page " << i + 1;
    }
  }
}

// A section whose lines end at every place near the foot of the first page, followed by a
// second section; groups of seven lines. On every page each heading (section, continued
// section, group) has a line of its own under it before the next heading, and a section's
// heading is drawn once on its page.
TEST_F(Pagination, NoHeadingStandsWithoutALineOfItsSection) {
  ReportQuery first;
  first.name = QStringLiteral("primeira");
  first.title = QStringLiteral("Primeira seção");
  first.columns = {
      {QStringLiteral("A"), QStringLiteral("Código"), 12, ReportAlign::Left, ReportFormat::Text},
      {QStringLiteral("B"), QStringLiteral("Valor"), 14, ReportAlign::Right, ReportFormat::Money}};
  ReportQuery second = first;
  second.name = QStringLiteral("resumo");
  second.title = QStringLiteral("Resumo final");
  int pagesSeen = 0;
  for (int rows = 50; rows <= 80; ++rows) {
    SCOPED_TRACE(rows);
    const QString path = dir.filePath(QStringLiteral("%1.pdf").arg(rows));
    {
      const auto sink = MakePdfSink(path, false);
      ReportHeading heading;
      heading.code = QStringLiteral("TESTE");
      heading.title = QStringLiteral("Paginação");
      sink->Begin(heading);
      sink->BeginSection(first);
      for (int r = 0; r < rows; ++r) {
        if (r % 7 == 0) sink->GroupHeader(0, QStringLiteral("Grupo-%1").arg(r / 7));
        ReportRow row = RowOf({QStringLiteral("linha-%1").arg(r), r * 1.5});
        sink->Row(row);
      }
      sink->TotalRow(-1, QStringLiteral("Total geral"), {QVariant(), 1.0});
      sink->EndSection();
      sink->BeginSection(second);
      for (int r = 0; r < 3; ++r) {
        ReportRow row = RowOf({QStringLiteral("resumo-%1").arg(r), 2.0});
        sink->Row(row);
      }
      sink->EndSection();
      sink->End();
    }
    const QStringList pages = pagesOf(path);
    pagesSeen = std::max(pagesSeen, int(pages.size()));
    for (qsizetype p = 0; p < pages.size(); ++p) {
      QString owed;  // the heading that still waits for a line
      int sectionTitles = 0;
      for (const QString& raw : pages[p].split(QLatin1Char('\n'))) {
        const QString line = raw.trimmed();
        const bool title = line.startsWith(QLatin1String("Primeira seção")) ||
                           line.startsWith(QLatin1String("Resumo final"));
        const bool group = line.startsWith(QLatin1String("Grupo-"));
        const bool content = line.startsWith(QLatin1String("linha-")) ||
                             line.startsWith(QLatin1String("resumo-")) ||
                             line.startsWith(QLatin1String("Total geral"));
        if (title || group) {
          EXPECT_TRUE(owed.isEmpty() || (group && owed.startsWith(QLatin1String("Primeira"))))
              << "page " << p + 1 << ": '" << owed.toStdString() << "' has no line under it";
          owed = line;
          sectionTitles += title;
        } else if (content) {
          owed.clear();
        }
      }
      EXPECT_TRUE(owed.isEmpty()) << "page " << p + 1 << " ends with '" << owed.toStdString()
                                  << "'";
      EXPECT_LE(sectionTitles, 2) << "page " << p + 1;
    }
  }
  EXPECT_GE(pagesSeen, 2) << "the lines reach the second page";
}

// The PDF of the print command says "Página x de y" on every page with the pages it has, and
// runs each of its queries once (the total goes in after the last page), where the preview
// lays the report out a first time to count them.
TEST_F(Pagination, ThePrintedPdfCountsItsPagesInOneRun) {
  class CountingProgress final : public ReportProgress {
  public:
    explicit CountingProgress(QStringList& runs) : m_runs(runs) {}
    void Query(const QString& text, const TParams&, const QSqlDatabase&, qint64) override {
      m_runs << text.left(40);
    }
    void Step(qint64) override {}

  private:
    QStringList& m_runs;
  };
  QStringList runs;
  ReportCommandSettings& rs = ReportSettings();
  const ReportCommandSettings saved = rs;
  rs = ReportCommandSettings();
  rs.interactive = false;
  rs.outputPath = dir.filePath(QStringLiteral("saidas.pdf"));
  rs.progressFactory = [&] { return std::make_unique<CountingProgress>(runs); };
  ReportRequest r;
  r.code = QStringLiteral("LRC473");
  r.title = QStringLiteral("Registro de Saídas - Contribuições");
  r.command = ReportCommand::Print;
  r.dialog = &dialog;
  RunReportRequest(r);
  rs = saved;
  EXPECT_EQ(runs.size(), 2) << "documentos and resumo, once each: "
                            << runs.join(" | ").toStdString();
  const QStringList pages = pagesOf(dir.filePath(QStringLiteral("saidas.pdf")));
  ASSERT_GE(pages.size(), 2);
  // As many pages as the layout counts for the same report (what the preview shows).
  const std::optional<ReportDefinition> d = Title(r.title);
  ASSERT_TRUE(d);
  int counted = 0;
  {
    const auto sink = MakePageCountSink(ReportPageLayout(d->landscape), &counted);
    RunReport(*d, *sink, ctx);
  }
  EXPECT_EQ(pages.size(), counted);
  for (qsizetype i = 0; i < pages.size(); ++i)
    EXPECT_TRUE(pages[i].contains(QStringLiteral("Página %1 de %2").arg(i + 1).arg(pages.size())))
        << "page " << i + 1;
}

}  // namespace
