#pragma once

#include "platform/base/exceptions.h"
#include "platform/base/export.h"

#include <QString>

// A text that may only read (a report's query): one statement that selects. Every engine's
// own guard stands behind this check (a read-only connection, an authorizer, a read-only
// transaction); this one gives every engine the same refusal before anything runs.

// A statement refused because it could write or change the schema; its message is the
// sentence for the user ("O relatório só pode consultar dados; a instrução ... foi recusada.").
class HOSTKIT_EXPORT EStatementRefused : public EDatabaseError {
public:
  explicit EStatementRefused(const QString& statement);
  ~EStatementRefused() override;
};

// Throws EStatementRefused unless the text is one statement (a last ';' and comments aside)
// that begins with SELECT or WITH and names, outside literals, quoted names and comments, none
// of the words that write, lock or change a schema or a session (INSERT, UPDATE, DELETE,
// MERGE, DROP, ALTER, CREATE, EXECUTE, CALL, INTO, ATTACH, PRAGMA, LOCK, ...). The refusal
// names the text, or the second statement of a text that begins with one that reads.
HOSTKIT_EXPORT void CheckReadOnlyStatement(const QString& text);
