#pragma once

#include "platform/kit/export.h"

#include <QSqlDatabase>
#include <QString>

class QSettings;

// Where the company database is and how to reach it. The password never comes from a
// settings file: it is taken from the environment variable named by passwordEnv (or a
// prompt of the host) and is never logged or shown.
struct HOSTKIT_EXPORT DatabaseSettings {
  enum class Engine { SQLite, Firebird, Odbc };
  Engine engine = Engine::SQLite;
  QString path;        // SQLite file; Firebird database file (embedded) or its path on the server
  QString host;        // Firebird server host; empty: the embedded engine opens the file
  int port = 0;
  QString user;        // Firebird / ODBC user
  QString password;    // filled from the environment, never stored
  QString odbcDriver;  // ODBC driver name (Oracle or SQL Server driver of the site)
  QString odbcDsn;     // ODBC data source name

  // Reads the [database] group: driver=sqlite|firebird|odbc, path, host, port, user,
  // passwordEnv (default LRC_DB_PASSWORD), odbcDriver, odbcDsn.
  static DatabaseSettings FromSettings(QSettings& settings);
  // A short description for messages: engine and file or data source, never the password.
  QString Describe() const;
};

// The host's shared data module: one connection that every screen's queries use.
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

// The per-user SQLite file of the embedded defaults (in the user's data folder).
HOSTKIT_EXPORT QString DefaultDatabasePath();
// Writes the demo company database (schema, then demo data) for the settings' engine;
// an existing SQLite file is replaced. Throws EDatabaseError naming what failed.
HOSTKIT_EXPORT void CreateDemoDatabase(const DatabaseSettings& settings);
