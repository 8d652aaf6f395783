#pragma once

#include "platform/screenbase/dtmdbgeral.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace appserver {
class Server;
}

// What the host runs on: the company database and the application server. Read from a
// settings file (INI) or, without one, the embedded defaults: a SQLite file in the user's
// data folder and the application server in this process.
struct HostSettings {
  enum class ServerMode { Embedded, Remote };

  DatabaseSettings database;
  bool databaseIsDefault = true;  // the per-user SQLite file, made on the first run
  ServerMode serverMode = ServerMode::Embedded;
  QString serverUrl = QStringLiteral("127.0.0.1");
  int serverPort = 0;
  // HTTPS to the server (tls=true or an https:// url), verified against caFile (PEM) or the
  // system's store.
  bool serverTls = false;
  QString serverCaFile;
  QString tokenEnv = QStringLiteral("LRC_SERVER_TOKEN");
  int readTimeoutMs = 10000;
  // What was wrong with the settings file, for the user.
  QString problem;
  // The file was named but is missing or names no usable database: nothing is opened, so a
  // register is never printed from the demo company in place of the user's own.
  bool databaseUnusable = false;

  // The embedded defaults.
  static HostSettings Defaults();
  // Reads [database] and [server] of an INI file; what a group leaves out keeps its default.
  // The variable LRC_DB_USER, when set, is the database user in place of [database] user (how
  // a desktop hands its login to the processes it starts).
  static HostSettings FromFile(const QString& path);
};

// Asks the user for the login of the company database: fills the settings' user and
// password and returns true, or returns false when the user gives up. error is why the last
// attempt was refused, empty at the first.
using LoginPrompt = std::function<bool(DatabaseSettings& database, const QString& error)>;

// A login of the company database typed at the prompt; kept in memory only.
struct DatabaseLogin {
  QString user;
  QString password;
  bool Given() const { return !password.isEmpty(); }
};

// Whether the settings name a database server that is reached with a password and none is
// given (no password, the variable passwordEnv unset or empty).
bool NeedsLogin(const DatabaseSettings& database);

// Whether an application server answers at url:port within timeoutMs (its health check over
// HTTP); empty when it does, else the reason, as words for the user.
// With tls, over HTTPS: a certificate that fails verification is the problem, with why.
QString RemoteServerProblem(const QString& url, int port, int timeoutMs, bool tls = false,
                            const QString& caFile = QString());

// A token of 32 random bytes from the system's generator, as 64 hexadecimal digits.
QString RandomAccessToken();

// The environment the host started: the shared database, the settings of the kit, and the
// embedded server when it runs one. Failures are collected as sentences for the user (a
// remote server that does not answer is one of them); the host stays up without what
// failed. A database server without a password is logged into through the prompt, again
// after each refused login until the user gives up; without a prompt (batch runs) the
// missing password variable is the failure. No embedded server starts on a database that
// could not be opened.
class HostEnvironment {
public:
  HostEnvironment();
  ~HostEnvironment();
  void Start(const HostSettings& settings, const LoginPrompt& prompt = {});
  // Start in two steps: Begin opens the database and lets the embedded server open its own
  // connections on its threads while the caller goes on (the kit already has its address);
  // Finish waits for them, and a server that could not open the database is then a failure,
  // the kit's address as it was before. Failures() is complete after Finish.
  void Begin(const HostSettings& settings, const LoginPrompt& prompt = {});
  void Finish();
  void Stop();
  const QStringList& Failures() const { return m_failures; }
  // The login the database was opened with through the prompt; none (empty) when the prompt
  // was not needed or the user gave up.
  const DatabaseLogin& Login() const { return m_login; }

private:
  bool OpenDatabase(HostSettings& settings, const LoginPrompt& prompt);
  void StartServer(const HostSettings& settings);
  std::unique_ptr<appserver::Server> m_server;
  bool m_serverReady = true;
  // The kit's server address before the embedded server took its place.
  QString m_formerUrl, m_formerToken;
  int m_formerPort = 0;
  QStringList m_failures;
  DatabaseLogin m_login;
};
