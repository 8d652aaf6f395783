#pragma once

#include "platform/base/export.h"

#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <memory>
#include <string_view>
#include <vector>

// A query of Firebird read through the client library's own interfaces, on an attachment of
// its own to the database of a Qt connection, in a transaction that cannot write (read-only,
// read committed, no waiting on locks). Only a statement the engine prepares as a select
// runs; a procedure it selects from that would write fails in the engine. Values come as
// Qt's InterBase driver gives them (texts, integers, doubles for scaled numbers, QDate,
// QDateTime, QTime, bool; text blobs as QString).
class HOSTKIT_EXPORT FirebirdReadCursor {
public:
  // Attaches, prepares and opens the text (with '?' placeholders) with the values, in order.
  // Throws EStatementRefused for a statement that is not a select or that met the
  // transaction's refusal to write, EDatabaseError with the engine's sentence otherwise.
  FirebirdReadCursor(const QSqlDatabase& db, const QString& text,
                     const std::vector<QVariant>& values);
  ~FirebirdReadCursor();
  FirebirdReadCursor(const FirebirdReadCursor&) = delete;
  FirebirdReadCursor& operator=(const FirebirdReadCursor&) = delete;

  const QStringList& ColumnNames() const { return m_columns; }
  // Moves to the next row; false after the last one. Throws as the constructor does.
  bool Next();
  QVariant Value(int column) const;

  // A value of the current row as the engine's message holds it, good until the next Next():
  // a text of a CHAR or VARCHAR column (the attachment's UTF-8, a CHAR with its padding), a
  // whole number of an integer column without a scale, or Other for any other type (whose
  // value Value gives, converted only when it is asked for).
  struct Raw {
    enum class Type : unsigned char { Null, Integer, Text, Other };
    Type type = Type::Null;
    qint64 integer = 0;
    std::string_view text;
  };
  Raw RawAt(int column) const;

  // Whether the client library can be loaded here.
  static bool Available();

  // The engine's plan of a text (with '?' placeholders) as prepared on an attachment of its
  // own to the database of the connection ("PLAN (PRODUTO INDEX (...))"). Throws
  // EDatabaseError with the engine's sentence.
  static QString Plan(const QSqlDatabase& db, const QString& text);

private:
  friend class FirebirdStatement;
  struct Native;
  std::unique_ptr<Native> m_native;
  QString m_text;
  QStringList m_columns;
  mutable std::vector<QVariant> m_row;  // the values converted so far
  mutable std::vector<bool> m_converted;
};

// A select of Firebird prepared once and run any number of times. The statements of one Qt
// connection share one attachment of their own to its database and one transaction on it
// (read-only, read committed, no waiting on locks), both kept while one of the statements
// lives: a run sees what others committed before it began, with no prepare and no
// transaction of its own per run, and the open transaction holds back no garbage collection.
// Values come as FirebirdReadCursor gives them. Every failure throws EDatabaseError with the
// engine's sentence.
class HOSTKIT_EXPORT FirebirdStatement {
public:
  FirebirdStatement(const QSqlDatabase& db, const QString& text);  // '?' placeholders
  ~FirebirdStatement();
  FirebirdStatement(const FirebirdStatement&) = delete;
  FirebirdStatement& operator=(const FirebirdStatement&) = delete;

  const QStringList& ColumnNames() const { return m_columns; }
  // The Qt type a column's values have (QString, int, qlonglong, double, QDate, ...).
  QMetaType::Type ColumnType(int column) const;
  // Ends the run before, if any, and starts one with the values, in order.
  void Exec(const std::vector<QVariant>& values);
  bool Next();  // false after the last row, which ends the run
  QVariant Value(int column) const {
    return column >= 0 && std::size_t(column) < m_row.size() ? m_row[std::size_t(column)]
                                                             : QVariant();
  }
  void Reset();  // ends the run: closes its rows

private:
  struct Shared;
  std::shared_ptr<Shared> m_shared;
  std::unique_ptr<FirebirdReadCursor::Native> m_native;
  QStringList m_columns;
  std::vector<QVariant> m_row;
};
