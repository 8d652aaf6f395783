#include "platform/kit/querycursor.h"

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
      : q_(db), dbms_(db.driver() ? db.driver()->dbmsType() : QSqlDriver::UnknownDbms) {
    q_.setForwardOnly(true);
    if (!q_.prepare(text)) throw CursorError{errorText()};
  }
  void exec(const std::vector<const TParam*>& params) override {
    for (std::size_t i = 0; i < params.size(); ++i)
      q_.bindValue(static_cast<int>(i), BindValueOf(*params[i], dbms_));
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
  int dbms_;
  QSqlRecord rec_;
};

// SQLite read directly: here a row is read once, as UTF-8, into the data set's row.
class SqliteCursor final : public Cursor {
public:
  SqliteCursor(sqlite3* db, const QString& text) : db_(db) {
    const QByteArray sql = text.toUtf8();
    if (st_.Prepare(db_, std::string_view(sql.constData(), static_cast<std::size_t>(sql.size())),
                    0) != SQLITE_OK)
      throw CursorError{SqliteErrorText(db_)};
    if (!st_.Valid()) throw CursorError{QStringLiteral("comando vazio")};
  }
  void exec(const std::vector<const TParam*>& params) override {
    st_.Reset();
    // Every occurrence is bound below; only a stray positional '?' of the text would keep a
    // value of the last run.
    if (st_.ParameterCount() != static_cast<int>(params.size())) st_.ClearBindings();
    if (textBuffers_.size() < params.size()) textBuffers_.resize(params.size());
    for (std::size_t i = 0; i < params.size(); ++i) {
      const QVariant& v = params[i]->Value();
      const int at = static_cast<int>(i + 1);
      if (!v.isNull() && v.typeId() == QMetaType::QString)
        bindText(at, *static_cast<const QString*>(v.constData()), textBuffers_[i]);
      else
        st_.BindValue(at, BindValueOf(*params[i], QSqlDriver::SQLite));
    }
    pending_ = step();
    hasRow_ = false;
  }
  int columnCount() override { return st_.ColumnCount(); }
  QString columnName(int c) override { return QString::fromUtf8(st_.ColumnName(c)); }
  TFieldType columnType(int c) override {
    const char* decl = st_.ColumnDeclType(c);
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
    switch (st_.ColumnType(c)) {
      case SQLITE_NULL:
        return {};
      case SQLITE_INTEGER:
        return QVariant(qlonglong(st_.ColumnInt64(c)));
      case SQLITE_FLOAT:
        return QVariant(st_.ColumnDouble(c));
      case SQLITE_BLOB:
        return QVariant(st_.ColumnBlob(c));
      default: {
        const std::string_view t = st_.ColumnText(c);
        return QVariant(QString::fromUtf8(t.data(), static_cast<qsizetype>(t.size())));
      }
    }
  }
  void readRow(const RowMap& map, const QVariant* previous, QVariant* row) override {
    for (std::size_t f = 0; f < map.columnOf.size(); ++f) {
      const int c = map.columnOf[f];
      const int type = st_.ColumnType(c);
      if (type == SQLITE_NULL) continue;
      if (type != SQLITE_TEXT) {
        QVariant v = value(c);
        if (map.asText[f]) v = QVariant(v.toString());
        row[f] = std::move(v);
        continue;
      }
      const std::string_view t = st_.ColumnText(c);
      putText(row[f], t.data(), static_cast<int>(t.size()), previous ? &previous[f] : nullptr);
    }
  }
  void reset() override {
    st_.Reset();
    pending_ = hasRow_ = false;
  }

private:
  bool step() {
    lastRc_ = st_.Step();
    if (lastRc_ == SQLITE_ROW || lastRc_ == SQLITE_DONE) return true;
    const QString why = SqliteErrorText(db_);
    st_.Reset();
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
    st_.BindText(i, std::string_view(buffer.constData(), static_cast<std::size_t>(buffer.size())),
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

  sqlite3* db_;
  SqliteStatement st_;
  std::vector<QByteArray> textBuffers_;  // UTF-8 of the text parameters, by position
  int lastRc_ = SQLITE_DONE;
  bool pending_ = false;
  bool hasRow_ = false;
};

}  // namespace

std::unique_ptr<Cursor> MakeCursor(const QSqlDatabase& db, const QString& positionalText) {
  if (sqlite3* native = NativeSqliteHandle(db))
    return std::make_unique<SqliteCursor>(native, positionalText);
  return std::make_unique<QtCursor>(db, positionalText);
}

}  // namespace kit
