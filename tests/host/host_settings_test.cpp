// The host's settings, the start of its environment and its command line.

#include "host/host_settings.h"

#include "appserver/embedded.h"
#include "host/host_options.h"
#include "host/qt_translation.h"
#include "platform/db/demodatabase.h"
#include "platform/db/firebirdembedded.h"
#include "platform/kit/environment.h"
#include "platform/screenbase/dtmdbgeral.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QSqlDriver>
#include <QSqlQuery>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTranslator>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>

namespace {

QString Write(const QTemporaryDir& dir, const char* name, const char* text) {
  const QString path = dir.filePath(QString::fromLatin1(name));
  QFile f(path);
  f.open(QIODevice::WriteOnly);
  f.write(text);
  return path;
}

TEST(HostSettings, WithoutAFileTheEmbeddedDefaultsApply) {
  const HostSettings s = HostSettings::Defaults();
  EXPECT_TRUE(s.databaseIsDefault);
  EXPECT_EQ(s.database.engine, DatabaseSettings::Engine::SQLite);
  EXPECT_EQ(s.database.path, DefaultDatabasePath());
  EXPECT_EQ(s.serverMode, HostSettings::ServerMode::Embedded);
}

TEST(HostSettings, FileNamesTheDatabaseAndARemoteServer) {
  QTemporaryDir dir;
  const HostSettings s = HostSettings::FromFile(Write(dir, "host.ini",
                                                      "[database]\n"
                                                      "driver=sqlite\n"
                                                      "path=/srv/empresa.db\n"
                                                      "[server]\n"
                                                      "mode=remote\n"
                                                      "url=127.0.0.1\n"
                                                      "port=8211\n"
                                                      "tokenEnv=MEU_TOKEN\n"
                                                      "readTimeoutMs=2500\n"));
  EXPECT_FALSE(s.databaseIsDefault);
  EXPECT_EQ(s.database.path, QStringLiteral("/srv/empresa.db"));
  EXPECT_EQ(s.serverMode, HostSettings::ServerMode::Remote);
  EXPECT_EQ(s.serverPort, 8211);
  EXPECT_EQ(s.tokenEnv, QStringLiteral("MEU_TOKEN"));
  EXPECT_EQ(s.readTimeoutMs, 2500);
}

// Whether an embedded engine shares its files follows the first ServerMode of its firebird.conf,
// as Firebird reads it: comments and later lines do not count, and none is Super.
TEST(EmbeddedFirebird, ServerModeOfAConfiguration) {
  const struct {
    const char* conf;
    bool shares;
  } cases[] = {
      {"ServerMode = SuperClassic\n", true},
      {"  servermode=ThreadedShared\n", true},
      {"ServerMode = Classic\n", true},
      {"ServerMode = Super\nServerMode = SuperClassic\n", false},
      {"#ServerMode = SuperClassic\nServerMode = Super\n", false},
      {"# ServerMode = Classic\nDefaultDbCachePages = 2048\n", false},
      {"", false},
  };
  QTemporaryDir dir;
  for (const auto& c : cases)
    EXPECT_EQ(ServerModeShares(Write(dir, "firebird.conf", c.conf)), c.shares) << c.conf;
  EXPECT_FALSE(ServerModeShares(dir.filePath(QStringLiteral("none.conf"))));
}

// A port where nothing listens (taken and given back).
int ClosedPort() {
  QTcpServer probe;
  EXPECT_TRUE(probe.listen(QHostAddress::LocalHost));
  const int port = probe.serverPort();
  probe.close();
  return port;
}

TEST(HostEnvironment, RemoteServerSetsTheKitsAddressAndWhatFailsIsNamed) {
  QTemporaryDir dir;
  const int port = ClosedPort();
  const QByteArray ini = QStringLiteral(
                             "[database]\n"
                             "path=" LRC_SOURCE_DIR
                             "/CMakeLists.txt/empresa.db\n"
                             "[server]\n"
                             "mode=remote\n"
                             "url=127.0.0.1\n"
                             "port=%1\n")
                             .arg(port)
                             .toUtf8();
  HostSettings s = HostSettings::FromFile(Write(dir, "host.ini", ini.constData()));
  qputenv("LRC_SERVER_TOKEN", "segredo");
  HostEnvironment env;
  env.Start(s);
  qunsetenv("LRC_SERVER_TOKEN");
  EXPECT_EQ(Environment().webUrl, QStringLiteral("127.0.0.1"));
  EXPECT_EQ(Environment().webPort, port);
  EXPECT_EQ(Environment().accessToken, QStringLiteral("segredo"));
  ASSERT_EQ(env.Failures().size(), 2);
  EXPECT_TRUE(env.Failures()[0].startsWith(QStringLiteral("O banco de dados")));
  EXPECT_TRUE(env.Failures()[0].contains(QStringLiteral("empresa.db")));
  // The server that does not answer is named with the cause, once.
  EXPECT_TRUE(env.Failures()[1].startsWith(
      QStringLiteral("O servidor de aplicação 127.0.0.1:%1 não responde: a conexão foi recusada.")
          .arg(port)))
      << env.Failures()[1].toStdString();
  for (const QString& f : env.Failures()) EXPECT_FALSE(f.contains(QStringLiteral("segredo")));
}

TEST(HostEnvironment, ARemoteServerThatAnswersIsNoFailure) {
  appserver::ServerOptions options;
  options.database.engine = DatabaseSettings::Engine::SQLite;
  QTemporaryDir dir;
  options.database.path = dir.filePath(QStringLiteral("empresa.db"));
  CreateDemoDatabase(options.database);
  const auto server = appserver::Server::Start(options);
  EXPECT_EQ(RemoteServerProblem(QStringLiteral("127.0.0.1"), server->Port(), 3000), QString());
  server->Stop();
  EXPECT_EQ(RemoteServerProblem(QStringLiteral("127.0.0.1"), server->Port(), 3000),
            QStringLiteral("a conexão foi recusada"));
  EXPECT_EQ(RemoteServerProblem(QStringLiteral("127.0.0.1"), 0, 3000),
            QStringLiteral("a porta 0 não é válida"));
}

// A port that takes one connection and answers it with `reply` (nothing: stays silent until
// the client goes away).
class OneReplyPort {
public:
  explicit OneReplyPort(QByteArray reply) : m_reply(std::move(reply)) {
    EXPECT_TRUE(m_server.listen(QHostAddress::LocalHost));
    m_thread = std::thread([this] {
      const int fd = m_server.socketDescriptor();
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 5000) <= 0) return;
      const int client = ::accept(fd, nullptr, nullptr);
      if (client < 0) return;
      if (!m_reply.isEmpty()) (void)!::write(client, m_reply.constData(), m_reply.size());
      char b[512];
      pollfd c{client, POLLIN, 0};
      while (::poll(&c, 1, 2000) > 0 && ::read(client, b, sizeof b) > 0) {
      }
      ::close(client);
    });
  }
  ~OneReplyPort() { m_thread.join(); }
  int Port() const { return m_server.serverPort(); }

