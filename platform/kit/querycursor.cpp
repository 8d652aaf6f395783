#include "platform/kit/querycursor.h"

#include "platform/base/exceptions.h"
#include "platform/db/firebirdread.h"
#include "platform/db/odbc.h"
#include "platform/db/sqlengine.h"
#include "platform/db/sqlite.h"
#include "platform/kit/adoibquery.h"

#include <QSqlDriver>
#include <QSqlError>
#include <QSqlField>
#include <QSqlQuery>
#include <QSqlRecord>

#include <cstdint>
#include <cstring>

namespace kit {

void Cursor::readRow(const RowMap& map, const QVariant* /*previous*/, QVariant* row) {
  for (std::size_t f = 0; f < map.columnOf.size(); ++f) {
    QVariant v = value(map.columnOf[f]);
    if (v.isNull()) continue;  // a NULL reads as the default, null QVariant
    // String fields are read as text whatever the engine's column type.
    if (map.asText[f] && v.typeId() != QMetaType::QString) v = QVariant(v.toString());
    row[f] = std::move(v);
  }
}

namespace {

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

// Any Qt SQL driver. Positional '?' is accepted by the SQLite, InterBase and ODBC drivers.
class QtCursor final : public Cursor {
public:
  QtCursor(const QSqlDatabase& db, const QString& text)
      : m_db(db),
        m_text(text),
        m_query(db),
        m_dbms(db.driver() ? db.driver()->dbmsType() : QSqlDriver::UnknownDbms) {
    m_query.setForwardOnly(true);
    if (!m_query.prepare(text)) throw CursorError{errorText()};
  }
  void exec(const std::vector<const TParam*>& params) override {
    // Qt's InterBase driver keeps a select's transaction, and with it the snapshot of the
    // database it first ran in, until its statement is freed: a statement run again would
    // never see what others committed since. There each run after the first frees the
    // statement (committing that transaction) and prepares it anew.
    if (m_dbms == QSqlDriver::Interbase && m_ran) {
      m_query = QSqlQuery(m_db);
      m_query.setForwardOnly(true);
      if (!m_query.prepare(m_text)) throw CursorError{errorText()};
    }
    m_ran = true;
    for (std::size_t i = 0; i < params.size(); ++i)
      m_query.bindValue(static_cast<int>(i), BindValueOf(*params[i], m_dbms));
    if (!m_query.exec()) throw CursorError{errorText()};
    m_record = m_query.record();
  }
  int columnCount() override { return m_record.count(); }
  QString columnName(int c) override { return m_record.fieldName(c); }
  TFieldType columnType(int c) override { return fieldTypeOf(m_record.field(c).metaType()); }
  bool next() override {
    if (m_query.next()) return true;
    const QSqlError e = m_query.lastError();
    if (e.type() != QSqlError::NoError) throw CursorError{errorText()};
    return false;
  }
  QVariant value(int c) override { return m_query.value(c); }
  void reset() override { m_query.finish(); }

private:
  QString errorText() const {
    const QSqlError e = m_query.lastError();
    const QString t = e.databaseText().trimmed();
    const QString why = (t.isEmpty() ? e.driverText().trimmed() : t).simplified();
    // Qt's ODBC driver leaves out the SQLSTATE, which tells a lost connection (ConnectionLost).
    const QString note = OdbcFailureNote(m_query);
    return note.isEmpty() ? why : why + QLatin1Char(' ') + note;
  }
  QSqlDatabase m_db;
  QString m_text;
  QSqlQuery m_query;
  int m_dbms;
  bool m_ran = false;
  QSqlRecord m_record;
};

// SQLite read directly: here a row is read once, as UTF-8, into the data set's row.
class SqliteCursor final : public Cursor {
public:
  SqliteCursor(sqlite3* db, const QString& text) : m_db(db) {
    const QByteArray sql = text.toUtf8();
    if (m_st.Prepare(m_db, std::string_view(sql.constData(), static_cast<std::size_t>(sql.size())),
                     0) != SQLITE_OK)
      throw CursorError{SqliteErrorText(m_db)};
    if (!m_st.Valid()) throw CursorError{QStringLiteral("comando vazio")};
  }
  void exec(const std::vector<const TParam*>& params) override {
    m_st.Reset();
    // Every occurrence is bound below; only a stray positional '?' of the text would keep a
    // value of the last run.
    if (m_st.ParameterCount() != static_cast<int>(params.size())) m_st.ClearBindings();
    if (m_textBuffers.size() < params.size()) m_textBuffers.resize(params.size());
    for (std::size_t i = 0; i < params.size(); ++i) {
      const QVariant& v = params[i]->Value();
      const int at = static_cast<int>(i + 1);
      if (!v.isNull() && v.typeId() == QMetaType::QString)
        bindText(at, *static_cast<const QString*>(v.constData()), m_textBuffers[i]);
      else
        m_st.BindValue(at, BindValueOf(*params[i], QSqlDriver::SQLite));
    }
    m_pending = step();
    m_hasRow = false;
  }
  int columnCount() override { return m_st.ColumnCount(); }
  QString columnName(int c) override { return QString::fromUtf8(m_st.ColumnName(c)); }
  TFieldType columnType(int c) override {
    const char* decl = m_st.ColumnDeclType(c);
    const QByteArray t = QByteArray(decl ? decl : "").toUpper();
    if (t.contains("DATE") || t.contains("TIME")) return TFieldType::DateTime;
    if (t.contains("INT")) return TFieldType::Integer;
    if (t.contains("REAL") || t.contains("FLOA") || t.contains("DOUB") || t.contains("NUMERIC"))
      return TFieldType::Float;
    return TFieldType::String;
  }
  bool next() override {
    // The first step ran in exec (it is where the engine reports most errors).
    if (m_pending) {
      m_pending = false;
      m_hasRow = m_lastRc == SQLITE_ROW;
      return m_hasRow;
    }
    if (!m_hasRow) return false;
    m_hasRow = step() && m_lastRc == SQLITE_ROW;
    return m_hasRow;
  }
  QVariant value(int c) override {
    switch (m_st.ColumnType(c)) {
      case SQLITE_NULL:
        return {};
      case SQLITE_INTEGER:
        return QVariant(qlonglong(m_st.ColumnInt64(c)));
      case SQLITE_FLOAT:
        return QVariant(m_st.ColumnDouble(c));
      case SQLITE_BLOB:
        return QVariant(m_st.ColumnBlob(c));
      default: {
        const std::string_view t = m_st.ColumnText(c);
        return QVariant(QString::fromUtf8(t.data(), static_cast<qsizetype>(t.size())));
      }
    }
  }
  void readRow(const RowMap& map, const QVariant* previous, QVariant* row) override {
    for (std::size_t f = 0; f < map.columnOf.size(); ++f) {
      const int c = map.columnOf[f];
      const int type = m_st.ColumnType(c);
      if (type == SQLITE_NULL) continue;
      if (type != SQLITE_TEXT) {
        QVariant v = value(c);
        if (map.asText[f]) v = QVariant(v.toString());
        row[f] = std::move(v);
        continue;
      }
      const std::string_view t = m_st.ColumnText(c);
      putText(row[f], t.data(), static_cast<int>(t.size()), previous ? &previous[f] : nullptr);
    }
  }
  void reset() override {
    m_st.Reset();
    m_pending = m_hasRow = false;
  }

private:
  bool step() {
    m_lastRc = m_st.Step();
    if (m_lastRc == SQLITE_ROW || m_lastRc == SQLITE_DONE) return true;
    const QString why = SqliteErrorText(m_db);
    m_st.Reset();
    throw CursorError{why};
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
    m_st.BindText(i, std::string_view(buffer.constData(), static_cast<std::size_t>(buffer.size())),
                  false);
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

  sqlite3* m_db;
  SqliteStatement m_st;
  std::vector<QByteArray> m_textBuffers;  // UTF-8 of the text parameters, by position
  int m_lastRc = SQLITE_DONE;
  bool m_pending = false;
  bool m_hasRow = false;
};

// Firebird through the client library: prepared once, the runs in the read-committed
// transaction the connection's statements share, so a run sees what others committed without
// a prepare or a transaction per run.
class FirebirdCursor final : public Cursor {
public:
  FirebirdCursor(const QSqlDatabase& db, const QString& text) try : m_st(db, text) {
  } catch (const EDatabaseError& e) {
    throw CursorError{e.Message()};
  }
  void exec(const std::vector<const TParam*>& params) override {
    m_values.resize(params.size());
    for (std::size_t i = 0; i < params.size(); ++i)
      m_values[i] = BindValueOf(*params[i], QSqlDriver::Interbase);
    try {
      m_st.Exec(m_values);
    } catch (const EDatabaseError& e) {
      throw CursorError{e.Message()};
    }
  }
  int columnCount() override { return static_cast<int>(m_st.ColumnNames().size()); }
  QString columnName(int c) override { return m_st.ColumnNames()[c]; }
  TFieldType columnType(int c) override { return fieldTypeOf(QMetaType(m_st.ColumnType(c))); }
  bool next() override {
    try {
      return m_st.Next();
    } catch (const EDatabaseError& e) {
      throw CursorError{e.Message()};
    }
  }
  QVariant value(int c) override { return m_st.Value(c); }
  void reset() override { m_st.Reset(); }

private:
  FirebirdStatement m_st;
  std::vector<QVariant> m_values;
};

}  // namespace

std::unique_ptr<Cursor> MakeCursor(const QSqlDatabase& db, const QString& positionalText) {
  if (sqlite3* native = NativeSqliteHandle(db))
    return std::make_unique<SqliteCursor>(native, positionalText);
  if (db.driver() && db.driver()->dbmsType() == QSqlDriver::Interbase &&
      FirebirdReadCursor::Available())
    return std::make_unique<FirebirdCursor>(db, positionalText);
  return std::make_unique<QtCursor>(db, positionalText);
}

}  // namespace kit
