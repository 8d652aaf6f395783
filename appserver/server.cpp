// The HTTP/1.1 transport of the application server: Boost.Beast over Asio. One thread accepts
// every connection that is waiting and hands it to a fixed pool of threads, each with its own
// io_context and database connection; a keep-alive connection is served by the one thread it
// was given when accepted. Connections that hold nothing (waiting for a first or a next
// request) are kept in the order they went idle, so that at the cap, or at the share of one
// source address, the one idle longest makes room for a new one.

#include "appserver/dispatch.h"
#include "appserver/embedded.h"
#include "appserver/store.h"

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <future>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <unordered_map>

namespace appserver {

namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kHeaderLimit = 8 * 1024;
constexpr std::size_t kReadChunk = 4096;
constexpr std::size_t kDrainLimit = 1024 * 1024;
constexpr auto kDrainTime = milliseconds(1000);
// Out of descriptors, accept waits this long before it tries again (the waiting connection
// keeps the listening socket readable: without the pause the loop would spin).
constexpr auto kAcceptPause = milliseconds(100);
// A call that met a writer's lock runs again after 2 ms, then after twice as long each time,
// at most 50 ms apart.
constexpr auto kBusyFirstRetry = milliseconds(2);
constexpr auto kBusyLastRetry = milliseconds(50);
constexpr int kDefaultConnectionCeiling = 16384;
// Connections closed to make room may still be on their way out: this many more at most,
// then accepting waits a moment for them.
constexpr int kCapSlack = 16;
constexpr auto kEvictionPause = milliseconds(5);

// The database connection of the server thread running a handler.
thread_local Store* tStore = nullptr;
thread_local ReplyCache* tCache = nullptr;  // the replies of tStore

void logLine(std::string_view text) {
  std::fprintf(stderr, "lrc-appserver: %.*s\n", static_cast<int>(text.size()), text.data());
}

const char* reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 204:
      return "No Content";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 413:
      return "Content Too Large";
    case 431:
      return "Request Header Fields Too Large";
    case 503:
      return "Service Unavailable";
    default:
      return "Error";
  }
}

// A line that may come many times a second (a wrong token, a database fault, accept out of
// descriptors): written the first time it comes, then, while it keeps coming, once per
// interval as the last such line with the number of times since the line before. Any thread
// may note a line; Tick, run now and then, ends the interval that is over.
class CountedLog {
public:
  explicit CountedLog(Clock::duration interval) : m_interval(interval) {}

  void Note(std::string_view line) {
    std::lock_guard lock(m_mutex);
    if (!m_open) {
      logLine(line);
      m_open = true;
      m_since = Clock::now();
      return;
    }
    ++m_held;
    m_last.assign(line);
  }

  // With force (the server stopping), the interval under way ends now.
  void Tick(bool force) {
    std::lock_guard lock(m_mutex);
    if (!m_open) return;
    const auto now = Clock::now();
    if (!force && now - m_since < m_interval) return;
    if (m_held == 0) {
      m_open = false;  // a quiet interval: the next line is written when it comes
      return;
    }
    const auto seconds = std::max<long long>(
        1, (std::chrono::duration_cast<milliseconds>(now - m_since).count() + 500) / 1000);
    logLine(m_last + " (" + std::to_string(m_held) + (m_held == 1 ? " vez" : " vezes") +
            " nos últimos " + std::to_string(seconds) + " s)");
    m_since = now;
    m_held = 0;
  }

private:
  const Clock::duration m_interval;
  std::mutex m_mutex;
  bool m_open = false;  // a line was written in this interval
  Clock::time_point m_since;
  long long m_held = 0;
  std::string m_last;
};

// The source a share of the cap is counted for: an IPv4 address (also one mapped into IPv6),
// or the /64 prefix of an IPv6 address, which one site is given whole.
using SourceKey = std::uint64_t;

SourceKey sourceOf(const net::ip::address& a) {
  if (a.is_v4()) return a.to_v4().to_uint();
  const auto v6 = a.to_v6();
  if (v6.is_v4_mapped()) return net::ip::make_address_v4(net::ip::v4_mapped, v6).to_uint();
  const auto bytes = v6.to_bytes();
  SourceKey key = 0;
  for (int i = 0; i < 8; ++i) key = (key << 8) | bytes[static_cast<std::size_t>(i)];
  // Above every IPv4 key: a prefix below 0:0:1::/64 holds no address a peer can send from.
  return key < (SourceKey{1} << 32) ? key | (SourceKey{1} << 63) : key;
}

bool outOfDescriptors(const beast::error_code& ec) {
  return ec == net::error::no_descriptors || ec == net::error::no_buffer_space ||
         ec == net::error::no_memory || ec.value() == ENFILE;
}

// The most connections the soft limit of open files allows, leaving room for the database
// files, the listening socket, the event loops and the connections on their way out at the
// cap; none when the limit is not known or there is none.
std::optional<long long> connectionsForFileLimit(long long* files = nullptr) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return {};
  const auto soft = static_cast<long long>(limit.rlim_cur);
  if (files) *files = soft;
  return std::max(1LL, soft - std::max(64LL, soft / 8));
}

