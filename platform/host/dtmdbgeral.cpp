/*
 * Keeps the host's shared database connection, opens further named ones, splits and runs SQL
 * scripts, and builds the demo database from them. Open and OpenNamedConnection take the same
 * path: precheck tests what needs no connection, configure registers the connection with Qt,
 * openChecked opens it, and a failure there removes the registration again. ApplySqlScript runs
 * what SplitSqlScript returns, grouped by kindOf. CreateDemoDatabase feeds it the embedded
 * scripts, either on a server or into a file beside the target that is renamed at the end.
 * QSqlDatabase handles must be let go before their connection is removed, which explains the
 * scopes and resets below.
 */
#include "platform/host/dtmdbgeral.h"

#include "platform/kit/adoibquery.h"
#include "platform/kit/environment.h"
#include "platform/kit/exceptions.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLibrary>
#include <QRegularExpression>
#include <QSettings>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QUuid>

#include <ibase.h>

#include <filesystem>

namespace {

// Key of the shared connection in Qt's registry. TdtmDBGeral keeps no QSqlDatabase member: Open,
// Close and Database all reach the connection through this name.
const QString kConnection = QStringLiteral("dtmDBGeral");

QString engineName(DatabaseSettings::Engine e) {
  switch (e) {
    case DatabaseSettings::Engine::Firebird:
      return QStringLiteral("Firebird");
    case DatabaseSettings::Engine::Odbc:
      return QStringLiteral("ODBC");
    case DatabaseSettings::Engine::SQLite:
      break;
  }
  return QStringLiteral("SQLite");
}

QString qtDriverOf(DatabaseSettings::Engine e) {
  switch (e) {
    case DatabaseSettings::Engine::Firebird:
      return QStringLiteral("QIBASE");
    case DatabaseSettings::Engine::Odbc:
      return QStringLiteral("QODBC");
    case DatabaseSettings::Engine::SQLite:
      break;
  }
  return QStringLiteral("QSQLITE");
}

// An empty host is what selects the embedded engine. The path is then a local one, so precheck can
// look for the file.
bool embeddedFirebird(const DatabaseSettings& s) {
  return s.engine == DatabaseSettings::Engine::Firebird && s.host.isEmpty();
}

// "Não foi possível abrir o banco de dados SQLite '/x.db': arquivo não encontrado."
[[noreturn]] void failOpen(const DatabaseSettings& s, const QString& why) {
  // The message adds its own full stop, so those at the end of the reason go first: "no such
  // file.." ends up as "no such file.".
  QString reason = why.trimmed();
  while (reason.endsWith(QLatin1Char('.'))) reason.chop(1);
  throw EDatabaseError(
      QStringLiteral("Não foi possível abrir o banco de dados %1: %2.").arg(s.Describe(), reason));
}

QString errorText(const QSqlError& e) {
  // The database's own text is preferred and the driver's is the fallback. simplified() folds line
  // breaks and runs of spaces, so the result fits in one sentence.
  QString t = e.databaseText().trimmed();
  if (t.isEmpty()) t = e.driverText().trimmed();
  return t.simplified();
}

// An explicit password wins over the environment. With no variable name, or with the variable
// unset, the result is an empty password and not an error.
QString resolvedPassword(const DatabaseSettings& s) {
  if (!s.password.isEmpty()) return s.password;
  if (s.passwordEnv.isEmpty()) return {};
  return qEnvironmentVariable(s.passwordEnv.toLocal8Bit().constData());
}

QString firebirdUser(const DatabaseSettings& s) {
  return s.user.isEmpty() ? QStringLiteral("SYSDBA") : s.user;
}

// Sets up (does not open) a connection of the given name for the settings.
QSqlDatabase configure(const QString& name, const DatabaseSettings& s, const QString& path) {
  // addDatabase registers the connection under the name, where it stays until dropConnection. A
  // caller whose open fails therefore has to remove it.
  QSqlDatabase db = QSqlDatabase::addDatabase(qtDriverOf(s.engine), name);
  switch (s.engine) {
    case DatabaseSettings::Engine::SQLite:
      db.setDatabaseName(path);
      // The timeout is in milliseconds: a statement that meets a lock held by another connection
      // waits up to five seconds before it fails as busy.
      db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
      break;
    case DatabaseSettings::Engine::Firebird:
      // No host: the client library opens the file with its embedded engine.
      db.setDatabaseName(path);
      if (!s.host.isEmpty()) db.setHostName(s.host);
      // Port 0 means not configured and leaves the choice to the client library.
      if (s.port > 0) db.setPort(s.port);
      db.setUserName(firebirdUser(s));
      db.setPassword(resolvedPassword(s));
      // Text crosses this connection as UTF-8, the same character set createFirebirdFile gives to
      // the databases it creates.
      db.setConnectOptions(QStringLiteral("ISC_DPB_LC_CTYPE=UTF8"));
      break;
    case DatabaseSettings::Engine::Odbc: {
      QString conn;
      if (!s.odbcDriver.isEmpty()) {
        // replace() edits in place, so it works on a copy. Inside the braces of an ODBC connection
        // string a closing brace is written twice: a driver called "a}b" gives DRIVER={a}}b};.
        QString drv = s.odbcDriver;
        conn =
            QStringLiteral("DRIVER={%1};").arg(drv.replace(QLatin1Char('}'), QLatin1String("}}")));
        if (!s.odbcDsn.isEmpty()) conn += QStringLiteral("DSN=%1;").arg(s.odbcDsn);
        if (!s.host.isEmpty()) conn += QStringLiteral("SERVER=%1;").arg(s.host);
        if (!s.path.isEmpty()) conn += QStringLiteral("DATABASE=%1;").arg(s.path);
      } else {
        // Without a driver name the data source name is passed as it stands; host and path are not
        // added to it.
        conn = s.odbcDsn;
      }
      db.setDatabaseName(conn);
      db.setUserName(s.user);
      db.setPassword(resolvedPassword(s));
      break;
    }
  }
  return db;
}

// Opens a configured connection, checking first what can be checked without the driver.
void openChecked(QSqlDatabase& db, const DatabaseSettings& s) {
  if (!db.open()) failOpen(s, errorText(db.lastError()));
  if (s.engine == DatabaseSettings::Engine::SQLite) {
    // SQLite opens any file lazily; the first read tells whether it is a database.
    QSqlQuery probe(db);
    // Reading sqlite_master forces SQLite to read the file header, so a file of another format
    // fails here and not in the first query of a screen.
    if (!probe.exec(QStringLiteral("SELECT COUNT(*) FROM sqlite_master"))) {
      const QString why = errorText(probe.lastError());
      // The error text has been copied by now, because this assignment discards it. Replacing the
      // query also finalizes its statement, which would otherwise still be held when the
      // connection closes.
      probe = QSqlQuery();
      db.close();
      failOpen(s, QStringLiteral("o arquivo não é um banco de dados SQLite válido (%1)").arg(why));
    }
  }
}

// Throws before anything is registered with Qt, so callers have nothing to undo. The local file
// test matters most for SQLite, whose driver would create an empty database at a mistyped path. A
// path on a Firebird server cannot be tested from here. CreateDemoDatabase does its own checks,
// since its file need not exist yet.
void precheck(const DatabaseSettings& s) {
  const QString driver = qtDriverOf(s.engine);
  if (!QSqlDatabase::isDriverAvailable(driver))
    failOpen(s, QStringLiteral("o driver %1 do Qt SQL não está instalado").arg(driver));
  switch (s.engine) {
    case DatabaseSettings::Engine::SQLite:
    case DatabaseSettings::Engine::Firebird:
      if (s.path.trimmed().isEmpty())
        failOpen(s, QStringLiteral("caminho do arquivo não informado"));
      if ((s.engine == DatabaseSettings::Engine::SQLite || embeddedFirebird(s)) &&
          !QFileInfo(s.path).isFile())
        failOpen(s, QStringLiteral("arquivo não encontrado"));
      break;
    case DatabaseSettings::Engine::Odbc:
      if (s.odbcDsn.isEmpty() && s.odbcDriver.isEmpty())
        failOpen(s, QStringLiteral("informe odbcDsn ou odbcDriver na configuração"));
      break;
  }
}

// The inner scope destroys the local handle before removeDatabase, which expects no handle to be
// left. Callers must release their own copies first for the same reason. Passing false fetches the
// connection without opening it.
void dropConnection(const QString& name) {
  {
    QSqlDatabase db = QSqlDatabase::database(name, false);
    if (db.isValid()) db.close();
  }
  QSqlDatabase::removeDatabase(name);
}

}  // namespace

