#pragma once

// Test support for the application server: the lrc-appserver process on loopback, a raw
// HTTP client, and a scripted stand-in server that records what the client sends.

#include "platform/screenbase/dtmdbgeral.h"

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

// A demo company database in a temporary folder, for one engine. With onServer, a Firebird
// database lives on the Firebird server this process started (over TCP, the password in
// the environment); an ODBC one is a SQLite file reached through the SQLite ODBC driver.
struct DemoDatabase {
  explicit DemoDatabase(DatabaseSettings::Engine engine, bool onServer = false);
  // Whether the engine is installed here, so that a database that did not open is a failure.
  static bool EngineInstalled(DatabaseSettings::Engine engine, bool onServer);
  ~DemoDatabase();
  // Runs statements on the database (and closes it again, so the server can open it).
  void Exec(const std::vector<QString>& statements);
  // An INI file for lrc-appserver --settings.
  QString SettingsFile(const QString& extra = {}) const;
  bool Available() const { return m_ok; }
  QString why;
  QTemporaryDir dir;
  DatabaseSettings settings;

private:
  bool m_ok = false;
};

// lrc-appserver started with the given arguments; the port is read from its first line.
// childSetup runs in the child before the program starts (setrlimit, say).
class ServerProcess {
public:
  explicit ServerProcess(QStringList args, const QProcessEnvironment& env = {},
                         std::function<void()> childSetup = {});
  ~ServerProcess();
  bool Started() const { return m_port != 0; }
  int Port() const { return m_port; }
  // The address of the "listening on ADDRESS:PORT" line (IPv6 in brackets).
  QString Address() const { return m_address; }
  qint64 Pid() const { return m_process.processId(); }
  // SIGTERM, then waits for the exit; returns the exit code (-1 when it did not exit).
  int Terminate(int waitMs = 10000);
  void SignalTerm();
  int WaitExit(int waitMs);
  QString Stderr();
  static QString Binary();

private:
  QProcess m_process;
  int m_port = 0;
  QString m_address;
  QString m_stderr;  // all read so far
};

// Blocking loopback TCP with a time limit on every read.
class RawClient {
public:
  // from: the IPv4 source address to connect from (127.0.0.2, say), else the system's choice.
  explicit RawClient(int port, const char* host = "127.0.0.1", const char* from = nullptr);
  ~RawClient();
  bool Connected() const { return m_fd >= 0; }
  int Fd() const { return m_fd; }
  bool Send(const std::string& bytes);
  // Reads one HTTP response (headers and Content-Length body); empty on time-out or close.
  std::string ReadResponse(int timeoutMs = 5000);
  // True when the peer closes within the time (reading and dropping what arrives).
  bool WaitClosed(int timeoutMs);
  // Sends no more (the peer reads the end of the stream); the connection stays open to read.
  void EndSending();
  // Whether bytes (or the end of the stream) are waiting to be read now.
  bool Readable() const;

private:
  int m_fd = -1;
  std::string m_pending;
};

std::string PostRequest(const std::string& target, const std::string& body,
                        const std::string& extraHeaders = {});
// The head of a POST whose body of bodyLength bytes is sent only once the server asks for it
// ("Expect: 100-continue"): the interim 100 tells that the server has read the head and is
// inside the call.
std::string ExpectHead(const std::string& target, std::size_t bodyLength);
int StatusOf(const std::string& response);
std::string BodyOf(const std::string& response);

// A stand-in server on 127.0.0.1: for every request read, reply(body) gives the HTTP
// response to send (empty: send nothing and keep the connection open, a server that never
// answers; kCloseConnection: close it without a reply, a server that stopped). Records
// request heads and bodies and counts accepted connections.
class ScriptedServer {
public:
  using Reply = std::function<std::string(const std::string& body)>;
  static inline const std::string kCloseConnection = std::string("\0close", 6);
  explicit ScriptedServer(Reply reply);
  ~ScriptedServer();
  int Port() const { return m_port; }
  std::vector<std::string> Bodies();
  std::vector<std::string> Heads();
  int Connections() const { return m_connections; }
  static std::string JsonReply(const std::string& body);

private:
  void serve(int fd);
  Reply m_reply;
  int m_listen = -1;
  int m_port = 0;
  std::atomic<bool> m_stop{false};
  std::atomic<int> m_connections{0};
  std::mutex m_mutex;
  std::vector<std::string> m_bodies, m_heads;
  std::vector<std::thread> m_threads;
  std::vector<int> m_fds;
  std::thread m_acceptor;
};

// A loopback port on which nothing listens (bound once and released).
int FreePort();

// Raises this process's soft limit of open files to the hard one; returns the limit now.
long RaiseOwnFileLimit();

}  // namespace testsupport