// The cap: the one asked for, lowered (with a warning) to what the open files allow; when
// none is asked for, what they allow up to 16384.
int connectionCap(int asked) {
  long long files = 0;
  const auto allowed = connectionsForFileLimit(&files);
  if (asked <= 0)
    return static_cast<int>(std::min<long long>(allowed.value_or(kDefaultConnectionCeiling),
                                                kDefaultConnectionCeiling));
  if (!allowed || asked <= *allowed) return asked;
  logLine("aviso: o limite de " + std::to_string(asked) +
          " conexões passa do que o limite de arquivos abertos do processo (" +
          std::to_string(files) + ") permite; o servidor atende até " + std::to_string(*allowed) +
          " conexões ao mesmo tempo.");
  return static_cast<int>(*allowed);
}

// A name that can only be a host name (letters, digits, dots, hyphens): anything else is
// refused before it reaches the resolver.
bool isHostName(const std::string& text) {
  if (text.empty() || text.size() > 253) return false;
  return std::all_of(text.begin(), text.end(),
                     [](unsigned char c) { return std::isalnum(c) || c == '.' || c == '-'; });
}

// Host names that reach this computer's loopback whatever a resolver says: the host of a
// Host header or an origin, port removed.
bool isLoopbackHost(std::string_view host) {
  if (host.size() > 2 && host.front() == '[') {
    const auto close = host.find(']');
    if (close == std::string_view::npos) return false;
    const std::string_view rest = host.substr(close + 1);
    if (!rest.empty() && (rest.front() != ':' || rest.size() == 1)) return false;
    return host.substr(1, close - 1) == "::1";
  }
  const auto colon = host.find(':');
  if (colon != std::string_view::npos) {
    const std::string_view port = host.substr(colon + 1);
    if (port.empty() ||
        !std::all_of(port.begin(), port.end(), [](unsigned char c) { return std::isdigit(c); }))
      return false;
    host = host.substr(0, colon);
  }
  std::string lower(host);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower == "localhost" || lower == "127.0.0.1";
}

// An Origin a page on this computer's loopback sends: http://localhost:8211 and the like.
bool isLoopbackOrigin(std::string_view origin) {
  for (const std::string_view scheme : {"http://", "https://"})
    if (origin.substr(0, scheme.size()) == scheme)
      return isLoopbackHost(origin.substr(scheme.size()));
  return false;
}

bool sameToken(std::string_view a, std::string_view b) {
  // Constant time in the length of the expected token.
  unsigned char diff = a.size() == b.size() ? 0 : 1;
  for (std::size_t i = 0; i < b.size(); ++i)
    diff |= static_cast<unsigned char>(b[i] ^ (i < a.size() ? a[i] : 0));
  return diff == 0;
}

// "Authorization: Bearer <token>" with the expected token; the scheme's name in any case.
bool bearerMatches(std::string_view field, std::string_view token) {
  constexpr std::string_view scheme = "bearer";
  if (field.size() <= scheme.size() || field[scheme.size()] != ' ') return false;
  for (std::size_t i = 0; i < scheme.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(field[i])) != scheme[i]) return false;
  std::string_view credentials = field.substr(scheme.size());
  while (!credentials.empty() && credentials.front() == ' ') credentials.remove_prefix(1);
  return sameToken(credentials, token);
}

// Where the head of a request ends in bytes (at its empty line), npos while it is not all
// there; expect tells whether it holds an Expect field.
std::size_t headEnd(std::string_view bytes, bool& expect) {
  static constexpr std::string_view kName = "expect:";
  expect = false;
  for (auto nl = bytes.find('\n'); nl != std::string_view::npos; nl = bytes.find('\n', nl + 1)) {
    const std::string_view line = bytes.substr(nl + 1);
    if (line.empty()) break;
    if (line[0] == '\r' || line[0] == '\n') return nl + 1;
    if (line.size() < kName.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < kName.size() && same; ++i)
      same = (static_cast<unsigned char>(line[i]) | 0x20) == static_cast<unsigned char>(kName[i]);
    expect = expect || same;
  }
  return std::string_view::npos;
}

// The lock of an idle list: held for a few stores, by the list's thread and now and then by
// the accepting thread, so a spin costs less than a system mutex on every request.
class SpinLock {
public:
  void lock() {
    while (m_flag.test_and_set(std::memory_order_acquire))
      while (m_flag.test(std::memory_order_relaxed)) std::this_thread::yield();
  }
  void unlock() { m_flag.clear(std::memory_order_release); }

private:
  std::atomic_flag m_flag;
};

class ServerImpl;
class Session;

// The idle connections of one serving thread, oldest first: a connection is appended when it
// begins to wait for a request and taken out when bytes of one come or it ends. Its thread and
// the accepting thread meet here only.
struct IdleList {
  SpinLock mutex;
  Session* head = nullptr;
  Session* tail = nullptr;
};

class Session : public std::enable_shared_from_this<Session> {
public:
  Session(tcp::socket socket, ServerImpl& server, IdleList& idle, SourceKey source);
  ~Session();
  void Start();
  // Runs on the session's strand when the server stops: an idle connection is closed now,
  // one inside a call closes after its reply.
  void Shutdown();
  // Closes the connection if it is still in the wait it was chosen in: room for a new one.
  void Evict();
  bool Spoke() const { return m_spoke.load(std::memory_order_relaxed); }
  SourceKey Source() const { return m_source; }

private:
  friend class ServerImpl;
  void enterIdle();
  void leaveIdle();
  void unlinkIdle();  // with m_idleList.mutex held
  void waitForRequest();
  void readRequest();
  void onHeader(beast::error_code ec);
  void readBody();
  void onRead(beast::error_code ec);
  void handle();
  bool retryBusy();
  void reply(int status, bool keepAlive, bool drain);
  void replyError(int status, int code, const char* message, bool keepAlive);
  void onWritten(beast::error_code ec, bool keepAlive, bool drain);
  void drain();
  void closeNow();