DatabaseSettings DatabaseSettings::FromSettings(QSettings& s) {
  DatabaseSettings d;
  s.beginGroup(QStringLiteral("database"));
  const QString driver = s.value(QStringLiteral("driver")).toString().trimmed().toLower();
  d.path = s.value(QStringLiteral("path")).toString();
  d.host = s.value(QStringLiteral("host")).toString().trimmed();
  d.port = s.value(QStringLiteral("port"), 0).toInt();
  d.user = s.value(QStringLiteral("user")).toString();
  // A missing key keeps the default variable name from the struct, while a key present but empty
  // turns the environment lookup off in resolvedPassword.
  d.passwordEnv = s.value(QStringLiteral("passwordEnv"), d.passwordEnv).toString().trimmed();
  d.odbcDriver = s.value(QStringLiteral("odbcDriver")).toString();
  d.odbcDsn = s.value(QStringLiteral("odbcDsn")).toString();
  // The group is closed before the driver name is judged, so the exception for an unknown one
  // leaves the caller's QSettings at the level it was on.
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
  return d;
}

// For Firebird, host "srv", port 3050 and path "/d/x.fdb" give Firebird 'srv/3050:/d/x.fdb'; with
// port 0 it is 'srv:/d/x.fdb'. For ODBC the data source name is shown when there is one, else the
// driver.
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
  return QStringLiteral("%1 '%2'").arg(engineName(engine), where);
}

