#pragma once

#include "platform/base/export.h"

#include <QString>
#include <QVariant>
#include <QVariantList>

#include <functional>
#include <memory>

// The late-bound interface of a remote data module: methods invoked by name, positional
// arguments by value (texts as QString, dates as QDateTime sent as OLE dates).
// The reply is a variant: a DataPacket (QVariant::fromValue) or an error reply that
// CheckResultServ turns into an exception.
class HOSTKIT_EXPORT IRemoteDispatch {
public:
  virtual ~IRemoteDispatch();
  virtual QVariant Invoke(const QString& method, const QVariantList& args) = 0;
};

// A connection to the application server for one remote module (ServerName).
class HOSTKIT_EXPORT TNetConnection {
public:
  TNetConnection();
  ~TNetConnection();

  QString Name;
  QString ServerName;
  QString Host;
  int Port = 0;
  bool ThrowException = false;
  // Raised before every connect, so host and port can be set fresh.
  std::function<void(TNetConnection& sender)> BeforeConnect;

  // Connecting raises BeforeConnect first. With ThrowException off a failed connect leaves
  // the connection not connected without raising; the next call connects again.
  void SetConnected(bool value);
  bool Connected() const;
  // The remote module; a call on it connects first when not connected.
  IRemoteDispatch& AppServer();

private:
  struct Impl;
  std::unique_ptr<Impl> d;
};
