// The search dialog's rows when the engine filters them, against the rows the dialog's own
// filter keeps of the same lookup: the product lookup (products and families) on the demo
// data and on a generated tree, on each engine, and on SQLite without the product index.
#include "engines.h"
#include "modules/lrc47300/datasources/lookup_queries.h"

#include "platform/db/sqlengine.h"
#include "platform/kit/searchdialog.h"
#include "platform/kit/searchengine.h"
#include "tests/kit/memory_dataset.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QSqlQuery>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

using Rows = std::vector<std::vector<QVariant>>;

bool waitFor(const std::function<bool()>& cond, int timeoutMs = 20000) {
  QElapsedTimer clock;
  clock.start();
  while (!cond() && clock.elapsed() < timeoutMs)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  return cond();
}

SearchRequest productRequest(TDataSet& ds) {
  SearchRequest r;
  r.title = QStringLiteral("Produto");
  r.dataSet = &ds;
  r.fieldNivel = QStringLiteral("CDNVPRODUTO");
  r.fieldCodigo = QStringLiteral("CDPRODUTO");
  r.fieldNome = QStringLiteral("NMPRODUTO");
  return r;
}

// Every row the model shows for the filter, read page by page as the view would ask for them.
Rows shownRows(SearchRowsModel& m, const QString& filter) {
  m.SetFilter(filter);
  Rows rows;
  for (;;) {
    EXPECT_TRUE(waitFor([&] { return !m.Scanning(); })) << "filter " << filter.toStdString();
    for (int r = static_cast<int>(rows.size()); r < m.rowCount(); ++r)
      rows.push_back(m.RowCells(r));
    if (!m.canFetchMore({})) break;
    m.fetchMore({});
  }
  return rows;
}

QStringList codes(const Rows& rows) {
  QStringList out;
  for (const auto& r : rows) out << (r.empty() ? QStringLiteral("<not held>") : r[0].toString());
  return out;
}

// The lookup's rows copied into a data set of the same fields, which the model filters itself.
std::unique_ptr<MemoryDataSet> copyOf(TADOIBQuery& q) {
  Rows all;
  for (q.First(); !q.Eof(); q.Next()) {
    std::vector<QVariant> row;
    for (const TField* f : q.Fields()) row.push_back(f->Value());
    all.push_back(std::move(row));
  }
  auto ds = std::make_unique<MemoryDataSet>(std::move(all));
  for (const TField* f : q.Fields()) {
    TField* c = ds->AddField(f->FieldName, f->DataType(), f->Size);
    c->Visible = f->Visible;
    c->DisplayLabel = f->DisplayLabel;
  }
  ds->Open();
  return ds;
}

// Texts typed: code prefixes with and without the picture's literals, name parts with case
// and accents, signs of LIKE and of the FTS5 query syntax, letters the index does not fold.
const QStringList kFilters{
    QString(),
    QStringLiteral(" "),
    QStringLiteral("1"),
    QStringLiteral("10"),
    QStringLiteral("101"),
    QStringLiteral("1.01.00"),
    QStringLiteral("101001"),
    QStringLiteral("2.1"),
    QStringLiteral("3"),
    QStringLiteral("999"),
    QStringLiteral("1 01"),
    QStringLiteral("a"),
    QStringLiteral("ag"),
    QStringLiteral("agu"),
    QStringLiteral("agua"),
    QStringLiteral("ÁGUA"),
    QStringLiteral(" água "),
    QStringLiteral("acucar"),
    QStringLiteral("AÇÚ"),
    QStringLiteral("cafe"),
    QStringLiteral("pão"),
    QStringLiteral("ssego"),
    QStringLiteral("refrigerante"),
    QStringLiteral("straße"),
    QStringLiteral("strasse"),
    QStringLiteral("łódź"),
    QStringLiteral("lodz"),
    QStringLiteral("ørs"),
    QStringLiteral("ærø"),
    QStringLiteral("dzemal"),
    QStringLiteral("ǆem"),
    QStringLiteral("izmir"),
    QStringLiteral("star"),
    QStringLiteral("xyz"),
    QStringLiteral("x\u0301y"),
    QStringLiteral("100%"),
    QStringLiteral("0%"),
    QStringLiteral("gel_5"),
    QStringLiteral("_5"),
    QStringLiteral("o'b"),
    QStringLiteral("\"asp"),
    QStringLiteral("a*b"),
    QStringLiteral("near"),
    QStringLiteral("or"),
    QStringLiteral("nandu"),
    QStringLiteral("S"),
    QStringLiteral("zzz"),
    QStringLiteral("1050"),
    QStringLiteral("família"),
    QStringLiteral("102a"),
    QStringLiteral("código"),
};

