#include "platform/db/connection.h"

#include "platform/base/exceptions.h"
#include "platform/db/firebirdembedded.h"
#include "platform/db/firebirdsignals.h"
#include "platform/db/odbc.h"
#include "platform/db/sqlengine.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>

#include <sys/stat.h>

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

namespace {

// "Não foi possível abrir o banco de dados SQLite '/x.db': arquivo não encontrado."
[[noreturn]] void failOpen(const DatabaseSettings& s, const QString& why) {
  QString reason = why.trimmed();
  while (reason.endsWith(QLatin1Char('.'))) reason.chop(1);
  throw EDatabaseError(
      QStringLiteral("Não foi possível abrir o banco de dados %1: %2.").arg(s.Describe(), reason));
}

[[noreturn]] void failLogin(const DatabaseSettings& s) {
  throw ELoginRefused(
      QStringLiteral("Não foi possível abrir o banco de dados %1: usuário ou senha incorretos.")
          .arg(s.Describe()));
}

// Whether a Firebird open failed on the login: isc_login, "Your user name and password are not
// defined".
bool firebirdLoginRefused(const QSqlError& e) {
  const QString text = e.databaseText() + QLatin1Char(' ') + e.driverText();
  return text.contains(QLatin1String("user name and password are not defined"),
                       Qt::CaseInsensitive);
}

// An open through ODBC that failed: Qt's error keeps no SQLSTATE, so the driver is asked once
// more on a handle of this code's own, waiting for the login about as long as the first try
// took. A refused login (class 28) is ELoginRefused; any other failure says the driver's
// sentences with their SQLSTATEs, never the password.
[[noreturn]] void failOdbcOpen(const QSqlDatabase& db, const DatabaseSettings& s,
                               qint64 firstTryMs) {
  // The password as typed, and as given to the driver (braced when it had to be).
  const QString password = s.ResolvedPassword();
  const QString qtText =
      WithoutPassword(WithoutPassword(SqlErrorText(db.lastError()), db.password()), password);
  const int timeout = int(std::min<qint64>(firstTryMs / 1000 + 3, 120));
  OdbcOpenFailure probe =
      OdbcOpenDiagnostics(db.databaseName(), db.userName(), db.password(), timeout);
  probe.text = WithoutPassword(probe.text, password);
  if (probe.LoginRefused()) failLogin(s);
  // A probe that connected (the driver failed on something after the login) says nothing new.
  failOpen(s, probe.connected || probe.text.isEmpty() ? qtText : probe.text);
}

// Opens a configured connection, checking first what can be checked without the driver.
void openChecked(QSqlDatabase& db, const DatabaseSettings& s) {
  QElapsedTimer took;
  took.start();
  std::optional<FirebirdAttachGuard> keepSignals;
  if (s.engine == DatabaseSettings::Engine::Firebird) keepSignals.emplace();
  if (!db.open()) {
    if (s.engine == DatabaseSettings::Engine::Odbc) failOdbcOpen(db, s, took.elapsed());
    const QSqlError e = db.lastError();
    if (firebirdLoginRefused(e)) failLogin(s);
    failOpen(s, SqlErrorText(e));
  }
  if (s.engine == DatabaseSettings::Engine::SQLite) {
    // SQLite opens any file lazily; the first read tells whether it is a database.
    QSqlQuery probe(db);
    if (!probe.exec(QStringLiteral("SELECT COUNT(*) FROM sqlite_master"))) {
      const QString why = SqlErrorText(probe.lastError());
      probe = QSqlQuery();
      db.close();
      failOpen(s, QStringLiteral("o arquivo não é um banco de dados SQLite válido (%1)").arg(why));
    }
  }
}

void precheck(const DatabaseSettings& s) {
  const QString driver = QLatin1String(EngineOf(s.engine).qtDriver);
  if (!QSqlDatabase::isDriverAvailable(driver)) failOpen(s, MissingDriverText(s.engine));
  switch (s.engine) {
    case DatabaseSettings::Engine::SQLite:
    case DatabaseSettings::Engine::Firebird:
      if (s.path.trimmed().isEmpty())
        failOpen(s, QStringLiteral("caminho do arquivo não informado"));
      if ((s.engine == DatabaseSettings::Engine::SQLite || s.EmbeddedFirebird()) &&
          !QFileInfo(s.path).isFile())
        failOpen(s, QStringLiteral("arquivo não encontrado"));
      break;
    case DatabaseSettings::Engine::Odbc:
      if (s.odbcDsn.isEmpty() && s.odbcDriver.isEmpty())
        failOpen(s, QStringLiteral("informe odbcDsn ou odbcDriver na configuração"));
      break;
  }
}

void dropConnection(const QString& name) {
  {
    QSqlDatabase db = QSqlDatabase::database(name, false);
    if (db.isValid()) db.close();
  }
  QSqlDatabase::removeDatabase(name);
}

QMutex& hooksMutex() {
  static QMutex m;
  return m;
}
std::vector<ConnectionClosingHook>& hooks() {
  static std::vector<ConnectionClosingHook> h;
  return h;
}

}  // namespace

