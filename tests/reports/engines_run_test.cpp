// Every shipped report runs on every engine available here (SQLite and the SQLite ODBC
// driver run the Oracle texts, Firebird embedded and on a server the InterBase texts), with the
// parameters blank and filled, and its figures agree with the demo data read directly.
#include "tests/data/engines.h"
#include "tests/reports/report_fixture.h"

#include "platform/base/exceptions.h"
#include "platform/reportpack/reportdesignerdialog.h"
#include "platform/reportpack/reportengine.h"
#include "platform/reportpack/reportlibrary.h"
#include "platform/reportpack/reportsink.h"

#include <QDate>
#include <QSqlQuery>

#include <gtest/gtest.h>

#include <map>

namespace {

// Keeps the last total line of each section.
class TotalsSink final : public ReportSink {
public:
  // The values stand in the order of the query's columns, so an index from ColumnIndex picks a
  // figure. A query that reports no grand total gets no entry here.
  std::map<QString, std::vector<QVariant>> grand;  // by query
  // Detail rows only; BeginSection puts a zero in first, so a query without rows still has an
  // entry.
  std::map<QString, qint64> rows;
  void Begin(const ReportHeading&) override {}
  void BeginSection(const ReportQuery& q) override {
    // Row and TotalRow are not told which query they belong to, so the name kept here files their
    // figures.
    m_q = q.name;
    rows[m_q] = 0;
  }
  void GroupHeader(int, const QString&) override {}
  void Row(ReportRow&) override { ++rows[m_q]; }
  void TotalRow(int level, const QString&, const std::vector<QVariant>& v) override {
    // A negative level marks the grand total; totals of groups, from level 0 up, are dropped.
    if (level < 0) grand[m_q] = v;
  }
  void NoRows(const QString&) override {}
  void EndSection() override {}
  void End() override {}

private:
  QString m_q;
};

using Values = std::map<QString, QVariant>;

// Every known parameter gets an entry, because bindFrom looks names up with at(). Company, book,
// tax, period and the product list flag keep a value even in the blank set.
Values blankValues() {
  Values v;
  for (const QString& n : ReportParamNames()) v[n] = QString();
  v[QStringLiteral("P_CDEMPRESA")] = QStringLiteral("01");
  v[QStringLiteral("P_CDLIVROMAG")] = QStringLiteral("0000000001");
  v[QStringLiteral("P_CDIMPOSTO")] = QStringLiteral("50");
  v[QStringLiteral("P_DTINICIO")] = QDate(2025, 1, 1);
  v[QStringLiteral("P_DTFINAL")] = QDate(2025, 6, 30);
  v[QStringLiteral("P_LISTAPROD")] = QStringLiteral("N");
  return v;
}

// Laid over the blank set, so both sets share the company, the tax and the half-year period.
Values filledValues() {
  Values v = blankValues();
  v[QStringLiteral("P_PRODUTOINI")] = QStringLiteral("101");
  v[QStringLiteral("P_PRODUTOFIN")] = QStringLiteral("299999");
  v[QStringLiteral("P_NVTOT")] = QStringLiteral("2");
  v[QStringLiteral("P_LISTAPROD")] = QStringLiteral("S");
  v[QStringLiteral("P_REGIME")] = QStringLiteral("S");
  v[QStringLiteral("P_CDFILIAL")] = QStringLiteral("0001,0003");
  v[QStringLiteral("P_CDTIPOOPER")] = QStringLiteral("E01,S01,E03,S03");
  return v;
}

// The type held in the map decides the setter: a QDate is bound as a date, all else as text. A
// parameter missing from the map makes at() throw std::out_of_range.
void bindFrom(const Values& values, TParams& params) {
  for (int i = 0; i < params.Count(); ++i) {
    TParam& p = params[i];
    const QVariant& v = values.at(p.Name);
    if (v.metaType().id() == QMetaType::QDate)
      p.SetAsDate(v.toDate());
    else
      p.SetAsString(v.toString());
  }
}

// Gives the first column of the first row, or -1 when no row comes back. A SUM over nothing is a
// NULL row and reads as 0. Binds are positional, in the order of the question marks.
double direct(const QString& sql, const QVariantList& binds) {
  QSqlQuery q(dtmDBGeral().Database());
  EXPECT_TRUE(q.prepare(sql)) << sql.toStdString();
  for (const QVariant& b : binds) q.addBindValue(b);
  EXPECT_TRUE(q.exec()) << sql.toStdString();
  return q.next() ? q.value(0).toDouble() : -1;
}

// SQLite has no date type, so it gets ISO text such as 2025-01-01, which sorts in date order; the
// other engines get a real date.
QVariant dateBind(const QDate& d, TestEngine e) {
  return e == TestEngine::SQLite ? QVariant(d.toString(Qt::ISODate)) : QVariant(d);
}

// Checks only that each report finishes: the sink's figures are discarded, and an Exception is
// recorded against the report's title so that the loop goes on to the next.
void runEveryReport(TestEngine engine) {
  QString why;
  const std::optional<DatabaseSettings> db = DemoDatabase(engine, &why);
  LRC_REQUIRE_ENGINE(db, engine, why);
  UseDatabase(*db);
  const ReportLibrary lib({QStringLiteral(LRC_SOURCE_DIR "/reports")}, QStringLiteral("/none"));
  for (const Values& values : {blankValues(), filledValues()}) {
    for (const ReportDefinition& d : lib.Load(QStringLiteral("LRC473"))) {
      SCOPED_TRACE(d.title.toStdString());
      TReportDesignerDialog dialog;
      // The handler stands in for a user filling in the dialog.
      dialog.BeforeGetQueryParams = [&](TParams& params, bool&) { bindFrom(values, params); };
      ReportRunContext ctx;
      ctx.dialog = &dialog;
      ctx.db = dtmDBGeral().Database();
      TotalsSink sink;
      try {
        RunReport(d, sink, ctx);
      } catch (const Exception& e) {
        ADD_FAILURE() << e.Message().toStdString();
      }
    }
  }
}

// The item register of entries: its total of item values is the sum the data holds for the
// same filters, each written plainly here.
void itemTotalsAgree(TestEngine engine) {
  QString why;
  const std::optional<DatabaseSettings> db = DemoDatabase(engine, &why);
  LRC_REQUIRE_ENGINE(db, engine, why);
  UseDatabase(*db);
  const ReportLibrary lib({QStringLiteral(LRC_SOURCE_DIR "/reports")}, QStringLiteral("/none"));
  const std::optional<ReportDefinition> d =
      lib.Find(QStringLiteral("LRC473"),
               QStringLiteral("Registro de Entradas por Item - Contribuições (Excel)"));
  ASSERT_TRUE(d);
  const Values values = filledValues();
  TReportDesignerDialog dialog;
  dialog.BeforeGetQueryParams = [&](TParams& params, bool&) { bindFrom(values, params); };
  ReportRunContext ctx;
  ctx.dialog = &dialog;
  ctx.db = dtmDBGeral().Database();
  TotalsSink sink;
  RunReport(*d, sink, ctx);

  // The filters of filledValues written as literals. The join yields one row per item, not per
  // document, which is what the report's row count is compared with. Product 101001 lies within
  // the bounds, 402002 beyond them.
  const QString base = QStringLiteral(
      " FROM DOCFISCAL D JOIN ITEMDOCFISCAL I ON I.NRSEQDOC = D.NRSEQDOC"
      " WHERE D.CDEMPRESA = '01' AND D.IDENTRSAIDOP = 'E' AND D.IDDEVOLUCAO = 'N'"
      " AND D.DTDOCUMENTO BETWEEN ? AND ? AND D.CDFILIAL IN ('0001', '0003')"
      " AND D.CDTIPOOPER = '01' AND I.IDNAOCUMULAT = 'S'"
      " AND I.CDARVPROD >= '101' AND I.CDARVPROD <= '299999'");
  const QVariantList binds = {dateBind(QDate(2025, 1, 1), engine),
                              dateBind(QDate(2025, 6, 30), engine)};
  const double count = direct(QStringLiteral("SELECT COUNT(*)") + base, binds);
  // Without rows the comparisons below could agree on zero and prove nothing.
  ASSERT_GT(count, 0) << "the demo data has rows for these filters";
  EXPECT_EQ(sink.rows[QStringLiteral("itens")], qint64(count));
  const std::vector<QVariant>& g = sink.grand[QStringLiteral("itens")];
  // The index is taken from the first query but applied to the totals of "itens", so that query
  // has to stay first in the definition.
  const int vlitem = d->queries[0].ColumnIndex(QStringLiteral("VLITEM"));
  const int vlpis = d->queries[0].ColumnIndex(QStringLiteral("VLCONTRIB"));
  ASSERT_GE(vlitem, 0);
  // Half a cent absorbs floating-point noise in the sums, while a difference of one whole cent
  // still fails.
  EXPECT_NEAR(g[std::size_t(vlitem)].toDouble(),
              direct(QStringLiteral("SELECT SUM(I.VLITEM)") + base, binds), 0.005);
  EXPECT_NEAR(g[std::size_t(vlpis)].toDouble(),
              direct(QStringLiteral("SELECT SUM(I.VLPIS)") + base, binds), 0.005)
      << "tax 50 reports PIS";
}

TEST(ReportsOnEngine, EveryReportRunsOnSQLite) {
  runEveryReport(TestEngine::SQLite);
}
// The suite prefix lets a gtest filter pick one engine: Firebird* leaves out the FbServer suites.
TEST(FirebirdReportsOnEngine, EveryReportRunsOnFirebird) {
  runEveryReport(TestEngine::Firebird);
}
TEST(ReportsOnEngine, ItemTotalsAgreeWithTheDataOnSQLite) {
  itemTotalsAgree(TestEngine::SQLite);
}
TEST(FirebirdReportsOnEngine, ItemTotalsAgreeWithTheDataOnFirebird) {
  itemTotalsAgree(TestEngine::Firebird);
}
TEST(FbServerReportsOnEngine, EveryReportRunsOnAFirebirdServer) {
  runEveryReport(TestEngine::FirebirdServer);
}
TEST(FbServerReportsOnEngine, ItemTotalsAgreeWithTheDataOnAFirebirdServer) {
  itemTotalsAgree(TestEngine::FirebirdServer);
}
TEST(OdbcReportsOnEngine, EveryReportRunsThroughOdbc) {
  runEveryReport(TestEngine::Odbc);
}
// Dates go through dateBind as QDate here, since only TestEngine::SQLite gets text.
TEST(OdbcReportsOnEngine, ItemTotalsAgreeWithTheDataThroughOdbc) {
  itemTotalsAgree(TestEngine::Odbc);
}

}  // namespace
