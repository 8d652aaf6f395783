// lrc-appserver: the application server as a process of its own.
//
//   lrc-appserver [--listen ADDRESS:PORT] (--database FILE | --settings FILE)
//                 [--token-env NAME] [--threads N] [--read-timeout-ms N] [--max-body BYTES]
//                 [--max-connections N] [--max-connections-per-address N]
//                 [--first-byte-timeout-ms N] [--idle-timeout-ms N]
//                 [--idle-timeout-under-load-ms N] [--busy-timeout-ms N] [--log-interval-ms N]
//                 [--tls-certificate FILE --tls-key FILE]
//   lrc-appserver --help
//
// --database opens a SQLite company database; --settings reads the [database] group of an
// INI file (driver=sqlite|firebird|odbc, ...) and [server] port, tokenEnv, maxConnections and
// maxConnectionsPerAddress, tlsCertificate and tlsKey (HTTPS served by the server itself).
// ADDRESS is an IPv4 address, an IPv6 address in brackets ([::1]) or a host name (its first
// IPv4 address). Without --listen the server listens on 127.0.0.1 at [server] port, else
// 8211; port 0 picks a free port. The first line on stdout is "listening on ADDRESS:PORT". An
// access token, when one is set, comes from the environment variable named by --token-env,
// [server] tokenEnv or LRC_SERVER_TOKEN, and is then required as "Authorization: Bearer
// <token>" (the scheme in any case); a token shorter than 16 bytes, or the example's
// placeholder, is refused at start (exit code 2); listening beyond loopback without one is
// warned about. The soft limit of open files is raised to the hard one at start, and a cap
// above what it allows is lowered to that with a warning. SIGTERM and SIGINT stop the server
// after the calls under way.

#include "appserver/embedded.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QSettings>

#include <sys/resource.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

namespace {

constexpr const char* kUsage =
    "uso: lrc-appserver [--listen ENDERECO:PORTA] (--database ARQUIVO | --settings ARQUIVO)\n"
    "                   [--token-env NOME] [--threads N] [--read-timeout-ms N]"
    " [--max-body BYTES]\n"
    "                   [--max-connections N] [--max-connections-per-address N]\n"
    "                   [--first-byte-timeout-ms N] [--idle-timeout-ms N]\n"
    "                   [--idle-timeout-under-load-ms N] [--busy-timeout-ms N]"
    " [--log-interval-ms N]\n"
    "                   [--tls-certificate ARQUIVO --tls-key ARQUIVO]\n"
    "       lrc-appserver --help\n"
    "\n"
    "  --listen ENDERECO:PORTA    IPv4, [IPv6] ou nome do host; porta 0: uma porta livre\n"
    "                             (padrão 127.0.0.1 e a porta de [server] port, senão 8211)\n"
    "  --database ARQUIVO         banco de dados SQLite da empresa\n"
    "  --settings ARQUIVO         arquivo INI: grupos [database] e [server]\n"
    "  --token-env NOME           variável de ambiente com o token de acesso exigido\n"
    "                             (padrão [server] tokenEnv, senão LRC_SERVER_TOKEN);\n"
    "                             ao menos 16 bytes, longo e aleatório\n"
    "  --threads N                threads que atendem as conexões (padrão 2)\n"
    "  --read-timeout-ms N        tempo para ler uma requisição iniciada (padrão 5000)\n"
    "  --max-body BYTES           tamanho máximo de uma requisição (padrão 65536)\n"
    "  --max-connections N        conexões atendidas ao mesmo tempo (padrão [server]\n"
    "                             maxConnections, senão abaixo do limite de arquivos abertos);\n"
    "                             no limite, a conexão ociosa há mais tempo dá lugar à nova\n"
    "  --max-connections-per-address N\n"
    "                             conexões de um mesmo endereço (IPv6: o prefixo /64) (padrão\n"
    "                             [server] maxConnectionsPerAddress, senão metade do limite)\n"
    "  --first-byte-timeout-ms N  espera pela primeira requisição de uma conexão (padrão 10000)\n"
    "  --idle-timeout-ms N        espera pela próxima requisição de uma conexão mantida\n"
    "                             (padrão 300000)\n"
    "  --idle-timeout-under-load-ms N\n"
    "                             as duas esperas acima com metade do limite de conexões em uso\n"
    "                             ou mais (padrão 5000)\n"
    "  --busy-timeout-ms N        espera por um banco bloqueado por outra gravação antes do\n"
    "                             erro de banco ocupado (padrão 2000)\n"
    "  --log-interval-ms N        falhas repetidas (token inválido, erro de banco, conexão\n"
    "                             recusada): a primeira registrada, depois uma linha com a\n"
    "                             contagem a cada intervalo (padrão 10000)\n"
    "  --tls-certificate ARQUIVO  serve HTTPS com este certificado (PEM, a cadeia do servidor)\n"
    "  --tls-key ARQUIVO          e esta chave privada (PEM); padrão [server] tlsCertificate e\n"
    "                             tlsKey; sem eles, HTTP (atrás de um balanceador com TLS)\n"
    "\n"
    "  Variáveis de ambiente: LRC_DB_PASSWORD (ou a de [database] passwordEnv), a senha do\n"
    "  banco; LRC_SERVER_TOKEN (ou a de --token-env), o token de acesso;\n"
    "  LRC_APPSERVER_QTSQL, o Firebird pelo Qt SQL em vez do cliente do Firebird.\n";

int usage(const char* why) {
  std::fprintf(stderr, "lrc-appserver: %s\n%s", why, kUsage);
  return 2;
}

// Every connection is a file: the soft limit is raised as far as the hard one allows.
void raiseFileLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  if (::setrlimit(RLIMIT_NOFILE, &limit) != 0)
    std::fprintf(stderr, "lrc-appserver: não foi possível elevar o limite de arquivos abertos.\n");
}

