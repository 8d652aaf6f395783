#pragma once

#include "platform/kit/export.h"

#include <QSqlDatabase>
#include <QString>
#include <QStringList>

class QSettings;

// Where the company database is and how to reach it. The password never comes from a
// settings file: it is taken from the environment variable named by passwordEnv (or a
// prompt of the host) and is never logged or shown.
struct HOSTKIT_EXPORT DatabaseSettings {
  enum class Engine { SQLite, Firebird, Odbc };
  Engine engine = Engine::SQLite;
  QString path;  // SQLite file; Firebird database file (embedded) or its path on the server
  QString host;  // Firebird server host; empty: the embedded engine opens the file
  int port = 0;
  QString user;        // Firebird / ODBC user
  QString password;    // filled from the environment, never stored
  QString odbcDriver;  // ODBC driver name (Oracle or SQL Server driver of the site)
  QString odbcDsn;     // ODBC data source name
  QString passwordEnv = QStringLiteral("LRC_DB_PASSWORD");  // where Open finds the password

  // Reads the [database] group: driver=sqlite|firebird|odbc, path, host, port, user,
  // passwordEnv (default LRC_DB_PASSWORD), odbcDriver, odbcDsn.
  // No driver given means sqlite. An unknown driver raises EDatabaseError naming it; the
  // password itself is not read here (Open takes it from the environment when it is empty).
  static DatabaseSettings FromSettings(QSettings& settings);
  // A short description for messages: engine and file or data source, never the password.
  QString Describe() const;
};

// The host's shared data module: one connection that every screen's queries use. Open
// resolves the password (settings.password, else the variable passwordEnv) and forgets the
// cached code pictures; embedded Firebird needs no password and defaults the user to SYSDBA.
class HOSTKIT_EXPORT TdtmDBGeral {
public:
  // Opens the shared connection; throws EDatabaseError with a sentence naming what failed
  // (driver missing, file not found, login refused), leaving the module closed.
  void Open(const DatabaseSettings& settings);
  void Close();
  bool IsOpen() const;
  // The shared connection (the adcGeral / dtbGeral of the screens' queries).
  QSqlDatabase Database() const;
  int DbmsType() const;  // QSqlDriver::DbmsType of the open connection
  const DatabaseSettings& Settings() const { return m_settings; }

private:
  DatabaseSettings m_settings;
  bool m_open = false;
};

HOSTKIT_EXPORT TdtmDBGeral& dtmDBGeral();

// Opens one more connection under the given name with the same checks and options as
// TdtmDBGeral::Open (the application server opens one per thread, as Qt SQL requires);
// throws EDatabaseError like Open. The caller closes it and calls QSqlDatabase::removeDatabase.
HOSTKIT_EXPORT QSqlDatabase OpenNamedConnection(const QString& name,
                                                const DatabaseSettings& settings);

// The per-user SQLite file of the embedded defaults (in the user's data folder).
HOSTKIT_EXPORT QString DefaultDatabasePath();
// Writes the demo company database (schema, then demo data) for the settings' engine;
// an existing file is replaced. Throws EDatabaseError naming what failed.
// SQLite and Firebird (not ODBC). The new database is built beside the target and moved
// over it only when every script ran, so a failure leaves the old file as it was; a shared
// connection open on that file is closed first. On a Firebird server (settings with a host)
// the database is created at its path with the settings' user and password: an existing
// database there is an error and is left as it was, and a failed build is dropped. The
// scripts are the embedded resources :/db/sqlite/*.sql or :/db/firebird/*.sql, applied in
// file-name order.
HOSTKIT_EXPORT void CreateDemoDatabase(const DatabaseSettings& settings);

// Splits an SQL script into statements: they end with the terminator (';' at the start),
// outside string literals, quoted names and comments; comments are dropped. isql's
// "SET TERM <new> <old>" changes the terminator, so procedure bodies can hold ';'.
HOSTKIT_EXPORT QStringList SplitSqlScript(const QString& script);
// Runs a script's statements on an open connection: DML in one transaction per run of
// statements, DDL on its own (Firebird uses new metadata only after a commit), an explicit
// COMMIT commits. Throws EDatabaseError naming the script and the statement that failed,
// after rolling back the open transaction.
HOSTKIT_EXPORT void ApplySqlScript(QSqlDatabase& db, const QString& script,
                                   const QString& scriptName);
