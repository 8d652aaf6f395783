#include "platform/kit/netconnection.h"

#include "platform/base/exceptions.h"
#include "platform/data/datapacket.h"
#include "platform/kit/environment.h"
#include "platform/kit/tlsclient.h"

#include <QDate>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <thread>

// The JSON-RPC client of the application server: one blocking HTTP/1.1 round trip per call
// over a keep-alive connection, run on the caller's thread by a private io_context. With TLS
// (Environment().tls) the connection is HTTPS, the server's certificate verified (tlsclient.h).

IRemoteDispatch::~IRemoteDispatch() = default;

namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;

constexpr std::size_t kReplyLimit = 64u * 1024 * 1024;
// The server's error code for a database locked by another writer for the whole busy time.
constexpr int kDatabaseBusy = -32004;

QString seconds(int ms) {
  const double s = ms / 1000.0;
  QString text = QString::number(s, 'f', ms % 1000 == 0 ? 0 : (ms % 100 == 0 ? 1 : 3));
  text.replace(QLatin1Char('.'), QLatin1Char(','));
  return text + (s < 2 ? QStringLiteral(" segundo") : QStringLiteral(" segundos"));
}

QJsonValue argToJson(const QVariant& v) {
  if (!v.isValid() || v.isNull()) {
    // A null date (an empty date edit) travels as the OLE date 0, like any date.
    if (v.metaType().id() == QMetaType::QDateTime || v.metaType().id() == QMetaType::QDate)
      return QJsonObject{{QStringLiteral("$date"), 0.0}};
    if (v.metaType().id() == QMetaType::QString) return QString();
    return QJsonValue::Null;
  }
  switch (v.metaType().id()) {
    case QMetaType::QString:
      return v.toString();
    case QMetaType::QDateTime:
      return QJsonObject{{QStringLiteral("$date"), ToOleDate(v.toDateTime())}};
    case QMetaType::QDate:
      return QJsonObject{{QStringLiteral("$date"), ToOleDate(QDateTime(v.toDate(), QTime(0, 0)))}};
    case QMetaType::Bool:
      return v.toBool();
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
      return v.toLongLong();
    case QMetaType::Double:
      return v.toDouble();
    default:
      throw EServerError(
          QStringLiteral("Argumento de tipo %1 não pode ser enviado ao servidor de aplicação.")
              .arg(QString::fromLatin1(v.metaType().name())));
  }
}

// The reply could not be had; stale means that nothing of a reply arrived before the
// connection broke (a kept-alive connection the server had closed, or a server that stopped),
// so the call may be sent again.
struct TransportFailure {
  EServerError error;
  bool stale;
};

}  // namespace

struct TNetConnection::Impl final : IRemoteDispatch {
  explicit Impl(TNetConnection& owner) : owner(owner) {}

  TNetConnection& owner;
  net::io_context ioc;
  std::optional<beast::tcp_stream> stream;                  // a plain connection
  std::optional<beast::ssl_stream<beast::tcp_stream>> tls;  // or an HTTPS one
  std::shared_ptr<net::ssl::context> tlsContext;
  QString tlsContextCa;  // the CA file the context was made with
  beast::flat_buffer buffer;
  QString host;  // the address of the open connection
  int port = 0;
  qint64 nextId = 0;

  beast::tcp_stream* lowest() {
    if (tls) return &beast::get_lowest_layer(*tls);
    return stream ? &*stream : nullptr;
  }
  bool open() {
    beast::tcp_stream* s = lowest();
    return s && s->socket().is_open();
  }

  void close() {
    if (beast::tcp_stream* s = lowest()) {
      beast::error_code ignored;
      s->socket().shutdown(tcp::socket::shutdown_both, ignored);
      s->socket().close(ignored);
    }
    tls.reset();
    stream.reset();
    buffer.clear();
  }

  QString where() const { return QStringLiteral("%1:%2").arg(host).arg(port); }

  EServerError unreachable() const {
    return EServerError(
        QStringLiteral("Não foi possível conectar ao servidor de aplicação em %1.").arg(where()));
  }

  // Runs the queued operations until they finish; the stream's expiry bounds them.
  void run() {
    ioc.restart();
    ioc.run();
  }