QString SqlErrorText(const QSqlError& e) {
  QString t = e.databaseText().trimmed();
  if (t.isEmpty()) t = e.driverText().trimmed();
  return FirebirdFaultText(t.simplified());
}

QString FirebirdFaultText(const QString& engineText) {
  // The engine's sentences of its status codes (isc_io_error, isc_bad_db_format,
  // isc_db_corrupt, isc_network_error, isc_login, isc_no_priv, isc_unavailable).
  static const struct {
    const char* engine;
    const char* portuguese;
  } kFaults[] = {
      {"I/O error during", "falha de leitura ou gravação no arquivo do banco de dados"},
      {"is not a valid database", "o arquivo está danificado ou não é um banco de dados Firebird"},
      {"database file appears corrupt",
       "o arquivo está danificado ou não é um banco de dados Firebird"},
      {"Unable to complete network request", "o servidor do banco de dados não respondeu"},
      {"user name and password are not defined",
       "o servidor do banco de dados recusou o usuário ou a senha"},
      {"no permission for", "sem permissão de acesso no banco de dados"},
      {"unavailable database", "o banco de dados não está disponível"},
  };
  for (const auto& f : kFaults)
    if (engineText.contains(QLatin1String(f.engine), Qt::CaseInsensitive))
      return QStringLiteral("%1 (%2)").arg(QString::fromUtf8(f.portuguese), engineText);
  return engineText;
}

QSqlDatabase AddConnection(const QString& name, const DatabaseSettings& s, const QString& path) {
  // Before the driver loads the client library, which reads its configuration then.
  if (s.EmbeddedFirebird()) ShareEmbeddedFirebird();
  QSqlDatabase db = QSqlDatabase::addDatabase(QLatin1String(EngineOf(s.engine).qtDriver), name);
  switch (s.engine) {
    case DatabaseSettings::Engine::SQLite:
      db.setDatabaseName(path);
      db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
      break;
    case DatabaseSettings::Engine::Firebird:
      // No host: the client library opens the file with its embedded engine.
      db.setDatabaseName(path);
      if (!s.host.isEmpty()) db.setHostName(s.host);
      if (s.port > 0) db.setPort(s.port);
      db.setUserName(s.FirebirdUser());
      db.setPassword(s.ResolvedPassword());
      // The role: a plain name, as FromSettings checks it.
      if (!s.role.isEmpty())
        db.setConnectOptions(
            QStringLiteral("ISC_DPB_LC_CTYPE=UTF8;ISC_DPB_SQL_ROLE_NAME=%1").arg(s.role));
      else
        db.setConnectOptions(QStringLiteral("ISC_DPB_LC_CTYPE=UTF8"));
      break;
    case DatabaseSettings::Engine::Odbc: {
      QString conn;
      if (!s.odbcDriver.isEmpty()) {
        QString drv = s.odbcDriver;
        conn =
            QStringLiteral("DRIVER={%1};").arg(drv.replace(QLatin1Char('}'), QLatin1String("}}")));
        if (!s.odbcDsn.isEmpty()) conn += QStringLiteral("DSN=%1;").arg(s.odbcDsn);
        if (!s.host.isEmpty()) conn += QStringLiteral("SERVER=%1;").arg(s.host);
        if (!s.path.isEmpty()) conn += QStringLiteral("DATABASE=%1;").arg(s.path);
      } else {
        conn = s.odbcDsn;
      }
      db.setDatabaseName(conn);
      // Qt's driver appends ";UID=" and ";PWD=" with the values as they are: one holding ';',
      // a brace or '=' would cut the text there or add attributes of its own.
      db.setUserName(OdbcAttributeValue(s.user));
      db.setPassword(OdbcAttributeValue(s.ResolvedPassword()));
      break;
    }
  }
  return db;
}

