// The paginated layout of every shipped report on the demo data, read back from the PDF:
// dates, codes and numbers whole, heads whole, product codes with the product picture.
#include "tests/data/engines.h"
#include "tests/reports/report_fixture.h"

#include "platform/reportpack/reportdesignerdialog.h"
#include "platform/reportpack/reportengine.h"
#include "platform/reportpack/reportlibrary.h"
#include "platform/reportpack/reportsink.h"

#include <QDate>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// The texts the layout must show whole: every cell of a date, code or number column as the
// writers format it (names and descriptions, text columns wider than a code, may be
// shortened on paper), and the heads.
class WholeValuesSink final : public ReportSink {
public:
  QSet<QString> values;
  QSet<QString> headWords;
  void Begin(const ReportHeading&) override {}
  void BeginSection(const ReportQuery& q) override {
    m_q = &q;
    for (const ReportColumn& c : q.columns)
      for (const QString& w : c.title.split(QLatin1Char(' '), Qt::SkipEmptyParts)) headWords << w;
  }
  void GroupHeader(int, const QString&) override {}
  void Row(const std::vector<QVariant>& v) override { keep(v); }
  void TotalRow(int, const QString&, const std::vector<QVariant>& v) override { keep(v); }
  void NoRows(const QString&) override {}
  void EndSection() override {}
  void End() override {}

private:
  void keep(const std::vector<QVariant>& v) {
    for (std::size_t i = 0; i < v.size(); ++i) {
      const ReportColumn& c = m_q->columns[i];
      if (c.format == ReportFormat::Text && c.width > 14) continue;
      const QString t = FormatCell(v[i], c.format).trimmed();
      if (!t.isEmpty()) values << t;
    }
  }
  const ReportQuery* m_q = nullptr;
};

void bind(TParams& params) {
  for (int i = 0; i < params.Count(); ++i) {
    TParam& p = params[i];
    if (p.Name == QLatin1String("P_DTINICIO"))
      p.SetAsDate(QDate(2025, 1, 1));
    else if (p.Name == QLatin1String("P_DTFINAL"))
      p.SetAsDate(QDate(2025, 6, 30));
    else if (p.Name == QLatin1String("P_CDEMPRESA"))
      p.SetAsString(QStringLiteral("01"));
    else if (p.Name == QLatin1String("P_CDLIVROMAG"))
      p.SetAsString(QStringLiteral("0000000001"));
    else if (p.Name == QLatin1String("P_CDIMPOSTO"))
      p.SetAsString(QStringLiteral("50"));
    else if (p.Name == QLatin1String("P_PRODUTOINI"))
      p.SetAsString(QStringLiteral("101"));
    else if (p.Name == QLatin1String("P_PRODUTOFIN"))
      p.SetAsString(QStringLiteral("402002"));
    else if (p.Name == QLatin1String("P_NVTOT"))
      p.SetAsString(QStringLiteral("2"));
    else if (p.Name == QLatin1String("P_LISTAPROD"))
      p.SetAsString(QStringLiteral("S"));
    else
      p.SetAsString(QString());
  }
}

QString pdfText(const QString& path) {
  QProcess p;
  p.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), path, QStringLiteral("-")});
  if (!p.waitForFinished(30000) || p.exitCode() != 0) return QStringLiteral("<pdftotext failed>");
  return QString::fromUtf8(p.readAllStandardOutput());
}

class PagedLayoutTest : public ::testing::Test {
protected:
  void SetUp() override {
    QString why;
    const std::optional<DatabaseSettings> db = DemoDatabase(TestEngine::SQLite, &why);
    ASSERT_TRUE(db) << why.toStdString();
    UseDatabase(*db);
    dialog.BeforeGetQueryParams = [](TParams& params, bool&) { bind(params); };
    ctx.dialog = &dialog;
    ctx.db = dtmDBGeral().Database();
  }

