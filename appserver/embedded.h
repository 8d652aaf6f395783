#pragma once

#include "platform/db/settings.h"

#include <QString>

#include <cstddef>
#include <memory>
#include <string>

namespace appserver {

struct ServerOptions {
  QString listenAddress = QStringLiteral("127.0.0.1");
  quint16 port = 0;  // 0: a free port
  DatabaseSettings database;
  QString accessToken;  // required as "Authorization: Bearer" when not empty
  // The desktop's own server: a request must name a loopback host (localhost, 127.0.0.1,
  // [::1]) in Host and, when it carries an Origin, a loopback origin; any other (a page of
  // another site that resolved its name to this computer) is answered 403.
  bool loopbackClientsOnly = false;
  int threads = 2;
  std::size_t maxBodyBytes = 64 * 1024;
  int readTimeoutMs = 5000;        // to read one request once its first byte came, and to write
  int idleTimeoutMs = 300000;      // a keep-alive connection waiting for its next request
  int firstByteTimeoutMs = 10000;  // a new connection waiting for its first request
  // Connections served at once; 0: below the soft limit of open files (at most 16384). At the
  // cap a new connection takes the place of the oldest one that has sent nothing yet, or is
  // answered 503 when every connection is in use.
  int maxConnections = 0;
  // A call meeting a database locked by another writer is tried again for this long, while
  // the thread serves its other connections; then it is answered "busy" (-32004).
  int busyTimeoutMs = 2000;
};

// The application server run inside another process (the host's embedded default).
class Server {
public:
  virtual ~Server();
  // Starts listening and serving on background threads; throws std::runtime_error with a
  // sentence for the user when it cannot listen or open the database.
  static std::unique_ptr<Server> Start(const ServerOptions& options);
  virtual quint16 Port() const = 0;
  // The address listened on (a host name resolved), and whether it is a loopback address.
  virtual std::string Address() const = 0;
  virtual bool Loopback() const = 0;
  // Stops accepting, finishes the calls under way, joins the threads.
  virtual void Stop() = 0;
};

}  // namespace appserver