namespace {

// A file's device and inode: another pair at the same path is another file.
std::optional<std::pair<quint64, quint64>> fileIdOf(const QString& path) {
  struct stat st {};
  if (::stat(QFile::encodeName(path).constData(), &st) != 0) return std::nullopt;
  return std::pair<quint64, quint64>(st.st_dev, st.st_ino);
}

// What each connection was opened with, for ReopenConnection and RefreshConnection (in memory
// only): kept until CloseConnection, also while a reopening failed, so that a later statement
// can open it again once the database is back.
struct Opened {
  DatabaseSettings settings;
  std::optional<std::pair<quint64, quint64>> file;  // SQLite: the file opened
  qint64 nextCheck = 0;                             // when the path is looked at next (ms)
};
QMutex& openedMutex() {
  static QMutex m;
  return m;
}
QHash<QString, Opened>& opened() {
  static QHash<QString, Opened> h;
  return h;
}

qint64 steadyMs() {
  static const QElapsedTimer clock = [] {
    QElapsedTimer t;
    t.start();
    return t;
  }();
  return clock.elapsed();
}

// Closes the Qt connection (the closing hooks first) and leaves its settings known.
void closeKept(const QString& name) {
  std::optional<Opened> kept;
  {
    QMutexLocker lock(&openedMutex());
    if (const auto it = opened().constFind(name); it != opened().constEnd()) kept = *it;
  }
  CloseConnection(name);
  if (!kept) return;
  QMutexLocker lock(&openedMutex());
  opened().insert(name, *kept);
}

}  // namespace

QSqlDatabase OpenNamedConnection(const QString& name, const DatabaseSettings& settings) {
  precheck(settings);
  // Before the open: a file put in its place meanwhile is seen by the next check.
  const auto file = settings.engine == DatabaseSettings::Engine::SQLite
                        ? fileIdOf(settings.path)
                        : std::optional<std::pair<quint64, quint64>>();
  QSqlDatabase db = AddConnection(name, settings, settings.path);
  try {
    openChecked(db, settings);
  } catch (...) {
    db = QSqlDatabase();
    dropConnection(name);
    throw;
  }
  QMutexLocker lock(&openedMutex());
  opened().insert(name, Opened{settings, file, steadyMs() + kFileCheckIntervalMs});
  return db;
}

bool ConnectionLost(const QString& errorText) {
  // Firebird's words for an attachment that is gone.
  static const char* const kLost[] = {
      "connection shutdown", "Error reading data from the connection",
      "Error writing data to the connection", "connection lost to database", "Connection lost"};
  for (const char* words : kLost)
    if (errorText.contains(QLatin1String(words), Qt::CaseInsensitive)) return true;
  // ODBC (OdbcFailureNote): the standard's class 08, connection exception (08S01 link
  // failure, 08003 not open, 08007 lost during a transaction, ...), or a driver that holds the
  // connection dead whatever state it gave.
  static const QRegularExpression kConnectionClass(QStringLiteral("\\bSQLSTATE 08[0-9A-Z]{3}\\b"));
  return errorText.contains(kConnectionClass) ||
         errorText.contains(QLatin1String(kOdbcConnectionDead));
}

