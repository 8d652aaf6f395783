// The paginated layout of every shipped report on the demo data, read back from the PDF:
// dates, codes and numbers whole, heads whole, product codes with the product picture.
#include "tests/data/engines.h"
#include "tests/reports/report_fixture.h"

#include "platform/reportpack/reportdesignerdialog.h"
#include "platform/reportpack/reportengine.h"
#include "platform/reportpack/reportsink.h"

#include <QDate>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlQuery>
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
  void Row(ReportRow& v) override { keep(VariantsOf(v)); }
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

class PagedLayoutTest : public DemoReportTest {
protected:
  void Bind(TParams& params) override { bind(params); }

  // The text of the report printed to PDF, and what it must show whole.
  QString print(const ReportDefinition& d, WholeValuesSink& whole) {
    const QString path = dir.filePath(QStringLiteral("%1.pdf").arg(d.order));
    const auto sink = MakePdfSink(path, d.landscape);
    RunReport(d, *sink, ctx);
    RunReport(d, whole, ctx);
    return pdfText(path);
  }
};

// The item registers (about 20 columns) needed 870 to 1118 pt at the 7-pt body on a 786-pt
// landscape page; every column was narrowed alike, and dates printed as "12/03/…", CFOP as
// "1…", heads as "Valor do … …".
TEST_F(PagedLayoutTest, NoTitleElidesADateCodeNumberOrHead) {
  const std::vector<ReportDefinition> defs = Titles();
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
  const std::optional<ReportDefinition> d =
      Title(QStringLiteral("Registro de Entradas por Item - Contribuições (Excel)"));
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

namespace {

// A section of n rows (group A of the first `inA`, then group B) on a fixture table, printed
// to PDF; the text of each page.
class PageBreakTest : public ::testing::Test {
protected:
  void SetUp() override {
    db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("page_breaks"));
    db.setDatabaseName(QStringLiteral(":memory:"));
    ASSERT_TRUE(db.open());
    QSqlQuery q(db);
    ASSERT_TRUE(
        q.exec("CREATE TABLE V (I INTEGER, G VARCHAR(1), NM VARCHAR(10), VL NUMERIC(15,2))"));
    for (int i = 1; i <= 400; ++i)
      ASSERT_TRUE(q.exec(QStringLiteral("INSERT INTO V VALUES (%1, '%2', 'L%3', %4.25)")
                             .arg(i)
                             .arg(i <= 150 ? 'A' : 'B')
                             .arg(i, 3, 10, QLatin1Char('0'))
                             .arg(i)));
    ReportQuery query;
    query.name = QStringLiteral("linhas");
    query.title = QStringLiteral("Linhas");
    query.oracle = query.mssql = query.ib = {
        QStringLiteral("SELECT G, NM, VL FROM V WHERE I <= CAST(:P_NVTOT AS INTEGER) ORDER BY I")};
    query.columns = {
        {QStringLiteral("NM"), QStringLiteral("Linha"), 10, ReportAlign::Left, ReportFormat::Text},
        {QStringLiteral("VL"), QStringLiteral("Valor"), 12, ReportAlign::Right,
         ReportFormat::Money}};
    query.totals = {QStringLiteral("VL")};
    def.code = QStringLiteral("LRC473");
    def.title = QStringLiteral("Quebras");
    def.queries = {query};
    ctx.dialog = &dialog;
    ctx.db = db;
  }
  void TearDown() override {
    ctx.db = QSqlDatabase();
    db.close();
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("page_breaks"));
  }

  QStringList pages(int rows) {
    dialog.BeforeGetQueryParams = [rows](TParams& params, bool&) {
      params.ParamByName(QStringLiteral("P_NVTOT")).SetAsString(QString::number(rows));
    };
    const QString path = dir.filePath(QStringLiteral("quebras-%1.pdf").arg(rows));
    {
      const auto sink = MakePdfSink(path, false, true);
      RunReport(def, *sink, ctx);
    }
    QProcess p;
    p.start(QStringLiteral("pdftotext"), {path, QStringLiteral("-")});
    EXPECT_TRUE(p.waitForFinished(30000) && p.exitCode() == 0);
    QStringList out = QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char('\f'));
    if (!out.isEmpty() && out.last().trimmed().isEmpty()) out.removeLast();
    return out;
  }

  QSqlDatabase db;
  ReportDefinition def;
  TReportDesignerDialog dialog;
  ReportRunContext ctx;
  QTemporaryDir dir;
};

// A page that went on with a group began with the section's heads and no group: a map
// continued as "Cofins - Cumulativo" with no month.
TEST_F(PageBreakTest, APageThatGoesOnWithAGroupRepeatsItsHeading) {
  def.queries[0].groups = {
      {QStringLiteral("G"), QStringLiteral("Grupo {G}"), QStringLiteral("Total do grupo {G}"), {}}};
  const QStringList text = pages(300);
  ASSERT_GE(text.size(), 4);
  int continuedA = 0, continuedB = 0;
  for (qsizetype p = 0; p < text.size(); ++p) {
    SCOPED_TRACE(testing::Message() << "page " << p + 1);
    const QString& page = text[p];
    const bool aRows = page.contains(QStringLiteral("L001")) ||
                       QRegularExpression(QStringLiteral("\\bL(0[0-9]{2}|1[0-4][0-9]|150)\\b"))
                           .match(page)
                           .hasMatch();
    const bool aTotal = page.contains(QStringLiteral("Total do grupo A"));
    const bool bStarts = page.contains(
        QRegularExpression(QStringLiteral("^Grupo B$"), QRegularExpression::MultilineOption));
    const bool aGoesOn = page.contains(QStringLiteral("Grupo A (continuação)"));
    const bool bGoesOn = page.contains(QStringLiteral("Grupo B (continuação)"));
    continuedA += aGoesOn;
    continuedB += bGoesOn;
    if (p == 0) {
      EXPECT_FALSE(aGoesOn || bGoesOn);
      continue;
    }
    EXPECT_EQ(aGoesOn, aRows || aTotal) << "group A goes on here exactly when its lines do";
    EXPECT_EQ(bGoesOn, !aRows && !aTotal && !bStarts) << "group B likewise";
  }
  EXPECT_GE(continuedA, 1);
  EXPECT_GE(continuedB, 1);
}

// The cash-regime report could end on a page that held only "Total geral": for every
// length of a section around a page's end, the last page holds rows as well as the total.
TEST_F(PageBreakTest, TheGrandTotalIsNeverAloneOnItsPage) {
  const QRegularExpression row(QStringLiteral("\\bL[0-9]{3}\\b"));
  int pagesSeen = 0;
  for (int rows = 55; rows <= 100; ++rows) {
    SCOPED_TRACE(testing::Message() << rows << " rows");
    const QStringList text = pages(rows);
    ASSERT_FALSE(text.isEmpty());
    pagesSeen = std::max(pagesSeen, int(text.size()));
    EXPECT_TRUE(text.last().contains(QStringLiteral("Total geral")));
    EXPECT_TRUE(row.match(text.last()).hasMatch()) << text.last().toStdString();
    int shown = 0;
    for (const QString& page : text)
      for (auto it = row.globalMatch(page); it.hasNext(); it.next()) ++shown;
    EXPECT_EQ(shown, rows) << "every row once";
  }
  EXPECT_EQ(pagesSeen, 2) << "the lengths cross a page's end";
}

}  // namespace
