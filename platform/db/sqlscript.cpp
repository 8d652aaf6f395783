/*
 * Splits an SQL script into statements and runs them in order on a connection. SplitSqlScript
 * drops comments and obeys SET TERM, and kindOf then sorts each statement by its first words. From
 * that kind ApplySqlScript decides where transactions begin and end, unless the caller manages
 * them. A failing statement stops the script with EDatabaseError.
 */
#include "platform/db/sqlscript.h"

#include "platform/base/exceptions.h"
#include "platform/db/connection.h"
#include "platform/db/sqlparams.h"

#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>

QStringList SplitSqlScript(const QString& script) {
  // Matched against a statement already cut at the old terminator: "SET TERM ^ ;" arrives as "SET
  // TERM ^" and makes "^" the new one. \S+ needs at least one character, so term is never empty
  // and term[0] stays valid.
  static const QRegularExpression setTerm(QStringLiteral("^SET\\s+TERM\\s+(\\S+)$"),
                                          QRegularExpression::CaseInsensitiveOption);
  QStringList out;
  QString term = QStringLiteral(";");
  QString current;
  const QStringView text(script);
  const qsizetype n = script.size();
  qsizetype i = 0;
  qsizetype run = 0;  // start of the plain text not yet added to the statement
  // Copies the pending plain text up to `i`, so it must run before `i` moves past a comment or
  // terminator; `run` is then set beyond the skipped part.
  auto takeRun = [&] {
    current += text.mid(run, i - run);
    run = i;
  };
  auto finish = [&] {
    const QString stmt = current.trimmed();
    current.clear();
    // Stray terminators and stretches holding only comments yield no statement.
    if (stmt.isEmpty()) return;
    const auto m = stmt.startsWith(QLatin1String("SET"), Qt::CaseInsensitive)
                       ? setTerm.match(stmt)
                       : QRegularExpressionMatch();
    if (m.hasMatch())
      term = m.captured(1);
    else
      out << stmt;
  };
  while (i < n) {
    const QChar c = script[i];
    const SqlSpan span = SqlSpanAt(text, i);
    if (span.kind == SqlSpanKind::Quoted) {
      // A literal or quoted name goes in whole, terminators and dashes inside it included.
      i = span.end;
    } else if (span.kind != SqlSpanKind::None) {
      // A comment is left out; a block comment may stand between two words.
      takeRun();
      i = span.end;
      run = i;
      if (span.kind == SqlSpanKind::BlockComment) current += QLatin1Char(' ');
    } else if (c == term[0] && text.mid(i).startsWith(term)) {
      takeRun();
      i += term.size();
      run = i;
      finish();
    } else {
      ++i;
    }
  }
  // The last statement may lack a terminator, so what remains is flushed here.
  takeRun();
  finish();
  return out;
}

namespace {
enum class StatementKind { Ddl, Dml, Commit };

// Expects a trimmed statement, since the pattern is anchored at its start. Without a leading word
// both captures are empty and the result is Dml.
StatementKind kindOf(const QString& stmt) {
  static const QRegularExpression firstWords(QStringLiteral("^(\\w+)(?:\\s+(\\w+))?"));
  const auto m = firstWords.match(stmt);
  const QString w1 = m.captured(1).toUpper();
  const QString w2 = m.captured(2).toUpper();
  if (w1 == QLatin1String("COMMIT")) return StatementKind::Commit;
  static const QStringList ddl{"CREATE",  "ALTER", "DROP",   "RECREATE",
                               "COMMENT", "GRANT", "REVOKE", "DECLARE"};
  if (ddl.contains(w1)) return StatementKind::Ddl;
  // SET alone does not decide the kind; the second word does.
  if (w1 == QLatin1String("SET") &&
      (w2 == QLatin1String("GENERATOR") || w2 == QLatin1String("STATISTICS")))
    return StatementKind::Ddl;
  return StatementKind::Dml;
}
}  // namespace

void ApplySqlScript(QSqlDatabase& db, const QString& script, const QString& scriptName,
                    ScriptTransactions transactions) {
  const bool caller = transactions == ScriptTransactions::Caller;
  bool inTransaction = false;
  // Does nothing when no transaction was begun here. In Caller mode that is always so, and the
  // script's own COMMIT lines are therefore skipped.
  auto commit = [&] {
    if (inTransaction && !db.commit())
      throw EDatabaseError(QStringLiteral("Erro ao gravar o script %1: %2")
                               .arg(scriptName, SqlErrorText(db.lastError())));
    inTransaction = false;
  };
  const QStringList statements = SplitSqlScript(script);
  for (int k = 0; k < statements.size(); ++k) {
    const QString& stmt = statements[k];
    const StatementKind kind = kindOf(stmt);
    if (kind == StatementKind::Commit) {
      commit();
      continue;
    }
    if (!caller) {
      // Pending data changes are committed before a DDL statement. INSERT, INSERT, CREATE, INSERT
      // commits the first two together, runs CREATE outside that transaction and begins another
      // for the last.
      if (kind == StatementKind::Ddl) commit();
      if (kind == StatementKind::Dml && !inTransaction) inTransaction = db.transaction();
    }
    QSqlQuery q(db);
    if (!q.exec(stmt)) {
      const QString why = SqlErrorText(q.lastError());
      // The error text is read first, since this replaces the query. Releasing the statement
      // before the rollback keeps it from holding the transaction.
      q = QSqlQuery();
      // Undoes only the work since the last commit; earlier batches stay in the database.
      if (inTransaction) db.rollback();
      // The number counts statements after splitting, from 1: COMMIT lines count, SET TERM lines
      // do not.
      throw EDatabaseError(QStringLiteral("Erro no script %1, comando %2 (%3): %4")
                               .arg(scriptName)
                               .arg(k + 1)
                               .arg(stmt.left(60).simplified(), why));
    }
  }
  commit();
}
