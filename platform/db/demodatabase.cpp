#include "platform/db/demodatabase.h"
#include "platform/db/firebirdembedded.h"

#include "platform/base/checkedfile.h"
#include "platform/base/exceptions.h"
#include "platform/base/privatefiles.h"
#include "platform/db/connection.h"
#include "platform/db/firebirdsignals.h"
#include "platform/db/sqlengine.h"
#include "platform/db/sqlscript.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLibrary>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QUuid>

#include <ibase.h>
#include <sqlite3.h>

#include <filesystem>
#include <optional>

QString DefaultDatabasePath() {
  QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
  if (folder.isEmpty()) folder = QDir::homePath() + QStringLiteral("/.lrc47300");
  QDir().mkpath(folder);
  return folder + QStringLiteral("/lrc47300.db");
}

namespace {

// The name the client library opens: the file for the embedded engine, else
// "host/port:path" on the server.
QByteArray firebirdTarget(const DatabaseSettings& s, const QString& path) {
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
  if (s.host.isEmpty()) ShareEmbeddedFirebird();
  QLibrary lib(QStringLiteral("fbclient"), 2);
  auto create = reinterpret_cast<CreateFn>(lib.resolve("isc_create_database"));
  auto detach = reinterpret_cast<DetachFn>(lib.resolve("isc_detach_database"));
  auto interpret = reinterpret_cast<InterpretFn>(lib.resolve("fb_interpret"));
  if (!create || !detach || !interpret)
    throw EDatabaseError(QStringLiteral("Não foi possível criar o banco de dados %1: a "
                                        "biblioteca cliente do Firebird não está instalada.")
                             .arg(s.Describe()));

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
    for (int b = 0; b < 4; ++b) dpb.append(char((v >> (8 * b)) & 0xff));
  };
  addText(isc_dpb_user_name, s.FirebirdUser().toUtf8());
  const QByteArray password = s.ResolvedPassword().toUtf8();
  if (!password.isEmpty()) addText(isc_dpb_password, password);
  addText(isc_dpb_set_db_charset, "UTF8");
  addText(isc_dpb_lc_ctype, "UTF8");
  addInt(isc_dpb_sql_dialect, 3);
  addInt(isc_dpb_page_size, 8192);

  ISC_STATUS status[20] = {};
  isc_db_handle handle = 0;
  const QByteArray file = firebirdTarget(s, path);
  const FirebirdAttachGuard keepSignals;
  create(status, 0, file.constData(), &handle, static_cast<short>(dpb.size()), dpb.constData(), 0);
  if (status[0] == 1 && status[1] != 0)
    throw EDatabaseError(QStringLiteral("Não foi possível criar o banco de dados %1: %2")
                             .arg(s.Describe(), firebirdStatusText(interpret, status)));
  detach(status, &handle);
}

// Drops a database on a server (a build that failed half-way); errors are ignored.
void dropFirebirdDatabase(const DatabaseSettings& s, const QString& path) {
  using AttachFn = decltype(&isc_attach_database);
  using DropFn = decltype(&isc_drop_database);
  QLibrary lib(QStringLiteral("fbclient"), 2);
  auto attach = reinterpret_cast<AttachFn>(lib.resolve("isc_attach_database"));
  auto drop = reinterpret_cast<DropFn>(lib.resolve("isc_drop_database"));
  if (!attach || !drop) return;
  QByteArray dpb;
  dpb.append(char(isc_dpb_version1));
  auto addText = [&](char tag, const QByteArray& v) {
    dpb.append(tag);
    dpb.append(char(v.size()));
    dpb.append(v);
  };
  addText(isc_dpb_user_name, s.FirebirdUser().toUtf8());
  const QByteArray password = s.ResolvedPassword().toUtf8();
  if (!password.isEmpty()) addText(isc_dpb_password, password);
  ISC_STATUS status[20] = {};
  isc_db_handle handle = 0;
  const QByteArray file = firebirdTarget(s, path);
  const FirebirdAttachGuard keepSignals;
  if (attach(status, 0, file.constData(), &handle, static_cast<short>(dpb.size()),
             dpb.constData()) == 0)
    drop(status, &handle);
}

QStringList demoScripts(const QString& folder) {
  const QStringList scripts =
      QDir(folder).entryList({QStringLiteral("*.sql")}, QDir::Files, QDir::Name);
  if (scripts.isEmpty())
    throw EDatabaseError(QStringLiteral("Os scripts do banco de demonstração (%1) não estão "
                                        "embutidos no programa.")
                             .arg(folder));
  return scripts;
}