void TdtmDBGeral::Open(const DatabaseSettings& settings) {
  // The old connection goes first, so a failure in any later step, precheck included, leaves the
  // module closed and not on the previous database.
  Close();
  ResetPictures();
  precheck(settings);
  QSqlDatabase db = configure(kConnection, settings, settings.path);
  try {
    openChecked(db, settings);
  } catch (...) {
    // This handle still refers to the connection and has to be emptied before dropConnection can
    // remove it.
    db = QSqlDatabase();
    dropConnection(kConnection);
    throw;
  }
  // Stored only on success. After a failed Open, Settings() still returns those of the last
  // database that opened, so read it together with IsOpen().
  m_settings = settings;
  m_settings.password.clear();  // resolved when opening; not kept
  m_open = true;
}

// Leaves the shared module and its settings alone. On failure nothing stays registered under the
// name, so the caller cleans up only after a successful return.
QSqlDatabase OpenNamedConnection(const QString& name, const DatabaseSettings& settings) {
  precheck(settings);
  QSqlDatabase db = configure(name, settings, settings.path);
  try {
    openChecked(db, settings);
  } catch (...) {
    db = QSqlDatabase();
    dropConnection(name);
    throw;
  }
  return db;
}

void TdtmDBGeral::Close() {
  // Queries must drop the statements they prepared on this connection before it closes. The
  // contains() test below lets Close run when nothing was opened, as in the first Open.
  TADOIBQuery::ReleaseConnection(kConnection);
  if (QSqlDatabase::contains(kConnection)) dropConnection(kConnection);
  m_open = false;
}

bool TdtmDBGeral::IsOpen() const {
  return m_open;
}

