#include "platform/host/dtmdbgeral.h"

#include "platform/kit/exceptions.h"

#include <QSettings>
#include <QStandardPaths>

// Placeholder until the data layer lands: SQLite only, no demo data.
DatabaseSettings DatabaseSettings::FromSettings(QSettings& s) {
  DatabaseSettings d;
  d.path = s.value(QStringLiteral("database/path")).toString();
  return d;
}
QString DatabaseSettings::Describe() const { return path; }

void TdtmDBGeral::Open(const DatabaseSettings& settings) {
  m_settings = settings;
  QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("dtmDBGeral"));
  db.setDatabaseName(settings.path);
  if (!db.open()) throw EDatabaseError(QStringLiteral("Não foi possível abrir o banco de dados."));
  m_open = true;
}
void TdtmDBGeral::Close() {
  if (m_open) QSqlDatabase::database(QStringLiteral("dtmDBGeral")).close();
  m_open = false;
}
bool TdtmDBGeral::IsOpen() const { return m_open; }
QSqlDatabase TdtmDBGeral::Database() const {
  return QSqlDatabase::database(QStringLiteral("dtmDBGeral"), false);
}
int TdtmDBGeral::DbmsType() const { return 0; }
TdtmDBGeral& dtmDBGeral() {
  static TdtmDBGeral module;
  return module;
}
QString DefaultDatabasePath() {
  return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) +
         QStringLiteral("/lrc47300.db");
}
void CreateDemoDatabase(const DatabaseSettings&) {}
