/*
 * Opens and closes the shared connection by its name and asks that connection for its state, so
 * the module itself holds just the settings.
 */
#include "platform/screenbase/dtmdbgeral.h"

#include "platform/db/connection.h"
#include "platform/kit/environment.h"

#include <QSqlDriver>

void TdtmDBGeral::Open(const DatabaseSettings& settings) {
  Close();
  ResetPictures();
  OpenNamedConnection(SharedConnectionName(), settings);
  // Reached only when opening did not throw: after a failed Open, Settings() still returns the
  // previous ones.
  m_settings = settings;
  m_settings.password.clear();  // resolved when opening; not kept
}

void TdtmDBGeral::Close() {
  CloseConnection(SharedConnectionName());
}

bool TdtmDBGeral::IsOpen() const {
  return SharedConnectionOpen();
}

QSqlDatabase TdtmDBGeral::Database() const {
  return SharedConnection();
}

int TdtmDBGeral::DbmsType() const {
  const QSqlDatabase db = Database();
  if (!db.isValid() || !db.driver()) return QSqlDriver::UnknownDbms;
  return db.driver()->dbmsType();
}

TdtmDBGeral& dtmDBGeral() {
  static TdtmDBGeral module;
  return module;
}
