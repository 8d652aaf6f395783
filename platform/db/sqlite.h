#pragma once

#include "platform/base/export.h"
#include "platform/db/sqlengine.h"

#include <QByteArray>
#include <QSqlDatabase>
#include <QString>
#include <QVariant>

#include <sqlite3.h>

#include <string_view>
#include <utility>

// The direct path to SQLite, for the reads where the Qt driver costs more than the statement
// (the screen's lookups: the driver's cached result converts every text to UTF-16 and copies
// each row twice; the application server's calls). Everything else goes through Qt SQL.

// The handle of an open SQLite connection of Qt's driver, when its statements may be run
// through this library (the driver uses the same SQLite library: same version); else nullptr.
HOSTKIT_EXPORT sqlite3* NativeSqliteHandle(const QSqlDatabase& db);

// Asks the engine to stop what runs on the handle; may be called from any thread.
inline void InterruptSqlite(sqlite3* handle) {
  if (handle) sqlite3_interrupt(handle);
}

// Installs on the handle a function the engine asks about every `steps` virtual machine steps
// (a few milliseconds for 10,000): a nonzero answer stops the statement. A null function
// removes it.
inline void SetSqliteProgressHandler(sqlite3* handle, int steps, int (*ask)(void*), void* context) {
  if (handle) sqlite3_progress_handler(handle, steps, ask, context);
}

// A writer that died inside a transaction left a hot journal, which a read-only connection
// cannot roll back (every read fails with SQLITE_READONLY_ROLLBACK until then). A connection
// that can write opens the file and reads it once: SQLite rolls the journal back then, as at
// any open after a crash. False when that connection cannot be had (no right to write the
// file or its folder) or the file still cannot be read.
inline bool RollBackHotJournal(const char* path) {
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path, &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc == SQLITE_OK) {
    sqlite3_busy_timeout(db, 2000);
    rc = sqlite3_exec(db, "SELECT COUNT(*) FROM sqlite_master", nullptr, nullptr, nullptr);
  }
  sqlite3_close(db);
  return rc == SQLITE_OK;
}

// The connection's last error for the user: the faults of the file itself in Portuguese, with
// the engine's own sentence after them for support; any other error as the engine words it
// (a statement's error names the statement's text).
inline QString SqliteFaultText(int code, const QString& engine);
inline QString SqliteErrorText(sqlite3* db) {
  if (!db) return QStringLiteral("memória insuficiente");
  return SqliteFaultText(sqlite3_extended_errcode(db), QString::fromUtf8(sqlite3_errmsg(db)));
}

// The same for an error the engine gave with its result code (a driver's native code).
inline QString SqliteFaultText(int code, const QString& engine) {
  const char* what = nullptr;
  switch (code & 0xff) {
    case SQLITE_NOTADB:
    case SQLITE_CORRUPT:
      what = "o arquivo do banco de dados está danificado ou não é um banco de dados";
      break;
    case SQLITE_CANTOPEN:
      what = "o arquivo do banco de dados não pôde ser aberto";
      break;
    case SQLITE_READONLY:
      what = "o banco de dados está aberto só para leitura";
      break;
    case SQLITE_FULL:
      what = "não há espaço em disco para o banco de dados";
      break;
    case SQLITE_IOERR:
      what = "falha de leitura ou gravação no arquivo do banco de dados";
      break;
    case SQLITE_PERM:
      what = "sem permissão de acesso ao arquivo do banco de dados";
      break;
    case SQLITE_NOMEM:
      what = "memória insuficiente";
      break;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      what = "o banco de dados está ocupado com outra gravação; tente de novo em instantes";
      break;
    default:
      return engine;
  }
  return QStringLiteral("%1 (%2)").arg(QString::fromUtf8(what), engine);
}

// A connection of its own through the C API (the application server's, one per thread).
class SqliteDatabase {
public:
  SqliteDatabase() = default;
  SqliteDatabase(const SqliteDatabase&) = delete;
  SqliteDatabase& operator=(const SqliteDatabase&) = delete;
  ~SqliteDatabase() { Close(); }

  // Opens the file with the engine's SQLITE_OPEN_* flags; returns the engine's result code.
  // A failed open keeps its handle for ErrorText until Close.
  int Open(const char* path, int flags) {
    Close();
    return sqlite3_open_v2(path, &m_db, flags, nullptr);
  }
  void Close() { sqlite3_close(std::exchange(m_db, nullptr)); }
  sqlite3* Handle() const { return m_db; }
  explicit operator bool() const { return m_db != nullptr; }
  void SetBusyTimeout(int ms) { sqlite3_busy_timeout(m_db, ms); }
  std::string_view ErrorText() const {
    return m_db ? std::string_view(sqlite3_errmsg(m_db)) : std::string_view("out of memory");
  }

private:
  sqlite3* m_db = nullptr;
};