  // Runs f on the connection's stream: the TLS one over m_stream when the server serves HTTPS.
  template <class F>
  void io(F&& f) {
    if (m_tls)
      f(*m_tls);
    else
      f(m_stream);
  }
  void handshake();

  beast::tcp_stream m_stream;
  std::optional<net::ssl::stream<beast::tcp_stream&>> m_tls;
  ServerImpl& m_server;
  beast::flat_buffer m_buffer;
  std::optional<http::request_parser<http::string_body>> m_parser;
  rapidjson::StringBuffer m_body;
  std::string m_header;
  std::size_t m_drained = 0;
  bool m_idle = false;
  std::atomic<bool> m_spoke{false};  // a byte of a request came
  const SourceKey m_source;
  // The place in the thread's idle list, and when the wait began: under m_idleList.mutex.
  IdleList& m_idleList;
  Session* m_prevIdle = nullptr;
  Session* m_nextIdle = nullptr;
  bool m_linked = false;
  // Chosen to make room in the wait under way: never linked again in it, closed by Evict.
  bool m_evicted = false;
  Clock::time_point m_idleSince;
  Clock::time_point m_replied;  // when the last reply began to be written
  // A call that met a database locked by a writer: when it was first tried, the next wait.
  std::optional<net::steady_timer> m_retry;
  bool m_busy = false;
  Clock::time_point m_busySince;
  Clock::duration m_busyDelay{};
};

class ServerImpl final : public Server {
public:
  explicit ServerImpl(const ServerOptions& options)
      : options(options),
        m_token(options.accessToken.toStdString()),
        m_registry(BuiltinModules()),
        m_shared(logLine),
        m_maxConnections(connectionCap(options.maxConnections)),
        m_perSourceCap(options.maxConnectionsPerAddress > 0
                           ? std::min(options.maxConnectionsPerAddress, m_maxConnections)
                           : std::max(1, m_maxConnections / 2)),
        m_deniedLog(milliseconds(options.logIntervalMs)),
        m_databaseLog(milliseconds(options.logIntervalMs)),
        m_busyLog(milliseconds(options.logIntervalMs)),
        m_databaseLogLine([this](std::string_view line) { m_databaseLog.Note(line); }),
        m_acceptPause(m_acceptContext),
        m_logTick(m_acceptContext),
        m_acceptLog(milliseconds(options.logIntervalMs)),
        m_refuseLog(milliseconds(options.logIntervalMs)),
        m_shareLog(milliseconds(options.logIntervalMs)) {
    loadTls();
    // One io_context per thread: a connection lives on one thread, with no locking between
    // threads on the hot path.
    const int count = std::max(1, options.threads);
    for (int i = 0; i < count; ++i) {
      m_contexts.push_back(std::make_unique<net::io_context>(1));
      m_guards.push_back(net::make_work_guard(*m_contexts.back()));
      m_idle.push_back(std::make_unique<IdleList>());
    }
    m_acceptor.emplace(m_acceptContext);
    // A file replaced under the server: every thread's connection checks it between calls.
    m_shared.OnReplaced([this] {
      for (auto& ioc : m_contexts)
        net::post(*ioc, [] {
          if (tStore) tStore->Refresh();
        });
    });
  }

  ~ServerImpl() override { Stop(); }

  void Listen() {
    const tcp::endpoint endpoint = listenEndpoint();
    const std::string where =
        options.listenAddress.toStdString() + ":" + std::to_string(options.port);
    beast::error_code ec;
    m_acceptor->open(endpoint.protocol(), ec);
    if (!ec) m_acceptor->set_option(net::socket_base::reuse_address(true), ec);
    if (!ec) m_acceptor->bind(endpoint, ec);
    if (!ec) m_acceptor->listen(net::socket_base::max_listen_connections, ec);
    // Accept takes every waiting connection until the kernel has none left.
    if (!ec) m_acceptor->non_blocking(true, ec);
    if (ec)
      throw std::runtime_error("Não foi possível escutar em " + where + ": " + ec.message() + ".");
    const tcp::endpoint bound = m_acceptor->local_endpoint();
    m_port = bound.port();
    m_address = bound.address().to_string();
    m_loopback = bound.address().is_loopback();
  }

  void StartThreads() {
    static std::atomic<int> instances{0};
    const int instance = ++instances;
    for (std::size_t i = 0; i < m_contexts.size(); ++i) {
      auto opened = std::make_shared<std::promise<void>>();
      m_opened.push_back(opened->get_future());
      const std::string name = "appserver-" + std::to_string(instance) + "-" + std::to_string(i);
      net::io_context& ioc = *m_contexts[i];
      m_threads.emplace_back([this, &ioc, opened, name] {
        std::unique_ptr<Store> store;
        try {
          store = OpenStore(options.database, name, m_shared);
        } catch (...) {
          opened->set_exception(std::current_exception());
          return;
        }
        ReplyCache cache;
        tStore = store.get();
        tCache = &cache;
        opened->set_value();
        ioc.run();
        tCache = nullptr;
        tStore = nullptr;
      });
    }
  }

