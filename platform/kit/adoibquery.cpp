#include "platform/kit/adoibquery.h"

#include "platform/base/exceptions.h"
#include "platform/db/connection.h"

#include <QHash>
#include <QLibrary>
#include <QMutex>
#include <QSet>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlField>
#include <QSqlRecord>

#include <sqlite3.h>

#include <cstdint>
#include <cstring>

namespace {

// ---------------------------------------------------------------------------------------
// Parameter scanning

bool isNameStart(QChar c) {
  return c.isLetter() || c == QLatin1Char('_');
}
bool isNameChar(QChar c) {
  return c.isLetterOrNumber() || c == QLatin1Char('_') || c == QLatin1Char('$');
}

// Walks a text and reports each parameter occurrence as (position of the colon, name).
// String literals, quoted identifiers and comments are skipped, so a colon inside them is
// text; "::" is a cast in some dialects and no parameter.
template <class F>
void scanParams(const QString& s, F&& onParam) {
  const qsizetype n = s.size();
  qsizetype i = 0;
  auto skipQuoted = [&](QChar quote) {
    ++i;
    while (i < n) {
      if (s[i] == quote) {
        if (i + 1 < n && s[i + 1] == quote) {  // doubled quote inside the literal
          i += 2;
          continue;
        }
        ++i;
        return;
      }
      ++i;
    }
  };
  while (i < n) {
    const QChar c = s[i];
    if (c == QLatin1Char('\'') || c == QLatin1Char('"')) {
      skipQuoted(c);
    } else if (c == QLatin1Char('-') && i + 1 < n && s[i + 1] == QLatin1Char('-')) {
      while (i < n && s[i] != QLatin1Char('\n')) ++i;
    } else if (c == QLatin1Char('/') && i + 1 < n && s[i + 1] == QLatin1Char('*')) {
      const qsizetype end = s.indexOf(QLatin1String("*/"), i + 2);
      i = end < 0 ? n : end + 2;
    } else if (c == QLatin1Char(':')) {
      if (i + 1 < n && s[i + 1] == QLatin1Char(':')) {
        i += 2;
      } else if (i + 1 < n && isNameStart(s[i + 1])) {
        qsizetype j = i + 1;
        while (j < n && isNameChar(s[j])) ++j;
        onParam(i, s.mid(i + 1, j - i - 1));
        i = j;
      } else {
        ++i;
      }
    } else {
      ++i;
    }
  }
}

// A NULL of the parameter's declared type; an untyped parameter is bound as a text NULL,
// which every engine here accepts in a comparison and as a procedure argument.
QVariant bindValueOf(const TParam& p) {
  if (!p.IsNull()) return p.Value();
  switch (p.Typed ? p.DataType : TFieldType::String) {
    case TFieldType::DateTime:
      return QVariant(QMetaType::fromType<QDateTime>());
    case TFieldType::Integer:
      return QVariant(QMetaType::fromType<int>());
    case TFieldType::Float:
      return QVariant(QMetaType::fromType<double>());
    case TFieldType::String:
      break;
  }
  return QVariant(QMetaType::fromType<QString>());
}

TFieldType fieldTypeOf(QMetaType t) {
  switch (t.id()) {
    case QMetaType::QDate:
    case QMetaType::QDateTime:
      return TFieldType::DateTime;
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
      return TFieldType::Integer;
    case QMetaType::Double:
    case QMetaType::Float:
      return TFieldType::Float;
    default:
      return TFieldType::String;
  }
}

// A failure of the engine, carrying its own text; DoOpen / DoFetch word the sentence.
struct CursorError {
  QString why;
};

// ---------------------------------------------------------------------------------------
// Cursors: one prepared statement on one connection, run forward-only, kept prepared
// between runs so that reopening a query does not parse its text again.

// Where a row's cells come from: for each field its result column and whether it is read
// as text.
struct RowMap {
  std::vector<int> columnOf;
  std::vector<char> asText;
};

class Cursor {
public:
  virtual ~Cursor() = default;
  // Runs the statement with one parameter per positional occurrence.
  virtual void exec(const std::vector<const TParam*>& params) = 0;
  virtual int columnCount() = 0;
  virtual QString columnName(int c) = 0;
  virtual TFieldType columnType(int c) = 0;
  virtual bool next() = 0;  // false after the last row
  virtual QVariant value(int c) = 0;
  // Fills the null cells of `row` from the current row; `previous` is the row before it in
  // the cache (same width) or null.
  virtual void readRow(const RowMap& map, const QVariant* previous, QVariant* row) {
    (void)previous;
    for (std::size_t f = 0; f < map.columnOf.size(); ++f) {
      QVariant v = value(map.columnOf[f]);
      if (v.isNull()) continue;  // a NULL reads as the default, null QVariant
      // String fields are read as text whatever the engine's column type.
      if (map.asText[f] && v.typeId() != QMetaType::QString) v = QVariant(v.toString());
      row[f] = std::move(v);
    }
  }
  virtual void reset() = 0;  // ends the run, keeps the statement
};

// Any Qt SQL driver. Positional '?' is accepted by the SQLite, InterBase and ODBC drivers.
class QtCursor final : public Cursor {
public:
  QtCursor(const QSqlDatabase& db, const QString& text) : q_(db) {
    q_.setForwardOnly(true);
    if (!q_.prepare(text)) throw CursorError{errorText()};
  }
  void exec(const std::vector<const TParam*>& params) override {
    for (std::size_t i = 0; i < params.size(); ++i)
      q_.bindValue(static_cast<int>(i), bindValueOf(*params[i]));
    if (!q_.exec()) throw CursorError{errorText()};
    rec_ = q_.record();
  }
  int columnCount() override { return rec_.count(); }
  QString columnName(int c) override { return rec_.fieldName(c); }
  TFieldType columnType(int c) override { return fieldTypeOf(rec_.field(c).metaType()); }
  bool next() override {
    if (q_.next()) return true;
    const QSqlError e = q_.lastError();
    if (e.type() != QSqlError::NoError) throw CursorError{errorText()};
    return false;
  }
  QVariant value(int c) override { return q_.value(c); }
  void reset() override { q_.finish(); }

private:
  QString errorText() const {
    const QSqlError e = q_.lastError();
    const QString t = e.databaseText().trimmed();
    return (t.isEmpty() ? e.driverText().trimmed() : t).simplified();
  }
  QSqlQuery q_;
  QSqlRecord rec_;
};

// The SQLite C API, resolved from the library that Qt's SQLite driver already loaded.
struct SqliteApi {
#define LRC_SQLITE_FN(name) decltype(&::name) name = nullptr;
  LRC_SQLITE_FN(sqlite3_prepare_v2)
  LRC_SQLITE_FN(sqlite3_finalize)
  LRC_SQLITE_FN(sqlite3_reset)
  LRC_SQLITE_FN(sqlite3_clear_bindings)
  LRC_SQLITE_FN(sqlite3_bind_parameter_count)
  LRC_SQLITE_FN(sqlite3_bind_text)
  LRC_SQLITE_FN(sqlite3_bind_null)
  LRC_SQLITE_FN(sqlite3_bind_int64)
  LRC_SQLITE_FN(sqlite3_bind_double)
  LRC_SQLITE_FN(sqlite3_bind_blob)
  LRC_SQLITE_FN(sqlite3_step)
  LRC_SQLITE_FN(sqlite3_column_count)
  LRC_SQLITE_FN(sqlite3_column_name)
  LRC_SQLITE_FN(sqlite3_column_decltype)
  LRC_SQLITE_FN(sqlite3_column_type)
  LRC_SQLITE_FN(sqlite3_column_text)
  LRC_SQLITE_FN(sqlite3_column_blob)
  LRC_SQLITE_FN(sqlite3_column_bytes)
  LRC_SQLITE_FN(sqlite3_column_int64)
  LRC_SQLITE_FN(sqlite3_column_double)
  LRC_SQLITE_FN(sqlite3_errmsg)
  LRC_SQLITE_FN(sqlite3_libversion)
#undef LRC_SQLITE_FN
  bool ok = false;

