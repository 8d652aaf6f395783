#pragma once

#include "platform/data/dataset.h"

#include <QSqlQuery>
#include <QStringList>

#include <memory>

// The kit's result field of a multi-dialect query.
class HOSTKIT_EXPORT TADOIBStringField : public TField {
public:
  using TField::TField;
  ~TADOIBStringField() override;
};

enum class TSqlDialect { Oracle, MsSql, InterBase };

// A read-only query holding one text per dialect; it runs the text that fits the engine of
// the shared connection of dtmDBGeral (SQLite runs the Oracle text). Every value reaches
// SQL as a bound parameter, each name bound at every place it occurs.
class HOSTKIT_EXPORT TADOIBQuery : public TDataSet {
public:
  TADOIBQuery();
  ~TADOIBQuery() override;

  QStringList SQL;         // generic text (never run by the screen)
  QStringList SQL_ORACLE;
  QStringList SQL_MSSQL;
  QStringList SQL_IB;
  // Settings of the stored query (kept for fidelity; the data layer is read-only anyway).
  bool ParamCheck = true;
  bool ReadOnly = true;
  int CacheSize = 1;
  int MaxRecords = 0;
  bool Prepared = false;

  TParams& Params();  // parsed from the dialect texts (names after a colon)
  TParam& ParamByName(const QString& name) { return Params().ParamByName(name); }
  TDataSet* Query() { return this; }

  // The text that runs on the connection in use, joined by line breaks.
  QString ActiveText() const;
  static TSqlDialect DialectOf(int dbmsType);

protected:
  void DoOpen() override;
  bool DoFetch(int count) override;
  void DoClose() override;

private:
  struct Impl;
  std::unique_ptr<Impl> d;
};