  // Once: waits for every serving thread to have opened the database; when one could not, the
  // server stops and this (and every later call) throws the sentence for the user.
  void Ready() override {
    if (!m_opened.empty()) {
      try {
        for (auto& f : m_opened) f.get();
      } catch (const std::exception& e) {
        logLine(e.what());
        m_notReady = "Não foi possível abrir o banco de dados da empresa (" +
                     options.database.Describe().toStdString() + ").";
      }
      m_opened.clear();
      if (!m_notReady.empty()) Stop();
    }
    if (!m_notReady.empty()) throw std::runtime_error(m_notReady);
  }

  // The acceptor and its timers belong to the accepting thread from here on.
  void StartAccepting() {
    net::post(m_acceptContext, [this] {
      acceptWaiting();
      tickLogs();
    });
    m_acceptThread = std::thread([this] { m_acceptContext.run(); });
  }

  quint16 Port() const override { return m_port; }
  std::string Address() const override { return m_address; }
  bool Loopback() const override { return m_loopback; }

  void Stop() override {
    if (m_stopped.exchange(true)) return;
    m_stopping = true;
    m_acceptContext.stop();
    if (m_acceptThread.joinable()) m_acceptThread.join();
    beast::error_code ec;
    m_acceptor->close(ec);
    std::vector<std::shared_ptr<Session>> live;
    {
      std::lock_guard lock(m_mutex);
      for (auto& [raw, weak] : m_sessions)
        if (auto s = weak.lock()) live.push_back(std::move(s));
    }
    // Outside the lock: dropping the last reference destroys a session, which untracks itself.
    for (auto& s : live) s->Shutdown();
    live.clear();
    for (auto& g : m_guards) g.reset();
    for (auto& t : m_threads)
      if (t.joinable()) t.join();
    m_threads.clear();
    for (CountedLog* log : countedLogs()) log->Tick(true);
  }

  void Track(Session* s, std::weak_ptr<Session> weak) {
    std::lock_guard lock(m_mutex);
    m_sessions.emplace(s, std::move(weak));
  }
  void Untrack(Session* s) {
    {
      std::lock_guard lock(m_mutex);
      m_sessions.erase(s);
    }
    {
      std::lock_guard lock(m_sourcesMutex);
      const auto it = m_perSource.find(s->Source());
      if (it != m_perSource.end() && --it->second == 0) m_perSource.erase(it);
    }
    m_connections.fetch_sub(1, std::memory_order_relaxed);
  }

  bool Stopping() const { return m_stopping; }
  // The server's own TLS (HTTPS), when a certificate was given; null for plain HTTP.
  net::ssl::context* TlsContext() { return m_tls ? &*m_tls : nullptr; }
  // Half the cap or more in use: connections waiting for a request wait less.
  bool UnderLoad() const {
    return 2 * m_connections.load(std::memory_order_relaxed) >= m_maxConnections;
  }
  const std::string& Token() const { return m_token; }
  const Registry& registry() const { return m_registry; }
  CountedLog& DeniedLog() { return m_deniedLog; }
  CountedLog& BusyLog() { return m_busyLog; }
  const LogFunction& DatabaseLog() const { return m_databaseLogLine; }

  const ServerOptions options;

private:
  // The address to listen on: an IPv4 or IPv6 address, or a host name (its first IPv4
  // address, else its first address).
  tcp::endpoint listenEndpoint() {
    const std::string address = options.listenAddress.toStdString();
    beast::error_code ec;
    const auto ip = net::ip::make_address(address, ec);
    if (!ec) return {ip, options.port};
    if (isHostName(address)) {
      tcp::resolver resolver(m_acceptContext);
      const auto found = resolver.resolve(address, std::to_string(options.port),
                                          tcp::resolver::numeric_service, ec);
      if (!ec && !found.empty()) {
        for (const auto& entry : found)
          if (entry.endpoint().address().is_v4()) return entry.endpoint();
        return found.begin()->endpoint();
      }
    }
    throw std::runtime_error("Endereço de escuta inválido: " + address + ".");
  }

  // Takes every connection the kernel holds for the listening socket, then waits for more.
  void acceptWaiting() {
    for (;;) {
      if (m_stopping) return;
      // The connections closed to make room are still on their way out: the new ones wait in
      // the kernel's queue a moment rather than take more files.
      if (m_connections.load(std::memory_order_relaxed) >= m_maxConnections + kCapSlack)
        return pauseAccepting(kEvictionPause);
      beast::error_code ec;
      const std::size_t index = m_nextContext % m_contexts.size();
      tcp::endpoint peer;
      tcp::socket s = m_acceptor->accept(*m_contexts[index], peer, ec);
      if (ec == net::error::would_block || ec == net::error::try_again) break;
      if (ec == net::error::operation_aborted || !m_acceptor->is_open()) return;
      if (outOfDescriptors(ec)) {
        m_acceptLog.Note("accept: " + ec.message());
        return pauseAccepting(kAcceptPause);
      }
      if (ec) continue;  // the peer gave up before it was taken
      ++m_nextContext;
      const SourceKey source = sourceOf(peer.address());
      if (!makeRoom(source)) {
        refuse(s);
        continue;
      }
      s.set_option(tcp::no_delay(true), ec);
      m_connections.fetch_add(1, std::memory_order_relaxed);
      {
        std::lock_guard lock(m_sourcesMutex);
        ++m_perSource[source];
      }
      std::make_shared<Session>(std::move(s), *this, *m_idle[index], source)->Start();
    }
    m_acceptor->async_wait(tcp::acceptor::wait_read, [this](beast::error_code ec) {
      if (!ec) acceptWaiting();
    });
  }

