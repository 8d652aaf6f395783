/*
 * Runs a report's query for reading only and hands out its rows one by one over one of four
 * routes: Firebird's cursor, ODBC, SQLite's C API or a plain QSqlQuery. The ReportCursor
 * constructor checks the text, turns named parameters into positional values and picks the route.
 * Next, Value and CellAt then branch on which of m_sqlite, m_odbc and m_firebird is set, with
 * m_query as the fallback. On SQLite an authorizer stays on the connection for as long as the
 * cursor lives. Next must return true before a row's values are read, on SQLite too, where the
 * constructor has already stepped to the first row.
 */
#include "platform/reportpack/reportsql.h"

#include "platform/base/exceptions.h"
#include "platform/db/odbc.h"
#include "platform/db/readonlysql.h"
#include "platform/db/sqlite.h"

#include <QDate>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlRecord>
#include <QSqlResult>

void DeclareParams(const QString& text, TParams& params) {
  for (const QString& name : DeclaredParamNames(text)) {
    // The type comes from the name's first four characters alone, in either case: p_dtini becomes
    // DateTime, while P_DATA becomes String.
    const bool date = name.startsWith(QLatin1String("P_DT"), Qt::CaseInsensitive);
    params.Add(name, date ? TFieldType::DateTime : TFieldType::String);
  }
}

TSqlDialect DialectOfDatabase(const QSqlDatabase& db) {
  return EngineOfConnection(db).dialect;
}

QVariant BindValueFor(const TParam& param, const QSqlDatabase& db) {
  return BindValueOf(param, EngineOfConnection(db).dbmsType);
}

namespace {

// While it lives, the connection's statements are prepared (and prepared again after a schema
// change) under an authorizer that allows reading alone: no write, no schema change, no
// ATTACH, no transaction, no PRAGMA but the ones that only tell the schema, no function that
// loads code.
class SqliteReadsOnly {
public:
  // SQLite keeps one authorizer per connection and is given this object's address, so the guard
  // must stay where it was built; hence no copying.
  explicit SqliteReadsOnly(sqlite3* db) : m_db(db) {
    if (m_db) sqlite3_set_authorizer(m_db, &SqliteReadsOnly::ask, this);
  }
  ~SqliteReadsOnly() {
    // Clears the connection's authorizer outright; one set earlier is not put back.
    if (m_db) sqlite3_set_authorizer(m_db, nullptr, nullptr);
  }
  SqliteReadsOnly(const SqliteReadsOnly&) = delete;
  SqliteReadsOnly& operator=(const SqliteReadsOnly&) = delete;
  // Stays true once any action was denied, which lets callers tell a refusal from an ordinary
  // database error.
  bool Refused() const { return m_refused; }

private:
  static int ask(void* self, int action, const char* a, const char* b, const char*, const char*) {
    auto* guard = static_cast<SqliteReadsOnly*>(self);
    if (allowed(action, a, b)) return SQLITE_OK;
    // The denial reaches the caller only as a failed SQLite call, so the flag is set here for
    // ThrowIfRefused to find afterwards.
    guard->m_refused = true;
    return SQLITE_DENY;
  }
  // a and b: the engine's two words on the action (a function's name is b; a pragma's is a).
  static bool allowed(int action, const char* a, const char* b) {
    switch (action) {
      case SQLITE_SELECT:
      case SQLITE_READ:
      case SQLITE_RECURSIVE:
        return true;
      case SQLITE_FUNCTION:
        return b && qstricmp(b, "load_extension") != 0 && qstricmp(b, "fts3_tokenizer") != 0;
      case SQLITE_PRAGMA:
        // Only as a table-valued function of a select, and only those that read the schema.
        for (const char* p : {"table_info", "table_xinfo", "index_list", "index_info",
                              "index_xinfo", "foreign_key_list"})
          if (a && qstricmp(a, p) == 0) return true;
        return false;
      // The list names what is allowed, so an action code not mentioned here, a newly introduced
      // one included, is denied.
      default:
        return false;
    }
  }