  static const SqliteApi& get() {
    static const SqliteApi api = [] {
      SqliteApi a;
      QLibrary lib(QStringLiteral("sqlite3"), 0);
      if (!lib.load()) return a;
      bool all = true;
      auto res = [&](auto& fn, const char* name) {
        fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(lib.resolve(name));
        all = all && fn;
      };
#define LRC_SQLITE_RES(name) res(a.name, #name);
      LRC_SQLITE_RES(sqlite3_prepare_v2)
      LRC_SQLITE_RES(sqlite3_finalize)
      LRC_SQLITE_RES(sqlite3_reset)
      LRC_SQLITE_RES(sqlite3_clear_bindings)
      LRC_SQLITE_RES(sqlite3_bind_parameter_count)
      LRC_SQLITE_RES(sqlite3_bind_text)
      LRC_SQLITE_RES(sqlite3_bind_null)
      LRC_SQLITE_RES(sqlite3_bind_int64)
      LRC_SQLITE_RES(sqlite3_bind_double)
      LRC_SQLITE_RES(sqlite3_bind_blob)
      LRC_SQLITE_RES(sqlite3_step)
      LRC_SQLITE_RES(sqlite3_column_count)
      LRC_SQLITE_RES(sqlite3_column_name)
      LRC_SQLITE_RES(sqlite3_column_decltype)
      LRC_SQLITE_RES(sqlite3_column_type)
      LRC_SQLITE_RES(sqlite3_column_text)
      LRC_SQLITE_RES(sqlite3_column_blob)
      LRC_SQLITE_RES(sqlite3_column_bytes)
      LRC_SQLITE_RES(sqlite3_column_int64)
      LRC_SQLITE_RES(sqlite3_column_double)
      LRC_SQLITE_RES(sqlite3_errmsg)
      LRC_SQLITE_RES(sqlite3_libversion)
#undef LRC_SQLITE_RES
      a.ok = all;
      return a;
    }();
    return api;
  }
};

// The connection's own sqlite3 handle, when it is safe to drive it through SqliteApi: the
// library we resolved must be the one the driver uses (same version as the driver reports).
sqlite3* nativeSqliteHandle(const QSqlDatabase& db) {
  if (!db.driver() || db.driver()->dbmsType() != QSqlDriver::SQLite) return nullptr;
  const QVariant h = db.driver()->handle();
  if (!h.isValid() || qstrcmp(h.typeName(), "sqlite3*") != 0) return nullptr;
  sqlite3* handle = *static_cast<sqlite3* const*>(h.constData());
  if (!handle) return nullptr;
  const SqliteApi& api = SqliteApi::get();
  if (!api.ok) return nullptr;
  static QMutex mutex;
  static QHash<const void*, bool> checked;
  QMutexLocker lock(&mutex);
  auto it = checked.constFind(handle);
  if (it == checked.constEnd()) {
    QSqlQuery v(db);
    const bool same = v.exec(QStringLiteral("SELECT sqlite_version()")) && v.next() &&
                      v.value(0).toString() == QString::fromLatin1(api.sqlite3_libversion());
    it = checked.insert(handle, same);
  }
  return *it ? handle : nullptr;
}

// SQLite read directly: the driver's cached result converts every text to UTF-16 through
// the engine and copies each row twice, which costs more than the statement itself on the
// small lookups; here a row is read once, as UTF-8, into the data set's row.
class SqliteCursor final : public Cursor {
public:
  SqliteCursor(sqlite3* db, const QString& text) : api_(SqliteApi::get()), db_(db) {
    const QByteArray sql = text.toUtf8();
    if (api_.sqlite3_prepare_v2(db_, sql.constData(), static_cast<int>(sql.size()), &st_,
                                nullptr) != SQLITE_OK)
      throw CursorError{QString::fromUtf8(api_.sqlite3_errmsg(db_))};
    if (!st_) throw CursorError{QStringLiteral("comando vazio")};
  }
  ~SqliteCursor() override {
    if (st_) api_.sqlite3_finalize(st_);
  }
  void exec(const std::vector<const TParam*>& params) override {
    api_.sqlite3_reset(st_);
    // Every occurrence is bound below; only a stray positional '?' of the text would keep a
    // value of the last run.
    if (api_.sqlite3_bind_parameter_count(st_) != static_cast<int>(params.size()))
      api_.sqlite3_clear_bindings(st_);
    if (textBuffers_.size() < params.size()) textBuffers_.resize(params.size());
    for (std::size_t i = 0; i < params.size(); ++i) {
      const QVariant& v = params[i]->Value();
      const int at = static_cast<int>(i + 1);
      if (v.isNull())
        api_.sqlite3_bind_null(st_, at);
      else if (v.typeId() == QMetaType::QString)
        bindText(at, *static_cast<const QString*>(v.constData()), textBuffers_[i]);
      else
        bind(at, v);
    }
    pending_ = step();
    hasRow_ = false;
  }
  int columnCount() override { return api_.sqlite3_column_count(st_); }
  QString columnName(int c) override { return QString::fromUtf8(api_.sqlite3_column_name(st_, c)); }
  TFieldType columnType(int c) override {
    const char* decl = api_.sqlite3_column_decltype(st_, c);
    const QByteArray t = QByteArray(decl ? decl : "").toUpper();
    if (t.contains("DATE") || t.contains("TIME")) return TFieldType::DateTime;
    if (t.contains("INT")) return TFieldType::Integer;
    if (t.contains("REAL") || t.contains("FLOA") || t.contains("DOUB") || t.contains("NUMERIC"))
      return TFieldType::Float;
    return TFieldType::String;
  }
  bool next() override {
    // The first step ran in exec (it is where the engine reports most errors).
    if (pending_) {
      pending_ = false;
      hasRow_ = lastRc_ == SQLITE_ROW;
      return hasRow_;
    }
    if (!hasRow_) return false;
    hasRow_ = step() && lastRc_ == SQLITE_ROW;
    return hasRow_;
  }
  QVariant value(int c) override {
    switch (api_.sqlite3_column_type(st_, c)) {
      case SQLITE_NULL:
        return {};
      case SQLITE_INTEGER:
        return QVariant(qlonglong(api_.sqlite3_column_int64(st_, c)));
      case SQLITE_FLOAT:
        return QVariant(api_.sqlite3_column_double(st_, c));
      case SQLITE_BLOB: {
        const void* b = api_.sqlite3_column_blob(st_, c);
        return QVariant(QByteArray(static_cast<const char*>(b), api_.sqlite3_column_bytes(st_, c)));
      }
      default: {
        const auto* t = reinterpret_cast<const char*>(api_.sqlite3_column_text(st_, c));
        return QVariant(QString::fromUtf8(t, api_.sqlite3_column_bytes(st_, c)));
      }
    }
  }
  void readRow(const RowMap& map, const QVariant* previous, QVariant* row) override {
    for (std::size_t f = 0; f < map.columnOf.size(); ++f) {
      const int c = map.columnOf[f];
      const int type = api_.sqlite3_column_type(st_, c);
      if (type == SQLITE_NULL) continue;
      if (type != SQLITE_TEXT) {
        QVariant v = value(c);
        if (map.asText[f]) v = QVariant(v.toString());
        row[f] = std::move(v);
        continue;
      }
      const auto* t = reinterpret_cast<const char*>(api_.sqlite3_column_text(st_, c));
      const int n = api_.sqlite3_column_bytes(st_, c);
      putText(row[f], t, n, previous ? &previous[f] : nullptr);
    }
  }
  void reset() override {
    api_.sqlite3_reset(st_);
    pending_ = hasRow_ = false;
  }

private:
  bool step() {
    lastRc_ = api_.sqlite3_step(st_);
    if (lastRc_ == SQLITE_ROW || lastRc_ == SQLITE_DONE) return true;
    const QString why = QString::fromUtf8(api_.sqlite3_errmsg(db_));
    api_.sqlite3_reset(st_);
    throw CursorError{why};
  }
  void bind(int i, const QVariant& v) {
    if (v.isNull()) {
      api_.sqlite3_bind_null(st_, i);
      return;
    }
    switch (v.metaType().id()) {
      case QMetaType::Bool:
      case QMetaType::Int:
      case QMetaType::UInt:
      case QMetaType::LongLong:
      case QMetaType::ULongLong:
        api_.sqlite3_bind_int64(st_, i, v.toLongLong());
        return;
      case QMetaType::Double:
      case QMetaType::Float:
        api_.sqlite3_bind_double(st_, i, v.toDouble());
        return;
      case QMetaType::QByteArray: {
        const QByteArray b = v.toByteArray();
        api_.sqlite3_bind_blob(st_, i, b.constData(), static_cast<int>(b.size()), SQLITE_TRANSIENT);
        return;
      }
      case QMetaType::QDate:
        bindText(i, v.toDate().toString(Qt::ISODate));
        return;
      case QMetaType::QDateTime:
        bindText(i, v.toDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")));
        return;
      default:
        bindText(i, v.toString());
        return;
    }
  }
  void bindText(int i, const QString& s) {
    const QByteArray u = s.toUtf8();
    api_.sqlite3_bind_text(st_, i, u.constData(), static_cast<int>(u.size()), SQLITE_TRANSIENT);
  }
  // A text parameter bound without a copy by the engine: its UTF-8 lives in the buffer of its
  // position until the next run rebinds it (the statement is reset before that).
  void bindText(int i, const QString& s, QByteArray& buffer) {
    const qsizetype n = s.size();
    const auto* u = s.utf16();
    bool ascii = true;
    for (qsizetype k = 0; k < n; ++k) ascii = ascii && u[k] < 0x80;
    if (ascii) {
      buffer.resize(n);
      char* out = buffer.data();
      for (qsizetype k = 0; k < n; ++k) out[k] = static_cast<char>(u[k]);
    } else {
      buffer = s.toUtf8();
    }
    const char* bytes = buffer.constData();
    api_.sqlite3_bind_text(st_, i, bytes ? bytes : "", static_cast<int>(buffer.size()),
                           SQLITE_STATIC);
  }
  // Sets a null cell to the text of n UTF-8 bytes. ASCII (codes and most names) is widened
  // without the general decoder, and a text equal to the cell above it in the same column
  // (levels, flags, repeated names) shares that string instead of allocating its own.
  static void putText(QVariant& cell, const char* t, int n, const QVariant* above) {
    if (n == 0 || !isAscii(t, n)) {
      cell = QVariant(QString::fromUtf8(t, n));
      return;
    }
    const QLatin1StringView text(t, n);
    if (above && above->typeId() == QMetaType::QString) {
      const QString& prev = *static_cast<const QString*>(above->constData());
      if (prev.size() == n && prev == text) {
        cell = *above;
        return;
      }
    }
    // The string is moved into the cell's own storage, so no reference count moves.
    cell = QVariant(QMetaType::fromType<QString>());
    *static_cast<QString*>(cell.data()) = QString(text);  // data() marks the cell not null
  }
  static bool isAscii(const char* t, int n) {
    std::uint64_t bits = 0;
    int k = 0;
    for (; k + 8 <= n; k += 8) {
      std::uint64_t w;
      std::memcpy(&w, t + k, 8);
      bits |= w;
    }
    for (; k < n; ++k) bits |= static_cast<unsigned char>(t[k]);
    return (bits & 0x8080808080808080ULL) == 0;
  }

  const SqliteApi& api_;
  sqlite3* db_;
  sqlite3_stmt* st_ = nullptr;
  std::vector<QByteArray> textBuffers_;  // UTF-8 of the text parameters, by position
  int lastRc_ = SQLITE_DONE;
  bool pending_ = false;
  bool hasRow_ = false;
};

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
  QStringList parsedOracle, parsedMsSql, parsedIb, parsedGeneric;  // shared copies
  bool parsed = false;