  void pauseAccepting(Clock::duration pause) {
    m_acceptPause.expires_after(pause);
    m_acceptPause.async_wait([this](beast::error_code e) {
      if (!e) acceptWaiting();
    });
  }

  // Whether a new connection of source may be served: a source at its share closes its own
  // connection idle longest, and at the cap the one idle longest of all is closed. False when
  // there is none to close (every one inside a call), or too many are still on their way out.
  bool makeRoom(SourceKey source) {
    int held = 0;
    {
      std::lock_guard lock(m_sourcesMutex);
      const auto it = m_perSource.find(source);
      if (it != m_perSource.end()) held = it->second;
    }
    if (held >= m_perSourceCap) {
      // The ones closed are on their way out: the cap's slack bounds them all.
      if (evictIdle(&source)) return true;
      m_shareLog.Note("conexão recusada: o endereço " + describe(source) + " já tem " +
                      std::to_string(held) + " conexões (a parte de um endereço é " +
                      std::to_string(m_perSourceCap) + ")");
      return false;
    }
    if (m_connections.load(std::memory_order_relaxed) < m_maxConnections || evictIdle(nullptr))
      return true;
    m_refuseLog.Note("conexão recusada: o servidor já tem " + std::to_string(m_maxConnections) +
                     " conexões (o limite), todas dentro de uma chamada");
    return false;
  }

  // The first idle connection of a list, of source only when one is given (mutex held).
  static Session* firstIdle(const IdleList& list, const SourceKey* source) {
    Session* s = list.head;
    if (source)
      while (s && s->m_source != *source) s = s->m_nextIdle;
    return s;
  }

  // Closes the connection that has been idle longest (of source only, when one is given);
  // false when there is none.
  bool evictIdle(const SourceKey* source) {
    for (int attempt = 0; attempt < 3; ++attempt) {
      IdleList* oldest = nullptr;
      Clock::time_point since;
      for (auto& list : m_idle) {
        std::lock_guard lock(list->mutex);
        if (const Session* s = firstIdle(*list, source); s && (!oldest || s->m_idleSince < since)) {
          oldest = list.get();
          since = s->m_idleSince;
        }
      }
      if (!oldest) return false;
      std::shared_ptr<Session> victim;
      {
        std::lock_guard lock(oldest->mutex);
        Session* s = firstIdle(*oldest, source);
        if (!s) continue;  // its wait ended meanwhile
        s->unlinkIdle();
        s->m_evicted = true;
        // Null when the session is ending: its file is on its way out all the same.
        victim = s->weak_from_this().lock();
      }
      if (victim) victim->Evict();
      return true;
    }
    return false;
  }

  static std::string describe(SourceKey source) {
    if (source < (SourceKey{1} << 32))
      return net::ip::make_address_v4(static_cast<net::ip::address_v4::uint_type>(source))
          .to_string();
    net::ip::address_v6::bytes_type bytes{};
    const SourceKey marked = source & ~(SourceKey{1} << 63);
    const SourceKey prefix = marked < (SourceKey{1} << 32) ? marked : source;
    for (int i = 0; i < 8; ++i)
      bytes[static_cast<std::size_t>(i)] = static_cast<unsigned char>(prefix >> (56 - 8 * i));
    return net::ip::make_address_v6(bytes).to_string() + "/64";
  }

  std::vector<CountedLog*> countedLogs() {
    return {&m_deniedLog, &m_databaseLog, &m_busyLog, &m_acceptLog, &m_refuseLog, &m_shareLog};
  }

  // Ends the logs' intervals that are over, a few times per interval.
  void tickLogs() {
    for (CountedLog* log : countedLogs()) log->Tick(false);
    m_logTick.expires_after(
        std::clamp(milliseconds(options.logIntervalMs / 4), milliseconds(10), milliseconds(1000)));
    m_logTick.async_wait([this](beast::error_code e) {
      if (!e) tickLogs();
    });
  }

