#include "host/host_settings.h"

#include "appserver/embedded.h"
#include "platform/base/exceptions.h"
#include "platform/kit/environment.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QSettings>
#include <QTcpSocket>

#include <algorithm>

#include <exception>

HostSettings HostSettings::Defaults() {
  HostSettings s;
  s.database.engine = DatabaseSettings::Engine::SQLite;
  s.database.path = DefaultDatabasePath();
  return s;
}

HostSettings HostSettings::FromFile(const QString& path) {
  HostSettings s = Defaults();
  if (!QFileInfo::exists(path)) {
    // A settings file named and not found must not put the demo company in its place.
    s.databaseUnusable = true;
    s.problem = QStringLiteral(
                    "O arquivo de configurações '%1' não foi encontrado; nenhum banco de "
                    "dados foi aberto.")
                    .arg(path);
    return s;
  }
  QSettings ini(path, QSettings::IniFormat);
  if (ini.childGroups().contains(QStringLiteral("database"))) {
    try {
      s.database = DatabaseSettings::FromSettings(ini);
      s.databaseIsDefault = false;
    } catch (const Exception& e) {
      s.databaseUnusable = true;
      s.problem = QStringLiteral(
                      "%1 Arquivo de configurações: '%2'. Nenhum banco de dados "
                      "foi aberto.")
                      .arg(e.Message(), path);
    }
  }
  ini.beginGroup(QStringLiteral("server"));
  const QString mode = ini.value(QStringLiteral("mode"), QStringLiteral("embedded")).toString();
  s.serverMode = mode.compare(QLatin1String("remote"), Qt::CaseInsensitive) == 0
                     ? ServerMode::Remote
                     : ServerMode::Embedded;
  s.serverUrl = ini.value(QStringLiteral("url"), s.serverUrl).toString();
  s.serverPort = ini.value(QStringLiteral("port"), s.serverPort).toInt();
  s.tokenEnv = ini.value(QStringLiteral("tokenEnv"), s.tokenEnv).toString();
  s.readTimeoutMs = ini.value(QStringLiteral("readTimeoutMs"), s.readTimeoutMs).toInt();
  ini.endGroup();
  return s;
}

QString RemoteServerProblem(const QString& url, int port, int timeoutMs) {
  if (port <= 0 || port > 65535) return QStringLiteral("a porta %1 não é válida").arg(port);
  const QString waited = QStringLiteral("não houve resposta em %1 s").arg(timeoutMs / 1000.0);
  QTcpSocket socket;
  socket.connectToHost(url, static_cast<quint16>(port));
  if (!socket.waitForConnected(timeoutMs)) {
    switch (socket.error()) {
      case QAbstractSocket::ConnectionRefusedError:
        return QStringLiteral("a conexão foi recusada");
      case QAbstractSocket::HostNotFoundError:
        return QStringLiteral("o endereço não foi encontrado");
      case QAbstractSocket::NetworkError:
        return QStringLiteral("a rede não está acessível");
      case QAbstractSocket::SocketTimeoutError:
        return waited;
      default:
        return socket.errorString();
    }
  }
  // The server's health check: cheap, without the database or a token.
  socket.write("GET /health HTTP/1.1\r\nHost: " + url.toUtf8() + "\r\nConnection: close\r\n\r\n");
  QByteArray reply;
  QElapsedTimer clock;
  clock.start();
  while (!reply.contains("\r\n") && clock.elapsed() < timeoutMs &&
         socket.waitForReadyRead(static_cast<int>(timeoutMs - clock.elapsed())))
    reply += socket.readAll();
  const QList<QByteArray> status = reply.left(reply.indexOf("\r\n")).split(' ');
  if (reply.isEmpty()) return waited;
  if (!status.value(0).startsWith("HTTP/"))
    return QStringLiteral("a porta não é de um servidor HTTP");
  if (status.value(1) == "503") return QStringLiteral("o servidor está sendo encerrado");
  return {};
}

HostEnvironment::HostEnvironment() = default;
HostEnvironment::~HostEnvironment() {
  Stop();
}

void HostEnvironment::Start(const HostSettings& settings) {
  m_failures.clear();
  if (!settings.problem.isEmpty()) m_failures << settings.problem;
  OpenDatabase(settings);
  StartServer(settings);
}

void HostEnvironment::OpenDatabase(const HostSettings& settings) {
  if (settings.databaseUnusable) return;  // already reported as the settings' problem
  try {
    // The embedded default database is made once, on the first run, and kept after.
    if (settings.databaseIsDefault && !QFileInfo::exists(settings.database.path)) {
      QDir().mkpath(QFileInfo(settings.database.path).absolutePath());
      CreateDemoDatabase(settings.database);
    }
    dtmDBGeral().Open(settings.database);
  } catch (const Exception& e) {
    m_failures << QStringLiteral("O banco de dados (%1) não pôde ser aberto: %2")
                      .arg(settings.database.Describe(), e.Message());
  }
}

void HostEnvironment::StartServer(const HostSettings& settings) {
  EnvironmentSettings& env = Environment();
  env.readTimeoutMs = settings.readTimeoutMs;
  env.accessToken = qEnvironmentVariable(settings.tokenEnv.toLocal8Bit().constData());
  if (settings.serverMode == HostSettings::ServerMode::Remote) {
    env.webUrl = settings.serverUrl;
    env.webPort = settings.serverPort;
    const QString problem = RemoteServerProblem(settings.serverUrl, settings.serverPort,
                                                std::min(settings.readTimeoutMs, 3000));
    if (!problem.isEmpty())
      m_failures << QStringLiteral(
                        "O servidor de aplicação %1:%2 não responde: %3. Verifique o endereço "
                        "e a porta do grupo [server] das configurações e se o lrc-appserver "
                        "está em execução; até lá, as consultas ao servidor falharão.")
                        .arg(settings.serverUrl)
                        .arg(settings.serverPort)
                        .arg(problem);
    return;
  }
  // The embedded server would serve the database the settings failed to name.
  if (settings.databaseUnusable) return;
#ifdef LRC_HAVE_APPSERVER
  try {
    appserver::ServerOptions options;
    options.database = settings.database;
    options.accessToken = env.accessToken;
    options.readTimeoutMs = settings.readTimeoutMs;
    m_server = appserver::Server::Start(options);
    env.webUrl = options.listenAddress;
    env.webPort = m_server->Port();
  } catch (const std::exception& e) {
    m_failures << QStringLiteral("O servidor de aplicação embutido não pôde ser iniciado: %1")
                      .arg(QString::fromUtf8(e.what()));
  }
#else
  m_failures << QStringLiteral(
      "O servidor de aplicação embutido não faz parte desta "
      "compilação; indique um servidor remoto nas configurações.");
#endif
}

void HostEnvironment::Stop() {
  if (m_server) {
    m_server->Stop();
    m_server.reset();
  }
}