// One prepared statement; bound, stepped and reset again and again.
class SqliteStatement {
public:
  SqliteStatement() = default;
  SqliteStatement(const SqliteStatement&) = delete;
  SqliteStatement& operator=(const SqliteStatement&) = delete;
  SqliteStatement(SqliteStatement&& o) noexcept : m_st(std::exchange(o.m_st, nullptr)) {}
  SqliteStatement& operator=(SqliteStatement&& o) noexcept {
    std::swap(m_st, o.m_st);
    return *this;
  }
  ~SqliteStatement() { sqlite3_finalize(m_st); }

  // Prepares the text with the engine's SQLITE_PREPARE_* flags; returns the engine's result
  // code. An empty text gives SQLITE_OK and no statement.
  int Prepare(sqlite3* db, std::string_view sql, unsigned flags) {
    sqlite3_finalize(std::exchange(m_st, nullptr));
    return sqlite3_prepare_v3(db, sql.data(), static_cast<int>(sql.size()), flags, &m_st, nullptr);
  }
  bool Valid() const { return m_st != nullptr; }
  void Finalize() { sqlite3_finalize(std::exchange(m_st, nullptr)); }
  sqlite3_stmt* Handle() const { return m_st; }

  int ParameterCount() const { return sqlite3_bind_parameter_count(m_st); }
  // Positions count from 1. A text bound "static" must live until the next reset.
  int BindNull(int at) { return sqlite3_bind_null(m_st, at); }
  int BindText(int at, std::string_view utf8, bool copy) {
    return sqlite3_bind_text(m_st, at, utf8.data() ? utf8.data() : "",
                             static_cast<int>(utf8.size()),
                             copy ? SQLITE_TRANSIENT : SQLITE_STATIC);
  }
  // A day, as SQLite stores dates (SqlDayText).
  int BindDay(int at, int year, int month, int day) {
    char text[10];
    SqlDayText(year, month, day, text);
    return BindText(at, std::string_view(text, 10), true);
  }
  // A value as SqlBindValue gives it for SQLite (dates are texts there already): NULL,
  // integers, reals, bytes, and the text of anything else.
  int BindValue(int at, const QVariant& v) {
    if (v.isNull()) return BindNull(at);
    switch (v.metaType().id()) {
      case QMetaType::Bool:
      case QMetaType::Int:
      case QMetaType::UInt:
      case QMetaType::LongLong:
      case QMetaType::ULongLong:
        return sqlite3_bind_int64(m_st, at, v.toLongLong());
      case QMetaType::Double:
      case QMetaType::Float:
        return sqlite3_bind_double(m_st, at, v.toDouble());
      case QMetaType::QByteArray: {
        const QByteArray b = v.toByteArray();
        return sqlite3_bind_blob(m_st, at, b.constData(), static_cast<int>(b.size()),
                                 SQLITE_TRANSIENT);
      }
      default: {
        const QByteArray u = v.typeId() == QMetaType::QString
                                 ? static_cast<const QString*>(v.constData())->toUtf8()
                                 : v.toString().toUtf8();
        return BindText(at, std::string_view(u.constData(), static_cast<std::size_t>(u.size())),
                        true);
      }
    }
  }
  void ClearBindings() { sqlite3_clear_bindings(m_st); }

  // SQLITE_ROW, SQLITE_DONE or an error code.
  int Step() { return sqlite3_step(m_st); }
  void Reset() { sqlite3_reset(m_st); }

  int ColumnCount() const { return sqlite3_column_count(m_st); }
  const char* ColumnName(int c) const { return sqlite3_column_name(m_st, c); }
  const char* ColumnDeclType(int c) const { return sqlite3_column_decltype(m_st, c); }
  int ColumnType(int c) const { return sqlite3_column_type(m_st, c); }
  // The text of a cell as UTF-8 (any type is read as its text).
  std::string_view ColumnText(int c) const {
    const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(m_st, c));
    return {t ? t : "", static_cast<std::size_t>(sqlite3_column_bytes(m_st, c))};
  }
  QByteArray ColumnBlob(int c) const {
    const void* b = sqlite3_column_blob(m_st, c);
    return QByteArray(static_cast<const char*>(b), sqlite3_column_bytes(m_st, c));
  }
  qint64 ColumnInt64(int c) const { return sqlite3_column_int64(m_st, c); }
  double ColumnDouble(int c) const { return sqlite3_column_double(m_st, c); }

private:
  sqlite3_stmt* m_st = nullptr;
};