  // No room for a new connection: a short 503, and the connection closed.
  void refuse(tcp::socket& s) {
    if (m_tls) {
      // A TLS client could not read a reply in clear: the connection is only closed.
      beast::error_code ignored;
      s.close(ignored);
      return;
    }
    rapidjson::StringBuffer body;
    WriteError(body, nullptr,
               {kServerFull,
                "O servidor de aplicação está no limite de conexões. Tente de novo em instantes."});
    const std::string reply =
        std::string("HTTP/1.1 503 Service Unavailable\r\nContent-Type: application/json\r\n") +
        "Content-Length: " + std::to_string(body.GetSize()) +
        "\r\nRetry-After: 1\r\nConnection: close\r\n\r\n" + body.GetString();
    const int fd = s.native_handle();
    [[maybe_unused]] const auto sent =
        ::send(fd, reply.data(), reply.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    ::shutdown(fd, SHUT_WR);
    // What the peer sent already is read off, so the close sends no reset over the reply.
    char sink[4096];
    while (::recv(fd, sink, sizeof sink, MSG_DONTWAIT) > 0) {
    }
    beast::error_code ignored;
    s.close(ignored);
  }

  // HTTPS of its own, for a site without a balancer: the certificate chain and key files.
  void loadTls() {
    if (options.tlsCertificate.isEmpty() && options.tlsKey.isEmpty()) return;
    if (options.tlsCertificate.isEmpty() || options.tlsKey.isEmpty())
      throw std::runtime_error(
          "para servir HTTPS informe o certificado e a chave (--tls-certificate e --tls-key, ou "
          "tlsCertificate e tlsKey do grupo [server])");
    m_tls.emplace(net::ssl::context::tls_server);
    SSL_CTX_set_min_proto_version(m_tls->native_handle(), TLS1_2_VERSION);
    m_tls->set_options(net::ssl::context::default_workarounds | net::ssl::context::no_sslv2 |
                       net::ssl::context::no_sslv3 | net::ssl::context::single_dh_use);
    beast::error_code ec;
    const std::string certificate = options.tlsCertificate.toStdString();
    const std::string key = options.tlsKey.toStdString();
    // The key first: a certificate loaded after a key that is not its own drops the key, and
    // the check below names the mismatch (the other order fails the key's load instead).
    m_tls->use_private_key_file(key, net::ssl::context::pem, ec);
    if (ec) throw std::runtime_error("a chave TLS '" + key + "' não pôde ser lida (PEM)");
    m_tls->use_certificate_chain_file(certificate, ec);
    if (ec)
      throw std::runtime_error("o certificado TLS '" + certificate +
                               "' não pôde ser lido (um arquivo PEM com a cadeia do servidor)");
    if (SSL_CTX_check_private_key(m_tls->native_handle()) != 1)
      throw std::runtime_error("a chave TLS '" + key + "' não é a do certificado '" + certificate +
                               "'");
  }

  std::optional<net::ssl::context> m_tls;
  std::string m_token;
  Registry m_registry;
  StoreShared m_shared;
  const int m_maxConnections;
  const int m_perSourceCap;
  CountedLog m_deniedLog;
  CountedLog m_databaseLog;
  CountedLog m_busyLog;
  const LogFunction m_databaseLogLine;
  std::mutex m_sourcesMutex;
  std::unordered_map<SourceKey, int> m_perSource;  // connections held, by source
  // Declared before the contexts: a session destroyed with its context still untracks itself.
  std::mutex m_mutex;
  std::unordered_map<Session*, std::weak_ptr<Session>> m_sessions;
  std::atomic<int> m_connections{0};
  std::vector<std::unique_ptr<IdleList>> m_idle;  // one per context
  std::vector<std::unique_ptr<net::io_context>> m_contexts;
  std::vector<net::executor_work_guard<net::io_context::executor_type>> m_guards;
  std::vector<std::thread> m_threads;
  std::vector<std::future<void>> m_opened;  // of the serving threads' databases, until Ready
  std::string m_notReady;                   // why Ready failed; empty: it did not
  // The accepting thread's own.
  net::io_context m_acceptContext;  // stopped from another thread: not the one-thread hint
  std::optional<tcp::acceptor> m_acceptor;
  net::steady_timer m_acceptPause;
  net::steady_timer m_logTick;
  std::size_t m_nextContext = 0;
  CountedLog m_acceptLog;
  CountedLog m_refuseLog;
  CountedLog m_shareLog;
  std::thread m_acceptThread;
  std::atomic<bool> m_stopping{false};
  std::atomic<bool> m_stopped{false};
  quint16 m_port = 0;
  std::string m_address;
  bool m_loopback = true;
};

Session::Session(tcp::socket socket, ServerImpl& server, IdleList& idle, SourceKey source)
    : m_stream(std::move(socket)), m_server(server), m_source(source), m_idleList(idle) {
  if (net::ssl::context* tls = server.TlsContext()) m_tls.emplace(m_stream, *tls);
}

Session::~Session() {
  // First: the accepting thread may be looking at this session in the list.
  leaveIdle();
  m_server.Untrack(this);
}

void Session::enterIdle() {
  std::lock_guard lock(m_idleList.mutex);
  // A new connection was linked when it was accepted, and may have been chosen to make room
  // before its thread first ran it: that is still the same wait.
  if (m_linked || m_evicted) return;
  // Idle since its reply went out: the client may have it, and call on another connection,
  // before this thread runs the write's completion.
  m_idleSince = m_replied == Clock::time_point{} ? Clock::now() : m_replied;
  m_prevIdle = m_idleList.tail;
  m_nextIdle = nullptr;
  (m_idleList.tail ? m_idleList.tail->m_nextIdle : m_idleList.head) = this;
  m_idleList.tail = this;
  m_linked = true;
}

void Session::leaveIdle() {
  std::lock_guard lock(m_idleList.mutex);
  m_evicted = false;  // bytes came, or the connection ends: the wait is over
  unlinkIdle();
}

void Session::unlinkIdle() {
  if (!m_linked) return;
  (m_prevIdle ? m_prevIdle->m_nextIdle : m_idleList.head) = m_nextIdle;
  (m_nextIdle ? m_nextIdle->m_prevIdle : m_idleList.tail) = m_prevIdle;
  m_prevIdle = m_nextIdle = nullptr;
  m_linked = false;
}

void Session::Start() {
  // Idle from the start: at once a candidate to make room, before its thread has run it.
  enterIdle();
  m_server.Track(this, weak_from_this());
  if (m_tls)
    return net::dispatch(m_stream.get_executor(),
                         [self = shared_from_this()] { self->handshake(); });
  net::dispatch(m_stream.get_executor(), [self = shared_from_this()] { self->waitForRequest(); });
}

// HTTPS: the handshake comes first, within the time a new connection has for its request.
void Session::handshake() {
  m_idle = true;
  m_stream.expires_after(milliseconds(m_server.options.firstByteTimeoutMs));
  m_tls->async_handshake(net::ssl::stream_base::server,
                         [self = shared_from_this()](beast::error_code ec) {
                           if (ec) return self->closeNow();
                           self->waitForRequest();
                         });
}

void Session::Shutdown() {
  net::post(m_stream.get_executor(), [self = shared_from_this()] {
    if (self->m_idle) self->m_stream.cancel();
    // A call waiting for a locked database is answered busy now.
    if (self->m_busy && self->m_retry) self->m_retry->cancel();
  });
}

void Session::Evict() {
  net::post(m_stream.get_executor(), [self = shared_from_this()] {
    // A request may have begun since it was chosen, and even ended: then it stays.
    bool chosen = false;
    {
      std::lock_guard lock(self->m_idleList.mutex);
      chosen = self->m_evicted;
    }
    if (self->m_idle && chosen) self->m_stream.cancel();
  });
}

void Session::waitForRequest() {
  if (m_server.Stopping()) return closeNow();
  m_idle = true;
  if (m_buffer.size() > 0) return readRequest();  // a pipelined request is already here
  // A new connection must begin its request soon; an idle keep-alive connection may wait
  // long, unless the server is loaded. Once a request starts, it must arrive whole within
  // the read time, so a client sending a byte now and then is cut off.
  int wait = Spoke() ? m_server.options.idleTimeoutMs : m_server.options.firstByteTimeoutMs;
  if (m_server.UnderLoad()) wait = std::min(wait, m_server.options.idleTimeoutUnderLoadMs);
  m_stream.expires_after(milliseconds(wait));
  enterIdle();
  io([&](auto& stream) {
    stream.async_read_some(m_buffer.prepare(kReadChunk),
                           [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                             self->leaveIdle();
                             if (ec) return self->closeNow();
                             self->m_spoke.store(true, std::memory_order_relaxed);
                             self->m_buffer.commit(n);
                             self->readRequest();
                           });
  });
}

void Session::readRequest() {
  m_idle = false;
  m_parser.emplace();
  m_parser->header_limit(kHeaderLimit);
  m_parser->body_limit(m_server.options.maxBodyBytes);
  m_stream.expires_after(milliseconds(m_server.options.readTimeoutMs));
  // Nearly every request came whole with its first bytes: it is read in one step. One whose
  // head is not all here yet, or that may carry an Expect, is read head first.
  const auto* bytes = static_cast<const char*>(m_buffer.cdata().data());
  const std::string_view here(bytes, m_buffer.size());
  bool expect = false;
  if (headEnd(here, expect) != std::string_view::npos && !expect) return readBody();
  io([&](auto& stream) {
    http::async_read_header(
        stream, m_buffer, *m_parser,
        [self = shared_from_this()](beast::error_code ec, std::size_t) { self->onHeader(ec); });
  });
}

// A client that sent "Expect: 100-continue" waits for the interim answer before its body
// (curl for a second); one whose body is already coming needs none, nor does HTTP/1.0.
void Session::onHeader(beast::error_code ec) {
  if (ec || m_parser->is_done()) return onRead(ec);
  const auto& req = m_parser->get();
  const auto expect = req[http::field::expect];
  if (m_buffer.size() > 0 || req.version() < 11 || !beast::iequals(expect, "100-continue"))
    return readBody();
  static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
  io([&](auto& stream) {
    net::async_write(stream, net::buffer(kContinue.data(), kContinue.size()),
                     [self = shared_from_this()](beast::error_code e, std::size_t) {
                       if (e) return self->closeNow();
                       self->readBody();
                     });
  });
}

void Session::readBody() {
  io([&](auto& stream) {
    http::async_read(
        stream, m_buffer, *m_parser,
        [self = shared_from_this()](beast::error_code ec, std::size_t) { self->onRead(ec); });
  });
}

void Session::onRead(beast::error_code ec) {
  if (ec == http::error::body_limit)
    return replyError(413, kInvalidRequest,
                      "A requisição excede o tamanho aceito pelo servidor de aplicação.", false);
  if (ec == http::error::header_limit)
    return replyError(431, kInvalidRequest, "Os cabeçalhos da requisição são grandes demais.",
                      false);
  if (ec && ec.category() == http::make_error_code(http::error::end_of_stream).category() &&
      ec != http::error::end_of_stream && ec != http::error::partial_message)
    return replyError(400, kInvalidRequest, "A requisição HTTP está malformada.", false);
  // The peer went away, or it did not send its request in time.
  if (ec) return closeNow();
  handle();
}

void Session::handle() {
  auto& req = m_parser->get();
  const bool keepAlive = req.keep_alive() && !m_server.Stopping();
  if (m_server.options.loopbackClientsOnly) {
    const auto host = req[http::field::host];
    const auto origin = req.find(http::field::origin);
    if (!isLoopbackHost(std::string_view(host.data(), host.size())) ||
        (origin != req.end() &&
         !isLoopbackOrigin(std::string_view(origin->value().data(), origin->value().size()))))
      return replyError(403, kAccessDenied,
                        "Acesso negado ao servidor de aplicação: a requisição não foi feita "
                        "por este computador.",
                        false);
  }
  // The balancer's health check, without a token: a stopping server is down, and so is one
  // whose database server cannot be reached (503 with the reason, for the operator; the
  // balancer sends the calls to the others meanwhile).
  if (req.method() == http::verb::get && req.target() == "/health") {
    m_body.Clear();
    if (m_server.Stopping()) {
      for (const char c : std::string_view(R"({"status":"stopping"})")) m_body.Put(c);
      return reply(503, keepAlive, false);
    }
    // The check needs no token: what failed goes to the log, the reply says only that.
    const std::string down = tStore ? tStore->Unreachable() : std::string();
    if (!down.empty()) m_server.DatabaseLog()(down);
    for (const char c : std::string_view(
             down.empty() ? R"({"status":"ok"})"
                          : R"({"status":"database-unreachable","reason":"O banco de dados da )"
                            R"(empresa não pode ser lido."})"))
      m_body.Put(c);
    return reply(down.empty() ? 200 : 503, keepAlive, false);
  }
  if (req.method() != http::verb::post)
    return replyError(405, kInvalidRequest, "As chamadas ao servidor de aplicação usam POST.",
                      keepAlive);
  const std::string& token = m_server.Token();
  if (!token.empty()) {
    const auto auth = req[http::field::authorization];
    if (!bearerMatches(std::string_view(auth.data(), auth.size()), token)) {
      beast::error_code ignored;
      const auto peer = m_stream.socket().remote_endpoint(ignored);
      m_server.DeniedLog().Note("acesso negado: token de acesso ausente ou inválido (de " +
                                peer.address().to_string() + ")");
      return replyError(
          401, kAccessDenied,
          "Acesso negado ao servidor de aplicação: token de acesso ausente ou inválido.", false);
    }
  }
  const auto target = req.target();
  const DispatchResult r =
      Dispatch(m_server.registry(), std::string_view(target.data(), target.size()), req.body(),
               *tStore, m_body, m_server.DatabaseLog(), tCache);
  if (r.busy && retryBusy()) return;
  m_busy = false;
  reply(r.httpStatus, keepAlive, false);
}

