#pragma once

#include "platform/base/export.h"
#include "platform/db/settings.h"

#include <QSqlDatabase>

// The host's shared data module: one connection that every screen's queries use (the shared
// connection of platform/db/connection.h). Open resolves the password (settings.password,
// else the variable passwordEnv) and forgets the cached code pictures; embedded Firebird
// needs no password and defaults the user to SYSDBA.
class HOSTKIT_EXPORT TdtmDBGeral {
public:
  // Opens the shared connection; throws EDatabaseError with a sentence naming what failed
  // (driver missing, file not found, login refused), leaving the module closed.
  void Open(const DatabaseSettings& settings);
  // Releases the statements of the queries that run on it, then closes the connection.
  void Close();
  bool IsOpen() const;
  // The shared connection (the adcGeral / dtbGeral of the screens' queries).
  QSqlDatabase Database() const;
  int DbmsType() const;  // QSqlDriver::DbmsType of the open connection
  const DatabaseSettings& Settings() const { return m_settings; }

private:
  DatabaseSettings m_settings;
};

HOSTKIT_EXPORT TdtmDBGeral& dtmDBGeral();
