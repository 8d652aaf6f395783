#pragma once

#include "platform/base/export.h"
#include "platform/db/settings.h"

#include <QSqlDatabase>
#include <QVariant>

// What differs between the database engines, in one place: the engine table and the rules by
// which values are bound. Everything above asks here instead of testing the engine itself.

// The dialect of the stored query texts that an engine runs.
enum class TSqlDialect { Oracle, MsSql, InterBase };

// How the search dialog filters and pages a lookup in an engine (the statements are built by
// platform/kit/searchsql.h): the engine's own spelling of a row limit, of a code prefix and of
// a name that holds a part, and how a statement running there is stopped.
struct HOSTKIT_EXPORT SqlSearchDialect {
  // The first n rows in the statement's order.
  enum class RowLimit {
    Limit,   // ... LIMIT n
    Rows,    // ... ROWS n
    RowNum,  // SELECT * FROM (...) WHERE ROWNUM <= n
    Top,     // SELECT TOP (n) ...
  };
  // Whether a name holds a part, case- and accent-blind.
  enum class NameMatch {
    Function,        // the filter's own rule, a function the search registers (exact)
    Containing,      // name COLLATE <collation> CONTAINING part
    UpperAsciiLike,  // UPPER(CONVERT(name, 'US7ASCII')) LIKE %PART% ESCAPE '!'; ASCII parts
    CollateLike,     // name COLLATE <collation> LIKE %part% ESCAPE '!'; ASCII parts
  };
  // A statement of an older filter still running.
  enum class Stop {
    None,       // left to finish; its page is dropped
    Interrupt,  // sqlite3_interrupt on the connection
    Cancel,     // fb_cancel_operation on the attachment
  };
  RowLimit rowLimit;
  // Codes by their first characters as "code STARTING WITH ?"; else "code >= ? AND code < ?".
  bool startingWith;
  NameMatch nameMatch;
  const char* collation;  // Containing, CollateLike
  // The rows are exactly those of the filter: its rule for codes runs in the engine too (a
  // function the search registers). Elsewhere they may hold more, which the caller checks.
  bool exact;
  Stop stop;
  // Prepared statements kept for the next pages, and the product search index looked for.
  bool keepsStatements;
  bool productIndex;
  // The vocabulary of the product names kept by triggers (PRODUTO_BUSCA_TRIGRAMA and
  // PRODUTO_BUSCA_RESTO) looked for, where the engine has no text index (Firebird).
  bool productVocabulary;
};

// One row of the engine table.
struct HOSTKIT_EXPORT SqlEngine {
  DatabaseSettings::Engine engine;  // the setting that reaches it
  int dbmsType;                     // QSqlDriver::DbmsType of an open connection
  const char* name;                 // for messages
  const char* qtDriver;             // the Qt SQL driver
  // The text it runs: SQLite understands the Oracle text as it stands (standard "||", named
  // parameters); an engine of no row gets the Oracle text too.
  TSqlDialect dialect;
  // Dates are stored as 'YYYY-MM-DD' texts and compared as texts (SQLite).
  bool datesAsText;
  // A query's text of the engine's own (SQL_SQLITE or SQL_FIREBIRD of the kit's query) runs
  // instead of the dialect's where the query has one: an equivalent text the engine runs on
  // its indexes where the stored one keeps it from them (SQLite, Firebird).
  bool ownText;
  // How the search dialog runs its filter there; nullptr: it filters the lookup's rows itself.
  const SqlSearchDialect* search;
};

// The row of a setting (for ODBC, before the DBMS behind the data source is known).
HOSTKIT_EXPORT const SqlEngine& EngineOf(DatabaseSettings::Engine engine);
// Why an engine's Qt SQL driver cannot be used, naming the Debian packages that bring it:
// "o driver QIBASE do Qt SQL não está instalado (pacotes libqt6sql6-ibase e libfbclient2)".
HOSTKIT_EXPORT QString MissingDriverText(DatabaseSettings::Engine engine);
// The row of an open connection's DBMS (QSqlDriver::DbmsType); an unknown DBMS (ODBC to
// another engine) gets a row with the Oracle text and dates bound as dates.
HOSTKIT_EXPORT const SqlEngine& EngineOfDbms(int dbmsType);
// The row of a connection: of its driver's DBMS, the unknown row while it has no driver.
HOSTKIT_EXPORT const SqlEngine& EngineOfConnection(const QSqlDatabase& db);

// The declared type of a parameter.
enum class SqlType { Text, Integer, Float, Date };

// The value a parameter is bound with on a connection to the DBMS: a NULL as a NULL of the
// declared type (a parameter declared without a type passes Text); a date (a QDate, or the
// day of a QDateTime) as a QDate, or as its text 'YYYY-MM-DD' where dates are stored so, and
// an invalid one as a NULL date; a text, a number, anything else as it is.
HOSTKIT_EXPORT QVariant SqlBindValue(const QVariant& value, SqlType declared, int dbmsType);

// A day as its text 'YYYY-MM-DD' (years 0 to 9999): how a date is bound where dates are stored
// as text (SqlBindValue gives it as a QString).
HOSTKIT_EXPORT void SqlDayText(int year, int month, int day, char out[10]);
