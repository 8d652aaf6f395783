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
  // Either wait, begun while half the cap or more is in use, is at most this long.
  int idleTimeoutUnderLoadMs = 5000;
  // Connections served at once; 0: below the soft limit of open files (at most 16384); one
  // above what the limit of open files allows is lowered to that, with a warning. At the cap
  // a new connection takes the place of the one that has been idle longest (waiting for its
  // first request or for its next one), or is answered 503 when every connection is inside a
  // call.
  int maxConnections = 0;
  // Connections of one source address (an IPv6 address by its /64 prefix); 0: half the cap.
  // A source at its share has its own connection idle longest closed for a new one, or the
  // new one answered 503; it never takes the place of another source's connection.
  int maxConnectionsPerAddress = 0;
  // Faults that may come many times a second (wrong tokens, database errors, refused
  // connections) are logged at their first time, then as one line per interval with a count.
  int logIntervalMs = 10000;
  // A call meeting a database locked by another writer is tried again for this long, while
  // the thread serves its other connections; then it is answered "busy" (-32004).
  int busyTimeoutMs = 2000;
  // HTTPS served by the server itself (a site without a TLS-terminating balancer): the
  // certificate chain and its private key, PEM files. Both empty: plain HTTP.
  QString tlsCertificate;
  QString tlsKey;
};

// The application server run inside another process (the host's embedded default).
class Server {
public:
  virtual ~Server();
  // Starts listening and serving on background threads; throws std::runtime_error with a
  // sentence for the user when it cannot listen or open the database.
  static std::unique_ptr<Server> Start(const ServerOptions& options);
  // Starts listening at once (throwing when it cannot) and opens the database on the serving
  // threads without waiting for them: calls that come meanwhile wait for their thread.
  // Ready() then waits for them and throws as Start does, the server stopped, when they could
  // not open it.
  static std::unique_ptr<Server> Begin(const ServerOptions& options);
  virtual void Ready() = 0;
  virtual quint16 Port() const = 0;
  // The address listened on (a host name resolved), and whether it is a loopback address.
  virtual std::string Address() const = 0;
  virtual bool Loopback() const = 0;
  // Stops accepting, finishes the calls under way, joins the threads.
  virtual void Stop() = 0;
};

}  // namespace appserver