  // The text of the report printed to PDF, and what it must show whole.
  QString print(const ReportDefinition& d, WholeValuesSink& whole) {
    const QString path = dir.filePath(QStringLiteral("%1.pdf").arg(d.order));
    const auto sink = MakePdfSink(path, d.landscape);
    RunReport(d, *sink, ctx);
    RunReport(d, whole, ctx);
    return pdfText(path);
  }

  QTemporaryDir dir;
  TReportDesignerDialog dialog;
  ReportRunContext ctx;
  RecordingInteractionGuard guard;
};

// The item registers (about 20 columns) needed 870 to 1118 pt at the 7-pt body on a 786-pt
// landscape page; every column was narrowed alike, and dates printed as "12/03/…", CFOP as
// "1…", heads as "Valor do … …".
TEST_F(PagedLayoutTest, NoTitleElidesADateCodeNumberOrHead) {
  const ReportLibrary lib({QStringLiteral(LRC_SOURCE_DIR "/reports")}, QStringLiteral("/none"));
  const std::vector<ReportDefinition> defs = lib.Load(QStringLiteral("LRC473"));
  ASSERT_EQ(defs.size(), 21u);
  const QRegularExpression cutFigure(QStringLiteral("[0-9/.,]…"));
  for (const ReportDefinition& d : defs) {
    SCOPED_TRACE(d.title.toStdString());
    WholeValuesSink whole;
    const QString text = print(d, whole);
    EXPECT_FALSE(cutFigure.match(text).hasMatch())
        << cutFigure.match(text).captured(0).toStdString();
    // A head may wrap to a second line, each word whole (read without the ligatures "ﬁ").
    const QString plain = text.normalized(QString::NormalizationForm_KC);
    const QSet<QString> words = [&] {
      QSet<QString> s;
      for (const QString& w :
           plain.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts))
        s << w;
      return s;
    }();
    for (const QString& w : whole.headWords)
      EXPECT_TRUE(words.contains(w)) << "head word " << w.toStdString();
    int missing = 0;
    for (const QString& v : whole.values)
      if (!plain.contains(v) && ++missing <= 5) ADD_FAILURE() << "not whole: " << v.toStdString();
    EXPECT_EQ(missing, 0);
  }
}

// Headings and code columns showed "101001" where the screen shows "1.01.001".
TEST_F(PagedLayoutTest, ProductCodesAreShownWithTheProductPicture) {
  const ReportLibrary lib({QStringLiteral(LRC_SOURCE_DIR "/reports")}, QStringLiteral("/none"));
  const std::optional<ReportDefinition> d =
      lib.Find(QStringLiteral("LRC473"),
               QStringLiteral("Registro de Entradas por Item - Contribuições (Excel)"));
  ASSERT_TRUE(d);
  WholeValuesSink whole;
  const QString text = print(*d, whole);
  EXPECT_TRUE(text.contains(QStringLiteral("Produtos: 1.01 a 4.02.002"))) << text.toStdString();
  EXPECT_TRUE(text.contains(QStringLiteral("Família 1.01 - "))) << "group heads, level 2";
  EXPECT_TRUE(QRegularExpression(QStringLiteral("\\b1\\.01\\.00\\d\\b")).match(text).hasMatch())
      << "the product column";
  EXPECT_FALSE(QRegularExpression(QStringLiteral("\\b10100\\d\\b")).match(text).hasMatch());
}

TEST(ProductCodeFormat, FillsThePictureUpToTheLevelsTheCodeHas) {
  // The demo picture "9.99.999;0; " (the demo database's, or the default with none open).
  const struct {
    const char* code;
    const char* shown;
  } cases[] = {{"101001", "1.01.001"},   {"101", "1.01"}, {"1", "1"},
               {" 202002 ", "2.02.002"}, {"", ""},        {"1010011", "1010011"}};
  for (const auto& c : cases)
    EXPECT_EQ(FormatProductCode(QString::fromUtf8(c.code)), QString::fromUtf8(c.shown)) << c.code;
}

}  // namespace
