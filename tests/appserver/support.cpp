/*
 * Carries the application server tests: demo databases, the server as a child process, a raw HTTP
 * client and a scripted server that stands in for the real one. A test creates a database, starts
 * the server on it, and learns the chosen port from the line the server prints. It then exchanges
 * hand-written bytes over plain sockets, so malformed and partial requests can be sent as they
 * are. Client and scripted server cut their input into messages with the same helper, and waits
 * are bounded so that a hang becomes a failed check.
 */
#include "support.h"

#include "platform/base/exceptions.h"
#include "platform/db/connection.h"
#include "platform/db/demodatabase.h"
#include "tests/engines/database_servers.h"

#include <QFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTextStream>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>

namespace testsupport {

namespace {

using Clock = std::chrono::steady_clock;

// Never negative, because poll takes a negative timeout as "wait for ever"; a deadline already
// past has to give 0.
int remainingMs(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Returns a connected socket that the caller must close, or -1. The host has to be a numeric IPv4
// or IPv6 address, since no name is looked up.
int connectTo(const char* host, int port, const char* from = nullptr) {
  sockaddr_storage addr{};
  socklen_t len = 0;
  if (auto* v4 = reinterpret_cast<sockaddr_in*>(&addr); ::inet_pton(AF_INET, host, &v4->sin_addr)) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(static_cast<uint16_t>(port));
    len = sizeof *v4;
  } else if (auto* v6 = reinterpret_cast<sockaddr_in6*>(&addr);
             ::inet_pton(AF_INET6, host, &v6->sin6_addr)) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(static_cast<uint16_t>(port));
    len = sizeof *v6;
  } else {
    return -1;
  }
  const int fd = ::socket(addr.ss_family, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  if (from) {
    // Another loopback address as the source: 127.0.0.0/8 is all this machine's.
    sockaddr_in local{};
    // The port stays 0, so the system picks one. A source address is possible for IPv4 only.
    local.sin_family = AF_INET;
    if (addr.ss_family != AF_INET || ::inet_pton(AF_INET, from, &local.sin_addr) != 1 ||
        ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
      ::close(fd);
      return -1;
    }
  }
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0) {
    ::close(fd);
    return -1;
  }
  // Sends small pieces at once. Otherwise the system could hold back single bytes to join them,
  // and a test that trickles a request would lose its pace.
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

// Splits one HTTP message off the front of buffer: head and body by Content-Length.
bool takeMessage(std::string& buffer, std::string& head, std::string& body) {
  // False means that the message is not complete: the buffer is left alone, and the caller appends
  // more and tries again.
  const auto end = buffer.find("\r\n\r\n");
  if (end == std::string::npos) return false;
  head = buffer.substr(0, end + 4);
  std::size_t length = 0;
  // Header names may come in any case. The lowered copy has the same length, so a position found
  // in it also fits head.
  std::string lower = head;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const auto cl = lower.find("content-length:");
  // 15 is the length of "content-length:". stoul skips the blank and stops at the line end, so "
  // 42\r\n" gives 42.
  if (cl != std::string::npos) length = std::stoul(head.substr(cl + 15));
  if (buffer.size() < end + 4 + length) return false;
  body = buffer.substr(end + 4, length);
  // What follows stays in the buffer as the start of the next message.
  buffer.erase(0, end + 4 + length);
  return true;
}

}  // namespace

// A failure does not leave the constructor: its text is kept in why, so a test can assert
// Available() and print the reason. The serial number keeps the names on a shared database server
// or in the list of ODBC sources apart.
DemoDatabase::DemoDatabase(DatabaseSettings::Engine engine, bool onServer) {
  static int serial = 0;
  ++serial;
  try {
    if (engine == DatabaseSettings::Engine::Firebird && onServer) {
      testservers::FirebirdServer& server = testservers::FirebirdServer::Shared();
      if (!server.Running()) throw EDatabaseError(server.Why());
      settings = server.SettingsFor(QStringLiteral("demo%1.fdb").arg(serial));
      CreateDemoDatabase(settings);
    } else if (engine == DatabaseSettings::Engine::Odbc) {
      testservers::OdbcSources& sources = testservers::OdbcSources::Shared();
      if (!sources.Available()) throw EDatabaseError(sources.Why());
      // The data is made as an SQLite file first, then that file is registered as an ODBC source
      // and settings is replaced by the ones that reach it through ODBC.
      settings.engine = DatabaseSettings::Engine::SQLite;
      settings.path = dir.filePath("demo.db");
      CreateDemoDatabase(settings);
      settings = sources.Add(QStringLiteral("lrc_server_%1").arg(serial), settings.path);
    } else {
      settings.engine = engine;
      settings.path =
          dir.filePath(engine == DatabaseSettings::Engine::Firebird ? "demo.fdb" : "demo.db");
      CreateDemoDatabase(settings);
    }
    m_ok = true;
  } catch (const Exception& e) {
    why = e.Message();
  }
}

// Only what depends on a separate installation is looked for. SQLite, and Firebird without a
// server, count as present.
bool DemoDatabase::EngineInstalled(DatabaseSettings::Engine engine, bool onServer) {
  switch (engine) {
    case DatabaseSettings::Engine::Odbc:
      return testservers::OdbcSources::Installed();
    case DatabaseSettings::Engine::Firebird:
      return !onServer || testservers::FirebirdServer::Installed();
    case DatabaseSettings::Engine::SQLite:
      break;
  }
  return true;
}

DemoDatabase::~DemoDatabase() = default;

void DemoDatabase::Exec(const std::vector<QString>& statements) {
  const QString name = QStringLiteral("fixture-exec");
  {
    QSqlDatabase db = OpenNamedConnection(name, settings);
    for (const QString& sql : statements) {
      QSqlQuery q(db);
      if (!q.exec(sql)) throw EDatabaseError(q.lastError().text() + ": " + sql);
    }
    db.close();
  }
  QSqlDatabase::removeDatabase(name);
}

// Writes the same server.ini on each call, replacing the last one. Empty settings are left out,
// and the port goes with the host. extra is appended as it stands, so it can continue the
// [database] group or open another.
QString DemoDatabase::SettingsFile(const QString& extra) const {
  const QString file = dir.filePath("server.ini");
  QFile f(file);
  f.open(QIODevice::WriteOnly | QIODevice::Truncate);
  QTextStream out(&f);
  const char* driver = settings.engine == DatabaseSettings::Engine::Firebird ? "firebird"
                       : settings.engine == DatabaseSettings::Engine::Odbc   ? "odbc"
                                                                             : "sqlite";
  out << "[database]\n"
      << "driver=" << driver << "\n";
  if (!settings.path.isEmpty()) out << "path=" << settings.path << "\n";
  if (!settings.host.isEmpty())
    out << "host=" << settings.host << "\nport=" << settings.port << "\n";
  if (!settings.user.isEmpty()) out << "user=" << settings.user << "\n";
  if (!settings.odbcDsn.isEmpty()) out << "odbcDsn=" << settings.odbcDsn << "\n";
  out << "passwordEnv=" << settings.passwordEnv << "\n" << extra;
  return file;
}

#ifndef LRC_APPSERVER_NAME
// The build can define another name. It has to be a string literal, as Binary() joins it to the
// directory at compile time.
#define LRC_APPSERVER_NAME "lrc-appserver"
#endif

QString ServerProcess::Binary() {
  return QStringLiteral(LRC_BINARY_DIR "/bin/" LRC_APPSERVER_NAME);
}

// Returns once the server has printed a line, has ended, or 20 seconds have gone by. The port is
// set only from a proper "listening on" line, so a server that failed to start is told by its
// absence.
ServerProcess::ServerProcess(QStringList args, const QProcessEnvironment& env,
                             std::function<void()> childSetup) {
  // An empty environment means that the child inherits the one of the test process.
  if (!env.isEmpty()) m_process.setProcessEnvironment(env);
  // Must be set before start, as it runs in the child just before the server program replaces it.
  if (childSetup) m_process.setChildProcessModifier(childSetup);
  m_process.start(Binary(), args);
  if (!m_process.waitForStarted(5000)) return;
  const auto deadline = Clock::now() + std::chrono::seconds(20);
  // Waits in slices of 100 ms, so that the end of the process is noticed as well as its output.
  while (!m_process.canReadLine() && m_process.state() == QProcess::Running &&
         Clock::now() < deadline)
    m_process.waitForReadyRead(100);
  const QString line = QString::fromUtf8(m_process.readLine()).trimmed();
  const QLatin1String prefix("listening on ");
  if (line.startsWith(prefix) && line.contains(QLatin1Char(':'))) {
    m_address = line.mid(prefix.size()).section(QLatin1Char(':'), 0, -2);
    m_port = line.section(QLatin1Char(':'), -1).toInt();
  }
}

ServerProcess::~ServerProcess() {
  // Asks first and kills after five seconds, so that no server outlives its test.
  if (m_process.state() != QProcess::NotRunning) {
    m_process.terminate();
    if (!m_process.waitForFinished(5000)) {
      m_process.kill();
      m_process.waitForFinished(5000);
    }
  }
  // A server built with ThreadSanitizer writes what it found on its stderr.
  m_stderr += QString::fromUtf8(m_process.readAllStandardError());
  // m_stderr also holds what Stderr() handed out earlier, so a report is found even if the test
  // has already read it.
  if (m_stderr.contains(QLatin1String("WARNING: ThreadSanitizer")))
    ADD_FAILURE() << "lrc-appserver: " << m_stderr.toStdString();
}

int ServerProcess::Terminate(int waitMs) {
  SignalTerm();
  return WaitExit(waitMs);
}

void ServerProcess::SignalTerm() {
  if (m_process.state() != QProcess::NotRunning) m_process.terminate();
}

int ServerProcess::WaitExit(int waitMs) {
  // A process that has already ended skips the wait, because waitForFinished returns false for it
  // and that would look like a timeout.
  if (m_process.state() != QProcess::NotRunning && !m_process.waitForFinished(waitMs)) return -1;
  return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
}

// Hands over only what arrived since the last call; a second call does not repeat it.
QString ServerProcess::Stderr() {
  const QString text = QString::fromUtf8(m_process.readAllStandardError());
  m_stderr += text;
  return text;
}

RawClient::RawClient(int port, const char* host, const char* from)
    : m_fd(connectTo(host, port, from)) {}

RawClient::~RawClient() {
  if (m_fd >= 0) ::close(m_fd);
}

bool RawClient::Send(const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed connection
    // into a false result, where SIGPIPE would end the test process.
    const auto n = ::send(m_fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

// The deadline covers the whole response, so bytes that trickle in do not extend it. Surplus bytes
// wait in m_pending for the next call, as when a 100 reply and the final one arrive together. A
// timeout or a close gives an empty string.
std::string RawClient::ReadResponse(int timeoutMs) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  std::string head, body;
  while (!takeMessage(m_pending, head, body)) {
    pollfd p{m_fd, POLLIN, 0};
    if (::poll(&p, 1, remainingMs(deadline)) <= 0) return {};
    char buf[65536];
    const auto n = ::recv(m_fd, buf, sizeof buf, 0);
    if (n <= 0) return {};
    m_pending.append(buf, static_cast<std::size_t>(n));
  }
  return head + body;
}

// Reads and drops whatever still arrives until the connection ends. A reset counts as closed just
// like an orderly end.
bool RawClient::WaitClosed(int timeoutMs) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    pollfd p{m_fd, POLLIN, 0};
    if (::poll(&p, 1, remainingMs(deadline)) <= 0) return false;
    char buf[4096];
    const auto n = ::recv(m_fd, buf, sizeof buf, 0);
    if (n <= 0) return true;
  }
}