  sqlite3* m_db;
  bool m_refused = false;
};

bool SqliteStatementReadsOnly(const QSqlQuery& query) {
  const QVariant handle = query.result() ? query.result()->handle() : QVariant();
  if (!handle.isValid() || qstrcmp(handle.typeName(), "sqlite3_stmt*") != 0) return false;
  sqlite3_stmt* stmt = *static_cast<sqlite3_stmt* const*>(handle.constData());
  return stmt && sqlite3_stmt_readonly(stmt) != 0;
}

}  // namespace

// Keeps the report's text beside the authorizer, so that a refusal met in a later Next can still
// name the statement.
struct ReportCursor::SqliteGuard {
  SqliteGuard(sqlite3* db, const QString& text) : reads(db), text(text) {}
  void ThrowIfRefused() const {
    if (reads.Refused()) throw EStatementRefused(text);
  }
  SqliteReadsOnly reads;
  QString text;
};

// After opening, exactly one flag is set: pending when the first step found a row, done when the
// result was empty.
struct ReportCursor::Sqlite {
  SqliteStatement statement;
  bool pending = false;  // the first row, stepped to while opening, not handed out yet
  bool done = false;
};

ReportCursor::ReportCursor(const QSqlDatabase& db, const QString& text, const TParams& params)
    : m_query(db) {
  CheckReadOnlyStatement(text);
  const PositionalSql sql = ToPositionalSql(text);
  std::vector<QVariant> values;
  // Values are collected in placeholder order, because binding goes by position: values[0] belongs
  // to the first marker. A name missing from the list throws before the statement reaches any
  // engine.
  for (const QString& name : sql.placeholders) {
    const TParam* p = params.FindParam(name);
    if (!p) throw EDatabaseError(QStringLiteral("Parâmetro '%1' não encontrado.").arg(name));
    values.push_back(BindValueFor(*p, db));
  }
  if (db.driver() && db.driver()->dbmsType() == QSqlDriver::Interbase) {
    m_firebird = std::make_unique<FirebirdReadCursor>(db, sql.text, values);
    m_columns = m_firebird->ColumnNames();
    return;
  }
  if (OdbcStatement::Usable(db)) {
    m_odbc =
        std::make_unique<OdbcStatement>(db, sql.text, QVariantList(values.begin(), values.end()));
    m_columns = m_odbc->ColumnNames();
    return;
  }
  sqlite3* sqlite = NativeSqliteHandle(db);
  if (sqlite) {
    // The guard must exist before openSqlite runs: SQLite asks the authorizer while preparing, and
    // openSqlite uses the guard to report a refusal.
    m_sqliteGuard = std::make_unique<SqliteGuard>(sqlite, text);
    openSqlite(sqlite, text, sql.text, values);
    return;
  }
  for (bool recovered = false;; recovered = true) {
    m_query = QSqlQuery(db);
    // Set before the query runs, so that the driver need not keep rows already passed.
    m_query.setForwardOnly(true);
    const bool prepared = m_query.prepare(sql.text);
    if (prepared) {
      if (sqlite && !SqliteStatementReadsOnly(m_query)) throw EStatementRefused(text);
      for (const QVariant& v : values) m_query.addBindValue(v);
      if (m_query.exec()) break;
    }
    if (m_sqliteGuard) m_sqliteGuard->ThrowIfRefused();
    // A writer that died mid-transaction left a journal this read-only connection cannot
    // roll back: it is rolled back once, and the statement runs again.
    if (!recovered && sqlite && sqlite3_extended_errcode(sqlite) == SQLITE_READONLY_ROLLBACK &&
        RollBackHotJournal(sqlite3_db_filename(sqlite, "main")))
      continue;
    if (!prepared)
      throw EDatabaseError(QStringLiteral("A consulta do relatório não pôde ser preparada: %1")
                               .arg(m_query.lastError().text()));
    throw EDatabaseError(
        QStringLiteral("A consulta do relatório falhou: %1").arg(m_query.lastError().text()));
  }
  const QSqlRecord rec = m_query.record();
  for (int i = 0; i < rec.count(); ++i) m_columns << rec.fieldName(i);
}

