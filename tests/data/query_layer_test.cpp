// TADOIBQuery itself: parameter parsing and positional binding, lazy fetching, binding of
// result columns to declared fields, and its errors.
#include "engines.h"

#include "platform/base/exceptions.h"
#include "platform/kit/adoibquery.h"

#include <QSqlQuery>

#include <gtest/gtest.h>

namespace {

// ParamOccurrences is static, so the texts are parsed without a query object or a connection. It
// returns one entry per place, not per name: the first text gives P, P, Q.
TEST(QueryParams, NamesAfterAColonOutsideLiteralsAndComments) {
  struct Case {
    const char* what;
    QString text;
    QStringList names;
  };
  const std::vector<Case> cases{
      {"repeats are kept in order", "WHERE A = :P OR :P IS NULL AND B = :Q", {"P", "P", "Q"}},
      {"colon inside a string literal is text",
       "WHERE A = ':X' OR B = 'it''s :Y' OR C = :Z",
       {"Z"}},
      {"colon inside a quoted name is text", "SELECT \"A:B\" FROM T WHERE C = :C", {"C"}},
      {"comments hide parameters", "SELECT 1 -- :X\nFROM T /* :Y */ WHERE A = :A", {"A"}},
      {"a cast is no parameter", "SELECT A::INT, :B FROM T", {"B"}},
      {"a lone colon is no parameter", "SELECT ':' || A, : B FROM T", {}},
      {"names hold digits, underscores and dollars", "WHERE A = :P_1$x", {"P_1$x"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(TADOIBQuery::ParamOccurrences(c.text), c.names);
  }
}

TEST(QueryParams, PositionalTextReplacesOnlyTheParameters) {
  // Two uses of :P give two marks, while the colon in 'T:X', the line break and the trailing space
  // must come through unchanged.
  EXPECT_EQ(TADOIBQuery::PositionalText("WHERE A = :P OR :P = 'T:X'\n ORDER BY A "),
            "WHERE A = ? OR ? = 'T:X'\n ORDER BY A ");
  EXPECT_EQ(TADOIBQuery::PositionalText("SELECT A::INT FROM T -- :C\n"),
            "SELECT A::INT FROM T -- :C\n");
}

TEST(QueryParams, ParsedFromTheTextsAndKeptAcrossAChangeOfText) {
  TADOIBQuery q;
  q.SQL_ORACLE = QStringList{"SELECT 1 FROM T WHERE A = :A OR :A IS NULL"};
  q.SQL_IB = QStringList{"SELECT 1 FROM T, PARAM(:A) A, PARAM(:B) B"};
  // A occurs three times across the two texts and B once, yet the count is 2: one parameter per
  // distinct name.
  ASSERT_EQ(q.Params().Count(), 2);
  q.ParamByName("a").SetAsString("x");  // names are found regardless of case
  q.Params()[0].Typed = false;
  // Appending a blank line changes the text but names no new parameter, so the value and the Typed
  // flag set above must both survive.
  q.SQL_ORACLE << " ";
  EXPECT_EQ(q.ParamByName("A").AsString(), "x");
  EXPECT_FALSE(q.ParamByName("A").Typed);
  // An unknown name throws instead of quietly adding a parameter.
  EXPECT_THROW(q.ParamByName("C"), EDatabaseError);
}

class QueryOnSQLite : public ::testing::Test {
protected:
  void SetUp() override {
    QString why;
    demo_ = DemoDatabase(TestEngine::SQLite, &why);
    // A fatal failure in SetUp makes GoogleTest skip the test body, so demo_ is not dereferenced
    // while empty.
    ASSERT_TRUE(demo_) << why.toStdString();
    UseDatabase(*demo_);
  }
  // Kept after SetUp so that a test which closes the shared connection can open the same database
  // again.
  std::optional<DatabaseSettings> demo_;
};

TEST_F(QueryOnSQLite, OneValueAppliesAtEveryPlaceTheNameOccurs) {
  TADOIBQuery q;
  // Two parameters fill three places: the marks take x, x, y in turn, so values must be bound by
  // occurrence and not by parameter.
  q.SQL_ORACLE = QStringList{"SELECT :V AS A, :V AS B, :W AS C"};
  q.ParamByName("V").SetAsString("x");
  q.ParamByName("W").SetAsString("y");
  q.Open();
  EXPECT_EQ(q.FieldByName("A").AsString(), "x");
  EXPECT_EQ(q.FieldByName("B").AsString(), "x");
  EXPECT_EQ(q.FieldByName("C").AsString(), "y");
}

TEST_F(QueryOnSQLite, ClearedParameterIsATypedNull) {
  TADOIBQuery q;
  q.SQL_ORACLE = QStringList{"SELECT CASE WHEN :V IS NULL THEN 'null' ELSE 'value' END AS R"};
  q.ParamByName("V").SetAsString("x");
  // Clearing after an assignment shows that the earlier "x" is dropped, which a parameter never
  // set would not show.
  q.ParamByName("V").Clear();
  q.Open();
  EXPECT_EQ(q.FieldByName("R").AsString(), "null");
}

TEST_F(QueryOnSQLite, RowsAreFetchedOnDemand) {
  {
    // A temporary table is visible only to the connection that made it, so it is created on the
    // one the query uses.
    QSqlQuery w(dtmDBGeral().Database());
    ASSERT_TRUE(
        w.exec("CREATE TEMP TABLE MANY AS WITH RECURSIVE N(I) AS "
               "(SELECT 1 UNION ALL SELECT I + 1 FROM N WHERE I < 5000) SELECT I FROM N"));
  }
  TADOIBQuery q;
  q.SQL_ORACLE = QStringList{"SELECT I FROM MANY ORDER BY I"};
  q.AddField<TADOIBStringField>("I", TFieldType::String, 10);
  q.Open();
  EXPECT_EQ(q.FetchedCount(), 1) << "opening reads the first row only";
  EXPECT_FALSE(q.IsEmpty());
  EXPECT_EQ(q.FetchedCount(), 1);
  EXPECT_EQ(q.FieldByName("I").AsString(), "1") << "a number column reads as text";
  // Record numbers start at 0, so 2999 is the 3000th row, and its value is 3000 because the sorted
  // numbers start at 1.
  q.SetRecNo(2999);
  EXPECT_EQ(q.FieldByName("I").AsString(), "3000");
  q.FetchAll();
  EXPECT_EQ(q.FetchedCount(), 5000);
  // The query closes first because SQLite refuses to drop a table while a SELECT on the connection
  // is still pending.
  q.Close();
  QSqlQuery(dtmDBGeral().Database()).exec("DROP TABLE MANY");
}

// Every reopen runs with the values assigned since: values of other lengths and non-ASCII
// texts reach the statement as given, and the cached cells read back exactly, whether a text
// repeats the row above it, is empty, NULL, accented, or a number in a text field.
TEST_F(QueryOnSQLite, ReopenedQueryBindsTheCurrentValuesAndReadsCellsAsStored) {
  TADOIBQuery q;
  q.SQL_ORACLE = QStringList{
      "SELECT :V AS V, LENGTH(:V) AS N, 'x' AS R, '' AS E, NULL AS Z, 1.0 AS F, 7 AS I"
      " UNION ALL SELECT 'Ação', NULL, 'x', '', NULL, 2.5, 8"};
  for (const char* f : {"V", "N", "R", "E", "Z", "F", "I"})
    q.AddField<TADOIBStringField>(f, TFieldType::String, 10);
  // The lengths run 10, 2, 0, 4, 1, so characters left over from a longer earlier value would show
  // in V or N.
  const std::vector<QString> values{"0123456789", "ab", "", "Ação", "c"};
  for (const QString& v : values) {
    SCOPED_TRACE(v.toStdString());
    q.Close();
    q.ParamByName("V").SetAsString(v);
    q.Open();
    q.FetchAll();
    ASSERT_EQ(q.FetchedCount(), 2);
    EXPECT_EQ(q.FieldByName("V").AsString(), v);
    // LENGTH counts characters, not bytes: "Ação" gives 4 although its UTF-8 form takes 6 bytes.
    EXPECT_EQ(q.FieldByName("N").AsString(), QString::number(v.size()));
    for (int row = 0; row < 2; ++row) {
      q.SetRecNo(row);
      EXPECT_EQ(q.FieldByName("R").AsString(), "x") << "the same text in both rows";
      EXPECT_FALSE(q.FieldByName("E").IsNull()) << "an empty text is not NULL";
      EXPECT_TRUE(q.FieldByName("E").AsString().isEmpty());
      EXPECT_TRUE(q.FieldByName("Z").IsNull());
      // A null QString also counts as empty, so only isNull tells column Z from the empty text in
      // E.
      EXPECT_TRUE(q.FieldByName("Z").AsString().isNull());
    }
    q.SetRecNo(1);
    EXPECT_EQ(q.FieldByName("V").AsString(), QStringLiteral("Ação"));
    EXPECT_EQ(q.FieldByName("F").AsString(), "2.5");
    EXPECT_EQ(q.FieldByName("I").AsString(), "8");
    q.SetRecNo(0);
    EXPECT_EQ(q.FieldByName("F").AsString(), QVariant(1.0).toString()) << "a real as Qt writes it";
  }
  q.Close();
  q.ParamByName("V").Clear();
  q.Open();
  EXPECT_TRUE(q.FieldByName("V").IsNull()) << "a cleared parameter binds NULL on the reopen";
  q.Close();
  // V has just read as NULL, so "x" below can only come from column R.
  q.Fields()[0]->FieldName = "R";  // a renamed field reads its new column from the next open
  q.Open();
  EXPECT_EQ(q.Fields()[0]->AsString(), "x");
}

TEST_F(QueryOnSQLite, ColumnsBindToDeclaredFieldsByName) {
  TADOIBQuery q;
  // The columns come in another order and letter case than the fields; binding by position would
  // put "b" in the first field.
  q.SQL_ORACLE = QStringList{"SELECT 'b' AS second, 'x' AS extra, 'a' AS FIRST"};
  q.AddField<TADOIBStringField>("First", TFieldType::String, 1);
  q.AddField<TADOIBStringField>("SECOND", TFieldType::String, 1);
  q.Open();
  ASSERT_EQ(q.Fields().size(), 2u) << "an undeclared column is ignored";
  EXPECT_EQ(q.Fields()[0]->AsString(), "a");
  EXPECT_EQ(q.Fields()[1]->AsString(), "b");
}

TEST_F(QueryOnSQLite, DeclaredFieldMissingFromTheResultIsNamed) {
  TADOIBQuery q;
  q.Name = "qryTeste";
  q.SQL_ORACLE = QStringList{"SELECT 'a' AS A"};
  q.AddField<TADOIBStringField>("A", TFieldType::String, 1);
  q.AddField<TADOIBStringField>("NMFALTA", TFieldType::String, 1);
  try {
    q.Open();
    FAIL() << "no error";
  } catch (const EDatabaseError& e) {
    EXPECT_TRUE(e.Message().contains("NMFALTA")) << e.Message().toStdString();
    EXPECT_FALSE(e.Message().contains("qryTeste")) << "the user is told no component's name";
  }
  // The statement itself is valid and field A has its column, yet one unmatched field must leave
  // the whole query closed.
  EXPECT_FALSE(q.Active());
}

TEST_F(QueryOnSQLite, WithoutDeclaredFieldsEveryColumnIsAField) {
  TADOIBQuery q;
  // The sort makes the first row predictable, so the check below can expect code "01".
  q.SQL_ORACLE = QStringList{"SELECT CDEMPRESA, NMEMPRESA FROM EMPRESA ORDER BY 1"};
  q.Open();
  ASSERT_EQ(q.Fields().size(), 2u);
  EXPECT_EQ(q.FieldByName("CDEMPRESA").AsString(), "01");
}

TEST_F(QueryOnSQLite, ChangedTextRunsOnTheNextOpen) {
  TADOIBQuery q;
  q.SQL_ORACLE = QStringList{"SELECT 'a' AS R"};
  q.Open();
  EXPECT_EQ(q.FieldByName("R").AsString(), "a");
  q.Close();
  // The same object is reused: a statement kept from the first open would still return "a".
  q.SQL_ORACLE = QStringList{"SELECT 'b' AS R"};
  q.Open();
  EXPECT_EQ(q.FieldByName("R").AsString(), "b");
}

TEST_F(QueryOnSQLite, ClosingTheSharedConnectionClosesItsQueries) {
  TADOIBQuery q;
  q.SQL_ORACLE = QStringList{"SELECT CDEMPRESA FROM EMPRESA ORDER BY CDEMPRESA"};
  q.Open();
  ASSERT_TRUE(q.Active());
  // The connection is closed without touching the query, which must drop its active state by
  // itself.
  dtmDBGeral().Close();
  EXPECT_FALSE(q.Active());
  EXPECT_THROW(q.Open(), EDatabaseError) << "no connection";
  // Once the connection is back, the same query opens again without its text being set anew.
  UseDatabase(*demo_);
  q.Open();
  EXPECT_EQ(q.FieldByName("CDEMPRESA").AsString(), "01");
}

TEST_F(QueryOnSQLite, DatabaseErrorIsAPortugueseSentenceAndTheQueryStaysClosed) {
  TADOIBQuery q;
  q.Name = "qryTeste";
  q.SQL_ORACLE = QStringList{"SELECT A FROM TABELA_QUE_NAO_EXISTE"};
  try {
    q.Open();
    FAIL() << "no error";
  } catch (const EDatabaseError& e) {
    EXPECT_TRUE(e.Message().startsWith("Não foi possível")) << e.Message().toStdString();
    EXPECT_FALSE(e.Message().contains("qryTeste")) << "the user is told no component's name";
  }
  EXPECT_FALSE(q.Active());
  // IsEmpty may be asked of a query that failed to open, and answers true instead of throwing.
  EXPECT_TRUE(q.IsEmpty());
}

}  // namespace
