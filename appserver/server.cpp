// The HTTP/1.1 transport of the application server: Boost.Beast over Asio, a fixed pool of
// threads, each with its own io_context and database connection; a keep-alive connection is
// served by the one thread it was given when accepted.

#include "appserver/dispatch.h"
#include "appserver/embedded.h"
#include "appserver/store.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <mutex>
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

constexpr std::size_t kHeaderLimit = 8 * 1024;
constexpr std::size_t kReadChunk = 4096;
constexpr std::size_t kDrainLimit = 1024 * 1024;
constexpr auto kDrainTime = milliseconds(1000);

// The database connection of the server thread running a handler.
thread_local Store* tStore = nullptr;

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

bool sameToken(std::string_view a, std::string_view b) {
  // Constant time in the length of the expected token.
  unsigned char diff = a.size() == b.size() ? 0 : 1;
  for (std::size_t i = 0; i < b.size(); ++i)
    diff |= static_cast<unsigned char>(b[i] ^ (i < a.size() ? a[i] : 0));
  return diff == 0;
}

class ServerImpl;

class Session : public std::enable_shared_from_this<Session> {
public:
  Session(tcp::socket socket, ServerImpl& server);
  ~Session();
  void Start();
  // Runs on the session's strand when the server stops: an idle connection is closed now,
  // one inside a call closes after its reply.
  void Shutdown();

private:
  void waitForRequest();
  void readRequest();
  void onRead(beast::error_code ec);
  void handle();
  void reply(int status, bool keepAlive, bool drain);
  void replyError(int status, int code, const char* message, bool keepAlive);
  void onWritten(beast::error_code ec, bool keepAlive, bool drain);
  void drain();
  void closeNow();

  beast::tcp_stream m_stream;
  ServerImpl& m_server;
  beast::flat_buffer m_buffer;
  std::optional<http::request_parser<http::string_body>> m_parser;
  rapidjson::StringBuffer m_body;
  std::string m_header;
  std::size_t m_drained = 0;
  bool m_idle = false;
};

class ServerImpl final : public Server {
public:
  explicit ServerImpl(const ServerOptions& options)
      : options(options), m_token(options.accessToken.toStdString()), m_registry(BuiltinModules()) {
    // One io_context per thread: a connection lives on one thread, with no locking between
    // threads on the hot path. Thread 0 also accepts.
    const int count = std::max(1, options.threads);
    for (int i = 0; i < count; ++i) {
      m_contexts.push_back(std::make_unique<net::io_context>(1));
      m_guards.push_back(net::make_work_guard(*m_contexts.back()));
    }
    m_acceptor.emplace(*m_contexts.front());
  }

  ~ServerImpl() override { Stop(); }

  void Listen() {
    const std::string address = options.listenAddress.toStdString();
    beast::error_code ec;
    const auto ip = net::ip::make_address(address, ec);
    if (ec) throw std::runtime_error("Endereço de escuta inválido: " + address + ".");
    const tcp::endpoint endpoint(ip, options.port);
    m_acceptor->open(endpoint.protocol(), ec);
    if (!ec) m_acceptor->set_option(net::socket_base::reuse_address(true), ec);
    if (!ec) m_acceptor->bind(endpoint, ec);
    if (!ec) m_acceptor->listen(net::socket_base::max_listen_connections, ec);
    if (ec)
      throw std::runtime_error("Não foi possível escutar em " + address + ":" +
                               std::to_string(options.port) + ": " + ec.message() + ".");
    m_port = m_acceptor->local_endpoint().port();
  }

  void StartThreads() {
    static std::atomic<int> instances{0};
    const int instance = ++instances;
    std::vector<std::future<void>> ready;
    for (std::size_t i = 0; i < m_contexts.size(); ++i) {
      auto opened = std::make_shared<std::promise<void>>();
      ready.push_back(opened->get_future());
      const std::string name = "appserver-" + std::to_string(instance) + "-" + std::to_string(i);
      net::io_context& ioc = *m_contexts[i];
      m_threads.emplace_back([this, &ioc, opened, name] {
        std::unique_ptr<Store> store;
        try {
          store = OpenStore(options.database, name);
        } catch (...) {
          opened->set_exception(std::current_exception());
          return;
        }
        tStore = store.get();
        opened->set_value();
        ioc.run();
        tStore = nullptr;
      });
    }
    try {
      for (auto& f : ready) f.get();
    } catch (const std::exception& e) {
      logLine(e.what());
      Stop();
      throw std::runtime_error("Não foi possível abrir o banco de dados da empresa (" +
                               options.database.Describe().toStdString() + ").");
    }
  }

  void Accept() {
    m_accepting = true;
    net::io_context& next = *m_contexts[m_nextContext++ % m_contexts.size()];
    m_acceptor->async_accept(next, [this](beast::error_code ec, tcp::socket s) {
      if (m_stopping) return;
      if (!ec) {
        s.set_option(tcp::no_delay(true), ec);
        std::make_shared<Session>(std::move(s), *this)->Start();
        Accept();
        return;
      }
      // Out of descriptors or similar: try again shortly rather than spin.
      logLine("accept: " + ec.message());
      auto timer =
          std::make_shared<net::steady_timer>(m_acceptor->get_executor(), milliseconds(50));
      timer->async_wait([this, timer](beast::error_code) {
        if (!m_stopping) Accept();
      });
    });
  }

  quint16 Port() const override { return m_port; }

