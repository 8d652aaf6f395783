#pragma once

// Inside the kit: the cursors TADOIBQuery runs its statement through. One prepared statement
// on one connection, run forward-only, kept prepared between runs so that reopening a query
// does not parse its text again.

#include "platform/data/dataset.h"

#include <QSqlDatabase>
#include <QString>
#include <QVariant>

#include <memory>
#include <vector>

namespace kit {

// A failure of the engine, carrying its own text; the query words the sentence.
struct CursorError {
  QString why;
};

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
  virtual void readRow(const RowMap& map, const QVariant* previous, QVariant* row);
  virtual void reset() = 0;  // ends the run, keeps the statement
};

// A cursor for the positional text on the connection: on SQLite through the connection's own
// handle when it may be driven directly, on Firebird through the client library (the runs in
// one read-committed transaction of the connection's statements), otherwise through the Qt
// driver. Throws CursorError when the text does not prepare.
std::unique_ptr<Cursor> MakeCursor(const QSqlDatabase& db, const QString& positionalText);

}  // namespace kit
