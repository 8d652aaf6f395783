#include "platform/kit/netconnection.h"

#include "platform/kit/exceptions.h"

// Placeholder: the JSON-RPC client comes with the application server.
IRemoteDispatch::~IRemoteDispatch() = default;

namespace {
class Unavailable final : public IRemoteDispatch {
public:
  QVariant Invoke(const QString&, const QVariantList&) override {
    throw EServerError(QStringLiteral("Servidor de aplicação não disponível."));
  }
};
}  // namespace

struct TNetConnection::Impl {
  bool connected = false;
  Unavailable dispatch;
};

TNetConnection::TNetConnection() : d(std::make_unique<Impl>()) {}
TNetConnection::~TNetConnection() = default;
void TNetConnection::SetConnected(bool value) {
  if (value && !d->connected && BeforeConnect) BeforeConnect(*this);
  d->connected = value;
}
bool TNetConnection::Connected() const { return d->connected; }
IRemoteDispatch& TNetConnection::AppServer() { return d->dispatch; }