  void Stop() override {
    if (m_stopped.exchange(true)) return;
    m_stopping = true;
    if (m_accepting) {
      // The acceptor belongs to thread 0 once accepting has begun.
      std::promise<void> closed;
      net::post(m_acceptor->get_executor(), [this, &closed] {
        beast::error_code ec;
        m_acceptor->close(ec);
        closed.set_value();
      });
      closed.get_future().wait();
    } else {
      beast::error_code ec;
      m_acceptor->close(ec);
    }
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
  }

  void Track(Session* s, std::weak_ptr<Session> weak) {
    std::lock_guard lock(m_mutex);
    m_sessions.emplace(s, std::move(weak));
  }
  void Untrack(Session* s) {
    std::lock_guard lock(m_mutex);
    m_sessions.erase(s);
  }

  bool Stopping() const { return m_stopping; }
  const std::string& Token() const { return m_token; }
  const Registry& registry() const { return m_registry; }

  const ServerOptions options;

private:
  std::string m_token;
  Registry m_registry;
  // Declared before the contexts: a session destroyed with its context still untracks itself.
  std::mutex m_mutex;
  std::unordered_map<Session*, std::weak_ptr<Session>> m_sessions;
  std::vector<std::unique_ptr<net::io_context>> m_contexts;
  std::vector<net::executor_work_guard<net::io_context::executor_type>> m_guards;
  std::optional<tcp::acceptor> m_acceptor;
  std::size_t m_nextContext = 0;
  std::vector<std::thread> m_threads;
  std::atomic<bool> m_stopping{false};
  std::atomic<bool> m_stopped{false};
  bool m_accepting = false;
  quint16 m_port = 0;
};

Session::Session(tcp::socket socket, ServerImpl& server)
    : m_stream(std::move(socket)), m_server(server) {}

Session::~Session() {
  m_server.Untrack(this);
}

void Session::Start() {
  m_server.Track(this, weak_from_this());
  net::dispatch(m_stream.get_executor(), [self = shared_from_this()] { self->waitForRequest(); });
}

void Session::Shutdown() {
  net::post(m_stream.get_executor(), [self = shared_from_this()] {
    if (self->m_idle) self->m_stream.cancel();
  });
}

void Session::waitForRequest() {
  if (m_server.Stopping()) return closeNow();
  m_idle = true;
  if (m_buffer.size() > 0) return readRequest();  // a pipelined request is already here
  // An idle keep-alive connection may wait long; once a request starts, it must arrive whole
  // within the read time, so a client sending a byte now and then is cut off.
  m_stream.expires_after(milliseconds(m_server.options.idleTimeoutMs));
  m_stream.async_read_some(m_buffer.prepare(kReadChunk),
                           [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                             if (ec) return self->closeNow();
                             self->m_buffer.commit(n);
                             self->readRequest();
                           });
}

void Session::readRequest() {
  m_idle = false;
  m_parser.emplace();
  m_parser->header_limit(kHeaderLimit);
  m_parser->body_limit(m_server.options.maxBodyBytes);
  m_stream.expires_after(milliseconds(m_server.options.readTimeoutMs));
  http::async_read(
      m_stream, m_buffer, *m_parser,
      [self = shared_from_this()](beast::error_code ec, std::size_t) { self->onRead(ec); });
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
  // The balancer's health check: cheap, no database, no token; a stopping server is down.
  if (req.method() == http::verb::get && req.target() == "/health") {
    const bool up = !m_server.Stopping();
    m_body.Clear();
    for (const char c : std::string_view(up ? R"({"status":"ok"})" : R"({"status":"stopping"})"))
      m_body.Put(c);
    return reply(up ? 200 : 503, keepAlive, false);
  }
  if (req.method() != http::verb::post)
    return replyError(405, kInvalidRequest, "As chamadas ao servidor de aplicação usam POST.",
                      keepAlive);
  const std::string& token = m_server.Token();
  if (!token.empty()) {
    const auto auth = req[http::field::authorization];
    const std::string_view prefix = "Bearer ";
    const std::string_view sv(auth.data(), auth.size());
    if (sv.substr(0, prefix.size()) != prefix || !sameToken(sv.substr(prefix.size()), token))
      return replyError(
          401, kAccessDenied,
          "Acesso negado ao servidor de aplicação: token de acesso ausente ou inválido.", false);
  }
  const auto target = req.target();
  const DispatchResult r =
      Dispatch(m_server.registry(), std::string_view(target.data(), target.size()), req.body(),
               *tStore, m_body, logLine);
  reply(r.httpStatus, keepAlive, false);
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
  std::array<net::const_buffer, 2> buffers{
      net::buffer(m_header), net::buffer(m_body.GetString(), status == 204 ? 0 : m_body.GetSize())};
  m_stream.expires_after(milliseconds(m_server.options.readTimeoutMs));
  net::async_write(
      m_stream, buffers,
      [self = shared_from_this(), keepAlive, drainAfter](beast::error_code ec, std::size_t) {
        self->onWritten(ec, keepAlive, drainAfter);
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
  m_stream.async_read_some(m_buffer.prepare(kReadChunk),
                           [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                             self->m_drained += n;
                             if (ec || self->m_drained > kDrainLimit) return self->closeNow();
                             self->drain();
                           });
}

void Session::closeNow() {
  beast::error_code ignored;
  m_stream.socket().close(ignored);
}

}  // namespace

Server::~Server() = default;

std::unique_ptr<Server> Server::Start(const ServerOptions& options) {
  auto server = std::make_unique<ServerImpl>(options);
  server->Listen();
  server->StartThreads();
  server->Accept();
  return server;
}

}  // namespace appserver