// The database is locked by another writer: the call runs again a moment later, while this
// thread serves its other connections. Returns false when the busy time is over (the busy
// error already in m_body is the reply).
bool Session::retryBusy() {
  const auto now = Clock::now();
  if (!m_busy) {
    m_busy = true;
    m_busySince = now;
    m_busyDelay = kBusyFirstRetry;
  }
  const auto deadline = m_busySince + milliseconds(m_server.options.busyTimeoutMs);
  if (now >= deadline || m_server.Stopping()) {
    const auto waited = std::chrono::duration_cast<milliseconds>(now - m_busySince).count();
    m_server.BusyLog().Note(
        "banco de dados bloqueado por outra gravação: chamada respondida como ocupada após " +
        std::to_string(waited) + " ms");
    return false;
  }
  if (!m_retry) m_retry.emplace(m_stream.get_executor());
  m_retry->expires_after(std::min(m_busyDelay, deadline - now));
  m_busyDelay = std::min<Clock::duration>(m_busyDelay * 2, kBusyLastRetry);
  m_retry->async_wait([self = shared_from_this()](beast::error_code) { self->handle(); });
  return true;
}

void Session::replyError(int status, int code, const char* message, bool keepAlive) {
  WriteError(m_body, nullptr, {code, message});
  // Bytes of the refused request may still be on their way: read them off before closing,
  // so the peer gets this reply instead of a reset.
  reply(status, keepAlive, !keepAlive);
}

