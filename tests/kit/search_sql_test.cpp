// The statements with which the search dialog has an engine filter a lookup, as each engine of
// the engine table spells them: SQLite and Firebird run them in the engine tests
// (tests/data/search_engine_test.cpp); Oracle and SQL Server are held to their text here.
#include "platform/db/sqlengine.h"
#include "platform/kit/searchsql.h"

#include <QSqlDriver>

#include <gtest/gtest.h>

namespace {

SearchQuery lookup(int dbmsType, const QString& filter) {
  SearchQuery q;
  q.dialect = EngineOfDbms(dbmsType).search;
  q.base.text = QStringLiteral("SELECT CDFILIAL, NMFILIAL FROM FILIAL WHERE CDEMPRESA = :E");
  q.base.codeColumn = QStringLiteral("CDFILIAL");
  q.nameColumn = QStringLiteral("NMFILIAL");
  q.filter = SearchFilter(filter);
  q.after = QStringLiteral("0001");
  q.limit = 50;
  return q;
}

QStringList bound(const SearchStatement& s) {
  QStringList out;
  for (const SearchBind& b : s.binds)
    out << (b.param.isEmpty() ? b.value.toString() : QLatin1Char(':') + b.param);
  return out;
}

// Digits on a lookup of codes only (no name column); signs alone (no letter, no digit) in
// names only.
TEST(SearchText, EachEngineHasItsOwnLimitPrefixAndNameMatch) {
  const QString from =
      QStringLiteral("(\nSELECT CDFILIAL, NMFILIAL FROM FILIAL WHERE CDEMPRESA = ?\n) Q WHERE ");
  struct Case {
    const char* engine;
    int dbmsType;
    const char* filter;
    QString text;
    QStringList binds;
  } cases[] = {
      {"SQLite: a range on the code, LIMIT",
       QSqlDriver::SQLite,
       "12",
       "SELECT Q.* FROM " + from +
           "(Q.CDFILIAL >= ? AND Q.CDFILIAL < ?) AND Q.CDFILIAL > ? ORDER BY Q.CDFILIAL LIMIT ?",
       {":E", "12", "13", "0001", "50"}},
      {"SQLite: a name through the filter's own function",
       QSqlDriver::SQLite,
       "%_",
       "SELECT Q.* FROM " + from +
           "(LRC_BUSCA_NOME(Q.NMFILIAL, ?)) AND Q.CDFILIAL > ? ORDER BY Q.CDFILIAL LIMIT ?",
       {":E", "%_", "0001", "50"}},
      {"Firebird: STARTING WITH, ROWS",
       QSqlDriver::Interbase,
       "12",
       "SELECT Q.* FROM " + from +
           "(Q.CDFILIAL STARTING WITH ?) AND Q.CDFILIAL > ? ORDER BY Q.CDFILIAL ROWS ?",
       {":E", "12", "0001", "50"}},
      {"Firebird: CONTAINING under an accent-blind collation",
       QSqlDriver::Interbase,
       "%_",
       "SELECT Q.* FROM " + from +
           "(Q.NMFILIAL COLLATE UNICODE_CI_AI CONTAINING ?) AND Q.CDFILIAL > ? ORDER BY "
           "Q.CDFILIAL ROWS ?",
       {":E", "%_", "0001", "50"}},
      {"Oracle: a range, ROWNUM around the ordered rows",
       QSqlDriver::Oracle,
       "12",
       "SELECT * FROM (SELECT Q.* FROM " + from +
           "(Q.CDFILIAL >= ? AND Q.CDFILIAL < ?) AND Q.CDFILIAL > ? ORDER BY Q.CDFILIAL) WHERE "
           "ROWNUM <= ?",
       {":E", "12", "13", "0001", "50"}},
      {"Oracle: LIKE on the name in ASCII, the pattern's signs escaped",
       QSqlDriver::Oracle,
       "%_[!",
       "SELECT * FROM (SELECT Q.* FROM " + from +
           "(UPPER(CONVERT(Q.NMFILIAL, 'US7ASCII')) LIKE ? ESCAPE '!') AND Q.CDFILIAL > ? "
           "ORDER BY Q.CDFILIAL) WHERE ROWNUM <= ?",
       {":E", "%!%!_![!!%", "0001", "50"}},
      {"SQL Server: a range, TOP",
       QSqlDriver::MSSqlServer,
       "12",
       "SELECT TOP (?) Q.* FROM " + from +
           "(Q.CDFILIAL >= ? AND Q.CDFILIAL < ?) AND Q.CDFILIAL > ? ORDER BY Q.CDFILIAL",
       {"50", ":E", "12", "13", "0001"}},
      {"SQL Server: LIKE under an accent-blind collation, the signs escaped",
       QSqlDriver::MSSqlServer,
       "%_[!",
       "SELECT TOP (?) Q.* FROM " + from +
           "(Q.NMFILIAL COLLATE Latin1_General_CI_AI LIKE ? ESCAPE '!') AND Q.CDFILIAL > ? "
           "ORDER BY Q.CDFILIAL",
       {"50", ":E", "%!%!_![!!%", "0001"}},
  };
  for (const Case& c : cases) {
    SearchQuery q = lookup(c.dbmsType, QString::fromUtf8(c.filter));
    if (c.filter[0] >= '0' && c.filter[0] <= '9') q.nameColumn.clear();
    ASSERT_NE(q.dialect, nullptr) << c.engine;
    const SearchStatement s = PageStatement(q);
    EXPECT_EQ(s.text, c.text) << c.engine;
    EXPECT_EQ(bound(s), c.binds) << c.engine;
  }
}

// Letters may start a code or stand in a name: the two parts each on its own, merged in code
// order. Oracle compares the name part in upper case; a part that folding leaves beyond ASCII
// is not looked for by Oracle and SQL Server (every row, checked by the dialog).
TEST(SearchText, LettersSearchCodesAndNamesApartAndMergeThem) {
  const QString from =
      QStringLiteral("(\nSELECT CDFILIAL, NMFILIAL FROM FILIAL WHERE CDEMPRESA = ?\n) Q WHERE ");
  const SearchStatement oracle = PageStatement(lookup(QSqlDriver::Oracle, QStringLiteral("Ação")));
  EXPECT_EQ(oracle.text,
            "SELECT * FROM (SELECT U.* FROM (SELECT * FROM (SELECT * FROM (SELECT Q.* FROM " +
                from +
                "(((Q.CDFILIAL >= ? AND Q.CDFILIAL < ?) OR (Q.CDFILIAL >= ? AND Q.CDFILIAL < ?))) "
                "AND Q.CDFILIAL > ? ORDER BY Q.CDFILIAL) WHERE ROWNUM <= ?) A1 UNION ALL SELECT "
                "* FROM (SELECT * FROM (SELECT Q.* FROM " +
                from +
                "((UPPER(CONVERT(Q.NMFILIAL, 'US7ASCII')) LIKE ? ESCAPE '!') AND NOT (((Q.CDFILIAL "
                ">= ? AND Q.CDFILIAL < ?) OR (Q.CDFILIAL >= ? AND Q.CDFILIAL < ?)))) AND "
                "Q.CDFILIAL > ? ORDER BY Q.CDFILIAL) WHERE ROWNUM <= ?) A2) U ORDER BY "
                "U.CDFILIAL) WHERE ROWNUM <= ?");
  EXPECT_TRUE(bound(oracle).contains(QStringLiteral("%ACAO%")));

  const SearchStatement msSql = PageStatement(lookup(QSqlDriver::MSSqlServer, QStringLiteral("Ø")));
  EXPECT_EQ(msSql.text, "SELECT TOP (?) U.* FROM (SELECT * FROM (SELECT TOP (?) Q.* FROM " + from +
                            "(1 = 1) AND Q.CDFILIAL > ? ORDER BY Q.CDFILIAL) A1 UNION ALL SELECT * "
                            "FROM (SELECT TOP (?) Q.* FROM " +
                            from +
                            "((1 = 1) AND NOT (1 = 1)) AND Q.CDFILIAL > ? ORDER BY Q.CDFILIAL) A2) "
                            "U ORDER BY U.CDFILIAL");
}

TEST(SearchText, EnginesWithoutADialectLeaveTheFilterToTheDialog) {
  EXPECT_EQ(EngineOfDbms(QSqlDriver::UnknownDbms).search, nullptr);
  EXPECT_EQ(EngineOfDbms(QSqlDriver::Sybase).search, nullptr);
}

}  // namespace
