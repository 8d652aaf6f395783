#pragma once

#include "platform/data/dataset.h"

#include <QSqlQuery>
#include <QStringList>

#include <memory>

enum class TSqlDialect;  // platform/db/sqlengine.h

// The kit's result field of a multi-dialect query.
class HOSTKIT_EXPORT TADOIBStringField : public TField {
public:
  using TField::TField;
  ~TADOIBStringField() override;
};

// A read-only query holding one text per dialect; it runs the text that fits the engine of
// the shared connection that dtmDBGeral opens (SQLite and Firebird run their own text where
// the query has one; else SQLite runs the Oracle text, Firebird the InterBase text). Every value
// reaches SQL as a bound parameter, each name bound at every place it occurs; a NULL is bound as a
// typed NULL. Rows are fetched lazily through a forward-only cursor into the data set's
// cache, so opening a large result costs one row. Result columns are bound to the declared
// fields by name, case-insensitively; undeclared columns are ignored (with no field
// declared, one field per column is declared at the first open). Open raises
// EDatabaseError, in Portuguese, when the connection is closed, the statement fails, or a
// declared field is missing from the result; the query then stays closed. The statement is
// kept prepared from one Open to the next while text and connection stay the same (Close
// ends the run and releases the engine's locks); on SQLite the rows are read through the
// connection's own handle, on Firebird through the client library on an attachment of the
// connection's statements (the runs in one read-committed transaction of theirs, so each sees
// what others committed), on the other engines through the Qt driver.
class HOSTKIT_EXPORT TADOIBQuery : public TDataSet {
public:
  TADOIBQuery();
  ~TADOIBQuery() override;

  QStringList SQL;  // generic text (never run by the screen)
  QStringList SQL_ORACLE;
  QStringList SQL_MSSQL;
  QStringList SQL_IB;
  // The embedded engine's own text, where the query has one: a text equivalent to the Oracle
  // text (same parameters, same rows in the same order) that SQLite can run on its indexes.
  // Empty: SQLite runs the Oracle text.
  QStringList SQL_SQLITE;
  // Firebird's own text, likewise: equivalent to the InterBase text, on Firebird's indexes.
  // Empty: Firebird runs the InterBase text.
  QStringList SQL_FIREBIRD;
  // Where Firebird's own text is selects in a union, which the search dialog cannot filter as
  // one: an equivalent text of one select, ordered by the code, that the dialog filters
  // instead (its code prefix walking the code's index in order). Empty: the dialog filters
  // the InterBase text. Never run by the query itself.
  QStringList SQL_FIREBIRD_SEARCH;
  // Settings of the stored query (kept for fidelity; the data layer is read-only anyway).
  bool ParamCheck = true;
  bool ReadOnly = true;
  int CacheSize = 1;
  int MaxRecords = 0;
  bool Prepared = false;
  enum class TCursorLocation { Client, Server };
  enum class TCursorType { ForwardOnly, Keyset, Static, Dynamic };
  TCursorLocation CursorLocation = TCursorLocation::Client;
  TCursorType CursorType = TCursorType::Keyset;
  bool CachedUpdates = false;
  // Connection the query runs on; empty: the shared connection.
  QString ConnectionName;

  TParams& Params();  // parsed from the dialect texts (names after a colon)
  TParam& ParamByName(const QString& name) { return Params().ParamByName(name); }
  TDataSet* Query() { return this; }

  // The text that runs on the connection in use, joined by line breaks (the Oracle text
  // while no connection is open).
  QString ActiveText() const;
  TSqlDialect Dialect() const;  // dialect of the connection in use
  static TSqlDialect DialectOf(int dbmsType);
  // The text that runs on an engine (a QSqlDriver::DbmsType): the engine's own text where the
  // query has one (SQLite, Firebird), else the text of its dialect.
  const QStringList& TextFor(int dbmsType) const;

  // The parameter names of a text in order of occurrence, repeats included, as
  // platform/db/sqlparams.h reads them; PositionalText is the same text with each ":NAME"
  // replaced by "?".
  static QStringList ParamOccurrences(const QString& text);
  static QString PositionalText(const QString& text);

  // Closes every query that runs on the named connection and releases its prepared
  // statement; the owner of a connection calls it before closing the connection.
  static void ReleaseConnection(const QString& connectionName);

protected:
  void DoOpen() override;
  bool DoFetch(int count) override;
  void DoClose() override;

private:
  void openOnce();
  struct Impl;
  std::unique_ptr<Impl> d;
};

// The value a query parameter is bound with on a connection to the DBMS: SqlBindValue with
// the parameter's declared type (an untyped parameter as a text).
HOSTKIT_EXPORT QVariant BindValueOf(const TParam& param, int dbmsType);