void Session::reply(int status, bool keepAlive, bool drainAfter) {
  m_header.clear();
  m_header.append("HTTP/1.1 ").append(std::to_string(status)).append(" ").append(reason(status));
  m_header.append("\r\nContent-Type: application/json\r\nContent-Length: ");
  m_header.append(std::to_string(status == 204 ? 0 : m_body.GetSize()));
  if (status == 401) m_header.append("\r\nWWW-Authenticate: Bearer");
  if (status == 405) m_header.append("\r\nAllow: POST");
  if (!keepAlive) m_header.append("\r\nConnection: close");
  m_header.append("\r\n\r\n");
  m_replied = Clock::now();
  std::array<net::const_buffer, 2> buffers{
      net::buffer(m_header), net::buffer(m_body.GetString(), status == 204 ? 0 : m_body.GetSize())};
  m_stream.expires_after(milliseconds(m_server.options.readTimeoutMs));
  io([&](auto& stream) {
    net::async_write(
        stream, buffers,
        [self = shared_from_this(), keepAlive, drainAfter](beast::error_code ec, std::size_t) {
          self->onWritten(ec, keepAlive, drainAfter);
        });
  });
}

void Session::onWritten(beast::error_code ec, bool keepAlive, bool drainAfter) {
  if (ec) return closeNow();
  if (drainAfter) {
    beast::error_code ignored;
    m_stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
    m_stream.expires_after(kDrainTime);
    return drain();
  }
  if (!keepAlive || m_server.Stopping()) {
    beast::error_code ignored;
    m_stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
    return closeNow();
  }
  waitForRequest();
}

void Session::drain() {
  m_buffer.clear();
  io([&](auto& stream) {
    stream.async_read_some(m_buffer.prepare(kReadChunk),
                           [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                             self->m_drained += n;
                             if (ec || self->m_drained > kDrainLimit) return self->closeNow();
                             self->drain();
                           });
  });
}

void Session::closeNow() {
  beast::error_code ignored;
  m_stream.socket().close(ignored);
}

}  // namespace

Server::~Server() = default;

std::unique_ptr<Server> Server::Begin(const ServerOptions& options) {
  auto server = std::make_unique<ServerImpl>(options);
  server->Listen();
  server->StartThreads();
  server->StartAccepting();
  return server;
}

std::unique_ptr<Server> Server::Start(const ServerOptions& options) {
  std::unique_ptr<Server> server = Begin(options);
  server->Ready();
  return server;
}

}  // namespace appserver