bool ReconnectInPlace(QSqlDatabase& db) {
  if (!db.isValid()) return false;
  db.close();
  std::optional<FirebirdAttachGuard> keepSignals;
  if (db.driverName() == QLatin1String("QIBASE")) keepSignals.emplace();
  return db.open();
}

bool ReopenConnection(const QString& name) {
  DatabaseSettings settings;
  {
    QMutexLocker lock(&openedMutex());
    const auto it = opened().constFind(name);
    if (it == opened().constEnd()) return false;
    settings = it->settings;
  }
  closeKept(name);
  try {
    OpenNamedConnection(name, settings);
    return true;
  } catch (const Exception&) {
    return false;
  }
}

void RefreshConnection(const QString& name, bool now) {
  DatabaseSettings settings;
  {
    QMutexLocker lock(&openedMutex());
    const auto it = opened().find(name);
    if (it == opened().end()) return;
    const bool open = QSqlDatabase::contains(name);
    if (open) {
      if (it->settings.engine != DatabaseSettings::Engine::SQLite) return;
      const qint64 t = steadyMs();
      if (!now && t < it->nextCheck) return;
      it->nextCheck = t + kFileCheckIntervalMs;
      if (fileIdOf(it->settings.path) == it->file) return;
    }
    settings = it->settings;
  }
  // Closed after a failed reopening, or on a file the path no longer names.
  closeKept(name);
  OpenNamedConnection(name, settings);
}

void AddConnectionClosingHook(ConnectionClosingHook hook) {
  QMutexLocker lock(&hooksMutex());
  hooks().push_back(hook);
}

void CloseConnection(const QString& name) {
  std::vector<ConnectionClosingHook> run;
  {
    QMutexLocker lock(&hooksMutex());
    run = hooks();
  }
  for (ConnectionClosingHook hook : run) hook(name);
  if (QSqlDatabase::contains(name)) dropConnection(name);
  {
    QMutexLocker lock(&openedMutex());
    opened().remove(name);
  }
  if (name == SharedConnectionName()) CloseConnection(ReportConnectionName());
}

QString SharedConnectionName() {
  return QStringLiteral("dtmDBGeral");
}

QSqlDatabase SharedConnection() {
  return QSqlDatabase::database(SharedConnectionName(), false);
}

bool SharedConnectionOpen() {
  return QSqlDatabase::contains(SharedConnectionName());
}

QString ReportConnectionName() {
  return QStringLiteral("dtmDBGeral-relatorios");
}

QSqlDatabase ReportConnection() {
  const QString name = ReportConnectionName();
  // A SQLite file put in the place of the one opened: both connections opened on it anew.
  RefreshConnection(SharedConnectionName(), true);
  {
    QSqlDatabase open = QSqlDatabase::database(name, false);
    if (open.isValid() && open.isOpen()) return open;
  }
  if (!SharedConnectionOpen())
    throw EDatabaseError(QStringLiteral("O banco de dados da empresa não está aberto."));
  {
    // A Firebird report attaches on its own in a read-only transaction: a second attachment
    // here would hold nothing.
    QSqlDatabase shared = SharedConnection();
    if (shared.driverName() == QLatin1String("QIBASE")) return shared;
  }
  if (QSqlDatabase::contains(name)) QSqlDatabase::removeDatabase(name);
  QSqlDatabase db = QSqlDatabase::cloneDatabase(SharedConnectionName(), name);
  QStringList options = db.connectOptions().split(QLatin1Char(';'), Qt::SkipEmptyParts);
  const QString driver = db.driverName();
  if (driver == QLatin1String("QSQLITE"))
    options << QStringLiteral("QSQLITE_OPEN_READONLY");
  else if (driver == QLatin1String("QODBC"))
    options << QStringLiteral("SQL_ATTR_ACCESS_MODE=SQL_MODE_READ_ONLY");
  db.setConnectOptions(options.join(QLatin1Char(';')));
  if (!db.open()) {
    const QString why = SqlErrorText(db.lastError());
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase(name);
    throw EDatabaseError(
        QStringLiteral("O banco de dados da empresa não pôde ser aberto para os relatórios: %1")
            .arg(why));
  }
  return db;
}
