// The five lookup queries on each engine, against the demo company database: one table of
// cases, each run through TADOIBQuery on dtmDBGeral exactly as the screen runs them
// (close, assign, open, read).
#include "engines.h"

#include "modules/lrc47300/datasources/lookup_queries.h"
#include "platform/db/sqlengine.h"

#include "platform/base/exceptions.h"
#include "platform/kit/environment.h"

#include <QFile>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>

#include <gtest/gtest.h>

#include <functional>
#include <optional>

namespace {

using Define = std::function<void(TADOIBQuery&)>;
// An empty optional makes the table test call Clear() on the parameter, while an optional holding
// "" goes through SetAsString. The two differ in result: for qryProduto a NULL level selects the
// products, an empty level text selects the families.
const std::optional<QString> kNull;  // SQL NULL for a parameter

// The rows are aggregates filled by position, so a new member belongs after the existing ones and
// needs a default, as sparse has. Otherwise the shorter rows of the table would no longer mean the
// same.
struct LookupCase {
  const char* what;  // what the case proves
  Define define;
  // Parameters are set by name, so their order here is free. The names are those of the query
  // text: the branch query takes CDEMPRESA without the P_ prefix that the others carry. An empty
  // list means the query has no parameter.
  std::vector<std::pair<QString, std::optional<QString>>> params;
  QString column;        // the column compared
  QStringList expected;  // its values, in order
  bool sparse = false;   // run on the fixture with PRODUTO empty and no IMPOSTO "60"
};

// Each wrapper drops the field struct its definition returns, such as EmpresaFields or
// FilialFields, so queries with different result types fit the one Define type of the table.
Define empresa = [](TADOIBQuery& q) { DefineQryEmpresa(q); };
Define produto = [](TADOIBQuery& q) { DefineQryProduto(q); };
Define filial = [](TADOIBQuery& q) { DefineQryFilial(q); };
Define tpoper = [](TADOIBQuery& q) { DefineQryTpOper(q); };
Define imposto = [](TADOIBQuery& q) { DefineQryImposto(q); };

// These are the rows at the highest CDNVPRODUTO, which the query picks when the level is NULL. The
// codes have equal length, so ordering them as text gives the tree order.
const QStringList kProducts{"101001", "101002", "101003", "101004", "102001", "102002", "102003",
                            "103001", "103002", "103003", "201001", "201002", "201003", "201004",
                            "202001", "202002", "202003", "203001", "203002", "301001", "301002",
                            "302001", "302002", "302003", "401001", "401002", "402001", "402002"};
// These are all the rows below the highest level, so one-digit and three-digit codes appear
// together. The order is that of text, which puts a parent straight before its children: "1",
// "101", "102", "103", then "2". A numeric sort would put 1, 2, 3 and 4 first and break the
// comparison.
const QStringList kFamilies{"1",   "101", "102", "103", "2", "201", "202",
                            "203", "3",   "301", "302", "4", "401", "402"};

// The demo's companies: 01 to 03 and the 37 of the month close, 04 to 40.
QStringList allCompanies() {
  QStringList codes;
  // Padding to two digits turns 1 into "01" and leaves 40 as "40". With a fixed width the counting
  // order equals the text order of ORDER BY CDEMPRESA.
  for (int n = 1; n <= 40; ++n) codes << QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0'));
  return codes;
}

// Pasted between quotes in a WHERE clause this would read '' OR '1'='1' and match every row. Bound
// as a value it is compared as one long code that no row has, so the cases using it expect an
// empty result.
const QString kInjection = QStringLiteral("' OR '1'='1");

// clang-format off
std::vector<LookupCase> cases() {
  // The expected values follow from the WHERE clauses. The product query tests the level for NULL
  // and does not compare its value, so "1", "9" and "" all give the families. On an empty PRODUTO,
  // MAX(CDNVPRODUTO) is NULL and neither comparison with it holds, so both bands are empty. The
  // tax query joins IMPOSTO and restricts the code to 50 and 60: 10 fails the restriction, 70
  // fails both, and 60 disappears on the sparse fixture, which has no IMPOSTO row for it.
  return {
      {"company T lists every company in code order", empresa, {{"P_CDEMPRESA", "T"}},
       "CDEMPRESA", allCompanies()},
      {"company code finds that company", empresa, {{"P_CDEMPRESA", "02"}}, "CDEMPRESA",
       {"02"}},
      {"unknown company code finds nothing", empresa, {{"P_CDEMPRESA", "99"}}, "CDEMPRESA", {}},
      {"lower-case t is a code, not all companies", empresa, {{"P_CDEMPRESA", "t"}},
       "CDEMPRESA", {}},
      {"company quote injection is data", empresa, {{"P_CDEMPRESA", kInjection}}, "CDEMPRESA",
       {}},
      {"company code with a semicolon is data", empresa, {{"P_CDEMPRESA", "01;"}}, "CDEMPRESA",
       {}},

      {"both NULL gives the products proper, tree order", produto,
       {{"P_CDARVPROD", kNull}, {"P_CDNVPRODUTO", kNull}}, "CDARVPROD", kProducts},
      {"level 1 gives the families, tree order", produto,
       {{"P_CDARVPROD", kNull}, {"P_CDNVPRODUTO", "1"}}, "CDARVPROD", kFamilies},
      {"any other non-NULL level gives the families too", produto,
       {{"P_CDARVPROD", kNull}, {"P_CDNVPRODUTO", "9"}}, "CDARVPROD", kFamilies},
      {"an empty level text is not NULL: families", produto,
       {{"P_CDARVPROD", kNull}, {"P_CDNVPRODUTO", ""}}, "CDARVPROD", kFamilies},
      {"product code in the product band", produto,
       {{"P_CDARVPROD", "101002"}, {"P_CDNVPRODUTO", kNull}}, "NMPRODUTO",
       {"Refrigerante Guaraná 2L"}},
      {"family code in the family band", produto,
       {{"P_CDARVPROD", "101"}, {"P_CDNVPRODUTO", "1"}}, "NMPRODUTO", {"Refrigerantes"}},
      {"family code in the product band finds nothing", produto,
       {{"P_CDARVPROD", "101"}, {"P_CDNVPRODUTO", kNull}}, "CDARVPROD", {}},
      {"product code in the family band finds nothing", produto,
       {{"P_CDARVPROD", "101001"}, {"P_CDNVPRODUTO", "1"}}, "CDARVPROD", {}},
      {"unknown tree code finds nothing", produto,
       {{"P_CDARVPROD", "999999"}, {"P_CDNVPRODUTO", kNull}}, "CDARVPROD", {}},
      {"tree code with literals is not the stored code", produto,
       {{"P_CDARVPROD", "1.01.001"}, {"P_CDNVPRODUTO", kNull}}, "CDARVPROD", {}},
      {"product quote injection is data", produto,
       {{"P_CDARVPROD", kInjection}, {"P_CDNVPRODUTO", kNull}}, "CDARVPROD", {}},
      {"empty PRODUTO: no product", produto,
       {{"P_CDARVPROD", kNull}, {"P_CDNVPRODUTO", kNull}}, "CDARVPROD", {}, true},
      {"empty PRODUTO: no family", produto,
       {{"P_CDARVPROD", kNull}, {"P_CDNVPRODUTO", "1"}}, "CDARVPROD", {}, true},

      {"branches of one company in code order", filial, {{"CDEMPRESA", "01"}}, "CDFILIAL",
       {"0001", "0002", "0003", "0004"}},
      {"branches of another company", filial, {{"CDEMPRESA", "03"}}, "NMFILIAL",
       {"Matriz Porto Alegre", "Filial Caxias do Sul"}},
      {"empty company has no branch", filial, {{"CDEMPRESA", ""}}, "CDFILIAL", {}},
      {"NULL company has no branch", filial, {{"CDEMPRESA", kNull}}, "CDFILIAL", {}},
      {"branch quote injection is data", filial, {{"CDEMPRESA", kInjection}}, "CDFILIAL", {}},

      {"entry types before exit types, code order", tpoper, {}, "CHAVE",
       {"E01", "E02", "E03", "E04", "E05", "S01", "S02", "S03", "S04", "S05"}},
      {"a code shared by an entry and an exit type shows twice", tpoper, {}, "CDTIPOOPER",
       {"01", "02", "03", "04", "05", "01", "02", "03", "04", "05"}},

      {"NULL tax gives PIS and COFINS once each", imposto, {{"P_CDIMPOSTO", kNull}},
       "SGIMPOSTONFE", {"PIS", "COFINS"}},
      {"tax 50", imposto, {{"P_CDIMPOSTO", "50"}}, "CDIMPOSTONFE", {"50"}},
      {"tax 60", imposto, {{"P_CDIMPOSTO", "60"}}, "CDIMPOSTONFE", {"60"}},
      {"tax 10 exists in IMPOSTO but is no contribution", imposto, {{"P_CDIMPOSTO", "10"}},
       "CDIMPOSTONFE", {}},
      {"tax 70 exists only in IMPOSTONFE", imposto, {{"P_CDIMPOSTO", "70"}}, "CDIMPOSTONFE",
       {}},
      {"empty tax finds nothing", imposto, {{"P_CDIMPOSTO", ""}}, "CDIMPOSTONFE", {}},
      {"tax quote injection is data", imposto, {{"P_CDIMPOSTO", kInjection}}, "CDIMPOSTONFE",
       {}},
      {"a contribution code without IMPOSTO rows is left out", imposto,
       {{"P_CDIMPOSTO", kNull}}, "CDIMPOSTONFE", {"50"}, true},
  };
}
// clang-format on

QStringList columnValues(TADOIBQuery& q, const QString& column) {
  // First() rewinds before reading, so the result does not depend on the row that was current. The
  // query is left at Eof, and a caller that needs a current row afterwards has to position it
  // again.
  QStringList values;
  for (q.First(); !q.Eof(); q.Next()) values << q.FieldByName(column).AsString();
  return values;
}

// Each test runs once per instantiated engine, and GetParam() tells which. SetUp prepares both
// databases for that engine and leaves the full demo one in use, so a test that needs the sparse
// one must switch to it itself.
class LookupOnEngine : public ::testing::TestWithParam<TestEngine> {
protected:
  void SetUp() override {
    QString why;
    demo_ = DemoDatabase(GetParam(), &why);
    // demo_ is dereferenced further down, so this check has to stay ahead of UseDatabase. The
    // reason text filled in by the call above goes along with it.
    LRC_REQUIRE_ENGINE(demo_, GetParam(), why);
    sparse_ = SparseDatabase(GetParam(), &why);
    LRC_REQUIRE_ENGINE(sparse_, GetParam(), why);
    // The connection is shared through dtmDBGeral(), and the last case of the table runs on the
    // sparse database. Choosing the demo again before each test keeps that from leaking into the
    // next one in the same process.
    UseDatabase(*demo_);
  }
  std::optional<DatabaseSettings> demo_, sparse_;
};

TEST_P(LookupOnEngine, EveryCaseOfTheTable) {
  for (const LookupCase& c : cases()) {
    // All cases fail on the same source lines, so this text is what tells in a failure message
    // which row of the table was running.
    SCOPED_TRACE(c.what);
    // The database is chosen before the query is built, and anew for each case, so a sparse case
    // does not affect the one after it.
    UseDatabase(c.sparse ? *sparse_ : *demo_);
    TADOIBQuery q;
    c.define(q);
    // The query has not been opened yet, so this closes a closed query. It keeps the sequence the
    // same as on the screen, where an earlier result may still be open.
    q.Close();
    for (const auto& [name, value] : c.params) {
      if (value)
        q.ParamByName(name).SetAsString(*value);
      else
        q.ParamByName(name).Clear();
    }
    q.Open();
    // IsEmpty() is checked right after Open, before columnValues moves the cursor to the end. It
    // must agree with the rows that are then read.
    EXPECT_EQ(q.IsEmpty(), c.expected.isEmpty());
    EXPECT_EQ(columnValues(q, c.column), c.expected);
  }
}

TEST_P(LookupOnEngine, OperationTypeKeyIsFlagFollowedByCode) {
  TADOIBQuery q;
  // The returned field pointers are fetched once and follow the current row: after each q.Next()
  // the same pointers give the values of the new row.
  const TpOperFields f = DefineQryTpOper(q);
  q.Open();
  int rows = 0;
  for (q.First(); !q.Eof(); q.Next(), ++rows) {
    EXPECT_EQ(f.CHAVE->AsString(), f.IDENTRSAIDOP->AsString() + f.CDTIPOOPER->AsString());
    // One flag character and a two-character code make three, as in "E" + "01" = "E01". The length
    // also catches padding blanks, which the comparison above would miss if they stood on both
    // sides.
    EXPECT_EQ(f.CHAVE->AsString().size(), 3);
  }
  // With no rows the loop would check nothing and still pass. The count of five entry and five
  // exit types rules that out.
  EXPECT_EQ(rows, 10);
}

TEST_P(LookupOnEngine, FirstRowIsCurrentAfterOpenAndFieldsReadAsText) {
  TADOIBQuery q;
  const EmpresaFields f = DefineQryEmpresa(q);
  q.ParamByName("P_CDEMPRESA").SetAsString("03");
  q.Open();
  ASSERT_FALSE(q.IsEmpty());
  // RecNo counts from zero, and Open alone has to land on the first row, since First() is not
  // called here.
  EXPECT_EQ(q.RecNo(), 0);
  EXPECT_EQ(f.CDEMPRESA->AsString(), "03");
  EXPECT_EQ(f.NMEMPRESA->AsString(), QStringLiteral("Indústria Vale Verde Ltda"));
}

// The list and search dialogs read an open lookup from its first row again after the screen
// has read it: every row each time, whichever row was current, none left behind by a cursor
// that only goes forward.
TEST_P(LookupOnEngine, AnOpenLookupIsReadAgainFromItsFirstRowWithEveryRow) {
  TADOIBQuery q;
  // No parameter is set. They start as NULL, so the query returns the same rows as the case with
  // both NULL, which is kProducts.
  DefineQryProduto(q);
  q.Open();
  const QStringList once = columnValues(q, QStringLiteral("CDARVPROD"));
  EXPECT_EQ(once, kProducts);
  // The pass before this one left the query at Eof, so equality here shows that First() brings
  // back every row of a result already read to its end.
  EXPECT_EQ(columnValues(q, QStringLiteral("CDARVPROD")), once);
  // Row numbers are zero-based, so 5 is the sixth row, "102002" in kProducts. Going back to 2 and
  // forward to 5 again must give the same text, which needs rows that stay readable in both
  // directions.
  q.SetRecNo(5);
  const QString sixth = q.FieldByName(QStringLiteral("CDARVPROD")).AsString();
  q.SetRecNo(2);
  q.SetRecNo(5);
  EXPECT_EQ(q.FieldByName(QStringLiteral("CDARVPROD")).AsString(), sixth);
  EXPECT_EQ(columnValues(q, QStringLiteral("CDARVPROD")), once);
}

TEST_P(LookupOnEngine, ReopeningRunsWithTheNewValues) {
  TADOIBQuery q;
  // The fields are obtained once and read after both openings, so closing and reopening the query
  // must keep the same field objects usable.
  const FilialFields f = DefineQryFilial(q);
  q.ParamByName("CDEMPRESA").SetAsString("02");
  q.Open();
  EXPECT_EQ(f.NMFILIAL->AsString(), "Matriz Curitiba");
  q.Close();
  q.ParamByName("CDEMPRESA").SetAsString("03");
  q.Open();
  EXPECT_EQ(f.NMFILIAL->AsString(), "Matriz Porto Alegre");
  q.Close();
  EXPECT_FALSE(q.Active());
  q.Close();  // closing a closed query is no error
}

TEST_P(LookupOnEngine, TextFollowsTheEngine) {
  const int dbms = dtmDBGeral().DbmsType();
  TADOIBQuery q;
  DefineQryEmpresa(q);
  // Both Firebird engines expect the same answers, because Qt reports Firebird under its Interbase
  // type. They run the text that wraps each parameter in PARAM(...).
  if (GetParam() == TestEngine::Firebird || GetParam() == TestEngine::FirebirdServer) {
    EXPECT_EQ(dbms, QSqlDriver::Interbase);
    EXPECT_EQ(q.Dialect(), TSqlDialect::InterBase);
    EXPECT_EQ(q.ActiveText(), q.SQL_IB.join('\n'));
  } else if (GetParam() == TestEngine::Odbc) {
    // Qt's ODBC driver names the engine by the DBMS name the driver reports; "SQLite" is
    // none of those it knows, so the standard (Oracle) text runs, as on SQLite itself.
    EXPECT_EQ(dbms, QSqlDriver::UnknownDbms);
    EXPECT_EQ(q.Dialect(), TSqlDialect::Oracle);
    EXPECT_EQ(q.ActiveText(), q.SQL_ORACLE.join('\n'));
  } else {
    EXPECT_EQ(dbms, QSqlDriver::SQLite);
    // The Oracle text suits SQLite because it joins strings with ||. The SQL Server text of
    // qryTpOper uses +, which SQLite treats as arithmetic, so CHAVE would come out as a number
    // instead of "E01".
    EXPECT_EQ(q.Dialect(), TSqlDialect::Oracle);
    EXPECT_EQ(q.ActiveText(), q.SQL_ORACLE.join('\n'));
  }
}

TEST_P(LookupOnEngine, ProductPictureComesFromTheDatabase) {
  // The mask groups six digits as one, two and three, so the stored 101001 is shown as 1.01.001.
  // The 0 in the second part means the dots are not kept in the value, in line with the table case
  // where a code with dots finds nothing.
  EXPECT_EQ(DBPict(TPictType::Produto), QStringLiteral("9.99.999;0; "));
}

// A lookup opened again sees what other connections committed in between, though its
// statement stays prepared (a site edits its registers while the screen stays open).
TEST_P(LookupOnEngine, AReopenedLookupSeesWhatOthersCommitted) {
  TADOIBQuery q;
  const EmpresaFields f = DefineQryEmpresa(q);
  // Every call closes and reopens the same query object, and that reuse is the point: a new query
  // for each reading would not show whether a kept statement sees new rows.
  auto codes = [&] {
    q.Close();
    q.ParamByName("P_CDEMPRESA").SetAsString("T");
    q.Open();
    QStringList l;
    for (q.First(); !q.Eof(); q.Next()) l << f.CDEMPRESA->AsString();
    return l;
  };
  const QStringList before = codes();
  // If "98" were already there, finding it after the insert would prove nothing, so the test stops
  // here.
  ASSERT_FALSE(before.contains("98"));
  {
    // The clone has its own name and so its own connection beside the one the query uses. The
    // block around it destroys both the connection handle and its statement before removeDatabase,
    // which needs that no copy of the connection is still in use.
    QSqlDatabase other =
        QSqlDatabase::cloneDatabase(dtmDBGeral().Database(), QStringLiteral("other-writer"));
    ASSERT_TRUE(other.open()) << other.lastError().text().toStdString();
    QSqlQuery w(other);
    ASSERT_TRUE(w.exec(QStringLiteral(
        "INSERT INTO EMPRESA (CDEMPRESA, NMEMPRESA) VALUES ('98', 'Empresa Nova Ltda')")))
        << w.lastError().text().toStdString();
    const QStringList after = codes();
    EXPECT_TRUE(after.contains("98")) << after.join(',').toStdString();
    // The demo database is shared with the other tests, and the company list there expects exactly
    // 01 to 40, so the added row has to go again.
    ASSERT_TRUE(w.exec(QStringLiteral("DELETE FROM EMPRESA WHERE CDEMPRESA = '98'")));
    // Finishing the statement releases what it holds on the connection before that connection is
    // closed.
    w.finish();
    other.close();
  }
  QSqlDatabase::removeDatabase(QStringLiteral("other-writer"));
  EXPECT_FALSE(codes().contains("98"));
}

// One instantiation per engine puts the engine's name in front of the test names, so a test filter
// can select a single engine.
INSTANTIATE_TEST_SUITE_P(SQLite, LookupOnEngine, ::testing::Values(TestEngine::SQLite));
INSTANTIATE_TEST_SUITE_P(Firebird, LookupOnEngine, ::testing::Values(TestEngine::Firebird));
INSTANTIATE_TEST_SUITE_P(FbServer, LookupOnEngine, ::testing::Values(TestEngine::FirebirdServer));
INSTANTIATE_TEST_SUITE_P(Odbc, LookupOnEngine, ::testing::Values(TestEngine::Odbc));

// A database file damaged under an open connection: the next lookup says so in Portuguese,
// naming the query, with the engine's sentence kept after it.
TEST(LookupOnDamagedFile, SaysInPortugueseThatTheFileIsDamaged) {
  QString why;
  const std::optional<DatabaseSettings> demo = DemoDatabase(TestEngine::SQLite, &why);
  ASSERT_TRUE(demo) << why.toStdString();
  // Only the path changes, so the damage below hits a private copy and the demo file stays intact
  // for the other tests.
  DatabaseSettings copy = *demo;
  copy.path = TestFolder() + QStringLiteral("/danificado.db");
  // QFile::copy does not overwrite an existing file, so a copy left by an earlier run would make
  // the next step fail.
  QFile::remove(copy.path);
  ASSERT_TRUE(QFile::copy(demo->path, copy.path));
  UseDatabase(copy);
  TADOIBQuery q;
  DefineQryEmpresa(q);
  q.ParamByName("P_CDEMPRESA").SetAsString("01");
  // Opening once while the file is still whole shows that the query works and leaves the
  // connection open, so the failure below comes from the damage alone.
  q.Open();
  q.Close();
  {
    QFile f(copy.path);
    // ReadWrite opens without truncating, so the write replaces up to the first 64 KiB in place,
    // including the SQLite header at the start. The file object closes at the end of the block,
    // which flushes the bytes before the query opens again.
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    f.write(QByteArray(64 * 1024, '\x5a'));
  }
  try {
    q.Open();
    // This failure does not end the test, so the switch back to the demo database at the end still
    // happens.
    ADD_FAILURE() << "opened a damaged file";
  } catch (const EDatabaseError& e) {
    // Only the start is compared, up to the opening parenthesis, because the engine's own wording
    // follows it.
    EXPECT_TRUE(
        e.Message().startsWith(QStringLiteral("Não foi possível consultar o banco de dados: o "
                                              "arquivo do banco de dados está danificado ou não é "
                                              "um banco de dados (")))
        << e.Message().toStdString();
  }
  UseDatabase(*demo);
}

TEST(LookupDialect, OneChoicePerEngine) {
  EXPECT_EQ(TADOIBQuery::DialectOf(QSqlDriver::Oracle), TSqlDialect::Oracle);
  EXPECT_EQ(TADOIBQuery::DialectOf(QSqlDriver::MSSqlServer), TSqlDialect::MsSql);
  EXPECT_EQ(TADOIBQuery::DialectOf(QSqlDriver::Interbase), TSqlDialect::InterBase);
  EXPECT_EQ(TADOIBQuery::DialectOf(QSqlDriver::SQLite), TSqlDialect::Oracle);
}

TEST(LookupDialect, WithoutConnectionTheOracleTextIsShown) {
  // The shared connection is closed on purpose. The text can still be chosen without it, but Open
  // has to throw and leave the query inactive.
  dtmDBGeral().Close();
  TADOIBQuery q;
  DefineQryTpOper(q);
  EXPECT_EQ(q.ActiveText(), q.SQL_ORACLE.join('\n'));
  EXPECT_THROW(q.Open(), EDatabaseError);
  EXPECT_FALSE(q.Active());
}

}  // namespace
