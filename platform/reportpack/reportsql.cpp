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
  explicit SqliteReadsOnly(sqlite3* db) : m_db(db) {
    if (m_db) sqlite3_set_authorizer(m_db, &SqliteReadsOnly::ask, this);
  }
  ~SqliteReadsOnly() {
    if (m_db) sqlite3_set_authorizer(m_db, nullptr, nullptr);
  }
  SqliteReadsOnly(const SqliteReadsOnly&) = delete;
  SqliteReadsOnly& operator=(const SqliteReadsOnly&) = delete;
  bool Refused() const { return m_refused; }

private:
  static int ask(void* self, int action, const char* a, const char* b, const char*, const char*) {
    auto* guard = static_cast<SqliteReadsOnly*>(self);
    if (allowed(action, a, b)) return SQLITE_OK;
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

struct ReportCursor::SqliteGuard {
  SqliteGuard(sqlite3* db, const QString& text) : reads(db), text(text) {}
  void ThrowIfRefused() const {
    if (reads.Refused()) throw EStatementRefused(text);
  }
  SqliteReadsOnly reads;
  QString text;
};

ReportCursor::ReportCursor(const QSqlDatabase& db, const QString& text, const TParams& params)
    : m_query(db) {
  CheckReadOnlyStatement(text);
  const PositionalSql sql = ToPositionalSql(text);
  std::vector<QVariant> values;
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
  if (sqlite) m_sqliteGuard = std::make_unique<SqliteGuard>(sqlite, text);
  for (bool recovered = false;; recovered = true) {
    m_query = QSqlQuery(db);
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

ReportCursor::~ReportCursor() = default;

int ReportCursor::ColumnOf(const QString& name) const {
  for (int i = 0; i < m_columns.size(); ++i)
    if (m_columns[i].compare(name, Qt::CaseInsensitive) == 0) return i;
  return -1;
}

QVariant ReportCursor::Value(int column) const {
  if (m_odbc) return m_odbc->Value(column);
  if (m_firebird) return m_firebird->Value(column);
  return m_query.value(column);
}

bool ReportCursor::Next() {
  if (m_odbc) return m_odbc->Next();
  if (m_firebird) return m_firebird->Next();
  if (m_query.next()) return true;
  if (m_sqliteGuard) m_sqliteGuard->ThrowIfRefused();
  if (m_query.lastError().isValid())
    throw EDatabaseError(QStringLiteral("A leitura dos registros do relatório falhou: %1")
                             .arg(m_query.lastError().text()));
  return false;
}
