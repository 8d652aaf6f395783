/*
 * Runs private Firebird and PostgreSQL servers on loopback ports and writes ODBC sources for
 * database tests. Each server is shared by the process: its constructor fills a temporary folder,
 * creates a user with a random password, forks the server and waits until it answers, leaving the
 * reason in m_why when that fails. Clients get settings that name the environment variable holding
 * the password. PostgreSQL is reached through ODBC, so its settings first add a source to the
 * shared OdbcSources. A separate helper kills a SQLite writer inside an open transaction.
 */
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
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace testservers {

namespace {

// A full path, because execve does not search PATH.
const char* const kFirebirdBinary = "/usr/sbin/firebird";

bool writeFile(const QString& path, const QString& text) {
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) return false;
  // The temporary stream is destroyed at the end of this statement and flushes into the file, so
  // the error check below sees a failed write.
  QTextStream(&f) << text;
  return f.error() == QFile::NoError;
}

// Tells that something listens on the port, not which process it is, so the callers also watch
// their own child.
bool accepts(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // On loopback a port without a listener refuses at once, so polling with this does not hang.
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

// Waits up to waitMs for the child to end; true when it did.
bool reaped(pid_t pid, int waitMs) {
  // A steady clock keeps the limit right when the system time is changed. With waitMs 0 the child
  // is looked at exactly once.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  for (;;) {
    int status = 0;
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    // An error counts as ended too: a child already collected gives ECHILD, so asking again about
    // the same pid still answers true.
    if (r == pid || r < 0) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Ends a child: the signal it stops on, up to graceMs for it to go, then SIGKILL.
void stopChild(pid_t& pid, int signal, int graceMs) {
  // Must come before kill, where 0 would signal this process's whole group and -1 every process it
  // may signal.
  if (pid <= 0) return;
  ::kill(pid, signal);
  if (!reaped(pid, graceMs)) {
    ::kill(pid, SIGKILL);
    // A killed child stays a zombie until it is waited for.
    reaped(pid, 5000);
  }
  // The caller's pid is reset through the reference, so a second stop, such as the destructor
  // after Stop, does nothing.
  pid = -1;
}

QString isqlTool() {
  return QStandardPaths::findExecutable(QStringLiteral("isql-fb"));
}

// The folder of PostgreSQL's server programs (the newest of Debian's versions installed).
QString postgresBin() {
  QStringList versions =
      QDir(QStringLiteral("/usr/lib/postgresql")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
  // Compared as numbers, since as texts 9 would sort after 16. A name such as 9.6 is no integer,
  // gives 0 and sorts first.
  std::sort(versions.begin(), versions.end(),
            [](const QString& a, const QString& b) { return a.toInt() < b.toInt(); });
  // From the newest down, passing over a version that lacks either program, as one with client
  // tools alone would.
  for (auto it = versions.crbegin(); it != versions.crend(); ++it) {
    const QString bin = QStringLiteral("/usr/lib/postgresql/%1/bin").arg(*it);
    if (QFileInfo(bin + QStringLiteral("/postgres")).isExecutable() &&
        QFileInfo(bin + QStringLiteral("/initdb")).isExecutable())
      return bin;
  }
  return {};
}

// Starts a program as a child that dies with this process, its output appended to logPath,
// as uid and gid when drop is set. The child's own id, or -1.
pid_t spawn(const QStringList& args, const QString& logPath, bool drop, uid_t uid, gid_t gid) {
  // The strings and pointers are built before the fork, because a child of a process with threads
  // should not allocate memory before exec.
  std::vector<std::string> text;
  for (const QString& a : args) text.push_back(QFile::encodeName(a).toStdString());
  std::vector<char*> argv;
  // A second loop, once text has stopped growing: adding a string can move the earlier ones and
  // leave pointers to them dangling.
  for (std::string& a : text) argv.push_back(a.data());
  argv.push_back(nullptr);
  const QByteArray log = QFile::encodeName(logPath);
  // The flag closes this descriptor on exec, while the copies made by dup2 do not inherit it, so
  // the program keeps its log on standard output and error.
  const int logFd = ::open(log.constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (logFd >= 0 && drop && ::fchown(logFd, uid, gid) != 0) {
    ::close(logFd);
    return -1;
  }
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Groups first, then gid, then uid: once the uid is given up the process no longer has the
    // right to change the other two.
    if (drop && (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0))
      ::_exit(126);
    // After the change of user, which clears it.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The parent may have died between the fork and the prctl call, and then no death signal would
    // come. A changed parent id shows it.
    if (::getppid() != parent) ::_exit(127);
    if (logFd >= 0) {
      ::dup2(logFd, STDOUT_FILENO);
      ::dup2(logFd, STDERR_FILENO);
    }
    // Keeps the program from reading the terminal or input of the test run.
    const int devnull = ::open("/dev/null", O_RDONLY);
    if (devnull >= 0) ::dup2(devnull, STDIN_FILENO);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  if (logFd >= 0) ::close(logFd);
  // A failed fork gives -1, but a program that cannot be executed still gives a valid pid and
  // shows up later as exit code 127.
  return pid;
}

QString tailOf(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  // Line breaks become single spaces, so the last 400 characters fit in a one-line message. A log
  // that cannot be opened gives an empty text.
  return QString::fromLocal8Bit(f.readAll()).simplified().right(400);
}

}  // namespace

// Binds with port 0, for which the kernel picks a free port, and reads the choice back. The port
// is released before returning, so another process can take it first; the constructors therefore
// try up to three times with a new one.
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
  // All three are needed: the server, isql-fb to create the security database, and Qt's driver for
  // the clients.
  return QFileInfo(QString::fromLatin1(kFirebirdBinary)).isExecutable() && !isqlTool().isEmpty() &&
         QSqlDatabase::isDriverAvailable(QStringLiteral("QIBASE"));
}

FirebirdServer& FirebirdServer::Shared() {
  // Built on the first call and destroyed at normal exit, which stops the server.
  static FirebirdServer server;
  return server;
}

// Does not throw: when something is missing the object exists without a running server, and m_why
// holds the reason.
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

// Writes the configuration, prepares the user, forks the server and waits for its port. With
// samePort, as Restart calls it, port and password stay as they were and settings handed out
// earlier remain valid; otherwise both are new.
bool FirebirdServer::start(bool samePort) {
  const QString root = m_dir.path();
  const QString data = root + QStringLiteral("/data");
  const QString lock = root + QStringLiteral("/lock");
  const QString tmp = root + QStringLiteral("/tmp");
  const QString security = root + QStringLiteral("/security3.fdb");
  for (const QString& d : {data, lock, tmp}) QDir().mkpath(d);
  if (!samePort || m_port == 0) m_port = FreeLoopbackPort();

  // The port fills %1 first, then the three paths go in together, so a percent sign in one path is
  // not taken for the place of another. Databases are allowed only under the data folder, which is
  // why SettingsFor puts its files there.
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
  // The folder name depends on the architecture. If no plugins.conf is found the text stays empty
  // and the copy below is skipped.
  QString plugins;
  for (const QString& arch :
       QDir(QStringLiteral("/usr/lib")).entryList({QStringLiteral("*-linux-*")}))
    if (QFileInfo::exists(QStringLiteral("/usr/lib/%1/firebird/3.0/plugins.conf").arg(arch)))
      plugins = QStringLiteral("/usr/lib/%1/firebird/3.0/plugins.conf").arg(arch);
  // QFile::copy does not overwrite, so the copy of an earlier attempt or run has to go first.
  QFile::remove(root + QStringLiteral("/plugins.conf"));
  if (!writeFile(root + QStringLiteral("/firebird.conf"), conf) ||
      !writeFile(root + QStringLiteral("/databases.conf"),
                 QStringLiteral("security.db = %1\n").arg(security)) ||
      (!plugins.isEmpty() && !QFile::copy(plugins, root + QStringLiteral("/plugins.conf")))) {
    m_why = QStringLiteral("não foi possível escrever a configuração do servidor em %1").arg(root);
    return false;
  }

  // A copy of the environment, passed to isql and to the server, so both read the configuration in
  // this folder while the test process keeps its own variables.
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("FIREBIRD"), root);
  env.insert(QStringLiteral("FIREBIRD_LOCK"), lock);
  env.insert(QStringLiteral("FIREBIRD_TMP"), tmp);

  // The security database with its one user, through the embedded engine of isql; the
  // password goes on standard input, never on a command line.
  const QString password = QUuid::createUuid().toString(QUuid::Id128).left(20);
  // The file outlives a failed attempt and a restart. The first start creates it with the user, a
  // retry on a new port only changes the password, and a restart touches neither.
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
    // The end of input lets isql finish instead of waiting for more statements.
    isql.closeWriteChannel();
    if (!isql.waitForFinished(60000) || isql.exitCode() != 0) {
      m_why = QStringLiteral("o isql-fb não criou o banco de segurança: %1")
                  .arg(QString::fromLocal8Bit(isql.readAllStandardError()).simplified());
      // A half-made file would send the next attempt into the branch that expects an existing
      // user.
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
  // Built before the fork and in two loops, for the same reasons as the arguments in spawn.
  for (const QString& kv : env.toStringList()) envText.push_back(kv.toStdString());
  std::vector<char*> envp;
  for (std::string& s : envText) envp.push_back(s.data());
  envp.push_back(nullptr);
  const QByteArray logPath = QFile::encodeName(root + QStringLiteral("/server.log"));
  const int logFd = ::open(logPath.constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  char* const argv[] = {const_cast<char*>(kFirebirdBinary), nullptr};
  const pid_t parent = ::getpid();
  // Follows the steps of spawn without a change of user, and ends in execve: execv would pass on
  // this process's own environment, without the FIREBIRD variables set above.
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
    // A server that exits early, for example because its port was taken, ends the wait at once
    // instead of after 20 seconds.
    if (reaped(m_pid, 0) || std::chrono::steady_clock::now() >= deadline) {
      m_why = QStringLiteral("o servidor Firebird não escutou na porta %1: %2")
                  .arg(m_port)
                  .arg(tailOf(QString::fromLocal8Bit(logPath)));
      Stop();
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Drops the reason left by an earlier failed attempt.
  m_why.clear();
  return true;
}

void FirebirdServer::Stop() {
  // A test's server holds nothing worth a long wait.
  stopChild(m_pid, SIGTERM, 3000);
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

// Fills in where the file belongs but does not create it. The settings carry the name of the
// password variable, not the password.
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
// PostgreSQL

bool PostgresServer::Installed() {
  // OdbcSources::Installed also asks for the SQLite ODBC library, because the shared sources,
  // which OdbcSettings uses, are not set up without it.
  return !postgresBin().isEmpty() && !OdbcSources::PostgresDriverLibrary().isEmpty() &&
         OdbcSources::Installed();
}

PostgresServer& PostgresServer::Shared() {
  static PostgresServer server;
  return server;
}

PostgresServer::PostgresServer() : m_dir(QDir::tempPath() + QStringLiteral("/lrc-pg-XXXXXX")) {
  if (!Installed()) {
    m_why = QStringLiteral(
        "o PostgreSQL (postgresql), o psqlODBC (odbc-postgresql) ou o driver QODBC do Qt não "
        "está instalado");
    return;
  }
  if (!m_dir.isValid()) {
    m_why = QStringLiteral("não foi possível criar a pasta temporária do servidor");
    return;
  }
  // PostgreSQL refuses to run as root, so under root its programs run as nobody.
  if (::geteuid() == 0) {
    const passwd* nobody = ::getpwnam("nobody");
    if (!nobody) {
      m_why = QStringLiteral("o PostgreSQL não roda como root, e não há o usuário nobody");
      return;
    }
    m_dropPrivileges = true;
    m_uid = nobody->pw_uid;
    m_gid = nobody->pw_gid;
    // QTemporaryDir gives access to its owner alone, so without this nobody could not create the
    // cluster in it.
    if (::chown(QFile::encodeName(m_dir.path()).constData(), m_uid, m_gid) != 0) {
      m_why = QStringLiteral("não foi possível entregar a pasta %1 ao usuário nobody")
                  .arg(m_dir.path());
      return;
    }
  }
  // The cluster is made once and only the start is retried: the port goes on the command line, so
  // a new one needs no new cluster.
  if (!init()) return;
  for (int attempt = 0; attempt < 3 && !Running(); ++attempt) {
    m_port = FreeLoopbackPort();
    start();
  }
}

PostgresServer::~PostgresServer() {
  Stop();
}

// Creates the cluster with initdb and publishes the password in the environment only after that
// has succeeded.
bool PostgresServer::init() {
  const QString root = m_dir.path();
  const QString password = QUuid::createUuid().toString(QUuid::Id128).left(24);
  // The password reaches initdb in a file only its owner reads, removed once read.
  const QString pwfile = root + QStringLiteral("/senha");
  {
    const QByteArray path = QFile::encodeName(pwfile);
    // O_EXCL makes the call fail if the name already exists, and mode 0600 holds from the moment
    // the file is created.
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    const QByteArray line = password.toLatin1() + '\n';
    const bool written =
        fd >= 0 && ::write(fd, line.constData(), std::size_t(line.size())) == ssize_t(line.size());
    // initdb may run as nobody, who could not read a file of mode 0600 that still belonged to
    // root.
    const bool owned = fd >= 0 && (!m_dropPrivileges || ::fchown(fd, m_uid, m_gid) == 0);
    if (fd >= 0) ::close(fd);
    if (!written || !owned) {
      m_why = QStringLiteral("não foi possível escrever o arquivo de senha em %1").arg(root);
      return false;
    }
  }
  const QString log = root + QStringLiteral("/initdb.log");
  const pid_t pid =
      spawn({postgresBin() + QStringLiteral("/initdb"), QStringLiteral("-D"),
             root + QStringLiteral("/data"), QStringLiteral("-U"), QString::fromLatin1(kUser),
             QStringLiteral("--auth=scram-sha-256"), QStringLiteral("--pwfile=") + pwfile,
             QStringLiteral("--no-sync"), QStringLiteral("-E"), QStringLiteral("UTF8"),
             QStringLiteral("--locale=C.UTF-8")},
            log, m_dropPrivileges, m_uid, m_gid);
  int status = -1;
  bool ran = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  // Waits here rather than through reaped, which discards the exit status needed below. A failed
  // fork skips the loop and leaves ran false.
  while (pid > 0 && !ran) {
    ran = ::waitpid(pid, &status, WNOHANG) == pid;
    if (ran) break;
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Before the result is examined, so the password file is removed after a failure too.
  QFile::remove(pwfile);
  // The exit code means something only for a normal exit; an initdb ended by a signal counts as
  // failed.
  if (!ran || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    m_why = QStringLiteral("o initdb não criou o banco: %1").arg(tailOf(log));
    return false;
  }
  qputenv(kPasswordEnv, password.toUtf8());
  return true;
}

bool PostgresServer::start() {
  const QString root = m_dir.path();
  const QString data = root + QStringLiteral("/data");
  const QString log = root + QStringLiteral("/server.log");
  // The socket folder is the temporary one, which the server's user can write to. Without fsync
  // data may be lost if the machine crashes, but not when just the server is killed.
  const pid_t pid = spawn(
      {postgresBin() + QStringLiteral("/postgres"), QStringLiteral("-D"), data,
       QStringLiteral("-p"), QString::number(m_port), QStringLiteral("-c"),
       QStringLiteral("listen_addresses=127.0.0.1"), QStringLiteral("-c"),
       QStringLiteral("unix_socket_directories=") + root, QStringLiteral("-c"),
       QStringLiteral("fsync=off"), QStringLiteral("-c"), QStringLiteral("shared_buffers=16MB"),
       QStringLiteral("-c"), QStringLiteral("max_connections=30")},
      log, m_dropPrivileges, m_uid, m_gid);
  if (pid < 0) {
    m_why = QStringLiteral("não foi possível iniciar o postgres");
    return false;
  }
  m_pid = pid;
  // Ready once the postmaster's status line in its pid file says so (accepting a connection
  // comes earlier, while it still refuses sessions).
  const QString pidFile = data + QStringLiteral("/postmaster.pid");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (;;) {
    // Opened anew on each pass, since the file may not exist yet or its status may still change.
    // The status is padded with spaces, hence the trimming.
    QFile f(pidFile);
    bool ready = false;
    if (f.open(QIODevice::ReadOnly))
      for (const QByteArray& line : f.readAll().split('\n'))
        ready = ready || line.trimmed() == "ready";
    // Both are needed: a file left behind by a killed server can still say ready while nothing
    // listens.
    if (ready && accepts(m_port)) break;
    if (reaped(m_pid, 0) || std::chrono::steady_clock::now() >= deadline) {
      // The child may already have been collected by the line above; a second look then gives true
      // and the pid is dropped, so Stop does not signal a number the system may have reused.
      m_pid = reaped(m_pid, 0) ? -1 : m_pid;
      m_why = QStringLiteral("o PostgreSQL não ficou pronto na porta %1: %2")
                  .arg(m_port)
                  .arg(tailOf(log));
      Stop();
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  m_why.clear();
  return true;
}

void PostgresServer::Stop() {
  // SIGTERM would wait for open sessions to end by themselves, and a connection kept by a test
  // could use up the whole grace period.
  stopChild(m_pid, SIGINT, 10000);  // a fast shutdown
}

// Starts on the same port and cluster, so the password and the ODBC source written earlier still
// hold.
bool PostgresServer::Restart() {
  Stop();
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (start()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  return false;
}

DatabaseSettings PostgresServer::OdbcSettings() {
  // The port is part of the source name, for example lrc_pg_45123 for port 45123. The database
  // postgres is one that initdb creates.
  DatabaseSettings s = OdbcSources::Shared().AddPostgres(QStringLiteral("lrc_pg_%1").arg(m_port),
                                                         m_port, QStringLiteral("postgres"));
  s.user = QString::fromLatin1(kUser);
  s.passwordEnv = QString::fromLatin1(kPasswordEnv);
  return s;
}

// ---------------------------------------------------------------------------------------
// ODBC

QString OdbcSources::DriverLibrary() {
  // The first folder that has the library wins; an empty text means it was not found.
  for (const char* dir : {"/usr/lib/x86_64-linux-gnu/odbc", "/usr/lib/aarch64-linux-gnu/odbc",
                          "/usr/lib/odbc", "/usr/lib64/odbc"}) {
    const QString lib = QString::fromLatin1(dir) + QStringLiteral("/libsqlite3odbc.so");
    if (QFileInfo::exists(lib)) return lib;
  }
  return {};
}

QString OdbcSources::PostgresDriverLibrary() {
  for (const char* dir : {"/usr/lib/x86_64-linux-gnu/odbc", "/usr/lib/aarch64-linux-gnu/odbc",
                          "/usr/lib/odbc", "/usr/lib64/odbc"}) {
    const QString lib = QString::fromLatin1(dir) + QStringLiteral("/psqlodbcw.so");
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

// Writes a driver list and an empty source list, then points the ODBC driver manager at them
// through the environment. Connections have to come after this, or they would look in the
// machine's own configuration.
OdbcSources::OdbcSources() : m_dir(QDir::tempPath() + QStringLiteral("/lrc-odbc-XXXXXX")) {
  if (!Installed()) {
    m_why = QStringLiteral("o driver ODBC do SQLite ou o driver QODBC do Qt não está instalado");
    return;
  }
  const QString drivers = m_dir.filePath(QStringLiteral("odbcinst.ini"));
  m_sources = m_dir.filePath(QStringLiteral("odbc.ini"));
  // The single argument replaces both %1 marks. The section name has to match the Driver entry
  // that Add writes.
  if (!writeFile(drivers, QStringLiteral("[SQLite3 LRC]\nDescription=SQLite3 ODBC Driver\n"
                                         "Driver=%1\nSetup=%1\nThreading=2\n")
                              .arg(DriverLibrary())) ||
      !writeFile(m_sources, QString())) {
    m_why = QStringLiteral("não foi possível escrever a configuração ODBC em %1").arg(m_dir.path());
    return;
  }
  // Set only once both files are written, so a failure leaves the machine's ODBC configuration in
  // force.
  qputenv("ODBCSYSINI", QFile::encodeName(m_dir.path()));
  qputenv("ODBCINSTINI", "odbcinst.ini");
  qputenv("ODBCINI", QFile::encodeName(m_sources));
  m_ok = true;
}

// Appends, so sources added earlier stay. The stream flushes at the end of its statement and the
// file closes on return, before the caller can connect.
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

// Names the driver library by its path, so it needs no section in odbcinst.ini. User and password
// are not written to the file; OdbcSettings adds them to the settings.
DatabaseSettings OdbcSources::AddPostgres(const QString& dsn, int port, const QString& database) {
  QFile f(m_sources);
  if (f.open(QIODevice::Append | QIODevice::Text))
    QTextStream(&f) << "[" << dsn << "]\nDriver=" << PostgresDriverLibrary()
                    << "\nServername=127.0.0.1\nPort=" << port << "\nDatabase=" << database
                    << "\nSSLmode=disable\n\n";
  DatabaseSettings s;
  s.engine = DatabaseSettings::Engine::Odbc;
  s.odbcDsn = dsn;
  return s;
}

// Leaves the database as a crashed writer would: a child runs the statements in an open
// transaction, reports through the pipe and is killed. The statements must not commit. True means
// they had all run before the kill.
bool KillWriterMidTransaction(const QString& path, const char* statements) {
  int ready[2];
  if (::pipe(ready) != 0) return false;
  const QByteArray file = QFile::encodeName(path);
  // A cache of two pages makes SQLite write changed pages out before the commit once the
  // statements touch more than that, and BEGIN IMMEDIATE takes the write lock at the start.
  const std::string sql = std::string("PRAGMA cache_size = 2; BEGIN IMMEDIATE; ") + statements;
  const pid_t writer = ::fork();
  if (writer < 0) return false;
  if (writer == 0) {
    // Opened in the child, because a SQLite connection must not be carried across a fork. Without
    // the create flag a missing file is an error, reported as n.
    sqlite3* w = nullptr;
    int rc = sqlite3_open_v2(file.constData(), &w, SQLITE_OPEN_READWRITE, nullptr);
    if (rc == SQLITE_OK) rc = sqlite3_exec(w, sql.c_str(), nullptr, nullptr, nullptr);
    const char done = rc == SQLITE_OK ? 'y' : 'n';
    (void)!::write(ready[1], &done, 1);
    // Holds the transaction open without closing the connection, which would roll it back.
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char done = 0;
  // Blocks until the child reports. With the parent's write end closed above, a child that dies
  // early gives end of file here instead of an endless wait.
  const bool read = ::read(ready[0], &done, 1) == 1;
  ::close(ready[0]);
  ::kill(writer, SIGKILL);
  ::waitpid(writer, nullptr, 0);
  return read && done == 'y';
}

}  // namespace testservers