void applyDemoScripts(QSqlDatabase& db, const QString& folder, const QStringList& scripts,
                      ScriptTransactions transactions = ScriptTransactions::PerRun) {
  for (const QString& script : scripts) {
    QFile f(folder + QLatin1Char('/') + script);
    if (!f.open(QIODevice::ReadOnly))
      throw EDatabaseError(QStringLiteral("Não foi possível ler o script %1.").arg(script));
    ApplySqlScript(db, QString::fromUtf8(f.readAll()), script, transactions);
  }
}

// On a server the file cannot be built aside and moved: the database is created at its
// path, which must not exist yet (a company database there is never replaced), and dropped
// again when a script fails.
void createOnFirebirdServer(const DatabaseSettings& settings) {
  const QString folder = QStringLiteral(":/db/firebird");
  const QStringList scripts = demoScripts(folder);
  createFirebirdFile(settings, settings.path);
  const QString name = QStringLiteral("lrc-demo-") + QUuid::createUuid().toString(QUuid::Id128);
  try {
    QSqlDatabase db = AddConnection(name, settings, settings.path);
    if (!db.open())
      throw EDatabaseError(QStringLiteral("Não foi possível criar o banco de dados %1: %2")
                               .arg(settings.Describe(), SqlErrorText(db.lastError())));
    applyDemoScripts(db, folder, scripts);
    db.close();
  } catch (...) {
    CloseConnection(name);
    dropFirebirdDatabase(settings, settings.path);
    throw;
  }
  CloseConnection(name);
}

// The scripts a SQLite demo database is built from, as a number stored in the database
// (PRAGMA user_version): a prebuilt file is used only when it holds the number of the
// scripts this program carries.
qint32 scriptsStamp(const QString& folder, const QStringList& scripts) {
  QCryptographicHash hash(QCryptographicHash::Md5);
  for (const QString& script : scripts) {
    QFile f(folder + QLatin1Char('/') + script);
    if (!f.open(QIODevice::ReadOnly)) return 0;
    hash.addData(script.toUtf8());
    hash.addData(f.readAll());
  }
  const QByteArray d = hash.result();
  qint32 stamp = 0;
  for (int i = 0; i < 4; ++i) stamp = (stamp << 8) | static_cast<unsigned char>(d[i]);
  return stamp == 0 ? 1 : stamp;
}

qint32 storedStamp(const QString& path) {
  if (!QFileInfo(path).isFile()) return 0;
  sqlite3* db = nullptr;
  qint32 stamp = 0;
  if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr) ==
      SQLITE_OK) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW)
      stamp = sqlite3_column_int(st, 0);
    sqlite3_finalize(st);
  }
  sqlite3_close(db);
  return stamp;
}

void removeSqliteFiles(const QString& path) {
  for (const char* suffix : {"", "-journal", "-wal", "-shm"})
    QFile::remove(path + QLatin1String(suffix));
}

// The database shipped with the program copied over target, whole or not at all. False when
// the shipped file cannot be read (the database is then built from the scripts); a failure
// to write raises EDatabaseError naming the file and the cause, the target as it was.
bool copyPrebuilt(const QString& prebuilt, const QString& target) {
  QFile in(prebuilt);
  if (!in.open(QIODevice::ReadOnly)) return false;
  CheckedFile out(target, CheckedFile::Access::Private);
  try {
    out.Open();
    QByteArray block(1 << 20, Qt::Uninitialized);
    for (;;) {
      const qint64 n = in.read(block.data(), block.size());
      if (n < 0) return false;
      if (n == 0) break;
      if (out.write(block.constData(), n) != n) throw Exception(out.Failure());
    }
    // A journal left by the old file must not be replayed into the new one.
    for (const char* suffix : {"-journal", "-wal", "-shm"})
      QFile::remove(target + QLatin1String(suffix));
    out.Commit();
  } catch (const Exception& e) {
    throw EDatabaseError(e.Message());
  }
  return true;
}

}  // namespace

QString PrebuiltDemoDatabase() {
  return QCoreApplication::applicationDirPath() + QStringLiteral("/lrc47300-demo.db");
}

void CreateDemoDatabase(const DatabaseSettings& settings) {
  CreateDemoDatabase(settings, PrebuiltDemoDatabase());
}