// What the example appserver.env holds: a server started with it is as open as one without.
constexpr const char* kExampleToken = "change-me-to-a-long-random-token";
constexpr int kMinTokenBytes = 16;

bool toInt(const char* text, long min, long max, long& out) {
  char* end = nullptr;
  out = std::strtol(text, &end, 10);
  return end && *end == '\0' && end != text && out >= min && out <= max;
}

}  // namespace

int main(int argc, char** argv) {
  // Block the stop signals before any thread starts, so only sigwait below receives them.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  QCoreApplication app(argc, argv);  // Qt SQL drivers are plugins
  appserver::ServerOptions options;
  options.port = 8211;
  QString databaseFile, settingsFile, tokenEnv;
  bool tokenEnvGiven = false;
  bool listenGiven = false;
  bool maxConnectionsGiven = false;
  bool perAddressGiven = false;

  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (i + 1 >= argc) return usage(("falta o valor de " + arg).c_str());
    const char* value = argv[++i];
    long n = 0;
    if (arg == "--listen") {
      const std::string v = value;
      const auto colon = v.rfind(':');
      if (colon == std::string::npos || !toInt(v.c_str() + colon + 1, 0, 65535, n))
        return usage("--listen espera ENDERECO:PORTA");
      std::string host = v.substr(0, colon);
      // An IPv6 address comes in brackets, as in a URL: [::1]:8211.
      if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
      else if (host.find(':') != std::string::npos)
        return usage("--listen espera um endereço IPv6 entre colchetes: [::1]:PORTA");
      if (host.empty()) return usage("--listen espera ENDERECO:PORTA");
      options.listenAddress = QString::fromStdString(host);
      options.port = static_cast<quint16>(n);
      listenGiven = true;
    } else if (arg == "--database") {
      databaseFile = QString::fromLocal8Bit(value);
    } else if (arg == "--settings") {
      settingsFile = QString::fromLocal8Bit(value);
    } else if (arg == "--token-env") {
      tokenEnv = QString::fromLocal8Bit(value);
      tokenEnvGiven = true;
    } else if (arg == "--threads" && toInt(value, 1, 256, n)) {
      options.threads = static_cast<int>(n);
    } else if (arg == "--read-timeout-ms" && toInt(value, 1, 3600000, n)) {
      options.readTimeoutMs = static_cast<int>(n);
    } else if (arg == "--max-body" && toInt(value, 1, 64L * 1024 * 1024, n)) {
      options.maxBodyBytes = static_cast<std::size_t>(n);
    } else if (arg == "--max-connections" && toInt(value, 1, 1000000, n)) {
      options.maxConnections = static_cast<int>(n);
      maxConnectionsGiven = true;
    } else if (arg == "--max-connections-per-address" && toInt(value, 1, 1000000, n)) {
      options.maxConnectionsPerAddress = static_cast<int>(n);
      perAddressGiven = true;
    } else if (arg == "--first-byte-timeout-ms" && toInt(value, 1, 3600000, n)) {
      options.firstByteTimeoutMs = static_cast<int>(n);
    } else if (arg == "--idle-timeout-ms" && toInt(value, 1, 3600000, n)) {
      options.idleTimeoutMs = static_cast<int>(n);
    } else if (arg == "--idle-timeout-under-load-ms" && toInt(value, 1, 3600000, n)) {
      options.idleTimeoutUnderLoadMs = static_cast<int>(n);
    } else if (arg == "--log-interval-ms" && toInt(value, 10, 3600000, n)) {
      options.logIntervalMs = static_cast<int>(n);
    } else if (arg == "--busy-timeout-ms" && toInt(value, 0, 600000, n)) {
      options.busyTimeoutMs = static_cast<int>(n);
    } else if (arg == "--tls-certificate") {
      options.tlsCertificate = QString::fromLocal8Bit(value);
    } else if (arg == "--tls-key") {
      options.tlsKey = QString::fromLocal8Bit(value);
    } else {
      return usage(("opção inválida: " + arg).c_str());
    }
  }
  if (databaseFile.isEmpty() == settingsFile.isEmpty())
    return usage("informe --database ou --settings");

  if (!settingsFile.isEmpty()) {
    // A file that is not there reads as an empty one: it is named, not served as SQLite.
    const QFileInfo file(settingsFile);
    if (!file.isFile() || !file.isReadable()) {
      std::fprintf(stderr,
                   "lrc-appserver: o arquivo de configuração '%s' não foi encontrado ou não pode "
                   "ser lido.\n",
                   settingsFile.toLocal8Bit().constData());
      return 2;
    }
    QSettings settings(settingsFile, QSettings::IniFormat);
    if (settings.status() != QSettings::NoError)
      return usage("não foi possível ler o arquivo de configuração");
    if (!settings.childGroups().contains(QStringLiteral("database"))) {
      std::fprintf(stderr,
                   "lrc-appserver: o arquivo de configuração '%s' não tem o grupo [database] "
                   "com o banco de dados da empresa.\n",
                   settingsFile.toLocal8Bit().constData());
      return 2;
    }
    if (options.tlsCertificate.isEmpty())
      options.tlsCertificate = settings.value(QStringLiteral("server/tlsCertificate")).toString();
    if (options.tlsKey.isEmpty())
      options.tlsKey = settings.value(QStringLiteral("server/tlsKey")).toString();
    try {
      options.database = DatabaseSettings::FromSettings(settings);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "lrc-appserver: %s\n", e.what());
      return 2;
    }
    // The port the clients of the same settings file are told to use.
    const int port = settings.value(QStringLiteral("server/port"), 0).toInt();
    if (!listenGiven && port > 0 && port <= 65535) options.port = static_cast<quint16>(port);
    if (!tokenEnvGiven) {
      tokenEnv = settings.value(QStringLiteral("server/tokenEnv")).toString();
      tokenEnvGiven = !tokenEnv.isEmpty();
    }
    const int cap = settings.value(QStringLiteral("server/maxConnections"), 0).toInt();
    if (!maxConnectionsGiven && cap > 0) options.maxConnections = cap;
    const int share = settings.value(QStringLiteral("server/maxConnectionsPerAddress"), 0).toInt();
    if (!perAddressGiven && share > 0) options.maxConnectionsPerAddress = share;
  } else {
    options.database.engine = DatabaseSettings::Engine::SQLite;
    options.database.path = databaseFile;
  }
  if (tokenEnv.isEmpty()) tokenEnv = QStringLiteral("LRC_SERVER_TOKEN");
  options.accessToken = qEnvironmentVariable(tokenEnv.toLocal8Bit().constData());
  if (tokenEnvGiven && options.accessToken.isEmpty()) {
    std::fprintf(stderr,
                 "lrc-appserver: a variável de ambiente %s do token de acesso está vazia.\n",
                 tokenEnv.toLocal8Bit().constData());
    return 2;
  }
  const QByteArray token = options.accessToken.toUtf8();
  if (token == kExampleToken) {
    std::fprintf(stderr,
                 "lrc-appserver: o token de acesso da variável %s é o do exemplo; troque-o por "
                 "um valor longo e aleatório (openssl rand -hex 32).\n",
                 tokenEnv.toLocal8Bit().constData());
    return 2;
  }
  if (!token.isEmpty() && token.size() < kMinTokenBytes) {
    std::fprintf(stderr,
                 "lrc-appserver: o token de acesso da variável %s tem %d bytes; são precisos ao "
                 "menos %d (um valor longo e aleatório: openssl rand -hex 32).\n",
                 tokenEnv.toLocal8Bit().constData(), static_cast<int>(token.size()),
                 kMinTokenBytes);
    return 2;
  }

  raiseFileLimit();
  std::unique_ptr<appserver::Server> server;
  try {
    server = appserver::Server::Start(options);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "lrc-appserver: %s\n", e.what());
    return 1;
  }
  const std::string address = server->Address();
  const std::string shown = address.find(':') != std::string::npos ? "[" + address + "]" : address;
  if (!server->Loopback() && options.accessToken.isEmpty())
    std::fprintf(stderr,
                 "lrc-appserver: aviso: escutando em %s:%u sem token de acesso; qualquer máquina "
                 "que alcance esta porta lê os dados da empresa. Defina o token na variável %s "
                 "(ou indique outra com --token-env).\n",
                 shown.c_str(), static_cast<unsigned>(server->Port()),
                 tokenEnv.toLocal8Bit().constData());
  std::printf("listening on %s:%u\n", shown.c_str(), static_cast<unsigned>(server->Port()));
  std::fflush(stdout);

  int signal = 0;
  sigwait(&stopSignals, &signal);
  server->Stop();
  return 0;
}