private:
  QTcpServer m_server;
  QByteArray m_reply;
  std::thread m_thread;
};

TEST(HostEnvironment, ARemoteServerThatFailsIsNamedWithTheCause) {
  struct Case {
    QByteArray reply;
    QString problem;
  };
  const Case cases[] = {
      {QByteArray(), QStringLiteral("não houve resposta em 0.3 s")},
      {"SSH-2.0-OpenSSH_9.2\r\n", QStringLiteral("a porta não é de um servidor HTTP")},
      {"HTTP/1.1 503 Service Unavailable\r\nContent-Length: 20\r\n\r\n{\"status\":\"stopping\"}",
       QStringLiteral("o servidor está sendo encerrado")},
      {"HTTP/1.1 503 Service Unavailable\r\nContent-Length: 44\r\n\r\n"
       "{\"status\":\"database-unreachable\",\"reason\":\"\"}",
       QStringLiteral("o servidor não consegue ler o banco de dados da empresa")},
      // HAProxy with every server down.
      {"HTTP/1.1 503 Service Unavailable\r\ncontent-type: text/html\r\n\r\n<html><body><h1>503 "
       "Service Unavailable</h1>\nNo server is available to handle this request.\n</body></html>",
       QStringLiteral("nenhum servidor de aplicação está disponível (o balanceador não tem "
                      "servidor ativo)")},
      {"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", QString()},
  };
  for (const Case& c : cases) {
    OneReplyPort port(c.reply);
    EXPECT_EQ(RemoteServerProblem(QStringLiteral("127.0.0.1"), port.Port(), 300), c.problem)
        << c.reply.constData();
  }
}

TEST(HostSettings, UnusableFileOpensNoDatabaseInsteadOfTheDemoCompany) {
  QTemporaryDir dir;
  const HostSettings missing = HostSettings::FromFile(dir.filePath(QStringLiteral("nada.ini")));
  EXPECT_TRUE(missing.databaseUnusable);
  EXPECT_TRUE(missing.problem.contains(QStringLiteral("nada.ini")));
  const HostSettings unknown =
      HostSettings::FromFile(Write(dir, "host.ini", "[database]\ndriver=oracle8\n"));
  EXPECT_TRUE(unknown.databaseUnusable);
  EXPECT_TRUE(unknown.problem.contains(QStringLiteral("oracle8")));
  EXPECT_TRUE(unknown.problem.contains(QStringLiteral("Nenhum banco de dados foi aberto")));

  dtmDBGeral().Close();
  HostEnvironment env;
  env.Start(unknown);
  EXPECT_FALSE(dtmDBGeral().IsOpen());
  ASSERT_EQ(env.Failures().size(), 1);
  EXPECT_EQ(env.Failures()[0], unknown.problem);
}

