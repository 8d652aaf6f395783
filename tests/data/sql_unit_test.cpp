// The SQL driver unit: the engine table, the binding rules and the parameter names, the same
// for the lookup queries and the report pack.
#include "platform/db/sqlengine.h"
#include "platform/db/sqlparams.h"
#include "platform/kit/adoibquery.h"
#include "platform/reportpack/reportsql.h"

#include <QDate>
#include <QDateTime>
#include <QSqlDriver>
#include <QSqlQuery>

#include <gtest/gtest.h>

namespace {

// Looks a row up in two ways, by the engine named in the settings and by the DBMS a Qt driver
// reports, and expects both to lead to the same table. Several DBMS can share a dialect: Sybase
// runs the MsSql text.
TEST(SqlEngines, OneRowPerEngineAndDbms) {
  EXPECT_STREQ(EngineOf(DatabaseSettings::Engine::SQLite).qtDriver, "QSQLITE");
  EXPECT_STREQ(EngineOf(DatabaseSettings::Engine::Firebird).qtDriver, "QIBASE");
  EXPECT_STREQ(EngineOf(DatabaseSettings::Engine::Odbc).qtDriver, "QODBC");
  EXPECT_STREQ(EngineOf(DatabaseSettings::Engine::Firebird).name, "Firebird");
  // SQLite runs the Oracle text, so the date test below can put its query in SQL_ORACLE and open
  // it on a SQLite connection.
  EXPECT_EQ(EngineOfDbms(QSqlDriver::SQLite).dialect, TSqlDialect::Oracle);
  EXPECT_EQ(EngineOfDbms(QSqlDriver::Interbase).dialect, TSqlDialect::InterBase);
  EXPECT_EQ(EngineOfDbms(QSqlDriver::MSSqlServer).dialect, TSqlDialect::MsSql);
  EXPECT_EQ(EngineOfDbms(QSqlDriver::Sybase).dialect, TSqlDialect::MsSql);
  EXPECT_EQ(EngineOfDbms(QSqlDriver::Oracle).dialect, TSqlDialect::Oracle);
  EXPECT_EQ(EngineOfDbms(QSqlDriver::PostgreSQL).dialect, TSqlDialect::Oracle)
      << "an engine of no row runs the standard text";
  // A default-built QSqlDatabase has no driver, and the lookup must still give the standard
  // dialect.
  EXPECT_EQ(EngineOfConnection(QSqlDatabase()).dialect, TSqlDialect::Oracle);
  EXPECT_EQ(TADOIBQuery::DialectOf(QSqlDriver::MSSqlServer), TSqlDialect::MsSql);
}

// The bound type depends on the value, the declared type and the DBMS together. The same
// 2025-01-31 becomes a text on SQLite and stays a QDate on Firebird.
TEST(SqlBinding, OneRuleForDatesNullsAndTexts) {
  struct Case {
    const char* what;
    QVariant value;
    SqlType declared;
    int dbms;
    // Checked for NULL too, since a null QVariant still carries a type and the driver may need it.
    QMetaType::Type type;  // of the value bound
    QVariant bound;        // compared unless null is expected
    bool null;
  };
  const QDate day(2025, 1, 31);
  const int sqlite = QSqlDriver::SQLite, firebird = QSqlDriver::Interbase;
  // An ODBC source whose DBMS Qt does not recognise; dates are expected to bind as they do on
  // Firebird.
  const int odbc = QSqlDriver::UnknownDbms;
  const std::vector<Case> cases{
      {"a date is its ISO text on SQLite", day, SqlType::Date, sqlite, QMetaType::QString,
       QStringLiteral("2025-01-31"), false},
      {"a date is a date elsewhere", day, SqlType::Date, firebird, QMetaType::QDate, day, false},
      {"a date and time binds its day", QDateTime(day, QTime(13, 45)), SqlType::Date, odbc,
       QMetaType::QDate, day, false},
      {"an invalid date is a NULL date",
       QDate(),
       SqlType::Date,
       firebird,
       QMetaType::QDate,
       {},
       true},
      {"a NULL date on SQLite is a NULL text",
       QVariant(QMetaType::fromType<QDateTime>()),
       SqlType::Date,
       sqlite,
       QMetaType::QString,
       {},
       true},
      {"a NULL keeps the declared type",
       QVariant(),
       SqlType::Integer,
       firebird,
       QMetaType::Int,
       {},
       true},
      {"a NULL real", QVariant(), SqlType::Float, odbc, QMetaType::Double, {}, true},
      {"a NULL text",
       QVariant(QMetaType::fromType<QString>()),
       SqlType::Text,
       firebird,
       QMetaType::QString,
       {},
       true},
      {"a text as it is, the empty text too", QStringLiteral(""), SqlType::Text, sqlite,
       QMetaType::QString, QStringLiteral(""), false},
      {"a number as it is", 42, SqlType::Integer, sqlite, QMetaType::Int, 42, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const QVariant v = SqlBindValue(c.value, c.declared, c.dbms);
    EXPECT_EQ(v.metaType().id(), c.type);
    EXPECT_EQ(v.isNull(), c.null);
    // The NULL cases leave bound empty, so only the type and the null flag say anything about
    // them.
    if (!c.null) {
      EXPECT_EQ(v, c.bound);
    }
  }
}

// Both parameters have the same name and the same DateTime type and differ only in the last
// argument. With false the type is disregarded and a text is bound, with true it decides and a
// QDate is bound.
TEST(SqlBinding, AnUntypedParameterIsBoundAsAText) {
  TParam untyped(QStringLiteral("P"), TFieldType::DateTime, false);
  EXPECT_EQ(BindValueOf(untyped, QSqlDriver::Interbase).metaType().id(), QMetaType::QString);
  TParam typed(QStringLiteral("P"), TFieldType::DateTime, true);
  EXPECT_EQ(BindValueOf(typed, QSqlDriver::Interbase).metaType().id(), QMetaType::QDate);
}

TEST(SqlParams, TheLookupsAndTheReportsReadTheSameNames) {
  // The dollar sign and the underscore belong to a name, while :Q sits in a quoted text and :R in
  // a comment, so neither of those two counts.
  const QString text = QStringLiteral("WHERE A = :P$1 OR :P_X = ':Q' OR B = :P$1 -- :R");
  // Occurrences keep their order and repeats, because a positional text needs one value per
  // placeholder: P$1 is bound twice here. The declared names below drop the repeat, three
  // occurrences giving two parameters.
  EXPECT_EQ(TADOIBQuery::ParamOccurrences(text), (QStringList{"P$1", "P_X", "P$1"}));
  const PositionalSql sql = ToPositionalSql(text);
  EXPECT_EQ(sql.placeholders, TADOIBQuery::ParamOccurrences(text));
  EXPECT_EQ(sql.text, TADOIBQuery::PositionalText(text));
  EXPECT_EQ(DeclaredParamNames(text), (QStringList{"P$1", "P_X"}));
}

// Quoted texts and comments hide what looks like a parameter; a lone minus or slash, a cast
// and a name's own characters do not open anything.
TEST(SqlParams, OnlyCodeOutsideQuotesAndCommentsDeclaresParameters) {
  // The block comment and the quote left open in two of the cases hide the rest of the text. A
  // doubled quote stays inside its literal, and :p1 after :P1 is the same parameter, kept in its
  // first spelling.
  const struct {
    const char* text;
    QStringList names;
  } cases[] = {
      {"A - :P1 / :P2", {"P1", "P2"}},
      {"A -:P1/:P2", {"P1", "P2"}},
      {"/* :C */ :P1 /* :D", {"P1"}},
      {"'it''s :Q' || :P1 || 'x:R'", {"P1"}},
      {"\"ID:X\" = :P1 -- :R\n AND :p1 = :P2", {"P1", "P2"}},
      {"CAST(X AS INT)::TEXT = :P1", {"P1"}},
      {"X = :P1", {"P1"}},
      {"X = ':P1", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(DeclaredParamNames(QString::fromUtf8(c.text)), c.names);
  }
}

// A date range through a lookup query (the direct SQLite path) and through a report cursor
// (the Qt driver) finds the same rows.
TEST(SqlBinding, TheQueryLayerAndTheReportsBindDatesAlike) {
  const QString name = QStringLiteral("sql_unit_dates");
  {
    // The inner block ends the life of db, q, the query and the cursor before the connection is
    // removed, as Qt requires.
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
    db.setDatabaseName(QStringLiteral(":memory:"));
    ASSERT_TRUE(db.open());
    QSqlQuery q(db);
    // SQLite has no date type of its own: these ISO texts are stored as texts, and their text
    // order is their date order. A bound date in another form would compare wrongly without
    // raising an error.
    ASSERT_TRUE(q.exec("CREATE TABLE T (CD VARCHAR(4), DT DATE)"));
    ASSERT_TRUE(
        q.exec("INSERT INTO T VALUES ('0001', '2025-01-31'), ('0002', '2025-02-28'),"
               " ('0003', '2025-03-31')"));
    // The code test joined by OR would add a row if P_CD matched one. Bound as NULL it is never
    // true, so the range alone decides.
    const QString text = QStringLiteral(
        "SELECT CD FROM T WHERE DT BETWEEN :P_DTINICIO AND :P_DTFINAL OR CD = :P_CD ORDER BY CD");

    TADOIBQuery query;
    query.ConnectionName = name;
    query.SQL_ORACLE = QStringList{text};
    query.Params();
    for (const char* p : {"P_DTINICIO", "P_DTFINAL"})
      query.ParamByName(p).DataType = TFieldType::DateTime;
    query.ParamByName("P_DTINICIO").SetAsDate(QDate(2025, 2, 1));
    // BETWEEN includes its upper end, so row 0003, dated the same day, is expected although this
    // value also carries 12:00.
    query.ParamByName("P_DTFINAL").SetAsDateTime(QDateTime(QDate(2025, 3, 31), QTime(12, 0)));
    query.ParamByName("P_CD").Clear();
    query.Open();
    QStringList viaLayer;
    for (; !query.Eof(); query.Next()) viaLayer << query.FieldByName("CD").AsString();
    query.Close();

    // The report path gets the same two dates but leaves P_CD unset, which must find the same rows
    // as the cleared parameter above.
    TParams params;
    DeclareParams(text, params);
    params.ParamByName("P_DTINICIO").SetAsDate(QDate(2025, 2, 1));
    params.ParamByName("P_DTFINAL").SetAsDateTime(QDateTime(QDate(2025, 3, 31), QTime(12, 0)));
    ReportCursor cursor(db, text, params);
    QStringList viaReport;
    while (cursor.Next()) viaReport << cursor.Value(0).toString();

    // Checked against fixed rows first, so two paths that are wrong in the same way cannot pass:
    // 0001 of 31 January lies before the range from 1 February.
    EXPECT_EQ(viaLayer, (QStringList{"0002", "0003"}));
    EXPECT_EQ(viaReport, viaLayer);
    // The query layer lets go of the connection by name before Qt removes it.
    TADOIBQuery::ReleaseConnection(name);
  }
  QSqlDatabase::removeDatabase(name);
}

}  // namespace
