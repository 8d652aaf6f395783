#include "platform/kit/adoibquery.h"

#include "platform/base/exceptions.h"
#include "platform/db/connection.h"
#include "platform/db/sqlengine.h"
#include "platform/db/sqlparams.h"
#include "platform/kit/querycursor.h"

#include <QMutex>
#include <QSet>
#include <QSqlDriver>

namespace {

QSqlDatabase connectionOf(const QString& name) {
  return name.isEmpty() ? SharedConnection() : QSqlDatabase::database(name, false);
}

// Every query, so that closing a connection can first release the statements prepared on
// it (a statement left behind would keep the engine from closing the file).
QMutex& registryMutex() {
  static QMutex m;
  return m;
}
QSet<TADOIBQuery*>& registry() {
  static QSet<TADOIBQuery*> s;
  return s;
}

}  // namespace

struct TADOIBQuery::Impl {
  TParams params;
  QStringList parsedOracle, parsedMsSql, parsedIb, parsedSqlite, parsedFirebird,
      parsedGeneric;  // shared copies
  bool parsed = false;

  // The prepared statement and what it was prepared for.
  std::unique_ptr<kit::Cursor> cursor;
  QString cursorConnection;
  const void* cursorHandle = nullptr;         // sqlite3 handle, or the Qt driver
  QStringList cursorLines;                    // the dialect text it runs (a shared copy)
  QStringList cursorNames;                    // parameter occurrences of that text
  const kit::Cursor* mappedCursor = nullptr;  // the cursor the map was worked out for

  kit::RowMap map;                   // result column of each field, by field index
  QStringList mappedFieldNames;      // the field names the map was worked out for
  std::vector<const TParam*> bound;  // the parameter of each occurrence, for the run

  void dropCursor() {
    cursor.reset();
    cursorConnection.clear();
    cursorHandle = nullptr;
    cursorLines.clear();
    cursorNames.clear();
    mappedCursor = nullptr;
  }
};

TADOIBStringField::~TADOIBStringField() = default;

TADOIBQuery::TADOIBQuery() : d(std::make_unique<Impl>()) {
  // Closing a connection first lets go of the statements the queries prepared on it.
  static const bool hooked = (AddConnectionClosingHook(&TADOIBQuery::ReleaseConnection), true);
  (void)hooked;
  QMutexLocker lock(&registryMutex());
  registry().insert(this);
}

TADOIBQuery::~TADOIBQuery() {
  QMutexLocker lock(&registryMutex());
  registry().remove(this);
}

void TADOIBQuery::ReleaseConnection(const QString& connectionName) {
  QList<TADOIBQuery*> queries;
  {
    QMutexLocker lock(&registryMutex());
    queries = registry().values();
  }
  for (TADOIBQuery* q : queries) {
    if (q->d->cursorConnection != connectionName) continue;
    q->Close();
    q->d->dropCursor();
  }
}

TSqlDialect TADOIBQuery::DialectOf(int dbmsType) {
  return EngineOfDbms(dbmsType).dialect;
}

TSqlDialect TADOIBQuery::Dialect() const {
  const QSqlDatabase db = connectionOf(ConnectionName);
  if (!db.isValid() || !db.driver()) return TSqlDialect::Oracle;
  return DialectOf(db.driver()->dbmsType());
}

const QStringList& TADOIBQuery::TextFor(int dbmsType) const {
  const SqlEngine& engine = EngineOfDbms(dbmsType);
  if (engine.ownText) {
    const QStringList& own =
        engine.engine == DatabaseSettings::Engine::Firebird ? SQL_FIREBIRD : SQL_SQLITE;
    if (!own.isEmpty()) return own;
  }
  switch (engine.dialect) {
    case TSqlDialect::MsSql:
      return SQL_MSSQL;
    case TSqlDialect::InterBase:
      return SQL_IB;
    case TSqlDialect::Oracle:
      break;
  }
  return SQL_ORACLE;
}

QString TADOIBQuery::ActiveText() const {
  const QSqlDatabase db = connectionOf(ConnectionName);
  const int dbms = db.isValid() && db.driver() ? db.driver()->dbmsType() : QSqlDriver::UnknownDbms;
  return TextFor(dbms).join(QLatin1Char('\n'));
}

