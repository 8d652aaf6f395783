/*
 * Checks how a report's SQL gets its values: named parameters are rewritten to question marks, the
 * names are declared as typed parameters, and a cursor runs the text with them bound. The
 * rewriting and declaring tests work on text alone. The cursor tests share a fixture with a small
 * in-memory SQLite table, declare the parameters from the same text they run, set the values and
 * then read the rows back.
 */
#include "platform/reportpack/reportsql.h"
#include "platform/base/exceptions.h"

#include <QDate>
#include <QSqlDatabase>
#include <QSqlQuery>

#include <gtest/gtest.h>

namespace {

// One text and what ToPositionalSql must make of it; what is the message shown when the case
// fails.
struct PositionalCase {
  const char* what;
  const char* text;
  const char* expected;
  // One name for each question mark in expected, in the same order, so a name used twice stands
  // here twice: values are bound by position.
  QStringList names;
};

class PositionalSqlTest : public ::testing::TestWithParam<PositionalCase> {};

TEST_P(PositionalSqlTest, ReplacesEveryNamedParameterInTextOrder) {
  const PositionalCase& c = GetParam();
  const PositionalSql sql = ToPositionalSql(QString::fromUtf8(c.text));
  EXPECT_EQ(sql.text, QString::fromUtf8(c.expected)) << c.what;
  EXPECT_EQ(sql.placeholders, c.names) << c.what;
}

// Quotes, comments and double colons each hide a colon that must stay as it is. Most of these
// cases also hold a real parameter after it, which shows that the scan picks up again.
INSTANTIATE_TEST_SUITE_P(
    Cases, PositionalSqlTest,
    ::testing::Values(PositionalCase{"a name used twice takes a placeholder at each place",
                                     "WHERE (:P_CDFILIAL = '' OR ',' || :P_CDFILIAL || ',' LIKE X)",
                                     "WHERE (? = '' OR ',' || ? || ',' LIKE X)",
                                     {"P_CDFILIAL", "P_CDFILIAL"}},
                      PositionalCase{"a colon inside a string literal is text",
                                     "SELECT 'a:B', :P_X FROM T",
                                     "SELECT 'a:B', ? FROM T",
                                     {"P_X"}},
                      PositionalCase{"comments are left alone",
                                     "SELECT 1 -- :P_NO\n/* :P_NO2 */ FROM T WHERE A = :P_YES",
                                     "SELECT 1 -- :P_NO\n/* :P_NO2 */ FROM T WHERE A = ?",
                                     {"P_YES"}},
                      PositionalCase{"a cast with two colons is not a parameter",
                                     "SELECT A::TEXT, :B",
                                     "SELECT A::TEXT, ?",
                                     {"B"}},
                      PositionalCase{"a doubled quote stays inside the literal",
                                     "SELECT 'it''s :P' || :P_Q",
                                     "SELECT 'it''s :P' || ?",
                                     {"P_Q"}},
                      PositionalCase{
                          "a text without parameters is unchanged", "SELECT 1", "SELECT 1", {}}));

// Unlike the placeholders above, a repeated name is listed once, and P_NO is left out because it
// stands inside a literal.
TEST(DeclaredParamNames, EachNameOnceInOrderOfFirstUse) {
  EXPECT_EQ(
      DeclaredParamNames(QStringLiteral(":P_DTINICIO :P_CDEMPRESA :P_DTINICIO ':P_NO' :P_REGIME")),
      (QStringList{"P_DTINICIO", "P_CDEMPRESA", "P_REGIME"}));
}

TEST(DeclareParams, DatesForTheDateNamesTextsOtherwiseAllNull) {
  TParams params;
  DeclareParams(QStringLiteral(":P_CDEMPRESA :P_DTFINAL"), params);
  ASSERT_EQ(params.Count(), 2);
  EXPECT_EQ(params[0].DataType, TFieldType::String);
  EXPECT_EQ(params[1].DataType, TFieldType::DateTime);
  EXPECT_TRUE(params[0].IsNull());
  EXPECT_TRUE(params[1].IsNull());
}

class SqliteCursorTest : public ::testing::Test {
protected:
  // The in-memory database lives only as long as its connection, so each test starts with these
  // three rows, and the cursors must use this same connection to see them.
  void SetUp() override {
    db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("cursor_test"));
    db.setDatabaseName(QStringLiteral(":memory:"));
    ASSERT_TRUE(db.open());
    QSqlQuery q(db);
    ASSERT_TRUE(q.exec("CREATE TABLE T (CD VARCHAR(4), DT DATE)"));
    ASSERT_TRUE(
        q.exec("INSERT INTO T VALUES ('0001', '2025-01-31'), ('0002', '2025-02-28'),"
               " ('0003', '2025-03-31')"));
  }
  void TearDown() override {
    db.close();
    // Qt holds a connection in use while a handle to it remains, so the member lets go before the
    // name is removed.
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("cursor_test"));
  }
  // Gives the first column of each row; the cursor is gone on return, before TearDown closes the
  // connection.
  QStringList run(const QString& text, TParams& params) {
    ReportCursor c(db, text, params);
    QStringList out;
    while (c.Next()) out << c.Value(0).toString();
    return out;
  }
  QSqlDatabase db;
};

