#pragma once

#include "platform/base/export.h"

#include <QString>

#include <boost/asio/ssl/context.hpp>
#include <boost/system/error_code.hpp>

#include <memory>
#include <string>

// The TLS client side of the connections to the application server (HTTPS): the server's
// certificate chain verified against the site's CA file, or the system's store without one,
// and the certificate required to name the host (or the address) that was asked for.

// A client context that verifies the peer. Throws EServerError naming the CA file when it
// cannot be read or holds no certificate, or when the system's store cannot be loaded.
HOSTKIT_EXPORT std::shared_ptr<boost::asio::ssl::context> MakeTlsClientContext(
    const QString& caFile);

// Sets up a connection's TLS object before its handshake: the host sent as the server name
// (SNI, for a name) and the name or address its certificate must hold. False when OpenSSL
// refuses either.
HOSTKIT_EXPORT bool PrepareTlsClient(void* nativeSsl, const std::string& host);

// Why a handshake failed, in Portuguese: the certificate's fault when verification refused
// it ("o certificado não foi emitido por uma autoridade confiável", "o certificado é de outro
// servidor", "o certificado expirou", ...), else what the connection did ("o servidor não
// respondeu em TLS").
HOSTKIT_EXPORT QString TlsFailureReason(const boost::system::error_code& ec, const void* nativeSsl);

// Whether a failure is the certificate's (verification), not the connection's.
HOSTKIT_EXPORT bool TlsCertificateRefused(const void* nativeSsl);