QStringList TADOIBQuery::ParamOccurrences(const QString& text) {
  return SqlParamOccurrences(text);
}

QString TADOIBQuery::PositionalText(const QString& text) {
  return ToPositionalSql(text).text;
}

QVariant BindValueOf(const TParam& param, int dbmsType) {
  SqlType type = SqlType::Text;
  if (param.Typed) {
    switch (param.DataType) {
      case TFieldType::DateTime:
        type = SqlType::Date;
        break;
      case TFieldType::Integer:
        type = SqlType::Integer;
        break;
      case TFieldType::Float:
        type = SqlType::Float;
        break;
      case TFieldType::String:
        break;
    }
  }
  return SqlBindValue(param.Value(), type, dbmsType);
}

TParams& TADOIBQuery::Params() {
  if (!ParamCheck) return d->params;
  // The texts are implicitly shared, so an unchanged text compares in constant time.
  if (d->parsed && d->parsedOracle == SQL_ORACLE && d->parsedMsSql == SQL_MSSQL &&
      d->parsedIb == SQL_IB && d->parsedSqlite == SQL_SQLITE && d->parsedFirebird == SQL_FIREBIRD &&
      d->parsedGeneric == SQL)
    return d->params;
  d->parsed = true;
  d->parsedOracle = SQL_ORACLE;
  d->parsedMsSql = SQL_MSSQL;
  d->parsedIb = SQL_IB;
  d->parsedSqlite = SQL_SQLITE;
  d->parsedFirebird = SQL_FIREBIRD;
  d->parsedGeneric = SQL;

  // Re-parse, keeping the declared type and value of every name that is still written.
  struct Kept {
    QString name;
    TFieldType type;
    bool typed;
    QVariant value;
  };
  std::vector<Kept> kept;
  for (int i = 0; i < d->params.Count(); ++i) {
    const TParam& p = d->params[i];
    kept.push_back({p.Name, p.DataType, p.Typed, p.Value()});
  }
  d->params.ClearAll();
  for (const QStringList* lines :
       {&SQL_ORACLE, &SQL_MSSQL, &SQL_IB, &SQL_SQLITE, &SQL_FIREBIRD, &SQL}) {
    for (const QString& name : ParamOccurrences(lines->join(QLatin1Char('\n')))) {
      if (d->params.FindParam(name)) continue;
      TParam& p = d->params.Add(name);
      for (const Kept& k : kept) {
        if (k.name.compare(name, Qt::CaseInsensitive) != 0) continue;
        p.DataType = k.type;
        p.Typed = k.typed;
        p.SetValue(k.value);
      }
    }
  }
  return d->params;
}

void TADOIBQuery::DoOpen() {
  const QString name = ConnectionName.isEmpty() ? SharedConnectionName() : ConnectionName;
  RefreshConnection(name);
  try {
    openOnce();
  } catch (const EDatabaseError& e) {
    // A database server that restarted (or ended the connection) leaves it dead: it is
    // opened anew and the query run once more. Queries only read, so a second run is safe.
    if (!ConnectionLost(e.Message()) || !ReopenConnection(name)) throw;
    openOnce();
  }
}

