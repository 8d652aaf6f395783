/*
 * Sets up the client side of a TLS connection and turns a failed handshake into a message for the
 * user. The context carries the trust settings shared by connections, while PrepareTlsClient ties
 * one connection's SSL object to the host it must reach, before the handshake. Once that fails,
 * the verification result kept in the same SSL object is read first, and the connection's error
 * code explains the failure only when the certificate was not refused.
 */
#include "platform/kit/tlsclient.h"

#include "platform/base/exceptions.h"

#include <QFile>
#include <QFileInfo>

#include <boost/asio/error.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ssl/error.hpp>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

std::shared_ptr<boost::asio::ssl::context> MakeTlsClientContext(const QString& caFile) {
  namespace ssl = boost::asio::ssl;
  auto ctx = std::make_shared<ssl::context>(ssl::context::tls_client);
  // TLS 1.2 at least; the defaults of the system's OpenSSL choose the ciphers.
  SSL_CTX_set_min_proto_version(ctx->native_handle(), TLS1_2_VERSION);
  // An OpenSSL client does not verify by default: without this line the handshake would succeed
  // even with a chain that leads to no trusted authority.
  ctx->set_verify_mode(ssl::verify_peer);
  boost::system::error_code ec;
  if (caFile.isEmpty()) {
    ctx->set_default_verify_paths(ec);
    if (ec)
      throw EServerError(QStringLiteral(
          "Os certificados de autoridades confiáveis do sistema não puderam ser lidos."));
    return ctx;
  }
  if (!QFileInfo(caFile).isReadable())
    throw EServerError(
        QStringLiteral("O arquivo da autoridade certificadora '%1' (caFile) não pôde ser lido.")
            .arg(caFile));
  // The readability test above has its own message, so an error here is reported as a fault in the
  // file's content.
  ctx->load_verify_file(QFile::encodeName(caFile).toStdString(), ec);
  if (ec)
    throw EServerError(QStringLiteral("O arquivo da autoridade certificadora '%1' (caFile) não "
                                      "contém um certificado PEM válido.")
                           .arg(caFile));
  return ctx;
}

bool PrepareTlsClient(void* nativeSsl, const std::string& host) {
  SSL* ssl = static_cast<SSL*>(nativeSsl);
  // A wildcard must fill its whole label: "*" can stand for a label, but a pattern such as "www*"
  // matches nothing.
  SSL_set_hostflags(ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  boost::system::error_code ec;
  // The parse only tells an address from a name, so an error here means that the host is a name
  // and is not a failure.
  const auto address = boost::asio::ip::make_address(host, ec);
  if (!ec) {
    // An address is checked against the certificate's IP entries, and is sent as no name.
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
    return X509_VERIFY_PARAM_set1_ip_asc(param, address.to_string().c_str()) == 1;
  }
  // The two calls do different jobs: the first tells the server which certificate to present, the
  // second makes verification compare that certificate with the host.
  return SSL_set_tlsext_host_name(ssl, host.c_str()) == 1 && SSL_set1_host(ssl, host.c_str()) == 1;
}

bool TlsCertificateRefused(const void* nativeSsl) {
  // OpenSSL also reports X509_V_OK when no certificate was received, so false does not prove that
  // one was accepted.
  return nativeSsl && SSL_get_verify_result(static_cast<const SSL*>(nativeSsl)) != X509_V_OK;
}

QString TlsFailureReason(const boost::system::error_code& ec, const void* nativeSsl) {
  // This comes before the tests on ec because a refused certificate also ends the handshake with
  // an SSL error, which would otherwise be reported as a general negotiation failure.
  if (TlsCertificateRefused(nativeSsl)) {
    const long result = SSL_get_verify_result(static_cast<const SSL*>(nativeSsl));
    switch (result) {
      case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
      case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
      case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
      case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
      case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
      case X509_V_ERR_CERT_UNTRUSTED:
        return QStringLiteral("o certificado não foi emitido por uma autoridade confiável");
      case X509_V_ERR_HOSTNAME_MISMATCH:
      case X509_V_ERR_IP_ADDRESS_MISMATCH:
        return QStringLiteral("o certificado é de outro servidor (não nomeia este endereço)");
      case X509_V_ERR_CERT_HAS_EXPIRED:
        return QStringLiteral("o certificado expirou");
      case X509_V_ERR_CERT_NOT_YET_VALID:
        return QStringLiteral("o certificado ainda não é válido");
      case X509_V_ERR_CERT_REVOKED:
        return QStringLiteral("o certificado foi revogado");
      default:
        return QStringLiteral("o certificado foi recusado (%1)")
            .arg(QString::fromUtf8(X509_verify_cert_error_string(result)));
    }
  }
  if (ec == boost::asio::error::eof || ec == boost::asio::ssl::error::stream_truncated)
    return QStringLiteral("o servidor encerrou a conexão durante a negociação TLS");
  if (ec.category() == boost::asio::error::get_ssl_category()) {
    // For this category the value is a packed OpenSSL error code, from which only the reason is
    // compared.
    const int reason = ERR_GET_REASON(static_cast<unsigned long>(ec.value()));
    // A server that answers in plain text gives bytes that do not parse as a TLS record, which
    // shows up as one of these reasons.
    if (reason == SSL_R_WRONG_VERSION_NUMBER || reason == SSL_R_UNKNOWN_PROTOCOL ||
        reason == SSL_R_PACKET_LENGTH_TOO_LONG)
      return QStringLiteral("o servidor não respondeu em TLS (HTTPS)");
    return QStringLiteral("a negociação TLS falhou (%1)").arg(QString::fromStdString(ec.message()));
  }
  return QString::fromStdString(ec.message());
}