  void connect() {
    close();
    if (owner.BeforeConnect) owner.BeforeConnect(owner);
    host = owner.Host;
    port = owner.Port;
    const int timeoutMs = Environment().readTimeoutMs > 0 ? Environment().readTimeoutMs : 10000;
    stream.emplace(ioc);
    beast::error_code result = net::error::would_block;
    // A numeric address (the embedded server's 127.0.0.1) is connected to as it stands: a
    // name goes through the resolver, which looks it up on a thread of its own.
    beast::error_code notNumeric;
    const net::ip::address address = net::ip::make_address(host.toStdString(), notNumeric);
    std::optional<tcp::resolver> resolver;
    if (!notNumeric && port > 0 && port <= 65535) {
      stream->expires_after(std::chrono::milliseconds(timeoutMs));
      stream->async_connect(tcp::endpoint(address, static_cast<unsigned short>(port)),
                            [&](beast::error_code ec) { result = ec; });
    } else {
      resolver.emplace(ioc);
      resolver->async_resolve(
          host.toStdString(), std::to_string(port),
          [&](beast::error_code ec, const tcp::resolver::results_type& found) {
            if (ec) {
              result = ec;
              return;
            }
            stream->expires_after(std::chrono::milliseconds(timeoutMs));
            stream->async_connect(
                found, [&](beast::error_code ec2, const tcp::endpoint&) { result = ec2; });
          });
    }
    run();
    if (result) {
      close();
      throw unreachable();
    }
    // Without it every small request waits for the delayed acknowledgement.
    stream->socket().set_option(tcp::no_delay(true), result);
    if (Environment().tls) handshake(timeoutMs);
  }

  // HTTPS: the TLS handshake on the connection just made, the certificate verified.
  void handshake(int timeoutMs) {
    const QString caFile = Environment().caFile;
    if (!tlsContext || tlsContextCa != caFile) {
      tlsContext.reset();
      try {
        tlsContext = MakeTlsClientContext(caFile);
      } catch (...) {
        close();
        throw;
      }
      tlsContextCa = caFile;
    }
    tls.emplace(std::move(*stream), *tlsContext);
    stream.reset();
    if (!PrepareTlsClient(tls->native_handle(), host.toStdString())) {
      close();
      throw EServerError(
          QStringLiteral("O endereço '%1' do servidor de aplicação não serve para TLS.").arg(host));
    }
    beast::error_code result = net::error::would_block;
    beast::get_lowest_layer(*tls).expires_after(std::chrono::milliseconds(timeoutMs));
    tls->async_handshake(net::ssl::stream_base::client, [&](beast::error_code ec) { result = ec; });
    run();
    if (!result) return;
    const bool refused = TlsCertificateRefused(tls->native_handle());
    const QString reason = result == beast::error::timeout
                               ? QStringLiteral("não houve resposta em %1").arg(seconds(timeoutMs))
                               : TlsFailureReason(result, tls->native_handle());
    close();
    throw EServerError(
        refused ? QStringLiteral("O certificado do servidor de aplicação em %1 foi recusado: %2.")
                      .arg(where(), reason)
                : QStringLiteral("Não foi possível estabelecer a conexão segura (TLS) com o "
                                 "servidor de aplicação em %1: %2.")
                      .arg(where(), reason));
  }