void TADOIBQuery::openOnce() {
  QSqlDatabase db = connectionOf(ConnectionName);
  if (!db.isValid() || !db.isOpen() || !db.driver())
    throw EDatabaseError(
        QStringLiteral("Não foi possível consultar o banco de dados: ele não está conectado."));
  TParams& params = Params();

  // Reopening with the same text on the same connection runs the statement prepared before.
  const QStringList& lines = TextFor(db.driver()->dbmsType());
  const QVariant h = db.driver()->handle();
  const void* handle = qstrcmp(h.typeName(), "sqlite3*") == 0
                           ? *static_cast<void* const*>(h.constData())
                           : static_cast<const void*>(db.driver());
  try {
    if (!d->cursor || d->cursorHandle != handle || d->cursorLines != lines ||
        d->cursorConnection != db.connectionName()) {
      d->dropCursor();
      const PositionalSql sql = ToPositionalSql(lines.join(QLatin1Char('\n')));
      d->cursor = kit::MakeCursor(db, sql.text);
      d->cursorNames = sql.placeholders;
      d->cursorLines = lines;
      d->cursorHandle = handle;
      d->cursorConnection = db.connectionName();
    }
  } catch (const kit::CursorError& e) {
    d->dropCursor();
    throw EDatabaseError(
        QStringLiteral("Não foi possível consultar o banco de dados: %1").arg(e.why));
  }

  // One positional value per occurrence: a name written twice takes its one value twice.
  d->bound.clear();
  for (const QString& name : std::as_const(d->cursorNames)) {
    const TParam* p = params.FindParam(name);
    if (!p)
      throw EDatabaseError(
          QStringLiteral(
              "A consulta ao banco de dados usa o parâmetro '%1', que não foi declarado.")
              .arg(name));
    d->bound.push_back(p);
  }
  try {
    d->cursor->exec(d->bound);
  } catch (const kit::CursorError& e) {
    throw EDatabaseError(
        QStringLiteral("Não foi possível consultar o banco de dados: %1").arg(e.why));
  }

  kit::Cursor& cur = *d->cursor;
  if (Fields().empty()) {
    for (int c = 0; c < cur.columnCount(); ++c)
      AddField<TField>(cur.columnName(c), cur.columnType(c));
  }
  // The map holds while the statement and the declared fields stay the same.
  bool mapped = d->mappedCursor == d->cursor.get() &&
                d->mappedFieldNames.size() == static_cast<qsizetype>(Fields().size());
  for (std::size_t f = 0; mapped && f < Fields().size(); ++f)
    mapped = Fields()[f]->FieldName == d->mappedFieldNames[static_cast<qsizetype>(f)];
  if (!mapped) {
    d->mappedCursor = nullptr;
    d->mappedFieldNames.clear();
    QStringList columns;
    for (int c = 0; c < cur.columnCount(); ++c) columns << cur.columnName(c);
    d->map.columnOf.assign(Fields().size(), -1);
    d->map.asText.assign(Fields().size(), 0);
    for (std::size_t f = 0; f < Fields().size(); ++f) {
      const QString& want = Fields()[f]->FieldName;
      d->map.asText[f] = Fields()[f]->DataType() == TFieldType::String;
      for (int c = 0; c < columns.size(); ++c) {
        if (columns[c].compare(want, Qt::CaseInsensitive) == 0) {
          d->map.columnOf[f] = c;
          break;
        }
      }
      if (d->map.columnOf[f] < 0) {
        cur.reset();
        throw EDatabaseError(
            QStringLiteral("O campo '%1' não está no resultado da consulta ao banco de dados.")
                .arg(want));
      }
    }
    for (const TField* f : Fields()) d->mappedFieldNames << f->FieldName;
    d->mappedCursor = d->cursor.get();
  }

  // The first row is read here, so a failure to fetch it is a failure to open.
  try {
    if (!DoFetch(1)) SetAllFetched(true);
  } catch (...) {
    if (d->cursor) d->cursor->reset();
    throw;
  }
}

bool TADOIBQuery::DoFetch(int count) {
  if (!d->cursor) return false;
  kit::Cursor& cur = *d->cursor;
  const std::size_t nFields = d->map.columnOf.size();
  try {
    for (int n = 0; n < count; ++n) {
      if (!cur.next()) {
        cur.reset();
        return false;
      }
      const int last = FetchedCount() - 1;
      const QVariant* previous = last >= 0 && nFields > 0 ? &Cell(last, 0) : nullptr;
      cur.readRow(d->map, previous, NewRow(nFields).data());
    }
  } catch (const kit::CursorError& e) {
    cur.reset();
    throw EDatabaseError(
        QStringLiteral("Não foi possível ler o resultado da consulta ao banco de dados: %1")
            .arg(e.why));
  }
  return true;
}

void TADOIBQuery::DoClose() {
  if (d->cursor) d->cursor->reset();
}