class SearchOnEngine : public ::testing::TestWithParam<TestEngine> {
protected:
  // Each filter on each band: the engine's rows equal the model's own filtering of the same
  // rows, in order and cell for cell. On SQLite the few rows of these lookups are searched
  // row by row (the path of a small lookup) and, with the limit lowered, through the product
  // index as a large lookup is.
  void compareAll(const DatabaseSettings& db, const char* what) {
    compareAll(db, what, false);
    if (GetParam() != TestEngine::SQLite) return;
    SearchWorker::SetSmallLookup(0);
    compareAll(db, what, true);
    SearchWorker::SetSmallLookup(20000);
  }
  void compareAll(const DatabaseSettings& db, const char* what, bool expectIndex) {
    UseDatabase(db);
    for (bool families : {false, true}) {
      TADOIBQuery q;
      DefineQryProduto(q);
      q.ParamByName(QStringLiteral("P_CDARVPROD")).Clear();
      if (families)
        q.ParamByName(QStringLiteral("P_CDNVPRODUTO")).SetAsString(QStringLiteral("1"));
      else
        q.ParamByName(QStringLiteral("P_CDNVPRODUTO")).Clear();
      q.Open();
      auto copy = copyOf(q);
      q.Close();
      q.Open();
      SearchRowsModel engine(productRequest(q));
      SearchRowsModel client(productRequest(*copy));
      ASSERT_TRUE(engine.EngineSide()) << what;
      ASSERT_FALSE(client.EngineSide());
      for (const QString& f : kFilters) {
        SCOPED_TRACE(std::string(what) + (families ? ", families" : ", products") +
                     (expectIndex ? ", index" : "") + ", filter '" + f.toStdString() + "'");
        const Rows expected = shownRows(client, f);
        const Rows got = shownRows(engine, f);
        EXPECT_EQ(codes(got), codes(expected));
        EXPECT_EQ(got, expected);
        if (GetParam() == TestEngine::SQLite && ProductIndexCanFind(SearchFilter(f)) &&
            !got.empty() && got.size() < 100) {
          EXPECT_EQ(engine.Path(), expectIndex ? "fts" : "scan");
        }
      }
      EXPECT_EQ(q.FetchedCount(), 1) << "the engine side reads no row of the lookup itself";
    }
  }
};

TEST_P(SearchOnEngine, SameRowsAsTheDialogsOwnFilterOnTheDemoData) {
  QString why;
  const auto db = DemoDatabase(GetParam(), &why);
  LRC_REQUIRE_ENGINE(db, GetParam(), why);
  compareAll(*db, "demo");
}

TEST_P(SearchOnEngine, SameRowsAsTheDialogsOwnFilterOnAGeneratedTree) {
  QString why;
  const auto db = TreeDatabase(GetParam(), &why);
  LRC_REQUIRE_ENGINE(db, GetParam(), why);
  compareAll(*db, "tree");
}

TEST_P(SearchOnEngine, ScrollingHoldsABoundedWindowOfRows) {
  QString why;
  const auto db = TreeDatabase(GetParam(), &why);
  LRC_REQUIRE_ENGINE(db, GetParam(), why);
  UseDatabase(*db);
  TADOIBQuery q;
  DefineQryProduto(q);
  q.ParamByName(QStringLiteral("P_CDARVPROD")).Clear();
  q.ParamByName(QStringLiteral("P_CDNVPRODUTO")).Clear();
  q.Open();
  q.FieldByName(QStringLiteral("CDARVPROD")).EditMask = QStringLiteral("9.99.999;0; ");
  SearchRowsModel m(productRequest(q));
  const Rows all = shownRows(m, QString());
  ASSERT_EQ(all.size(), 1501u);
  EXPECT_LE(m.HeldRows(), SearchRowsModel::kHeldPages * SearchRowsModel::kPage);
  EXPECT_EQ(q.FetchedCount(), 1);
  // A row scrolled out of sight long ago is asked for again and comes back the same.
  EXPECT_TRUE(m.RowCells(0).empty());
  m.data(m.index(0, 0), Qt::DisplayRole);
  ASSERT_TRUE(waitFor([&] { return !m.Scanning(); }));
  EXPECT_EQ(m.RowCells(0), all[0]);
  EXPECT_EQ(m.index(0, 0).data().toString(), QStringLiteral("1.01.001"));
}

INSTANTIATE_TEST_SUITE_P(SQLite, SearchOnEngine, ::testing::Values(TestEngine::SQLite));
INSTANTIATE_TEST_SUITE_P(Firebird, SearchOnEngine, ::testing::Values(TestEngine::Firebird));

TEST(SearchWithoutIndex, SQLiteDatabaseWithoutTheProductIndexFindsTheSameRows) {
  QString why;
  const auto db = TreeDatabaseWithoutIndex(&why);
  ASSERT_TRUE(db) << why.toStdString();
  UseDatabase(*db);
  TADOIBQuery q;
  DefineQryProduto(q);
  q.ParamByName(QStringLiteral("P_CDARVPROD")).Clear();
  q.ParamByName(QStringLiteral("P_CDNVPRODUTO")).Clear();
  q.Open();
  auto copy = copyOf(q);
  q.Close();
  q.Open();
  SearchRowsModel engine(productRequest(q));
  SearchRowsModel client(productRequest(*copy));
  for (const QString& f : kFilters) {
    SCOPED_TRACE(f.toStdString());
    EXPECT_EQ(shownRows(engine, f), shownRows(client, f));
    if (!SearchFilter(f).NamePart().isEmpty()) {
      EXPECT_EQ(engine.Path(), "scan");
    }
  }
}