// The statement through SQLite's own interface, on the handle of the Qt connection: the rows
// are read as the engine holds them, texts as its UTF-8. The first row is stepped to here, so
// that a statement that fails, is refused or meets a hot journal fails before any row.
void ReportCursor::openSqlite(sqlite3* db, const QString& text, const QString& positional,
                              const std::vector<QVariant>& values) {
  m_sqlite = std::make_unique<Sqlite>();
  SqliteStatement& st = m_sqlite->statement;
  const QByteArray utf8 = positional.toUtf8();
  // Runs at most twice: recovered becomes true on the second pass, so a journal error that
  // persists is thrown rather than retried forever.
  for (bool recovered = false;; recovered = true) {
    const int prepared =
        st.Prepare(db, std::string_view(utf8.constData(), std::size_t(utf8.size())), 0);
    int rc = prepared;
    if (prepared == SQLITE_OK) {
      // Text holding no statement prepares without error but yields none, so it is refused like a
      // statement that writes. This comes before the first step, so nothing has run yet.
      if (!st.Valid() || sqlite3_stmt_readonly(st.Handle()) == 0) throw EStatementRefused(text);
      // SQLite counts parameters from 1, so values[0] goes to parameter 1. A failed bind ends the
      // loop and also skips the step.
      for (std::size_t i = 0; i < values.size() && rc == SQLITE_OK; ++i)
        rc = st.BindValue(int(i) + 1, values[i]);
      if (rc == SQLITE_OK) rc = st.Step();
      if (rc == SQLITE_ROW || rc == SQLITE_DONE) {
        m_sqlite->pending = rc == SQLITE_ROW;
        m_sqlite->done = rc == SQLITE_DONE;
        break;
      }
    }
    // Checked before the general errors, since a denied action also fails the prepare and would
    // otherwise be reported as a plain preparation error.
    m_sqliteGuard->ThrowIfRefused();
    // A writer that died mid-transaction left a journal this read-only connection cannot
    // roll back: it is rolled back once, and the statement runs again.
    if (!recovered && sqlite3_extended_errcode(db) == SQLITE_READONLY_ROLLBACK &&
        RollBackHotJournal(sqlite3_db_filename(db, "main"))) {
      st.Finalize();
      continue;
    }
    // The message is read before Finalize, because it belongs to the connection and a later call
    // on it may replace it.
    const QString why = SqliteErrorText(db);
    st.Finalize();
    // The prepare result is kept apart from rc so that a bind or step failure gets the second
    // message, not this one.
    if (prepared != SQLITE_OK)
      throw EDatabaseError(
          QStringLiteral("A consulta do relatório não pôde ser preparada: %1").arg(why));
    throw EDatabaseError(QStringLiteral("A consulta do relatório falhou: %1").arg(why));
  }
  for (int i = 0; i < st.ColumnCount(); ++i) m_columns << QString::fromUtf8(st.ColumnName(i));
}

ReportCursor::~ReportCursor() = default;

// When two columns share a name, the first one's index is returned. Each call scans the names, so
// look an index up once rather than for every row.
int ReportCursor::ColumnOf(const QString& name) const {
  for (int i = 0; i < m_columns.size(); ++i)
    if (m_columns[i].compare(name, Qt::CaseInsensitive) == 0) return i;
  return -1;
}