void CreateDemoDatabase(const DatabaseSettings& settings, const QString& prebuilt) {
  if (settings.engine == DatabaseSettings::Engine::Odbc)
    throw EDatabaseError(QStringLiteral("O banco de demonstração só pode ser criado em SQLite "
                                        "ou no Firebird (%1).")
                             .arg(settings.Describe()));
  if (settings.path.trimmed().isEmpty())
    throw EDatabaseError(QStringLiteral("Não foi possível criar o banco de dados %1: caminho "
                                        "do arquivo não informado.")
                             .arg(settings.Describe()));
  if (!QSqlDatabase::isDriverAvailable(QLatin1String(EngineOf(settings.engine).qtDriver)))
    throw EDatabaseError(QStringLiteral("Não foi possível criar o banco de dados %1: %2.")
                             .arg(settings.Describe(), MissingDriverText(settings.engine)));

  if (!settings.host.isEmpty()) return createOnFirebirdServer(settings);

  const QFileInfo target(settings.path);
  if (!MakePrivateFolder(target.absolutePath()))
    throw EDatabaseError(
        QStringLiteral("Não foi possível criar a pasta '%1'.").arg(target.absolutePath()));
  if (SharedConnectionOpen() &&
      QFileInfo(SharedConnection().databaseName()).absoluteFilePath() == target.absoluteFilePath())
    CloseConnection(SharedConnectionName());

  const bool firebird = settings.engine == DatabaseSettings::Engine::Firebird;
  const QString folder = firebird ? QStringLiteral(":/db/firebird") : QStringLiteral(":/db/sqlite");
  const QStringList scripts = demoScripts(folder);

  // Built beside the target, moved over it only when complete.
  const QString building = target.absoluteFilePath() + QStringLiteral(".new");
  if (firebird)
    QFile::remove(building);
  else
    removeSqliteFiles(building);
  if (firebird) createFirebirdFile(settings, building);

  // SQLite: the file shipped with the program when it was built from these very scripts.
  const qint32 stamp = firebird ? 0 : scriptsStamp(folder, scripts);
  if (!firebird && !prebuilt.isEmpty() && storedStamp(prebuilt) == stamp &&
      copyPrebuilt(prebuilt, target.absoluteFilePath()))
    return;
  {
    if (!firebird) removeSqliteFiles(building);
    const QString name = QStringLiteral("lrc-demo-") + QUuid::createUuid().toString(QUuid::Id128);
    DatabaseSettings buildSettings = settings;
    buildSettings.path = building;
    try {
      QSqlDatabase db = AddConnection(name, buildSettings, building);
      std::optional<FirebirdAttachGuard> keepSignals;
      if (firebird) keepSignals.emplace();
      if (!db.open())
        throw EDatabaseError(QStringLiteral("Não foi possível criar o banco de dados %1: %2")
                                 .arg(settings.Describe(), SqlErrorText(db.lastError())));
      if (firebird) {
        applyDemoScripts(db, folder, scripts);
      } else {
        // SQLite: the whole database in one transaction, written to the disk once; the file
        // is a new one beside the target, so nothing reads it before the commit.
        if (!db.transaction())
          throw EDatabaseError(QStringLiteral("Não foi possível criar o banco de dados %1: %2")
                                   .arg(settings.Describe(), SqlErrorText(db.lastError())));
        applyDemoScripts(db, folder, scripts, ScriptTransactions::Caller);
        QSqlQuery mark(db);
        if (!mark.exec(QStringLiteral("PRAGMA user_version = %1").arg(stamp)) || !db.commit())
          throw EDatabaseError(QStringLiteral("Não foi possível gravar o banco de dados %1: %2")
                                   .arg(settings.Describe(), SqlErrorText(db.lastError())));
      }
      db.close();
    } catch (...) {
      CloseConnection(name);
      if (firebird)
        QFile::remove(building);
      else
        removeSqliteFiles(building);
      throw;
    }
    CloseConnection(name);
  }

  // A journal left by the old file must not be replayed into the new one.
  if (!firebird)
    for (const char* suffix : {"-journal", "-wal", "-shm"})
      QFile::remove(target.absoluteFilePath() + QLatin1String(suffix));
  // The company's data is the user's alone (the engine makes its files 0644).
  std::error_code ec;
  if (!MakePrivateFile(building)) ec = std::make_error_code(std::errc::permission_denied);
  if (!ec)
    std::filesystem::rename(QFile::encodeName(building).toStdString(),
                            QFile::encodeName(target.absoluteFilePath()).toStdString(), ec);
  if (ec) {
    QFile::remove(building);
    throw EDatabaseError(CheckedFile::WriteFailure(target.absoluteFilePath(), ec.value()));
  }
}
