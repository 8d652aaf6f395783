#pragma once

#include "platform/base/export.h"
#include "platform/data/dataset.h"
#include "platform/db/firebirdread.h"
#include "platform/db/sqlengine.h"
#include "platform/db/sqlparams.h"
#include "platform/kit/adoibquery.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

class OdbcStatement;
struct sqlite3;

// The report queries name their parameters as the lookups do (platform/db/sqlparams.h:
// ToPositionalSql, DeclaredParamNames) and bind them by the same rules (BindValueOf).

// A parameter list holding the names a text declares (dates for P_DT..., texts otherwise),
// every value NULL.
HOSTKIT_EXPORT void DeclareParams(const QString& text, TParams& params);

// The dialect whose text runs on a connection (SQLite runs the Oracle text).
HOSTKIT_EXPORT TSqlDialect DialectOfDatabase(const QSqlDatabase& db);

// A forward-only cursor over a report query: runs the text with exactly the values of the
// parameter list, bound by position, and hands out one row at a time, so memory does not
// depend on the number of rows. Throws EDatabaseError with the database's sentence when the
// statement fails to prepare or run, or names a parameter the list does not hold. On an ODBC
// connection the rows are read directly through ODBC (platform/db/odbc.h), each value as the
// database holds it, whatever type the driver guessed for its column.
//
// A report only reads, whoever wrote its text: the text must pass CheckReadOnlyStatement
// (platform/db/readonlysql.h), and each engine refuses a write behind that check as well. On
// SQLite the statement is prepared under an authorizer that allows reads only and runs only
// when the engine calls it read-only (on the host's report connection, opened read-only);
// on Firebird it runs on an attachment of its own in a read-only transaction and only when
// the engine prepared it as a select (FirebirdReadCursor); through ODBC the report
// connection is in the driver's read-only mode. A refused text throws EStatementRefused
// before anything ran, and the database is as it was.
class HOSTKIT_EXPORT ReportCursor {
public:
  ReportCursor(const QSqlDatabase& db, const QString& text, const TParams& params);
  ~ReportCursor();
  ReportCursor(const ReportCursor&) = delete;
  ReportCursor& operator=(const ReportCursor&) = delete;

  const QStringList& ColumnNames() const { return m_columns; }
  int ColumnOf(const QString& name) const;  // case-insensitive; -1 when absent
  // Moves to the next row; false after the last one. Throws EDatabaseError on a fetch error.
  bool Next();
  QVariant Value(int column) const;

  // A value of the current row as the engine holds it, good until the next Next(): a whole
  // number, a double, a text in UTF-8 (as the engine gives it, not checked), or Other for
  // what is none of these (a date, bytes), which Value gives. On SQLite the values are read
  // through the C API, with no conversion; on the other engines from what Value gives.
  struct Cell {
    enum class Type : unsigned char { Null, Integer, Real, Text, Other };
    Type type = Type::Null;
    qint64 integer = 0;
    double real = 0;
    std::string_view text;
  };
  Cell CellAt(int column) const;

private:
  void openSqlite(sqlite3* db, const QString& text, const QString& positional,
                  const std::vector<QVariant>& values);

  struct Sqlite;  // the statement on SQLite's own interface
  std::unique_ptr<Sqlite> m_sqlite;
  QSqlQuery m_query;
  mutable std::vector<std::string> m_texts;  // UTF-8 of the texts Value gives, per column
  std::unique_ptr<OdbcStatement> m_odbc;
  std::unique_ptr<FirebirdReadCursor> m_firebird;
  struct SqliteGuard;  // the authorizer, installed while the cursor lives
  std::unique_ptr<SqliteGuard> m_sqliteGuard;
  QStringList m_columns;
};

// The value a parameter is bound with on a connection (BindValueOf for its driver's DBMS).
HOSTKIT_EXPORT QVariant BindValueFor(const TParam& param, const QSqlDatabase& db);