// Closes the sending half only: the server sees the end of the input, while its reply can still be
// read.
void RawClient::EndSending() {
  ::shutdown(m_fd, SHUT_WR);
}

// Bytes already taken off the socket count too. A closed connection also reads as true, since poll
// reports its end as input.
bool RawClient::Readable() const {
  pollfd p{m_fd, POLLIN, 0};
  return !m_pending.empty() || ::poll(&p, 1, 0) > 0;
}

// Head only: the caller sends the body itself, exactly bodyLength bytes, once the 100 reply has
// come.
std::string ExpectHead(const std::string& target, std::size_t bodyLength) {
  return "POST " + target +
         " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
         "Expect: 100-continue\r\nContent-Length: " +
         std::to_string(bodyLength) + "\r\n\r\n";
}

// The lines in extraHeaders must each end in \r\n, as the next header follows directly.
std::string PostRequest(const std::string& target, const std::string& body,
                        const std::string& extraHeaders) {
  return "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n" +
         extraHeaders + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

int StatusOf(const std::string& response) {
  // "HTTP/1.1 200" has 12 characters, nine before the code and three for it. Anything shorter,
  // such as the empty result of a timeout, gives 0.
  if (response.size() < 12 || response.compare(0, 9, "HTTP/1.1 ") != 0) return 0;
  return std::stoi(response.substr(9, 3));
}

std::string BodyOf(const std::string& response) {
  const auto end = response.find("\r\n\r\n");
  return end == std::string::npos ? std::string() : response.substr(end + 4);
}

ScriptedServer::ScriptedServer(Reply reply) : m_reply(std::move(reply)) {
  m_listen = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::listen(m_listen, 16);
  socklen_t len = sizeof addr;
  ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&addr), &len);
  // The bind was to port 0, so the port in use is known only after asking the socket for it.
  m_port = ntohs(addr.sin_port);
  m_acceptor = std::thread([this] {
    while (!m_stop) {
      pollfd p{m_listen, POLLIN, 0};
      // Wakes every 50 ms to look at m_stop, as a blocking accept would keep the destructor
      // waiting.
      if (::poll(&p, 1, 50) <= 0) continue;
      const int fd = ::accept(m_listen, nullptr, nullptr);
      if (fd < 0) continue;
      ++m_connections;
      // The descriptor is listed together with its thread, so that the destructor can wake and
      // join it.
      std::lock_guard lock(m_mutex);
      m_fds.push_back(fd);
      m_threads.emplace_back([this, fd] { serve(fd); });
    }
  });
}

