#pragma once

#include "platform/base/export.h"

#include <QSqlDatabase>
#include <QString>
#include <QStringList>

// Splits an SQL script into statements: they end with the terminator (';' at the start),
// outside string literals, quoted names and comments; comments are dropped. isql's
// "SET TERM <new> <old>" changes the terminator, so procedure bodies can hold ';'.
HOSTKIT_EXPORT QStringList SplitSqlScript(const QString& script);
// Runs a script's statements on an open connection: DML in one transaction per run of
// statements, DDL on its own (Firebird uses new metadata only after a commit), an explicit
// COMMIT commits. Throws EDatabaseError naming the script and the statement that failed,
// after rolling back the open transaction.
HOSTKIT_EXPORT void ApplySqlScript(QSqlDatabase& db, const QString& script,
                                   const QString& scriptName);
