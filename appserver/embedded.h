#pragma once

#include "platform/db/settings.h"

#include <QString>

#include <cstddef>
#include <memory>

namespace appserver {

struct ServerOptions {
  QString listenAddress = QStringLiteral("127.0.0.1");
  quint16 port = 0;  // 0: a free port
  DatabaseSettings database;
  QString accessToken;  // required as "Authorization: Bearer" when not empty
  int threads = 2;
  std::size_t maxBodyBytes = 64 * 1024;
  int readTimeoutMs = 5000;    // to read one request once its first byte came, and to write
  int idleTimeoutMs = 300000;  // a keep-alive connection waiting for its next request
};

// The application server run inside another process (the host's embedded default).
class Server {
public:
  virtual ~Server();
  // Starts listening and serving on background threads; throws std::runtime_error with a
  // sentence for the user when it cannot listen or open the database.
  static std::unique_ptr<Server> Start(const ServerOptions& options);
  virtual quint16 Port() const = 0;
  // Stops accepting, finishes the calls under way, joins the threads.
  virtual void Stop() = 0;
};

}  // namespace appserver