ReportCursor::Cell ReportCursor::CellAt(int column) const {
  Cell c;
  if (m_sqlite) {
    const SqliteStatement& st = m_sqlite->statement;
    switch (st.ColumnType(column)) {
      case SQLITE_NULL:
        break;
      case SQLITE_INTEGER:
        c.type = Cell::Type::Integer;
        c.integer = st.ColumnInt64(column);
        break;
      case SQLITE_FLOAT:
        c.type = Cell::Type::Real;
        c.real = st.ColumnDouble(column);
        break;
      case SQLITE_TEXT:
        c.type = Cell::Type::Text;
        // The text is a view into memory SQLite owns, not a copy, so it must be used or copied
        // before the cursor moves on.
        c.text = st.ColumnText(column);
        break;
      default:
        c.type = Cell::Type::Other;
    }
    return c;
  }
  if (m_firebird) {
    const FirebirdReadCursor::Raw raw = m_firebird->RawAt(column);
    switch (raw.type) {
      case FirebirdReadCursor::Raw::Type::Null:
        return c;
      case FirebirdReadCursor::Raw::Type::Integer:
        c.type = Cell::Type::Integer;
        c.integer = raw.integer;
        return c;
      case FirebirdReadCursor::Raw::Type::Text:
        c.type = Cell::Type::Text;
        c.text = raw.text;
        return c;
      case FirebirdReadCursor::Raw::Type::Other:
        break;  // as Value gives it
    }
  }
  // Reached on ODBC, on the plain query, and for Firebird values its raw form reports as Other.
  const QVariant v = Value(column);
  if (v.isNull()) return c;
  switch (v.metaType().id()) {
    case QMetaType::QString: {
      // Sized for all columns at once: growing it later could move the strings and leave views
      // already handed out for other columns dangling.
      if (m_texts.size() < std::size_t(m_columns.size()))
        m_texts.resize(std::size_t(m_columns.size()));
      std::string& t = m_texts[std::size_t(column)];
      // Each column has its own string, so reading column 2 leaves the view of column 1 intact.
      // The next row's text overwrites it.
      t = static_cast<const QString*>(v.constData())->toStdString();
      c.type = Cell::Type::Text;
      c.text = t;
      break;
    }
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::UInt:
      c.type = Cell::Type::Integer;
      c.integer = v.toLongLong();
      break;
    case QMetaType::Double:
      c.type = Cell::Type::Real;
      c.real = v.toDouble();
      break;
    // Whatever is not listed above, such as a date, a byte array or an unsigned 64-bit number, is
    // left for the caller to fetch through Value.
    default:
      c.type = Cell::Type::Other;
  }
  return c;
}

QVariant ReportCursor::Value(int column) const {
  if (m_sqlite) {
    const SqliteStatement& st = m_sqlite->statement;
    switch (st.ColumnType(column)) {
      case SQLITE_NULL:
        return {};
      case SQLITE_INTEGER:
        return QVariant(qlonglong(st.ColumnInt64(column)));
      case SQLITE_FLOAT:
        return st.ColumnDouble(column);
      case SQLITE_BLOB:
        return st.ColumnBlob(column);
      // Only text remains here, since the other four storage classes are handled above.
      default: {
        const std::string_view t = st.ColumnText(column);
        return QString::fromUtf8(t.data(), qsizetype(t.size()));
      }
    }
  }
  if (m_odbc) return m_odbc->Value(column);
  if (m_firebird) return m_firebird->Value(column);
  return m_query.value(column);
}

bool ReportCursor::Next() {
  if (m_sqlite) {
    Sqlite& q = *m_sqlite;
    // The constructor already stepped to row one, so the first call only clears the flag. With two
    // rows, the first call returns row one without stepping, the second steps to row two, and the
    // third finds the end.
    if (q.pending) {
      q.pending = false;
      return true;
    }
    if (q.done) return false;
    const int rc = q.statement.Step();
    if (rc == SQLITE_ROW) return true;
    // Set before the outcome is examined, so a call after the end or after an error returns false.
    // Without it, stepping the reset statement would run the query again from its first row.
    q.done = true;
    if (rc == SQLITE_DONE) {
      q.statement.Reset();  // ends its read at once
      return false;
    }
    m_sqliteGuard->ThrowIfRefused();
    throw EDatabaseError(QStringLiteral("A leitura dos registros do relatório falhou: %1")
                             .arg(SqliteErrorText(sqlite3_db_handle(q.statement.Handle()))));
  }
  if (m_odbc) return m_odbc->Next();
  if (m_firebird) return m_firebird->Next();
  if (m_query.next()) return true;
  if (m_sqliteGuard) m_sqliteGuard->ThrowIfRefused();
  // QSqlQuery::next returns false both at the end and on a failed fetch; only lastError tells them
  // apart, so a broken read is not taken for a complete report.
  if (m_query.lastError().isValid())
    throw EDatabaseError(QStringLiteral("A leitura dos registros do relatório falhou: %1")
                             .arg(m_query.lastError().text()));
  return false;
}
