// The search dialog's rows when the engine filters them, against the rows the dialog's own
// filter keeps of the same lookup: the product lookup (products and families) on the demo
// data and on a generated tree, on each engine, and on SQLite without the product index.
#include "engines.h"
#include "modules/lrc47300/datasources/lookup_queries.h"

#include "platform/db/sqlengine.h"
#include "platform/db/sqlite.h"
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
    // Keys the index cannot serve by a trigram: one or two characters found in no name, in
    // a name too short for a trigram or in names of one family only, and accented letters
    // that start no code.
    QStringLiteral("x"),
    QStringLiteral("xy"),
    QStringLiteral("q"),
    QStringLiteral("ç"),
    QStringLiteral("çã"),
    QStringLiteral("kw"),
    QStringLiteral("w"),
    QStringLiteral("é"),
    QStringLiteral("ñ"),
    QStringLiteral("óleo"),
    QStringLiteral("ção"),
    QStringLiteral("água"),
    QStringLiteral("0"),
    QStringLiteral("2"),
    QStringLiteral("29"),
    QStringLiteral("31"),
    QStringLiteral("3100"),
    QStringLiteral("9"),
};

// Keys no name of Firebird's product vocabulary holds on the tree (the names that hold "xy" and
// "kw" are listed apart: an accent that does not fold, a name too short for a trigram; "x" is
// in a demo name, deleted for the tree, whose trigrams the vocabulary keeps).
const QStringList kApartKeys{QStringLiteral("xy"),  QStringLiteral("q"),   QStringLiteral("kw"),
                             QStringLiteral("w"),   QStringLiteral("xyz"), QStringLiteral("zzz"),
                             QStringLiteral("łódź")};

