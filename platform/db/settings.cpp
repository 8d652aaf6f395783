/*
 * Loads the connection settings from the application's QSettings and checks them before a
 * connection uses them. FromSettings maps the driver text to an engine and raises EDatabaseError
 * on a driver or role it cannot accept. The other methods work out values on demand from the
 * filled fields: a text for messages, the password and the Firebird user.
 */
#include "platform/db/settings.h"

#include "platform/base/exceptions.h"
#include "platform/db/sqlengine.h"

#include <QRegularExpression>
#include <QSettings>

DatabaseSettings DatabaseSettings::FromSettings(QSettings& s) {
  DatabaseSettings d;
  s.beginGroup(QStringLiteral("database"));
  // Trimming and lower-casing let " SQLite " match "sqlite" in the comparisons below.
  const QString driver = s.value(QStringLiteral("driver")).toString().trimmed().toLower();
  d.path = s.value(QStringLiteral("path")).toString();
  d.host = s.value(QStringLiteral("host")).toString().trimmed();
  d.port = s.value(QStringLiteral("port"), 0).toInt();
  d.user = s.value(QStringLiteral("user")).toString();
  d.role = s.value(QStringLiteral("role")).toString().trimmed();
  // A missing key keeps the default already in the struct; a key present but empty clears it, and
  // ResolvedPassword then looks up no variable.
  d.passwordEnv = s.value(QStringLiteral("passwordEnv"), d.passwordEnv).toString().trimmed();
  d.odbcDriver = s.value(QStringLiteral("odbcDriver")).toString();
  d.odbcDsn = s.value(QStringLiteral("odbcDsn")).toString();
  // The group is closed before the checks that can throw, so the caller's QSettings does not stay
  // inside "database" after an error.
  s.endGroup();
  if (driver.isEmpty() || driver == QLatin1String("sqlite"))
    d.engine = Engine::SQLite;
  else if (driver == QLatin1String("firebird"))
    d.engine = Engine::Firebird;
  else if (driver == QLatin1String("odbc"))
    d.engine = Engine::Odbc;
  else
    throw EDatabaseError(QStringLiteral("Configuração do banco de dados inválida: driver '%1' "
                                        "desconhecido (use sqlite, firebird ou odbc).")
                             .arg(driver));
  // The role is a name of the database, passed in the connection's option string.
  static const QRegularExpression roleName(QStringLiteral("^[A-Za-z][A-Za-z0-9_$]{0,62}$"));
  // No role is valid. Otherwise the pattern takes 1 to 63 characters, a letter first, which keeps
  // out separators such as ';' and '='.
  if (!d.role.isEmpty() && !roleName.match(d.role).hasMatch())
    throw EDatabaseError(QStringLiteral("Configuração do banco de dados inválida: role '%1' não "
                                        "é um nome de papel (letras, dígitos e _).")
                             .arg(d.role));
  return d;
}

// Firebird with host "srv", port 3050 and path "/d/a.fdb" gives "Firebird 'srv/3050:/d/a.fdb'";
// with port 0 the port part is dropped.
QString DatabaseSettings::Describe() const {
  QString where;
  switch (engine) {
    case Engine::SQLite:
      where = path;
      break;
    case Engine::Firebird:
      where = host.isEmpty() ? path
                             : (port > 0 ? QStringLiteral("%1/%2:%3").arg(host).arg(port).arg(path)
                                         : QStringLiteral("%1:%2").arg(host, path));
      break;
    case Engine::Odbc:
      where = !odbcDsn.isEmpty() ? odbcDsn : QStringLiteral("driver %1").arg(odbcDriver);
      break;
  }
  return QStringLiteral("%1 '%2'").arg(QLatin1String(EngineOf(engine).name), where);
}

QString DatabaseSettings::ResolvedPassword() const {
  // A password already set wins over the environment. An unset variable gives an empty string,
  // just as an empty variable name does.
  if (!password.isEmpty()) return password;
  if (passwordEnv.isEmpty()) return {};
  return qEnvironmentVariable(passwordEnv.toLocal8Bit().constData());
}

QString DatabaseSettings::FirebirdUser() const {
  return user.isEmpty() ? QStringLiteral("SYSDBA") : user;
}