// The order matters. Once the acceptor is joined, no connection or thread is added. The shutdown
// then wakes threads that wait on a socket. The descriptors are closed only after those threads
// have ended, so a number reused by the system cannot reach a thread still at work.
ScriptedServer::~ScriptedServer() {
  m_stop = true;
  m_acceptor.join();
  {
    std::lock_guard lock(m_mutex);
    for (int fd : m_fds) ::shutdown(fd, SHUT_RDWR);
  }
  for (auto& t : m_threads) t.join();
  for (int fd : m_fds) ::close(fd);
  ::close(m_listen);
}

void ScriptedServer::serve(int fd) {
  std::string buffer, head, body;
  while (!m_stop) {
    // Answers what is complete in the buffer before reading more, so requests sent together are
    // answered in order.
    while (takeMessage(buffer, head, body)) {
      {
        std::lock_guard lock(m_mutex);
        m_heads.push_back(head);
        m_bodies.push_back(body);
      }
      // Called without the lock, on the thread of the connection: the reply function may call
      // Bodies(), but it can run for several connections at once.
      const std::string response = m_reply(body);
      // Only shut down here: the descriptor stays in m_fds and the destructor closes it, so it is
      // not closed twice.
      if (response == kCloseConnection) {
        ::shutdown(fd, SHUT_RDWR);
        return;
      }
      // An empty reply sends nothing and keeps the connection open, which leaves the client
      // waiting.
      if (!response.empty()) ::send(fd, response.data(), response.size(), MSG_NOSIGNAL);
    }
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    char buf[65536];
    const auto n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return;
    buffer.append(buf, static_cast<std::size_t>(n));
  }
}

// A copy made under the lock, because connection threads may be adding to the list meanwhile.
std::vector<std::string> ScriptedServer::Bodies() {
  std::lock_guard lock(m_mutex);
  return m_bodies;
}

std::vector<std::string> ScriptedServer::Heads() {
  std::lock_guard lock(m_mutex);
  return m_heads;
}

std::string ScriptedServer::JsonReply(const std::string& body) {
  return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Binding to port 0 makes the system choose an unused port, and closing gives it back. Nothing
// reserves it afterwards, so it should be used soon.
int FreePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

long RaiseOwnFileLimit() {
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  // Lifts the soft limit to the hard one, which needs no privilege, then reads it again so that
  // the result is what the system granted.
  if (limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
    ::getrlimit(RLIMIT_NOFILE, &limit);
  }
  return static_cast<long>(limit.rlim_cur);
}

}  // namespace testsupport