// Passing false prevents Qt from opening the connection as a side effect. While the module is
// closed the returned handle is invalid, which DbmsType reports as UnknownDbms.
QSqlDatabase TdtmDBGeral::Database() const {
  return QSqlDatabase::database(kConnection, false);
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

QString DefaultDatabasePath() {
  QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
  if (folder.isEmpty()) folder = QDir::homePath() + QStringLiteral("/.lrc47300");
  // Only the folder is created, not the database. The result of mkpath is not checked, so a folder
  // that could not be made shows up when the file is opened or created.
  QDir().mkpath(folder);
  return folder + QStringLiteral("/lrc47300.db");
}

// ---------------------------------------------------------------------------------------
// Scripts

QStringList SplitSqlScript(const QString& script) {
  // Matched against a trimmed statement whose old terminator is already cut off. With "SET TERM ^
  // ;" the scan stops at ';', the statement is "SET TERM ^" and '^' becomes the terminator; "SET
  // TERM ; ^" later switches back the same way.
  static const QRegularExpression setTerm(QStringLiteral("^SET\\s+TERM\\s+(\\S+)$"),
                                          QRegularExpression::CaseInsensitiveOption);
  QStringList out;
  QString term = QStringLiteral(";");
  QString current;
  const qsizetype n = script.size();
  qsizetype i = 0;
  // Ends the statement collected so far. Blank ones are dropped, so ";;" adds nothing, and a SET
  // TERM changes the terminator without reaching the output.
  auto finish = [&] {
    const QString stmt = current.trimmed();
    current.clear();
    if (stmt.isEmpty()) return;
    const auto m = setTerm.match(stmt);
    if (m.hasMatch())
      term = m.captured(1);
    else
      out << stmt;
  };
  while (i < n) {
    const QChar c = script[i];
    if (c == QLatin1Char('\'') || c == QLatin1Char('"')) {
      // The quoted part is copied whole, quotes included, so terminators and comment marks inside
      // it have no effect. If the closing quote is missing, it runs to the end of the script.
      const qsizetype start = i++;
      while (i < n) {
        if (script[i] == c) {
          // A doubled quote stands for one quote character and does not end the literal: in
          // 'it''s' the scan steps over the pair and stops at the last quote.
          if (i + 1 < n && script[i + 1] == c) {
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        ++i;
      }
      current += QStringView(script).mid(start, i - start);
    } else if (c == QLatin1Char('-') && i + 1 < n && script[i + 1] == QLatin1Char('-')) {
      while (i < n && script[i] != QLatin1Char('\n')) ++i;
    } else if (c == QLatin1Char('/') && i + 1 < n && script[i + 1] == QLatin1Char('*')) {
      const qsizetype end = script.indexOf(QLatin1String("*/"), i + 2);
      // An unclosed comment swallows the rest of the script.
      i = end < 0 ? n : end + 2;
      current += QLatin1Char(' ');
    } else if (QStringView(script).mid(i).startsWith(term)) {
      // The terminator can be longer than one character, so the scan advances by its whole length.
      i += term.size();
      finish();
    } else {
      current += c;
      ++i;
    }
  }
  // The last statement of a script may lack a terminator.
  finish();
  return out;
}

namespace {
// Tells ApplySqlScript what to do with its transaction: commit before the statement, run inside
// one, or just commit.
enum class StatementKind { Ddl, Dml, Commit };

// Judges by the first word, or two for SET. SplitSqlScript has already removed leading comments
// and spaces, so that word is at the very start. Whatever is not listed counts as Dml.
StatementKind kindOf(const QString& stmt) {
  static const QRegularExpression firstWords(QStringLiteral("^(\\w+)(?:\\s+(\\w+))?"));
  const auto m = firstWords.match(stmt);
  const QString w1 = m.captured(1).toUpper();
  const QString w2 = m.captured(2).toUpper();
  if (w1 == QLatin1String("COMMIT")) return StatementKind::Commit;
  static const QStringList ddl{"CREATE",  "ALTER", "DROP",   "RECREATE",
                               "COMMENT", "GRANT", "REVOKE", "DECLARE"};
  if (ddl.contains(w1)) return StatementKind::Ddl;
  if (w1 == QLatin1String("SET") &&
      (w2 == QLatin1String("GENERATOR") || w2 == QLatin1String("STATISTICS")))
    return StatementKind::Ddl;
  return StatementKind::Dml;
}
}  // namespace

// For INSERT, INSERT, CREATE, INSERT the first two share a transaction, CREATE commits them and
// runs outside it, and the last opens a new one that is committed at the end. If that last INSERT
// fails, only its own run is rolled back: the earlier rows and the table stay. Callers that need
// all or nothing must discard the database, as CreateDemoDatabase does.
void ApplySqlScript(QSqlDatabase& db, const QString& script, const QString& scriptName) {
  bool inTransaction = false;
  auto commit = [&] {
    if (inTransaction && !db.commit())
      throw EDatabaseError(QStringLiteral("Erro ao gravar o script %1: %2")
                               .arg(scriptName, errorText(db.lastError())));
    inTransaction = false;
  };
  const QStringList statements = SplitSqlScript(script);
  // The index becomes the command number in the error message, counted from 1. An explicit COMMIT
  // counts, while a SET TERM does not, since SplitSqlScript leaves it out.
  for (int k = 0; k < statements.size(); ++k) {
    const QString& stmt = statements[k];
    const StatementKind kind = kindOf(stmt);
    if (kind == StatementKind::Commit) {
      commit();
      continue;
    }
    if (kind == StatementKind::Ddl) commit();
    // If the driver cannot begin a transaction the flag stays false: the statement runs without
    // one, and commit and rollback are skipped.
    if (kind == StatementKind::Dml && !inTransaction) inTransaction = db.transaction();
    QSqlQuery q(db);
    if (!q.exec(stmt)) {
      const QString why = errorText(q.lastError());
      // Releases the failed statement before the rollback; its error text was read above because
      // this loses it.
      q = QSqlQuery();
      if (inTransaction) db.rollback();
      throw EDatabaseError(QStringLiteral("Erro no script %1, comando %2 (%3): %4")
                               .arg(scriptName)
                               .arg(k + 1)
                               .arg(stmt.left(60).simplified(), why));
    }
  }
  commit();
}

// ---------------------------------------------------------------------------------------
// Demo database

namespace {

// The name the client library opens: the file for the embedded engine, else
// "host/port:path" on the server.
QByteArray firebirdTarget(const DatabaseSettings& s, const QString& path) {
  // Creating and dropping a database both build the name here, so they address the same one.
  QByteArray target;
  if (!s.host.isEmpty()) {
    target = s.host.toUtf8();
    if (s.port > 0) target += '/' + QByteArray::number(s.port);
    target += ':';
  }
  return target + QFile::encodeName(path);
}

QString firebirdStatusText(decltype(&fb_interpret) interpret, const ISC_STATUS* status) {
  QString why;
  // fb_interpret moves this pointer on to the next message at each call and returns 0 when none is
  // left. The messages are joined with single spaces.
  const ISC_STATUS* vec = status;
  char buf[512];
  while (interpret(buf, sizeof buf, &vec) > 0) {
    if (!why.isEmpty()) why += QLatin1Char(' ');
    why += QString::fromLocal8Bit(buf);
  }
  return why.simplified();
}

// Creates an empty Firebird database through the client library: the embedded engine
// writes a file, a server (settings with a host) the file on its side. The library is loaded
// at run time so that the host needs Firebird only when it uses it.
void createFirebirdFile(const DatabaseSettings& s, const QString& path) {
  using CreateFn = decltype(&isc_create_database);
  using DetachFn = decltype(&isc_detach_database);
  using InterpretFn = decltype(&fb_interpret);
  // The second argument is the library's major version, which gives libfbclient.so.2 on Linux.
  // Destroying the QLibrary does not unload the library, so the resolved functions stay usable.
  QLibrary lib(QStringLiteral("fbclient"), 2);
  auto create = reinterpret_cast<CreateFn>(lib.resolve("isc_create_database"));
  auto detach = reinterpret_cast<DetachFn>(lib.resolve("isc_detach_database"));
  auto interpret = reinterpret_cast<InterpretFn>(lib.resolve("fb_interpret"));
  if (!create || !detach || !interpret)
    throw EDatabaseError(QStringLiteral("Não foi possível criar o banco de dados %1: a "
                                        "biblioteca cliente do Firebird não está instalada.")
                             .arg(s.Describe()));

  // The parameter block is a version byte followed by items of a tag, one length byte and the
  // value: "UTF8" is stored as its tag, 4 and the four letters.
  QByteArray dpb;
  dpb.append(char(isc_dpb_version1));
  auto addText = [&](char tag, const QByteArray& v) {
    dpb.append(tag);
    dpb.append(char(v.size()));
    dpb.append(v);
  };
  auto addInt = [&](char tag, int v) {
    dpb.append(tag);
    dpb.append(char(4));
    // Integers go in low byte first: the page size 8192, 0x2000, is written as 00 20 00 00.
    for (int b = 0; b < 4; ++b) dpb.append(char((v >> (8 * b)) & 0xff));
  };
  addText(isc_dpb_user_name, firebirdUser(s).toUtf8());
  const QByteArray password = resolvedPassword(s).toUtf8();
  if (!password.isEmpty()) addText(isc_dpb_password, password);
  addText(isc_dpb_set_db_charset, "UTF8");
  addText(isc_dpb_lc_ctype, "UTF8");
  addInt(isc_dpb_sql_dialect, 3);
  addInt(isc_dpb_page_size, 8192);

  ISC_STATUS status[20] = {};
  isc_db_handle handle = 0;
  const QByteArray file = firebirdTarget(s, path);
  // A name length of 0 tells the client library that the name ends at its null byte, which
  // constData() provides.
  create(status, 0, file.constData(), &handle, static_cast<short>(dpb.size()), dpb.constData(), 0);
  // A status vector reports an error when its first element is 1 and the second holds a nonzero
  // code.
  if (status[0] == 1 && status[1] != 0)
    throw EDatabaseError(QStringLiteral("Não foi possível criar o banco de dados %1: %2")
                             .arg(s.Describe(), firebirdStatusText(interpret, status)));
  // The handle serves only the creation. The scripts run over a separate Qt connection opened
  // afterwards.
  detach(status, &handle);
}

// Drops a database on a server (a build that failed half-way); errors are ignored.
void dropFirebirdDatabase(const DatabaseSettings& s, const QString& path) {
  using AttachFn = decltype(&isc_attach_database);
  using DropFn = decltype(&isc_drop_database);
  QLibrary lib(QStringLiteral("fbclient"), 2);
  auto attach = reinterpret_cast<AttachFn>(lib.resolve("isc_attach_database"));
  auto drop = reinterpret_cast<DropFn>(lib.resolve("isc_drop_database"));
  // Returns quietly because this runs while another exception is being handled, and that one is
  // what the user should see.
  if (!attach || !drop) return;
  QByteArray dpb;
  dpb.append(char(isc_dpb_version1));
  auto addText = [&](char tag, const QByteArray& v) {
    dpb.append(tag);
    dpb.append(char(v.size()));
    dpb.append(v);
  };
  addText(isc_dpb_user_name, firebirdUser(s).toUtf8());
  const QByteArray password = resolvedPassword(s).toUtf8();
  if (!password.isEmpty()) addText(isc_dpb_password, password);
  ISC_STATUS status[20] = {};
  isc_db_handle handle = 0;
  const QByteArray file = firebirdTarget(s, path);
  // The client library can drop only a database it is attached to; a return of 0 means the
  // attachment succeeded.
  if (attach(status, 0, file.constData(), &handle, static_cast<short>(dpb.size()),
             dpb.constData()) == 0)
    drop(status, &handle);
}

QStringList demoScripts(const QString& folder) {
  // The sort by name fixes the order of execution, so the schema script must sort before the data
  // scripts that fill its tables.
  const QStringList scripts =
      QDir(folder).entryList({QStringLiteral("*.sql")}, QDir::Files, QDir::Name);
  if (scripts.isEmpty())
    throw EDatabaseError(QStringLiteral("Os scripts do banco de demonstração (%1) não estão "
                                        "embutidos no programa.")
                             .arg(folder));
  return scripts;
}

// Stops at the first script that fails. Earlier scripts are committed by then, so the caller has
// to delete the database.
void applyDemoScripts(QSqlDatabase& db, const QString& folder, const QStringList& scripts) {
  for (const QString& script : scripts) {
    QFile f(folder + QLatin1Char('/') + script);
    if (!f.open(QIODevice::ReadOnly))
      throw EDatabaseError(QStringLiteral("Não foi possível ler o script %1.").arg(script));
    ApplySqlScript(db, QString::fromUtf8(f.readAll()), script);
  }
}

// On a server the file cannot be built aside and moved: the database is created at its
// path, which must not exist yet (a company database there is never replaced), and dropped
// again when a script fails.
void createOnFirebirdServer(const DatabaseSettings& settings) {
  const QString folder = QStringLiteral(":/db/firebird");
  const QStringList scripts = demoScripts(folder);
  // Must stay outside the try block. It fails when a database already exists at the path, and the
  // handler below would then drop that existing database.
  createFirebirdFile(settings, settings.path);
  // A random name keeps this connection apart from the shared one and from another build running
  // at the same time.
  const QString name = QStringLiteral("lrc-demo-") + QUuid::createUuid().toString(QUuid::Id128);
  try {
    QSqlDatabase db = configure(name, settings, settings.path);
    if (!db.open())
      throw EDatabaseError(QStringLiteral("Não foi possível criar o banco de dados %1: %2")
                               .arg(settings.Describe(), errorText(db.lastError())));
    applyDemoScripts(db, folder, scripts);
    db.close();
  } catch (...) {
    // Disconnects before the drop, since a database still in use cannot be dropped. The local
    // handle is already gone, as it lived inside the try block.
    dropConnection(name);
    dropFirebirdDatabase(settings, settings.path);
    throw;
  }
  dropConnection(name);
}

void removeSqliteFiles(const QString& path) {
  // The empty suffix is the database file itself; the others are the side files SQLite may leave
  // next to it. Missing files are ignored.
  for (const char* suffix : {"", "-journal", "-wal", "-shm"})
    QFile::remove(path + QLatin1String(suffix));
}

}  // namespace

void CreateDemoDatabase(const DatabaseSettings& settings) {
  if (settings.engine == DatabaseSettings::Engine::Odbc)
    throw EDatabaseError(QStringLiteral("O banco de demonstração só pode ser criado em SQLite "
                                        "ou no Firebird (%1).")
                             .arg(settings.Describe()));
  if (settings.path.trimmed().isEmpty())
    throw EDatabaseError(QStringLiteral("Não foi possível criar o banco de dados %1: caminho "
                                        "do arquivo não informado.")
                             .arg(settings.Describe()));
  if (!QSqlDatabase::isDriverAvailable(qtDriverOf(settings.engine)))
    throw EDatabaseError(QStringLiteral("Não foi possível criar o banco de dados %1: o driver "
                                        "%2 do Qt SQL não está instalado.")
                             .arg(settings.Describe(), qtDriverOf(settings.engine)));

  if (!settings.host.isEmpty()) return createOnFirebirdServer(settings);

  const QFileInfo target(settings.path);
  if (!QDir().mkpath(target.absolutePath()))
    throw EDatabaseError(
        QStringLiteral("Não foi possível criar a pasta '%1'.").arg(target.absolutePath()));
  // An open connection would go on using the old file after the rename. The module is not reopened
  // here, not even when the build fails, so the caller has to call Open again.
  if (dtmDBGeral().IsOpen() &&
      QFileInfo(dtmDBGeral().Settings().path).absoluteFilePath() == target.absoluteFilePath())
    dtmDBGeral().Close();

  const bool firebird = settings.engine == DatabaseSettings::Engine::Firebird;
  const QString folder = firebird ? QStringLiteral(":/db/firebird") : QStringLiteral(":/db/sqlite");
  const QStringList scripts = demoScripts(folder);

  // Built beside the target, moved over it only when complete.
  const QString building = target.absoluteFilePath() + QStringLiteral(".new");
  // Clears what an interrupted build left behind; otherwise the scripts would meet tables that
  // already exist.
  if (firebird)
    QFile::remove(building);
  else
    removeSqliteFiles(building);
  if (firebird) createFirebirdFile(settings, building);

  const QString name = QStringLiteral("lrc-demo-") + QUuid::createUuid().toString(QUuid::Id128);
  // Only the path differs. Error messages describe the original settings, so the user sees the
  // chosen path and not the temporary one.
  DatabaseSettings buildSettings = settings;
  buildSettings.path = building;
  try {
    QSqlDatabase db = configure(name, buildSettings, building);
    if (!db.open())
      throw EDatabaseError(QStringLiteral("Não foi possível criar o banco de dados %1: %2")
                               .arg(settings.Describe(), errorText(db.lastError())));
    applyDemoScripts(db, folder, scripts);
    db.close();
  } catch (...) {
    dropConnection(name);
    if (firebird)
      QFile::remove(building);
    else
      removeSqliteFiles(building);
    throw;
  }
  // The new file must have no connection left on it before it is moved.
  dropConnection(name);

  // A journal left by the old file must not be replayed into the new one.
  if (!firebird)
    for (const char* suffix : {"-journal", "-wal", "-shm"})
      QFile::remove(target.absoluteFilePath() + QLatin1String(suffix));
  std::error_code ec;
  // Replaces an existing target, which QFile::rename refuses to do. With the error code passed in,
  // a failure is reported through it and turned into an EDatabaseError below.
  std::filesystem::rename(QFile::encodeName(building).toStdString(),
                          QFile::encodeName(target.absoluteFilePath()).toStdString(), ec);
  if (ec) {
    QFile::remove(building);
    throw EDatabaseError(QStringLiteral("Não foi possível gravar o banco de dados em '%1'.")
                             .arg(target.absoluteFilePath()));
  }
}