TEST(HostOptions, CommandLine) {
  const char* good[] = {"erp-host", "--settings", "a.ini", "--open", "LRC47300"};
  HostOptions o = HostOptions::Parse(5, const_cast<char**>(good));
  EXPECT_TRUE(o.error.isEmpty());
  EXPECT_EQ(o.settings, QStringLiteral("a.ini"));
  EXPECT_EQ(o.open, QStringLiteral("LRC47300"));
  const char* unknownScreen[] = {"erp-host", "--open", "XYZ"};
  EXPECT_FALSE(HostOptions::Parse(3, const_cast<char**>(unknownScreen)).error.isEmpty());
  const char* missing[] = {"erp-host", "--settings"};
  EXPECT_FALSE(HostOptions::Parse(2, const_cast<char**>(missing)).error.isEmpty());
  const char* help[] = {"erp-host", "--help"};
  EXPECT_TRUE(HostOptions::Parse(2, const_cast<char**>(help)).help);
  EXPECT_TRUE(HostOptions::Parse(2, const_cast<char**>(help)).error.isEmpty());
  const char* batch[] = {"erp-host", "--batch", "--anything"};
  EXPECT_TRUE(HostOptions::Parse(3, const_cast<char**>(batch)).batch);
  const char* prepared[] = {"erp-host", "--open", "LRC47300",
                            "--report", "Título", "--last-values"};
  o = HostOptions::Parse(6, const_cast<char**>(prepared));
  EXPECT_TRUE(o.error.isEmpty()) << o.error.toStdString();
  EXPECT_EQ(o.report, QStringLiteral("Título"));
  EXPECT_TRUE(o.lastValues);
  const char* withoutScreen[] = {"erp-host", "--last-values"};
  EXPECT_FALSE(HostOptions::Parse(2, const_cast<char**>(withoutScreen)).error.isEmpty());
}

// One HTTP request on a connection of its own; the reply's status code (0: no reply).
int StatusOf(int port, const std::string& request) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string got;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0 &&
      ::write(fd, request.data(), request.size()) == static_cast<ssize_t>(request.size())) {
    char b[1024];
    pollfd p{fd, POLLIN, 0};
    while (got.find("\r\n") == std::string::npos && ::poll(&p, 1, 5000) > 0) {
      const ssize_t n = ::read(fd, b, sizeof b);
      if (n <= 0) break;
      got.append(b, static_cast<std::size_t>(n));
    }
  }
  ::close(fd);
  return got.rfind("HTTP/1.1 ", 0) == 0 ? std::atoi(got.c_str() + 9) : 0;
}

