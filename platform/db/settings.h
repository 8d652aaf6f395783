#pragma once

#include "platform/base/export.h"

#include <QString>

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
  QString role;        // Firebird: the SQL role the connection takes (a read-only one)
  QString password;    // filled from the environment, never stored
  QString odbcDriver;  // ODBC driver name (Oracle or SQL Server driver of the site)
  QString odbcDsn;     // ODBC data source name
  QString passwordEnv = QStringLiteral("LRC_DB_PASSWORD");  // where Open finds the password

  // Reads the [database] group: driver=sqlite|firebird|odbc, path, host, port, user, role,
  // passwordEnv (default LRC_DB_PASSWORD), odbcDriver, odbcDsn.
  // No driver given means sqlite. An unknown driver raises EDatabaseError naming it; the
  // password itself is not read here (Open takes it from the environment when it is empty).
  static DatabaseSettings FromSettings(QSettings& settings);
  // A short description for messages: engine and file or data source, never the password.
  QString Describe() const;

  // The password a connection is opened with: password, else the variable passwordEnv.
  QString ResolvedPassword() const;
  // The Firebird user: user, or SYSDBA when none is given.
  QString FirebirdUser() const;
  // Firebird without a host: the client library opens the file with its embedded engine.
  bool EmbeddedFirebird() const { return engine == Engine::Firebird && host.isEmpty(); }
};