  // The prepared statement and what it was prepared for.
  std::unique_ptr<Cursor> cursor;
  QString cursorConnection;
  const void* cursorHandle = nullptr;    // sqlite3 handle, or the Qt driver
  QStringList cursorLines;               // the dialect text it runs (a shared copy)
  QStringList cursorNames;               // parameter occurrences of that text
  const Cursor* mappedCursor = nullptr;  // the cursor the map was worked out for

  RowMap map;                        // result column of each field, by field index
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
  // The one place where the engine picks the text. SQLite understands the Oracle text as it
  // stands (standard "||", named parameters); an unknown engine gets the standard text too.
  switch (static_cast<QSqlDriver::DbmsType>(dbmsType)) {
    case QSqlDriver::MSSqlServer:
    case QSqlDriver::Sybase:
      return TSqlDialect::MsSql;
    case QSqlDriver::Interbase:
      return TSqlDialect::InterBase;
    case QSqlDriver::Oracle:
    case QSqlDriver::SQLite:
    default:
      return TSqlDialect::Oracle;
  }
}

TSqlDialect TADOIBQuery::Dialect() const {
  const QSqlDatabase db = connectionOf(ConnectionName);
  if (!db.isValid() || !db.driver()) return TSqlDialect::Oracle;
  return DialectOf(db.driver()->dbmsType());
}

namespace {
const QStringList& textOf(TSqlDialect dialect, const QStringList& oracle, const QStringList& ms,
                          const QStringList& ib) {
  switch (dialect) {
    case TSqlDialect::MsSql:
      return ms;
    case TSqlDialect::InterBase:
      return ib;
    case TSqlDialect::Oracle:
      break;
  }
  return oracle;
}
}  // namespace

QString TADOIBQuery::ActiveText() const {
  return textOf(Dialect(), SQL_ORACLE, SQL_MSSQL, SQL_IB).join(QLatin1Char('\n'));
}

QStringList TADOIBQuery::ParamOccurrences(const QString& text) {
  QStringList names;
  scanParams(text, [&](qsizetype, const QString& name) { names << name; });
  return names;
}

QString TADOIBQuery::PositionalText(const QString& text) {
  QString out;
  out.reserve(text.size());
  qsizetype from = 0;
  scanParams(text, [&](qsizetype at, const QString& name) {
    out += QStringView(text).mid(from, at - from);
    out += QLatin1Char('?');
    from = at + 1 + name.size();
  });
  out += QStringView(text).mid(from);
  return out;
}

TParams& TADOIBQuery::Params() {
  if (!ParamCheck) return d->params;
  // The texts are implicitly shared, so an unchanged text compares in constant time.
  if (d->parsed && d->parsedOracle == SQL_ORACLE && d->parsedMsSql == SQL_MSSQL &&
      d->parsedIb == SQL_IB && d->parsedGeneric == SQL)
    return d->params;
  d->parsed = true;
  d->parsedOracle = SQL_ORACLE;
  d->parsedMsSql = SQL_MSSQL;
  d->parsedIb = SQL_IB;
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
  for (const QStringList* lines : {&SQL_ORACLE, &SQL_MSSQL, &SQL_IB, &SQL}) {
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
  auto label = [this] { return Name.isEmpty() ? QStringLiteral("consulta") : Name; };
  QSqlDatabase db = connectionOf(ConnectionName);
  if (!db.isValid() || !db.isOpen() || !db.driver())
    throw EDatabaseError(
        QStringLiteral("Não foi possível abrir %1: o banco de dados não está conectado.")
            .arg(label()));
  TParams& params = Params();

  // Reopening with the same text on the same connection runs the statement prepared before.
  const QStringList& lines =
      textOf(DialectOf(db.driver()->dbmsType()), SQL_ORACLE, SQL_MSSQL, SQL_IB);
  const QVariant h = db.driver()->handle();
  const void* handle = qstrcmp(h.typeName(), "sqlite3*") == 0
                           ? *static_cast<void* const*>(h.constData())
                           : static_cast<const void*>(db.driver());
  try {
    if (!d->cursor || d->cursorHandle != handle || d->cursorLines != lines ||
        d->cursorConnection != db.connectionName()) {
      d->dropCursor();
      const QString text = lines.join(QLatin1Char('\n'));
      const QString positional = PositionalText(text);
      if (sqlite3* native = nativeSqliteHandle(db))
        d->cursor = std::make_unique<SqliteCursor>(native, positional);
      else
        d->cursor = std::make_unique<QtCursor>(db, positional);
      d->cursorNames = ParamOccurrences(text);
      d->cursorLines = lines;
      d->cursorHandle = handle;
      d->cursorConnection = db.connectionName();
    }
  } catch (const CursorError& e) {
    d->dropCursor();
    throw EDatabaseError(QStringLiteral("Não foi possível abrir %1: %2").arg(label(), e.why));
  }

  // One positional value per occurrence: a name written twice takes its one value twice.
  d->bound.clear();
  for (const QString& name : std::as_const(d->cursorNames)) {
    const TParam* p = params.FindParam(name);
    if (!p)
      throw EDatabaseError(QStringLiteral("%1: parâmetro '%2' não declarado.").arg(label(), name));
    d->bound.push_back(p);
  }
  try {
    d->cursor->exec(d->bound);
  } catch (const CursorError& e) {
    throw EDatabaseError(QStringLiteral("Não foi possível abrir %1: %2").arg(label(), e.why));
  }

  Cursor& cur = *d->cursor;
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
        throw EDatabaseError(QStringLiteral("%1: o campo '%2' não está no resultado da consulta.")
                                 .arg(label(), want));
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
  Cursor& cur = *d->cursor;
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
  } catch (const CursorError& e) {
    cur.reset();
    throw EDatabaseError(QStringLiteral("Erro ao ler as linhas de %1: %2")
                             .arg(Name.isEmpty() ? QStringLiteral("consulta") : Name, e.why));
  }
  return true;
}

void TADOIBQuery::DoClose() {
  if (d->cursor) d->cursor->reset();
}