// Keys whose name part the product index answers through its vocabulary on the tree: no
// trigram holds it, or a few do.
const QStringList kShortKeys{QStringLiteral("x"), QStringLiteral("xy"), QStringLiteral("q"),
                             QStringLiteral("ç"), QStringLiteral("çã"), QStringLiteral("kw"),
                             QStringLiteral("w")};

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
        if (GetParam() == TestEngine::SQLite && kShortKeys.contains(f)) {
          EXPECT_EQ(engine.Path(), expectIndex ? "vocab" : "scan");
        }
        if (GetParam() != TestEngine::SQLite && std::string(what) == "tree" &&
            kApartKeys.contains(f)) {
          EXPECT_EQ(engine.Path(), "apart");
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
  ASSERT_EQ(all.size(), 1503u);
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
INSTANTIATE_TEST_SUITE_P(FbServer, SearchOnEngine, ::testing::Values(TestEngine::FirebirdServer));

// A database the host did not create: without the product search index (SQLite) or the
// product vocabulary (Firebird) every name part is compared row by row, the same rows found.
class SearchWithoutIndex : public ::testing::TestWithParam<TestEngine> {};

TEST_P(SearchWithoutIndex, DatabaseWithoutTheProductIndexFindsTheSameRows) {
  QString why;
  const auto db = TreeDatabaseWithoutIndex(GetParam(), &why);
  LRC_REQUIRE_ENGINE(db, GetParam(), why);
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

INSTANTIATE_TEST_SUITE_P(SQLite, SearchWithoutIndex, ::testing::Values(TestEngine::SQLite));
INSTANTIATE_TEST_SUITE_P(Firebird, SearchWithoutIndex, ::testing::Values(TestEngine::Firebird));
INSTANTIATE_TEST_SUITE_P(FbServer, SearchWithoutIndex,
                         ::testing::Values(TestEngine::FirebirdServer));

// Firebird's product vocabulary follows the names as they are inserted, changed and deleted:
// a name made too short for a trigram or given a letter the vocabulary does not take is
// compared apart, a new name's trigrams are there, a deleted product is no longer listed.
class VocabularyInStep : public ::testing::TestWithParam<TestEngine> {};

TEST_P(VocabularyInStep, FollowsTheProductsAsTheyChange) {
  QString why;
  const auto db = ChangedDemoDatabase(
      GetParam(), QStringLiteral("vocabulary-in-step"),
      {QStringLiteral("UPDATE PRODUTO SET NMPRODUTO = 'Zq' WHERE CDARVPROD = '101002'"),
       QStringLiteral("UPDATE PRODUTO SET NMPRODUTO = 'Kiwi Wqx' WHERE CDARVPROD = '101003'"),
       QStringLiteral("INSERT INTO PRODUTO (CDPRODUTO, CDARVPROD, NMPRODUTO, CDNVPRODUTO) "
                      "VALUES ('0000000099', '101005', 'Straße Yy', '3')"),
       QStringLiteral("UPDATE PRODUTO SET NMPRODUTO = 'Plain Vv' WHERE CDARVPROD = '101005'"),
       QStringLiteral("INSERT INTO PRODUTO (CDPRODUTO, CDARVPROD, NMPRODUTO, CDNVPRODUTO) "
                      "VALUES ('0000000098', '101006', 'Łódka Jj', '3')"),
       QStringLiteral("DELETE FROM PRODUTO WHERE CDARVPROD = '101006'")},
      &why);
  LRC_REQUIRE_ENGINE(db, GetParam(), why);
  UseDatabase(*db);
  TADOIBQuery q;
  DefineQryProduto(q);
  q.ParamByName(QStringLiteral("P_CDARVPROD")).Clear();
  q.ParamByName(QStringLiteral("P_CDNVPRODUTO")).Clear();
  q.Open();
  SearchRowsModel m(productRequest(q));
  struct Case {
    const char* typed;
    QStringList codes;
    const char* path;
  } cases[] = {
      {"zq", {"101002"}, "apart"},  // too short: listed apart
      {"wqx", {"101003"}, "scan"},  // the new name's trigram
      {"vv", {"101005"}, "scan"},   // no longer apart: its trigrams taken
      {"straße", {}, "apart"},      // the name it had
      {"jj", {}, "apart"},          // deleted while apart
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    EXPECT_EQ(codes(shownRows(m, QString::fromUtf8(c.typed))), c.codes);
    EXPECT_EQ(m.Path(), c.path);
  }
  QSqlQuery apart(dtmDBGeral().Database());
  ASSERT_TRUE(apart.exec(QStringLiteral(
      "SELECT COUNT(*) FROM PRODUTO_BUSCA_RESTO WHERE CDPRODUTO IN ('0000000098', '0000000099')")));
  ASSERT_TRUE(apart.next());
  EXPECT_EQ(apart.value(0).toInt(), 0) << "a product changed or deleted is no longer listed apart";
}

INSTANTIATE_TEST_SUITE_P(Firebird, VocabularyInStep, ::testing::Values(TestEngine::Firebird));
INSTANTIATE_TEST_SUITE_P(FbServer, VocabularyInStep, ::testing::Values(TestEngine::FirebirdServer));

// The keys that once had SQLite read the tree row by row, each asked of a tree of 20,000
// plain products through the statement the dialog's worker gives it: a part of one or two
// characters that no name holds (read in code order to the end), a first letter with an
// accent (the code's function over every row) and a code key whose family the name part
// walked before its first match. Each statement now steps through a few rows of full scans.
TEST(ProductIndex, SlowKeysReadNoTreeRowByRow) {
  QString why;
  const auto demo = DemoDatabase(TestEngine::SQLite, &why);
  ASSERT_TRUE(demo) << why.toStdString();
  DatabaseSettings copy = *demo;
  copy.path = TestFolder() + QStringLiteral("/slow-keys.db");
  QFile::remove(copy.path);
  ASSERT_TRUE(QFile::copy(demo->path, copy.path));
  UseDatabase(copy);
  QSqlQuery fill(dtmDBGeral().Database());
  ASSERT_TRUE(fill.exec(QStringLiteral("DELETE FROM PRODUTO")));
  ASSERT_TRUE(fill.exec(QStringLiteral(
      "INSERT INTO PRODUTO (CDPRODUTO, CDARVPROD, NMPRODUTO, CDNVPRODUTO) "
      "WITH RECURSIVE N(I) AS (SELECT 0 UNION ALL SELECT I + 1 FROM N WHERE I < 19999) "
      "SELECT printf('%010d', I), printf('%d%06d', 1 + I / 5000, I), "
      "'Produto ' || printf('%d%06d', 1 + I / 5000, I), '3' FROM N")));
  TADOIBQuery q;
  DefineQryProduto(q);
  q.ParamByName(QStringLiteral("P_CDARVPROD")).Clear();
  q.ParamByName(QStringLiteral("P_CDNVPRODUTO")).Clear();
  q.Open();
  const SearchRequest request = productRequest(q);
  const std::optional<SearchSource> source =
      SearchSource::Of(q, request, q.FieldByName(QStringLiteral("CDARVPROD")).Index(),
                       q.FieldByName(QStringLiteral("NMPRODUTO")).Index());
  ASSERT_TRUE(source);
  sqlite3* db = NativeSqliteHandle(dtmDBGeral().Database());
  ASSERT_TRUE(db && RegisterSqliteSearchFunctions(db));
  auto run = [&](const SearchStatement& s, int* fullScanSteps) {
    sqlite3_stmt* st = nullptr;
    const QByteArray text = s.text.toUtf8();
    EXPECT_EQ(sqlite3_prepare_v2(db, text.constData(), -1, &st, nullptr), SQLITE_OK)
        << sqlite3_errmsg(db);
    std::vector<QByteArray> held;
    for (std::size_t i = 0; i < s.binds.size(); ++i) {
      const QVariant v = s.binds[i].param.isEmpty() ? s.binds[i].value : QVariant();
      const int at = static_cast<int>(i) + 1;
      if (v.isNull()) {
        sqlite3_bind_null(st, at);
      } else if (v.typeId() == QMetaType::Int || v.typeId() == QMetaType::LongLong) {
        sqlite3_bind_int64(st, at, v.toLongLong());
      } else {
        held.push_back(v.toString().toUtf8());
        sqlite3_bind_text(st, at, held.back().constData(), -1, SQLITE_STATIC);
      }
    }
    QStringList rows;
    while (sqlite3_step(st) == SQLITE_ROW)
      rows << QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
    if (fullScanSteps) *fullScanSteps = sqlite3_stmt_status(st, SQLITE_STMTSTATUS_FULLSCAN_STEP, 0);
    sqlite3_finalize(st);
    return rows;
  };
  struct Case {
    const char* what;
    const char* typed;
    int rows;
  } cases[] = {
      {"one letter in no name", "x", 0},
      {"two letters in no name", "xy", 0},
      {"ç, folded to a letter in no name", "ç", 0},
      {"two accented letters in no name", "çã", 0},
      {"a name part starting with an accented letter", "água", 0},
      {"the same, Ó", "óleo", 0},
      {"the same, Ç", "ção", 0},
      {"a family's first key", "1", 128},
      {"a two-digit code key held by names below and above", "20", 128},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const SearchFilter filter(QString::fromUtf8(c.typed));
    // The worker's choice: the trigrams that hold a short part, or the rows in code order
    // where more than 256 do (a digit of every name here).
    SearchQuery page = source->Query(filter, 128);
    page.namePath = SearchNamePath::ProductIndex;
    if (!ProductIndexCanFind(filter)) {
      page.indexTerms = run(ProductIndexTermsStatement(filter, 256), nullptr);
      if (page.indexTerms.size() > 256) page.namePath = SearchNamePath::Scan;
    }
    int steps = -1;
    EXPECT_EQ(run(PageStatement(page), &steps).size(), c.rows);
    EXPECT_LT(steps, 100) << "rows stepped through in full scans";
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
