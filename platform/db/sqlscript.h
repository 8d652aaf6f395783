#pragma once

#include "platform/base/export.h"

#include <QSqlDatabase>
#include <QString>
#include <QStringList>

// Splits an SQL script into statements: they end with the terminator (';' at the start),
// outside string literals, quoted names and comments; comments are dropped. isql's
// "SET TERM <new> <old>" changes the terminator, so procedure bodies can hold ';'.
HOSTKIT_EXPORT QStringList SplitSqlScript(const QString& script);
// How ApplySqlScript commits.
enum class ScriptTransactions {
  // DML in one transaction per run of statements, DDL on its own (Firebird uses new metadata
  // only after a commit), an explicit COMMIT commits.
  PerRun,
  // The caller holds one transaction over the script (SQLite, whose DDL is transactional):
  // every statement runs in it and an explicit COMMIT is passed over.
  Caller
};
// Runs a script's statements on an open connection. Throws EDatabaseError naming the script
// and the statement that failed, after rolling back the transaction it opened (with Caller,
// the rollback is the caller's).
HOSTKIT_EXPORT void ApplySqlScript(QSqlDatabase& db, const QString& script,
                                   const QString& scriptName,
                                   ScriptTransactions transactions = ScriptTransactions::PerRun);