// Commas around both list and code make the match whole: ',0001,0003,' contains ',0003,', while
// ',000,' does not contain ',0001,'.
TEST_F(SqliteCursorTest, ListParameterMatchesWholeCodesOnly) {
  const QString text = QStringLiteral(
      "SELECT CD FROM T WHERE (:P_CDFILIAL = '' OR ',' || :P_CDFILIAL || ',' LIKE '%,' || CD "
      "|| ',%') ORDER BY CD");
  TParams params;
  DeclareParams(text, params);
  params.ParamByName(QStringLiteral("P_CDFILIAL")).SetAsString(QStringLiteral("0001,0003"));
  EXPECT_EQ(run(text, params), (QStringList{"0001", "0003"}));
  params.ParamByName(QStringLiteral("P_CDFILIAL")).SetAsString(QStringLiteral("000"));
  EXPECT_TRUE(run(text, params).isEmpty()) << "a code that is a part of another is no match";
  // Must reach SQL as empty text: with NULL neither side of the OR would be true and no row would
  // come.
  params.ParamByName(QStringLiteral("P_CDFILIAL")).SetAsString(QString());
  EXPECT_EQ(run(text, params).size(), 3) << "the empty list means every branch";
}

// ISO dates sort as text in date order. 31 January falls before the start, and 31 March stays in
// because BETWEEN includes its ends.
TEST_F(SqliteCursorTest, ADateValueComparesWithTheStoredIsoText) {
  const QString text =
      QStringLiteral("SELECT CD FROM T WHERE DT BETWEEN :P_DTINICIO AND :P_DTFINAL");
  TParams params;
  DeclareParams(text, params);
  params.ParamByName(QStringLiteral("P_DTINICIO")).SetAsDate(QDate(2025, 2, 1));
  params.ParamByName(QStringLiteral("P_DTFINAL")).SetAsDate(QDate(2025, 3, 31));
  EXPECT_EQ(run(text, params), (QStringList{"0002", "0003"}));
}

// Pasted into the text, this value would make the condition true for every row; bound, it is
// compared whole and equals no code.
TEST_F(SqliteCursorTest, ASpliceAttemptIsOnlyAValue) {
  const QString text = QStringLiteral("SELECT CD FROM T WHERE CD = :P_CDEMPRESA");
  TParams params;
  DeclareParams(text, params);
  params.ParamByName(QStringLiteral("P_CDEMPRESA")).SetAsString(QStringLiteral("x' OR '1'='1"));
  EXPECT_TRUE(run(text, params).isEmpty());
}

// Both errors come from constructing the cursor, before any Next: first a parameter that the text
// names and the list lacks, then a table that does not exist.
TEST_F(SqliteCursorTest, FailuresNameWhatWentWrong) {
  TParams none;
  EXPECT_THROW(ReportCursor(db, QStringLiteral("SELECT CD FROM T WHERE CD = :P_X"), none),
               EDatabaseError);
  EXPECT_THROW(ReportCursor(db, QStringLiteral("SELECT NADA FROM NENHUMA"), none), EDatabaseError);
}

}  // namespace