TEST(ProductIndex, StaysInStepWithChangesOfTheProducts) {
  QString why;
  const auto demo = DemoDatabase(TestEngine::SQLite, &why);
  ASSERT_TRUE(demo) << why.toStdString();
  DatabaseSettings copy = *demo;
  copy.path = TestFolder() + QStringLiteral("/in-step.db");
  QFile::remove(copy.path);
  ASSERT_TRUE(QFile::copy(demo->path, copy.path));
  UseDatabase(copy);
  QSqlQuery change(dtmDBGeral().Database());
  ASSERT_TRUE(change.exec(
      QStringLiteral("UPDATE PRODUTO SET NMPRODUTO = 'Guaraná Zero' WHERE CDARVPROD = '101002'")));
  ASSERT_TRUE(change.exec(QStringLiteral("DELETE FROM PRODUTO WHERE CDARVPROD = '101004'")));
  ASSERT_TRUE(change.exec(
      QStringLiteral("INSERT INTO PRODUTO (CDPRODUTO, CDARVPROD, NMPRODUTO, CDNVPRODUTO) VALUES "
                     "('0000000099', '101005', 'Tônica Diet', '3')")));
  TADOIBQuery q;
  DefineQryProduto(q);
  q.ParamByName(QStringLiteral("P_CDARVPROD")).Clear();
  q.ParamByName(QStringLiteral("P_CDNVPRODUTO")).Clear();
  q.Open();
  SearchWorker::SetSmallLookup(0);  // the index, as on a large lookup
  SearchRowsModel m(productRequest(q));
  SearchWorker::SetSmallLookup(20000);
  EXPECT_EQ(codes(shownRows(m, QStringLiteral("guarana"))), QStringList{"101002"});
  EXPECT_EQ(m.Path(), "fts");
  EXPECT_EQ(codes(shownRows(m, QStringLiteral("tonica"))), QStringList{"101005"});
  EXPECT_EQ(codes(shownRows(m, QStringLiteral("Refrigerante Gua"))), QStringList{});
}

}  // namespace

namespace {

// A lookup whose rows never end in code order: the engine sorts without end, until stopped.
SearchSource endless(TestEngine e) {
  SearchSource s;
  s.dialect = EngineOf(e == TestEngine::Firebird ? DatabaseSettings::Engine::Firebird
                                                 : DatabaseSettings::Engine::SQLite)
                  .search;
  s.base.text = e == TestEngine::Firebird
                    ? QStringLiteral(
                          "SELECT A.RDB$FIELD_NAME || B.RDB$FIELD_NAME || "
                          "C.RDB$FIELD_NAME AS CDARVPROD, 'nome' AS NMPRODUTO FROM "
                          "RDB$RELATION_FIELDS A, RDB$RELATION_FIELDS B, "
                          "RDB$RELATION_FIELDS C")
                    : QStringLiteral(
                          "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 "
                          "FROM c) SELECT printf('%09d', x) AS CDARVPROD, 'nome' AS "
                          "NMPRODUTO FROM c");
  s.base.codeColumn = QStringLiteral("CDARVPROD");
  s.fields = {QStringLiteral("CDARVPROD"), QStringLiteral("NMPRODUTO")};
  s.asText = {1, 1};
  s.codeField = 0;
  s.nameField = 1;
  return s;
}

class SearchCancel : public ::testing::TestWithParam<TestEngine> {};

TEST_P(SearchCancel, ANewerFilterStopsTheOlderQueryInTheEngine) {
  QString why;
  const auto db = DemoDatabase(GetParam(), &why);
  LRC_REQUIRE_ENGINE(db, GetParam(), why);
  UseDatabase(*db);
  int pages = 0;
  {
    SearchWorker w(endless(GetParam()));
    w.OnPage = [&](const SearchPage&) { ++pages; };
    ASSERT_TRUE(waitFor([&] { return w.CanStopInEngine(); }));
    w.Submit({1, 0, SearchFilter(QStringLiteral("zz")), std::nullopt, 128});
    ASSERT_TRUE(waitFor([&] { return w.Running() == 1; }));
    w.Submit({2, 0, SearchFilter(QStringLiteral("zzz")), std::nullopt, 128});
    // The first statement would never end by itself.
    EXPECT_TRUE(waitFor([&] { return w.Running() == 2; }));
    // Closing the dialog stops the second one.
  }
  QCoreApplication::processEvents();
  EXPECT_EQ(pages, 0) << "no page of a stopped query is shown";
}

INSTANTIATE_TEST_SUITE_P(SQLite, SearchCancel, ::testing::Values(TestEngine::SQLite));
INSTANTIATE_TEST_SUITE_P(Firebird, SearchCancel, ::testing::Values(TestEngine::Firebird));

}  // namespace
