/*
 * Turns a settings file into the connections the host works with: the database opened through
 * dtmDBGeral and an application server, remote or embedded, whose address and token go into the
 * shared Environment(). Problems are collected as sentences instead of stopping the start:
 * FromFile leaves one in problem, and HostEnvironment gathers them in m_failures. Begin opens the
 * database and then starts or probes the server; Finish must follow, since it waits for the
 * embedded server and takes its address back if it fails. Stop, which the destructor also calls,
 * ends the embedded server.
 */
#include "host/host_settings.h"

#include "appserver/embedded.h"
#include "platform/base/exceptions.h"
#include "platform/base/privatefiles.h"
#include "platform/db/demodatabase.h"
#include "platform/kit/environment.h"
#include "platform/kit/tlsclient.h"

#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSettings>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <string>

#include <exception>
#include <utility>

// Also the starting point of FromFile, which replaces the database only once the file has named
// one.
HostSettings HostSettings::Defaults() {
  HostSettings s;
  s.database.engine = DatabaseSettings::Engine::SQLite;
  s.database.path = DefaultDatabasePath();
  return s;
}

// On a database problem the result still holds the default path, so databaseUnusable is what keeps
// OpenDatabase from opening it. Except when the file does not exist, the [server] group is read
// all the same, so a remote server can still be used.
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
  // A folder, or a file the user may not read, passes the existence check above and is caught
  // here.
  if (!QFileInfo(path).isFile() || !QFileInfo(path).isReadable() ||
      ini.status() != QSettings::NoError) {
    s.databaseUnusable = true;
    s.problem = QStringLiteral(
                    "O arquivo de configurações '%1' não pôde ser lido; nenhum banco de dados "
                    "foi aberto.")
                    .arg(path);
  } else if (!ini.childGroups().contains(QStringLiteral("database"))) {
    // With a settings file the company's database is the one it names, never the demo one.
    s.databaseUnusable = true;
    s.problem = QStringLiteral(
                    "O arquivo de configurações '%1' não tem o grupo [database] com o banco de "
                    "dados da empresa; nenhum banco de dados foi aberto. Indique nele o banco "
                    "(driver, host, port, path, user).")
                    .arg(path);
  } else {
    try {
      s.database = DatabaseSettings::FromSettings(ini);
      // Cleared only after the settings were read without an exception. OpenDatabase then neither
      // creates a demo database at the company's path nor changes the permissions of its file.
      s.databaseIsDefault = false;
      // The variable wins over the user in the file; set but empty, it counts as not set.
      if (const QString user = qEnvironmentVariable("LRC_DB_USER"); !user.isEmpty())
        s.database.user = user;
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
  // Only "remote", in any letter case, selects the remote server; other values mean embedded.
  s.serverMode = mode.compare(QLatin1String("remote"), Qt::CaseInsensitive) == 0
                     ? ServerMode::Remote
                     : ServerMode::Embedded;
  // Here and below, the value already in s is the fallback for a missing key.
  s.serverUrl = ini.value(QStringLiteral("url"), s.serverUrl).toString().trimmed();
  s.serverPort = ini.value(QStringLiteral("port"), s.serverPort).toInt();
  s.serverTls = QVariant(ini.value(QStringLiteral("tls"), false)).toBool();
  s.serverCaFile = ini.value(QStringLiteral("caFile")).toString();
  // A URL: https:// means TLS; its port, when it gives one, stands over port.
  static const QRegularExpression url(
      QStringLiteral("^(https?)://(\\[[^\\]]+\\]|[^:/]+)(?::(\\d+))?/?$"),
      QRegularExpression::CaseInsensitiveOption);
  // The captures are scheme, host and port. Scheme https, host srv and port 8443 give serverTls
  // true, serverUrl "srv" and serverPort 8443, whatever the port key says. An http scheme does not
  // clear a tls=true from the file.
  if (const auto m = url.match(s.serverUrl); m.hasMatch()) {
    if (m.captured(1).compare(QLatin1String("https"), Qt::CaseInsensitive) == 0) s.serverTls = true;
    s.serverUrl = m.captured(2);
    // The brackets of an IPv6 host only separate it from the port in a URL; the resolver takes the
    // address without them.
    if (s.serverUrl.startsWith(QLatin1Char('['))) s.serverUrl = s.serverUrl.mid(1).chopped(1);
    // The URL's port comes first, then the port key, then the usual port for the protocol.
    // serverTls must be settled by now: an http URL with tls=true and no port anywhere gets 443.
    if (!m.captured(3).isEmpty())
      s.serverPort = m.captured(3).toInt();
    else if (!ini.contains(QStringLiteral("port")))
      s.serverPort = s.serverTls ? 443 : 80;
  } else if (s.serverUrl.contains(QLatin1String("://"))) {
    // A bare host name does not match the pattern either and is kept as it is; only a text with a
    // scheme separator is reported. The database is not affected.
    s.problem = QStringLiteral(
                    "O endereço '%1' do grupo [server] não é uma URL http:// ou "
                    "https:// válida.")
                    .arg(s.serverUrl);
  }
  s.tokenEnv = ini.value(QStringLiteral("tokenEnv"), s.tokenEnv).toString();
  s.readTimeoutMs = ini.value(QStringLiteral("readTimeoutMs"), s.readTimeoutMs).toInt();
  ini.endGroup();
  return s;
}

QString RandomAccessToken() {
  // Eight 32-bit words are 32 bytes, written as 64 hexadecimal characters. The generator is the
  // operating system's, not a seeded sequence.
  std::array<quint32, 8> words{};
  QRandomGenerator::system()->generate(words.begin(), words.end());
  return QString::fromLatin1(
      QByteArray(reinterpret_cast<const char*>(words.data()), sizeof words).toHex());
}

// Returns an empty text when an HTTP server answered, else the reason as part of a sentence. It
// blocks the calling thread, running its own io_context for each stage: connection, TLS handshake,
// health request. Each stage has its own time limit, so with 3000 ms a TLS server can take up to
// about 9 s and a plain one 6 s.
QString RemoteServerProblem(const QString& url, int port, int timeoutMs, bool tls,
                            const QString& caFile) {
  namespace net = boost::asio;
  namespace beast = boost::beast;
  using tcp = net::ip::tcp;
  if (port <= 0 || port > 65535) return QStringLiteral("a porta %1 não é válida").arg(port);
  // 1500 ms reads "1.5 s".
  const QString waited = QStringLiteral("não houve resposta em %1 s").arg(timeoutMs / 1000.0);
  net::io_context ioc;
  beast::tcp_stream stream(ioc);
  // The name lookup and the connection, then the reply, each within the time given.
  stream.expires_after(std::chrono::milliseconds(timeoutMs));
  tcp::resolver resolver(ioc);
  // would_block marks "no handler has finished yet". run_for can return with work still pending,
  // and the marker then tells a timeout from success, which is an empty error code.
  beast::error_code failure = net::error::would_block;
  // The stream's timer does not cover the name lookup; the run_for below is what limits it.
  resolver.async_resolve(url.toStdString(), std::to_string(port),
                         [&](beast::error_code ec, const tcp::resolver::results_type& found) {
                           if (ec) {
                             failure = ec;
                             return;
                           }
                           // Tries the addresses found one after another, so a name whose first
                           // address refuses can still connect through the second.
                           stream.async_connect(
                               found,
                               [&](beast::error_code ec2, const tcp::endpoint&) { failure = ec2; });
                         });
  ioc.run_for(std::chrono::milliseconds(timeoutMs));
  // Time can run out in two ways: run_for ends first and leaves the marker, or the stream's own
  // timer ends the operation with beast's timeout.
  if (failure == net::error::would_block || failure == beast::error::timeout) return waited;
  if (failure == net::error::connection_refused) return QStringLiteral("a conexão foi recusada");
  if (failure == net::error::host_not_found || failure == net::error::host_not_found_try_again ||
      failure == net::error::no_data)
    return QStringLiteral("o endereço não foi encontrado");
  if (failure == net::error::network_unreachable || failure == net::error::host_unreachable ||
      failure == net::error::network_down)
    return QStringLiteral("a rede não está acessível");
  if (failure) return QString::fromStdString(failure.message());
  // The server's health check: cheap, without the database or a token.
  const std::string request =
      "GET /health HTTP/1.1\r\nHost: " + url.toStdString() + "\r\nConnection: close\r\n\r\n";
  net::streambuf received;
  // Works for the plain and the TLS stream, as get_lowest_layer reaches the TCP stream that
  // carries the timer in both. The read runs until the connection closes and so normally ends with
  // an error such as end of file; the callers therefore judge the bytes in received, not failure.
  const auto exchange = [&](auto& s) {
    failure = net::error::would_block;
    beast::get_lowest_layer(s).expires_after(std::chrono::milliseconds(timeoutMs));
    net::async_write(s, net::buffer(request), [&](beast::error_code ec, std::size_t) {
      if (ec) {
        failure = ec;
        return;
      }
      // The whole reply (the request asked to close after it): a 503's body tells a server
      // that stops from a balancer without a server.
      net::async_read(s, received, [&](beast::error_code ec2, std::size_t) { failure = ec2; });
    });
    // An io_context that ran out of work stays stopped; without restart() the next run_for would
    // return at once and nothing would be sent.
    ioc.restart();
    ioc.run_for(std::chrono::milliseconds(timeoutMs));
  };
  if (!tls) {
    exchange(stream);
  } else {
    // HTTPS: the certificate is checked here already, so that its fault is named at start.
    std::shared_ptr<net::ssl::context> context;
    try {
      context = MakeTlsClientContext(caFile);
    } catch (const Exception& e) {
      return e.Message();
    }
    // The connected socket moves into the TLS stream; stream must not be used after this.
    beast::ssl_stream<beast::tcp_stream> secure(std::move(stream), *context);
    if (!PrepareTlsClient(secure.native_handle(), url.toStdString()))
      return QStringLiteral("o endereço não serve para TLS");
    failure = net::error::would_block;
    beast::get_lowest_layer(secure).expires_after(std::chrono::milliseconds(timeoutMs));
    secure.async_handshake(net::ssl::stream_base::client,
                           [&](beast::error_code ec) { failure = ec; });
    ioc.restart();
    ioc.run_for(std::chrono::milliseconds(timeoutMs));
    if (failure == net::error::would_block || failure == beast::error::timeout) return waited;
    if (failure) {
      const QString reason = TlsFailureReason(failure, secure.native_handle());
      // A refused certificate is named as such, to tell it from other handshake failures.
      return TlsCertificateRefused(secure.native_handle())
                 ? QStringLiteral("o certificado foi recusado: %1").arg(reason)
                 : reason;
    }
    exchange(secure);
  }
  const std::string reply(net::buffers_begin(received.data()), net::buffers_end(received.data()));
  const std::size_t end = reply.find("\r\n");
  if (end == std::string::npos && reply.empty()) return waited;
  // "HTTP/1.1 503 Service Unavailable" splits into the protocol at 0 and the code at 1. Without a
  // line end, substr takes the whole reply, and value() gives an empty text for a missing part.
  const QList<QByteArray> status = QByteArray::fromStdString(reply.substr(0, end)).split(' ');
  if (!status.value(0).startsWith("HTTP/"))
    return QStringLiteral("a porta não é de um servidor HTTP");
  // Only 503 is a problem here. Another status, a 404 included, still shows that an HTTP server
  // answers at this address.
  if (status.value(1) == "503") {
    if (reply.find("\"stopping\"") != std::string::npos)
      return QStringLiteral("o servidor está sendo encerrado");
    if (reply.find("\"database-unreachable\"") != std::string::npos)
      return QStringLiteral("o servidor não consegue ler o banco de dados da empresa");
    // HAProxy's own 503: every server of its backend is down.
    return QStringLiteral(
        "nenhum servidor de aplicação está disponível (o balanceador não tem "
        "servidor ativo)");
  }
  return {};
}

HostEnvironment::HostEnvironment() = default;
HostEnvironment::~HostEnvironment() {
  Stop();
}

bool NeedsLogin(const DatabaseSettings& database) {
  // A Firebird database without a host is opened as a file, and an ODBC source without a user is
  // taken to need no login; neither asks, nor does SQLite. A password that can already be resolved
  // also avoids the prompt.
  const bool server =
      (database.engine == DatabaseSettings::Engine::Firebird && !database.host.isEmpty()) ||
      (database.engine == DatabaseSettings::Engine::Odbc && !database.user.isEmpty());
  return server && database.ResolvedPassword().isEmpty();
}

// For a caller with nothing to do between the two steps.
void HostEnvironment::Start(const HostSettings& settings, const LoginPrompt& prompt) {
  Begin(settings, prompt);
  Finish();
}

void HostEnvironment::Finish() {
  // exchange returns the old value and sets true, so a second call does nothing. The flag is also
  // true when StartServer started no embedded server.
  if (std::exchange(m_serverReady, true) || !m_server) return;
  try {
    m_server->Ready();
  } catch (const std::exception& e) {
    // The server is dropped and the environment gets back the address and token it had before, so
    // that later requests are not sent to a port nobody serves.
    m_server.reset();
    EnvironmentSettings& env = Environment();
    env.webUrl = m_formerUrl;
    env.webPort = m_formerPort;
    env.accessToken = m_formerToken;
    m_failures << QStringLiteral("O servidor de aplicação embutido não pôde ser iniciado: %1")
                      .arg(QString::fromUtf8(e.what()));
  }
}

void HostEnvironment::Begin(const HostSettings& settings, const LoginPrompt& prompt) {
  m_failures.clear();
  m_login = {};
  // Stays true until StartServer has an embedded server for Finish to wait on.
  m_serverReady = true;
  if (!settings.problem.isEmpty()) m_failures << settings.problem;
  // A copy: the login typed at the prompt reaches the connections and is forgotten after.
  HostSettings started = settings;
  // A remote server is asked for its health whatever the database did; the embedded one
  // would only serve a database that is not there.
  if (OpenDatabase(started, prompt) || started.serverMode == HostSettings::ServerMode::Remote)
    StartServer(started);
}

// Returns true only with the database open. Failures found here are added to m_failures, and
// failed() returns false so that it can be used directly in a return statement.
bool HostEnvironment::OpenDatabase(HostSettings& settings, const LoginPrompt& prompt) {
  if (settings.databaseUnusable) return false;  // already reported as the settings' problem
  DatabaseSettings& database = settings.database;
  const auto failed = [&](const QString& why) {
    m_failures << QStringLiteral("O banco de dados (%1) não pôde ser aberto: %2")
                      .arg(database.Describe(), why);
    return false;
  };
  try {
    if (NeedsLogin(database)) {
      if (!prompt)
        return failed(QStringLiteral("a senha não foi informada. Defina a variável de ambiente "
                                     "%1 (passwordEnv do grupo [database] das configurações).")
                          .arg(database.passwordEnv));
      QString refused;
      // Only a refused login asks again, now with a sentence for the prompt to show. Cancelling
      // ends the loop, and other database errors leave through the outer catch.
      for (;;) {
        if (!prompt(database, refused))
          return failed(QStringLiteral("a entrada foi cancelada pelo usuário."));
        try {
          dtmDBGeral().Open(database);
          // Kept only after Open succeeded, so m_login never holds a login that was refused.
          m_login = {database.user, database.password};
          return true;
        } catch (const ELoginRefused&) {
          refused = QStringLiteral("Usuário ou senha incorretos. Tente de novo.");
        }
      }
    }
    // The embedded default database is made once, on the first run, and kept after.
    if (settings.databaseIsDefault && !QFileInfo::exists(database.path)) {
      // The folder must exist before the database file can be created in it.
      MakePrivateFolder(QFileInfo(database.path).absolutePath());
      CreateDemoDatabase(database);
    }
    // The default database is the user's alone, also when an earlier version made it 0644.
    if (settings.databaseIsDefault) MakePrivateFile(database.path);
    dtmDBGeral().Open(database);
    return true;
  } catch (const Exception& e) {
    return failed(e.Message());
  }
}

void HostEnvironment::StartServer(const HostSettings& settings) {
  EnvironmentSettings& env = Environment();
  env.readTimeoutMs = settings.readTimeoutMs;
  env.tls = false;  // the embedded server speaks plain HTTP on loopback
  env.caFile.clear();
  // Used as it is for a remote server; the embedded one replaces it with its own token below.
  env.accessToken = qEnvironmentVariable(settings.tokenEnv.toLocal8Bit().constData());
  if (settings.serverMode == HostSettings::ServerMode::Remote) {
    // The address is set before the probe and stays when the probe fails, so requests work once
    // the server comes up, without a restart of the host.
    env.webUrl = settings.serverUrl;
    env.webPort = settings.serverPort;
    env.tls = settings.serverTls;
    env.caFile = settings.serverCaFile;
    // The probe's limit is capped to keep the start short: a read timeout of 30000 ms gives 3000,
    // one of 1000 stays 1000.
    const QString problem = RemoteServerProblem(settings.serverUrl, settings.serverPort,
                                                std::min(settings.readTimeoutMs, 3000),
                                                settings.serverTls, settings.serverCaFile);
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
    // The desktop's server is its own: a token drawn anew at every start, known to this
    // process alone, and requests only from this computer's loopback names.
    options.accessToken = RandomAccessToken();
    options.loopbackClientsOnly = true;
    options.readTimeoutMs = settings.readTimeoutMs;
    // Saved before the new values are written, for Finish to put back if the server does not
    // become ready.
    m_formerUrl = env.webUrl;
    m_formerPort = env.webPort;
    m_formerToken = env.accessToken;
    // If this throws, the lines below do not run: the environment keeps its address and Finish has
    // nothing to wait for.
    m_server = appserver::Server::Begin(options);
    m_serverReady = false;
    env.accessToken = options.accessToken;
    env.webUrl = options.listenAddress;
    // The port is asked of the running server, not taken from the options.
    env.webPort = m_server->Port();
  } catch (const std::exception& e) {
    m_failures << QStringLiteral("O servidor de aplicação embutido não pôde ser iniciado: %1")
                      .arg(QString::fromUtf8(e.what()));
  }
#else
  // The database stays open in such a build; only the server is reported.
  m_failures << QStringLiteral(
      "O servidor de aplicação embutido não faz parte desta "
      "compilação; indique um servidor remoto nas configurações.");
#endif
}

// May be called more than once: after reset() there is no server left to stop, and a later Finish
// returns at once.
void HostEnvironment::Stop() {
  if (m_server) {
    m_server->Stop();
    m_server.reset();
  }
}
