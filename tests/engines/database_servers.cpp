#include "tests/engines/database_servers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSqlDatabase>
#include <QStandardPaths>
#include <QTextStream>
#include <QUuid>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace testservers {

namespace {

const char* const kFirebirdBinary = "/usr/sbin/firebird";

bool writeFile(const QString& path, const QString& text) {
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) return false;
  QTextStream(&f) << text;
  return f.error() == QFile::NoError;
}

bool accepts(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

// Waits up to waitMs for the child to end; true when it did.
bool reaped(pid_t pid, int waitMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  for (;;) {
    int status = 0;
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid || r < 0) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

QString isqlTool() {
  return QStandardPaths::findExecutable(QStringLiteral("isql-fb"));
}

}  // namespace

int FreeLoopbackPort() {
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

// ---------------------------------------------------------------------------------------
// Firebird server

bool FirebirdServer::Installed() {
  return QFileInfo(QString::fromLatin1(kFirebirdBinary)).isExecutable() && !isqlTool().isEmpty() &&
         QSqlDatabase::isDriverAvailable(QStringLiteral("QIBASE"));
}

FirebirdServer& FirebirdServer::Shared() {
  static FirebirdServer server;
  return server;
}

FirebirdServer::FirebirdServer()
    : m_dir(QDir::tempPath() + QStringLiteral("/lrc-fbserver-XXXXXX")) {
  if (!Installed()) {
    m_why = QStringLiteral("o servidor Firebird (%1) ou o isql-fb não está instalado")
                .arg(QString::fromLatin1(kFirebirdBinary));
    return;
  }
  if (!m_dir.isValid()) {
    m_why = QStringLiteral("não foi possível criar a pasta temporária do servidor");
    return;
  }
  // A port taken between choosing it and the server binding it: try another.
  for (int attempt = 0; attempt < 3 && !Running(); ++attempt) start();
}

FirebirdServer::~FirebirdServer() {
  Stop();
}

bool FirebirdServer::start(bool samePort) {
  const QString root = m_dir.path();
  const QString data = root + QStringLiteral("/data");
  const QString lock = root + QStringLiteral("/lock");
  const QString tmp = root + QStringLiteral("/tmp");
  const QString security = root + QStringLiteral("/security3.fdb");
  for (const QString& d : {data, lock, tmp}) QDir().mkpath(d);
  if (!samePort || m_port == 0) m_port = FreeLoopbackPort();

  const QString conf = QStringLiteral(
                           "RemoteServicePort = %1\n"
                           "RemoteBindAddress = 127.0.0.1\n"
                           "ServerMode = Super\n"
                           "AuthServer = Srp\n"
                           "UserManager = Srp\n"
                           "WireCrypt = Enabled\n"
                           "SecurityDatabase = %2\n"
                           "DatabaseAccess = Restrict %3\n"
                           "TempDirectories = %4\n")
                           .arg(m_port)
                           .arg(security, data, tmp);
  QString plugins;
  for (const QString& arch :
       QDir(QStringLiteral("/usr/lib")).entryList({QStringLiteral("*-linux-*")}))
    if (QFileInfo::exists(QStringLiteral("/usr/lib/%1/firebird/3.0/plugins.conf").arg(arch)))
      plugins = QStringLiteral("/usr/lib/%1/firebird/3.0/plugins.conf").arg(arch);
  QFile::remove(root + QStringLiteral("/plugins.conf"));
  if (!writeFile(root + QStringLiteral("/firebird.conf"), conf) ||
      !writeFile(root + QStringLiteral("/databases.conf"),
                 QStringLiteral("security.db = %1\n").arg(security)) ||
      (!plugins.isEmpty() && !QFile::copy(plugins, root + QStringLiteral("/plugins.conf")))) {
    m_why = QStringLiteral("não foi possível escrever a configuração do servidor em %1").arg(root);
    return false;
  }

  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("FIREBIRD"), root);
  env.insert(QStringLiteral("FIREBIRD_LOCK"), lock);
  env.insert(QStringLiteral("FIREBIRD_TMP"), tmp);

  // The security database with its one user, through the embedded engine of isql; the
  // password goes on standard input, never on a command line.
  const QString password = QUuid::createUuid().toString(QUuid::Id128).left(20);
  if (!QFileInfo::exists(security)) {
    QProcess isql;
    isql.setProcessEnvironment(env);
    isql.start(isqlTool(),
               {QStringLiteral("-q"), QStringLiteral("-user"), QStringLiteral("SYSDBA")});
    isql.write(QStringLiteral("CREATE DATABASE '%1';\n"
                              "CREATE USER %2 PASSWORD '%3' USING PLUGIN Srp;\n"
                              "GRANT CREATE DATABASE TO USER %2;\n"
                              "COMMIT;\nQUIT;\n")
                   .arg(security, QString::fromLatin1(kUser), password)
                   .toUtf8());
    isql.closeWriteChannel();
    if (!isql.waitForFinished(60000) || isql.exitCode() != 0) {
      m_why = QStringLiteral("o isql-fb não criou o banco de segurança: %1")
                  .arg(QString::fromLocal8Bit(isql.readAllStandardError()).simplified());
      QFile::remove(security);
      return false;
    }
  } else if (!samePort) {
    QProcess isql;
    isql.setProcessEnvironment(env);
    isql.start(isqlTool(),
               {QStringLiteral("-q"), QStringLiteral("-user"), QStringLiteral("SYSDBA"), security});
    isql.write(QStringLiteral("ALTER USER %1 PASSWORD '%2' USING PLUGIN Srp;\nCOMMIT;\nQUIT;\n")
                   .arg(QString::fromLatin1(kUser), password)
                   .toUtf8());
    isql.closeWriteChannel();
    isql.waitForFinished(60000);
  }
  // A restart keeps the user's password.
  if (!samePort) qputenv(kPasswordEnv, password.toUtf8());

  // The server itself: a child that dies with this process, its output in a log file.
  std::vector<std::string> envText;
  for (const QString& kv : env.toStringList()) envText.push_back(kv.toStdString());
  std::vector<char*> envp;
  for (std::string& s : envText) envp.push_back(s.data());
  envp.push_back(nullptr);
  const QByteArray logPath = QFile::encodeName(root + QStringLiteral("/server.log"));
  const int logFd = ::open(logPath.constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  char* const argv[] = {const_cast<char*>(kFirebirdBinary), nullptr};
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);
    if (logFd >= 0) {
      ::dup2(logFd, STDOUT_FILENO);
      ::dup2(logFd, STDERR_FILENO);
    }
    const int devnull = ::open("/dev/null", O_RDONLY);
    if (devnull >= 0) ::dup2(devnull, STDIN_FILENO);
    ::execve(kFirebirdBinary, argv, envp.data());
    ::_exit(127);
  }
  if (logFd >= 0) ::close(logFd);
  if (pid < 0) {
    m_why = QStringLiteral("não foi possível iniciar %1").arg(QString::fromLatin1(kFirebirdBinary));
    return false;
  }
  m_pid = pid;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!accepts(m_port)) {
    if (reaped(m_pid, 0) || std::chrono::steady_clock::now() >= deadline) {
      QFile log(QString::fromLocal8Bit(logPath));
      log.open(QIODevice::ReadOnly);
      m_why = QStringLiteral("o servidor Firebird não escutou na porta %1: %2")
                  .arg(m_port)
                  .arg(QString::fromLocal8Bit(log.readAll()).simplified().right(300));
      Stop();
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  m_why.clear();
  return true;
}

void FirebirdServer::Stop() {
  if (m_pid <= 0) return;
  // A test's server holds nothing worth a long wait.
  ::kill(m_pid, SIGTERM);
  if (!reaped(m_pid, 3000)) {
    ::kill(m_pid, SIGKILL);
    reaped(m_pid, 5000);
  }
  m_pid = -1;
}

bool FirebirdServer::Restart() {
  Stop();
  // The port is free again once the old process is gone; a moment more on a loaded machine.
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (start(true)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  return false;
}

DatabaseSettings FirebirdServer::SettingsFor(const QString& fileName) const {
  DatabaseSettings s;
  s.engine = DatabaseSettings::Engine::Firebird;
  s.host = QStringLiteral("127.0.0.1");
  s.port = m_port;
  s.path = m_dir.path() + QStringLiteral("/data/") + fileName;
  s.user = QString::fromLatin1(kUser);
  s.passwordEnv = QString::fromLatin1(kPasswordEnv);
  return s;
}

// ---------------------------------------------------------------------------------------
// ODBC

QString OdbcSources::DriverLibrary() {
  for (const char* dir : {"/usr/lib/x86_64-linux-gnu/odbc", "/usr/lib/aarch64-linux-gnu/odbc",
                          "/usr/lib/odbc", "/usr/lib64/odbc"}) {
    const QString lib = QString::fromLatin1(dir) + QStringLiteral("/libsqlite3odbc.so");
    if (QFileInfo::exists(lib)) return lib;
  }
  return {};
}

bool OdbcSources::Installed() {
  return !DriverLibrary().isEmpty() && QSqlDatabase::isDriverAvailable(QStringLiteral("QODBC"));
}

OdbcSources& OdbcSources::Shared() {
  static OdbcSources sources;
  return sources;
}

OdbcSources::OdbcSources() : m_dir(QDir::tempPath() + QStringLiteral("/lrc-odbc-XXXXXX")) {
  if (!Installed()) {
    m_why = QStringLiteral("o driver ODBC do SQLite ou o driver QODBC do Qt não está instalado");
    return;
  }
  const QString drivers = m_dir.filePath(QStringLiteral("odbcinst.ini"));
  m_sources = m_dir.filePath(QStringLiteral("odbc.ini"));
  if (!writeFile(drivers, QStringLiteral("[SQLite3 LRC]\nDescription=SQLite3 ODBC Driver\n"
                                         "Driver=%1\nSetup=%1\nThreading=2\n")
                              .arg(DriverLibrary())) ||
      !writeFile(m_sources, QString())) {
    m_why = QStringLiteral("não foi possível escrever a configuração ODBC em %1").arg(m_dir.path());
    return;
  }
  qputenv("ODBCSYSINI", QFile::encodeName(m_dir.path()));
  qputenv("ODBCINSTINI", "odbcinst.ini");
  qputenv("ODBCINI", QFile::encodeName(m_sources));
  m_ok = true;
}

DatabaseSettings OdbcSources::Add(const QString& dsn, const QString& sqliteFile) {
  QFile f(m_sources);
  if (f.open(QIODevice::Append | QIODevice::Text))
    QTextStream(&f) << "[" << dsn << "]\nDriver=SQLite3 LRC\nDatabase=" << sqliteFile
                    << "\nTimeout=5000\n\n";
  DatabaseSettings s;
  s.engine = DatabaseSettings::Engine::Odbc;
  s.odbcDsn = dsn;
  return s;
}

bool KillWriterMidTransaction(const QString& path, const char* statements) {
  int ready[2];
  if (::pipe(ready) != 0) return false;
  const QByteArray file = QFile::encodeName(path);
  const std::string sql = std::string("PRAGMA cache_size = 2; BEGIN IMMEDIATE; ") + statements;
  const pid_t writer = ::fork();
  if (writer < 0) return false;
  if (writer == 0) {
    sqlite3* w = nullptr;
    int rc = sqlite3_open_v2(file.constData(), &w, SQLITE_OPEN_READWRITE, nullptr);
    if (rc == SQLITE_OK) rc = sqlite3_exec(w, sql.c_str(), nullptr, nullptr, nullptr);
    const char done = rc == SQLITE_OK ? 'y' : 'n';
    (void)!::write(ready[1], &done, 1);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char done = 0;
  const bool read = ::read(ready[0], &done, 1) == 1;
  ::close(ready[0]);
  ::kill(writer, SIGKILL);
  ::waitpid(writer, nullptr, 0);
  return read && done == 'y';
}

}  // namespace testservers
