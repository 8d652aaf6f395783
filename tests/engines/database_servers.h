#pragma once

// Database servers a test process starts for itself and stops when it ends: never a
// system service, never a file outside a temporary folder.

#include "platform/screenbase/dtmdbgeral.h"

#include <QString>
#include <QTemporaryDir>

#include <sys/types.h>
#include <memory>

namespace testservers {

// A Firebird server (the firebird binary of the Debian package) of its own: its own root
// folder with firebird.conf, plugins.conf and databases.conf, its own lock and temporary
// folders, its own security database with one user and a random password, listening on a
// free port of 127.0.0.1. The password is put in the environment variable kPasswordEnv,
// where DatabaseSettings (and every child process started afterwards) reads it.
class FirebirdServer {
public:
  static constexpr const char* kPasswordEnv = "LRC_TEST_FB_PASSWORD";
  static constexpr const char* kUser = "LRC_TESTE";

  // Whether the server, the isql tool and the Qt driver are installed here.
  static bool Installed();
  // The server of this process, started on first use; stopped at exit.
  static FirebirdServer& Shared();

  bool Running() const { return m_pid > 0; }
  const QString& Why() const { return m_why; }
  int Port() const { return m_port; }
  // Settings of a database file in the server's data folder, reached over TCP.
  DatabaseSettings SettingsFor(const QString& fileName) const;
  // SIGTERM, then SIGKILL when it does not stop in time.
  void Stop();
  // Stops the server and starts it again on the same port and folder, as an operator's restart
  // does: every attachment is ended, the databases stay. False (with Why) when it did not
  // come back.
  bool Restart();
  ~FirebirdServer();

private:
  FirebirdServer();
  bool start(bool samePort = false);
  QTemporaryDir m_dir;
  pid_t m_pid = -1;
  int m_port = 0;
  QString m_why;
};

// ODBC data sources on the SQLite ODBC driver: odbcinst.ini and odbc.ini written in a
// temporary folder, found by unixODBC through ODBCSYSINI and ODBCINI (set for this process
// and its children), so /etc is never read or written.
class OdbcSources {
public:
  static bool Installed();
  static OdbcSources& Shared();
  bool Available() const { return m_ok; }
  const QString& Why() const { return m_why; }
  // A data source named dsn on the SQLite file; settings that open it by that name.
  DatabaseSettings Add(const QString& dsn, const QString& sqliteFile);
  // A data source named dsn on a PostgreSQL server's database, through psqlODBC; settings
  // that open it by that name (the login still to be set).
  DatabaseSettings AddPostgres(const QString& dsn, int port, const QString& database);
  // The driver library of the SQLite ODBC driver, empty when it is not installed.
  static QString DriverLibrary();
  // The library of psqlODBC (its Unicode build), empty when it is not installed.
  static QString PostgresDriverLibrary();

private:
  OdbcSources();
  QTemporaryDir m_dir;
  QString m_sources;
  bool m_ok = false;
  QString m_why;
};

// A PostgreSQL server of its own (initdb and postgres of Debian's postgresql package): a
// cluster in a temporary folder, listening on a free port of 127.0.0.1 and on a socket in that
// folder only, its one superuser kUser with a random password put in kPasswordEnv. PostgreSQL
// will not run as root, so a test run by root runs it as the user nobody, who owns the folder.
// Reached by the product through psqlODBC (Debian's odbc-postgresql), a data source of
// OdbcSources: a server that ends a connection with an ODBC SQLSTATE, unlike Firebird.
class PostgresServer {
public:
  static constexpr const char* kPasswordEnv = "LRC_TEST_PG_PASSWORD";
  static constexpr const char* kUser = "lrc_teste";

  // Whether initdb, postgres, psqlODBC and Qt's ODBC driver are installed here.
  static bool Installed();
  static PostgresServer& Shared();

  bool Running() const { return m_pid > 0; }
  const QString& Why() const { return m_why; }
  int Port() const { return m_port; }
  // Settings of its database postgres through psqlODBC, by a data source of OdbcSources.
  DatabaseSettings OdbcSettings();
  // A fast shutdown (SIGINT: every session ended), SIGKILL when it does not stop in time.
  void Stop();
  // Stopped and started again on the same port and cluster, as an operator's restart.
  bool Restart();
  ~PostgresServer();

private:
  PostgresServer();
  bool init();
  bool start();
  QTemporaryDir m_dir;
  pid_t m_pid = -1;
  int m_port = 0;
  uid_t m_uid = 0;  // who runs initdb and postgres
  gid_t m_gid = 0;
  bool m_dropPrivileges = false;
  QString m_why;
};

// A loopback TCP port nothing listens on (bound once and released).
int FreeLoopbackPort();

// Leaves the SQLite file at path with a hot journal, as a writer that dies mid-transaction
// does: a child opens it, begins a write transaction with a cache of a few pages (so the
// changed pages reach the file before any commit), runs the statements and is killed with
// SIGKILL. False when the child's transaction did not start.
bool KillWriterMidTransaction(const QString& path, const char* statements);

}  // namespace testservers