std::string Call(const std::string& host, const std::string& extraHeaders) {
  const std::string body = R"({"jsonrpc":"2.0","id":1,"method":"GetLivroMag","params":["T"]})";
  return "POST /rpc/LRC47300.rdmRegApurContrib HTTP/1.1\r\nHost: " + host +
         "\r\nContent-Type: application/json\r\n" + extraHeaders +
         "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

int ModeOf(const QString& path) {
  struct stat st {};
  return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

// Another user of the computer reached the desktop's data through its embedded server (no
// token), a page of another site through a name resolved to 127.0.0.1 (any Host and Origin
// taken), and by reading the database file (0644).
TEST(HostEnvironment, TheEmbeddedServerAndTheDatabaseAreTheUsersAlone) {
  QTemporaryDir dir;
  HostSettings settings = HostSettings::Defaults();
  const QString folder = dir.filePath(QStringLiteral("LRC/erp-host"));
  settings.database.path = folder + QStringLiteral("/lrc47300.db");
  const EnvironmentSettings saved = Environment();
  QString firstToken;
  for (int start = 0; start < 2; ++start) {
    HostEnvironment env;
    env.Start(settings);
    ASSERT_TRUE(env.Failures().isEmpty()) << env.Failures().join('\n').toStdString();
    const std::string token = Environment().accessToken.toStdString();
    EXPECT_EQ(token.size(), 64u);
    EXPECT_NE(Environment().accessToken, firstToken) << "a token of its own at every start";
    firstToken = Environment().accessToken;
    const int port = WebPort();
    const std::string here = "127.0.0.1:" + std::to_string(port);
    const std::string bearer = "Authorization: Bearer " + token + "\r\n";
    struct Case {
      const char* what;
      std::string request;
      int status;
    };
    const Case cases[] = {
        {"the desktop's own call", Call(here, bearer), 200},
        {"localhost by name", Call("localhost:" + std::to_string(port), bearer), 200},
        {"IPv6 loopback", Call("[::1]:" + std::to_string(port), bearer), 200},
        {"a loopback page's origin", Call(here, bearer + "Origin: http://localhost:8080\r\n"), 200},
        {"no token", Call(here, ""), 401},
        {"a wrong token", Call(here, "Authorization: Bearer " + std::string(64, '0') + "\r\n"),
         401},
        {"another site's host name", Call("evil.example", bearer), 403},
        {"another site's host with the port", Call("evil.example:" + std::to_string(port), bearer),
         403},
        {"a name ending like localhost", Call("localhost.evil.example", bearer), 403},
        {"another site's origin", Call(here, bearer + "Origin: http://evil.example\r\n"), 403},
        {"an opaque origin", Call(here, bearer + "Origin: null\r\n"), 403},
        {"no host", "GET /health HTTP/1.0\r\n\r\n", 403},
    };
    for (const Case& c : cases) EXPECT_EQ(StatusOf(port, c.request), c.status) << c.what;
    // Another user of the computer, where this test may become one: its call is refused.
    if (::geteuid() == 0) {
      const std::string request = Call(here, "");
      const pid_t other = ::fork();
      ASSERT_GE(other, 0);
      if (other == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(99);
        ::_exit(StatusOf(port, request) == 401 ? 0 : 1);
      }
      int status = -1;
      ::waitpid(other, &status, 0);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
          << "another user's call was not answered 401 (" << status << ")";
    }
    env.Stop();
  }
  Environment() = saved;
  EXPECT_EQ(ModeOf(settings.database.path), 0600);
  EXPECT_EQ(ModeOf(folder), 0700);
  EXPECT_EQ(ModeOf(dir.filePath(QStringLiteral("LRC"))), 0700) << "a parent made for it too";
}

TEST(HostCommand, InitDbWritesTheDemoDatabaseOrSaysWhyNot) {
  QTemporaryDir dir;
  const QString host = QStringLiteral(LRC_BINARY_DIR "/bin/erp-host");
  const QString file = dir.filePath(QStringLiteral("demo.db"));
  EXPECT_EQ(QProcess::execute(host, {QStringLiteral("--init-db"), file}), 0);
  EXPECT_TRUE(QFile::exists(file));
  QProcess bad;
  bad.start(host, {QStringLiteral("--init-db"),
                   QStringLiteral(LRC_SOURCE_DIR "/CMakeLists.txt/demo.db")});
  ASSERT_TRUE(bad.waitForFinished(30000));
  EXPECT_EQ(bad.exitCode(), 1);
  EXPECT_TRUE(bad.readAllStandardError().startsWith("erp-host: "));
}

TEST(HostCommand, InitDbWithAFirebirdNameWritesAFirebirdDatabaseTheHostOpens) {
  QTemporaryDir dir;
  const QString host = QStringLiteral(LRC_BINARY_DIR "/bin/erp-host");
  const QString file = dir.filePath(QStringLiteral("demo.fdb"));
  QProcess init;
  init.start(host, {QStringLiteral("--init-db"), file});
  ASSERT_TRUE(init.waitForFinished(120000));
  ASSERT_EQ(init.exitCode(), 0) << init.readAllStandardError().toStdString();
  DatabaseSettings settings;
  settings.engine = DatabaseSettings::Engine::Firebird;
  settings.path = file;
  dtmDBGeral().Close();
  ASSERT_NO_THROW(dtmDBGeral().Open(settings));
  EXPECT_EQ(dtmDBGeral().DbmsType(), static_cast<int>(QSqlDriver::Interbase));
  QSqlQuery q(dtmDBGeral().Database());
  ASSERT_TRUE(q.exec(QStringLiteral("SELECT COUNT(*) FROM EMPRESA")));
  ASSERT_TRUE(q.next());
  EXPECT_EQ(q.value(0).toInt(), 40);
  q.finish();
  dtmDBGeral().Close();
}

// The save dialog of "Salvar como" and "Imprimir" showed "Look in", "File name", "Save" and
// "Cancel" in a host that speaks Portuguese everywhere else.
TEST(HostTranslation, QtsOwnDialogsSpeakPortuguese) {
  QTranslator* installed = InstallQtTranslation(*QCoreApplication::instance());
  ASSERT_NE(installed, nullptr) << "Qt's translation for pt_BR is not installed";
  EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("Cancelar"));
  EXPECT_EQ(QCoreApplication::translate("QFileDialog", "File &name:"),
            QStringLiteral("&Nome do arquivo:"));
  QCoreApplication::removeTranslator(installed);
  delete installed;
}

}  // namespace
