// lrc-appserver: the application server as a process of its own.
//
//   lrc-appserver [--listen ADDRESS:PORT] (--database FILE | --settings FILE)
//                 [--token-env NAME] [--threads N] [--read-timeout-ms N] [--max-body BYTES]
//
// --database opens a SQLite company database; --settings reads the [database] group of an
// INI file (driver=sqlite|firebird|odbc, ...) and [server] port and tokenEnv. Without
// --listen the server listens on 127.0.0.1 at [server] port, else 8211; port 0 picks a free
// port. The first line on stdout is "listening on ADDRESS:PORT". An access token, when one is
// set, comes from the environment variable named by --token-env, [server] tokenEnv or
// LRC_SERVER_TOKEN, and is then required as "Authorization: Bearer <token>". SIGTERM and
// SIGINT stop the server after the calls under way.

#include "appserver/embedded.h"

#include <QCoreApplication>
#include <QSettings>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

namespace {

int usage(const char* why) {
  std::fprintf(
      stderr,
      "lrc-appserver: %s\n"
      "uso: lrc-appserver [--listen ENDERECO:PORTA] (--database ARQUIVO | --settings ARQUIVO)\n"
      "                   [--token-env NOME] [--threads N] [--read-timeout-ms N]"
      " [--max-body BYTES]\n",
      why);
  return 2;
}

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

  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i + 1 >= argc) return usage(("falta o valor de " + arg).c_str());
    const char* value = argv[++i];
    long n = 0;
    if (arg == "--listen") {
      const std::string v = value;
      const auto colon = v.rfind(':');
      if (colon == std::string::npos || !toInt(v.c_str() + colon + 1, 0, 65535, n))
        return usage("--listen espera ENDERECO:PORTA");
      options.listenAddress = QString::fromStdString(v.substr(0, colon));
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
    } else {
      return usage(("opção inválida: " + arg).c_str());
    }
  }
  if (databaseFile.isEmpty() == settingsFile.isEmpty())
    return usage("informe --database ou --settings");

  if (!settingsFile.isEmpty()) {
    QSettings settings(settingsFile, QSettings::IniFormat);
    if (settings.status() != QSettings::NoError)
      return usage("não foi possível ler o arquivo de configuração");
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

  std::unique_ptr<appserver::Server> server;
  try {
    server = appserver::Server::Start(options);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "lrc-appserver: %s\n", e.what());
    return 1;
  }
  std::printf("listening on %s:%u\n", options.listenAddress.toLocal8Bit().constData(),
              static_cast<unsigned>(server->Port()));
  std::fflush(stdout);

  int signal = 0;
  sigwait(&stopSignals, &signal);
  server->Stop();
  return 0;
}