  // A kept-alive connection the server has closed (it stopped, or dropped an idle client)
  // reads as end of file without blocking.
  bool peerClosed() {
    pollfd p{lowest()->socket().native_handle(), POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0) return false;
    char c;
    const auto n = ::recv(p.fd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
    return n >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
  }

  http::response<http::string_body> roundTrip(const std::string& target, const std::string& body) {
    return tls ? roundTrip(*tls, target, body) : roundTrip(*stream, target, body);
  }

  template <class Stream>
  http::response<http::string_body> roundTrip(Stream& s, const std::string& target,
                                              const std::string& body) {
    const EnvironmentSettings& env = Environment();
    const int timeoutMs = env.readTimeoutMs > 0 ? env.readTimeoutMs : 10000;
    http::request<http::string_body> req{http::verb::post, target, 11};
    req.set(http::field::host, where().toStdString());
    req.set(http::field::content_type, "application/json");
    if (!env.accessToken.isEmpty())
      req.set(http::field::authorization, "Bearer " + env.accessToken.toStdString());
    req.keep_alive(true);
    req.body() = body;
    req.prepare_payload();

    http::response_parser<http::string_body> parser;
    parser.body_limit(kReplyLimit);
    beast::error_code result;
    beast::get_lowest_layer(s).expires_after(std::chrono::milliseconds(timeoutMs));
    http::async_write(s, req, [&](beast::error_code ec, std::size_t) {
      if (ec) {
        result = ec;
        return;
      }
      http::async_read(s, buffer, parser,
                       [&](beast::error_code ec2, std::size_t) { result = ec2; });
    });
    run();
    if (result == beast::error::timeout) {
      throw TransportFailure{
          EServerError(QStringLiteral("O servidor de aplicação não respondeu em %1.")
                           .arg(seconds(timeoutMs))),
          false};
    }
    if (result) {
      const bool nothing = !parser.got_some();
      throw TransportFailure{
          EServerError(
              QStringLiteral("A conexão com o servidor de aplicação em %1 foi interrompida.")
                  .arg(where())),
          nothing};
    }
    return parser.release();
  }

  QVariant Invoke(const QString& method, const QVariantList& args) override {
    QJsonArray params;
    for (const QVariant& a : args) params.append(argToJson(a));
    const qint64 id = ++nextId;
    const QByteArray body =
        QJsonDocument(QJsonObject{{QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
                                  {QStringLiteral("id"), id},
                                  {QStringLiteral("method"), method},
                                  {QStringLiteral("params"), params}})
            .toJson(QJsonDocument::Compact);
    const std::string target = "/rpc/" + owner.ServerName.toStdString();

    // A call that got no answer from an application server is sent again, on a fresh
    // connection: a kept-alive connection the server closed before reading the call, a server
    // that stopped with the call under way, or a balancer saying the server it chose failed
    // (502) or none was free (503). Sending again is harmless: the methods only read. A call
    // that timed out is not sent again (the user has waited once), nor one whose server
    // cannot be reached at all.
    constexpr int kAttempts = 3;
    http::response<http::string_body> res;
    for (int attempt = 1;; ++attempt) {
      if (attempt > 2) std::this_thread::sleep_for(std::chrono::milliseconds(100 * attempt));
      if (!(open() && !peerClosed())) connect();
      try {
        res = roundTrip(target, body.toStdString());
      } catch (TransportFailure& f) {
        close();
        if (!f.stale || attempt >= kAttempts) throw f.error;
        continue;
      }
      const bool unanswered = res.result() == http::status::bad_gateway ||
                              res.result() == http::status::service_unavailable;
      if (!unanswered || attempt >= kAttempts) break;
      close();
    }
    if (!res.keep_alive()) close();
    return takeReply(res, id);
  }

  QVariant takeReply(const http::response<http::string_body>& res, qint64 id) {
    const QByteArray text = QByteArray::fromStdString(res.body());
    QJsonParseError err{};
    const QJsonObject reply = QJsonDocument::fromJson(text, &err).object();
    const QJsonValue error = reply.value(QLatin1String("error"));
    if (res.result() != http::status::ok) {
      // A refusal of the transport (access, size): the server's sentence when it sent one.
      const QString message = error.toObject().value(QLatin1String("message")).toString();
      QString shown = message;
      if (shown.isEmpty())
        // A 503 without the server's own error is the balancer's: no server is up.
        shown = res.result() == http::status::service_unavailable
                    ? QStringLiteral(
                          "Nenhum servidor de aplicação está disponível no momento. Tente de "
                          "novo em instantes; se persistir, avise o responsável pelos "
                          "servidores.")
                    : QStringLiteral("O servidor de aplicação respondeu com o status HTTP %1.")
                          .arg(res.result_int());
      throw EServerError(shown, error.toObject().value(QLatin1String("code")).toInt());
    }
    const QJsonValue result = reply.value(QLatin1String("result"));
    if (err.error != QJsonParseError::NoError ||
        reply.value(QLatin1String("id")).toInteger(-1) != id ||
        (!result.isObject() && !error.isObject()))
      throw EServerError(QStringLiteral("O servidor de aplicação devolveu uma resposta inválida."));
    if (error.isObject()) {
      const QJsonObject e = error.toObject();
      ServerErrorReply r;
      r.code = e.value(QLatin1String("code")).toInt();
      r.message = e.value(QLatin1String("message")).toString();
      if (r.code == kDatabaseBusy)
        r.message = QStringLiteral(
            "O banco de dados da empresa está ocupado com outra gravação. Tente de novo em "
            "instantes.");
      else if (r.message.isEmpty())
        r.message = QStringLiteral("O servidor de aplicação devolveu o erro %1.").arg(r.code);
      return QVariant::fromValue(r);
    }
    return QVariant::fromValue(DataPacket::FromJson(result.toObject()));
  }
};

TNetConnection::TNetConnection() : d(std::make_unique<Impl>(*this)) {}

TNetConnection::~TNetConnection() {
  d->close();
}

void TNetConnection::SetConnected(bool value) {
  if (!value) {
    d->close();
    return;
  }
  if (d->open()) return;
  try {
    d->connect();
  } catch (const EServerError&) {
    if (ThrowException) throw;
  }
}

bool TNetConnection::Connected() const {
  return d->open();
}

IRemoteDispatch& TNetConnection::AppServer() {
  return *d;
}
