#include "platform/db/readonlysql.h"

#include "platform/db/sqlparams.h"

#include <QStringList>

#include <algorithm>
#include <iterator>
#include <vector>

namespace {

// Words no reading statement needs: writes (also after WITH), locks (FOR UPDATE, WITH LOCK),
// schema changes, calls of procedures, and SELECT ... INTO (which makes a table on some
// engines).
const char* const kRefusedWords[] = {"INSERT", "UPDATE", "DELETE",   "MERGE",    "UPSERT",  "DROP",
                                     "ALTER",  "CREATE", "RECREATE", "TRUNCATE", "EXECUTE", "EXEC",
                                     "CALL",   "INTO",   "ATTACH",   "DETACH",   "PRAGMA",  "GRANT",
                                     "REVOKE", "LOCK",   "VACUUM",   "REINDEX"};

bool isWordChar(QChar c) {
  return c.isLetterOrNumber() || c == u'_' || c == u'$';
}

// "DELETE FROM EMPRESA RETURNING CDEMPRESA": the statement on one line, shortened.
QString shown(QString statement) {
  statement = statement.simplified();
  while (statement.endsWith(u';')) statement.chop(1);
  statement = statement.trimmed();
  if (statement.size() > 80) statement = statement.left(77).trimmed() + QStringLiteral("...");
  return statement;
}

struct Statement {
  QString text;
  QStringList words;  // the code's words, upper case, in order
};

// The statements of a text, split at ';' outside literals, quoted names and comments; those
// holding nothing but blanks and comments are left out.
std::vector<Statement> statementsOf(const QString& text) {
  std::vector<Statement> out;
  Statement current;
  qsizetype start = 0;
  auto close = [&](qsizetype end) {
    current.text = text.mid(start, end - start);
    if (!current.words.isEmpty() || current.text.contains(u'(')) out.push_back(current);
    current = Statement();
  };
  const QStringView s(text);
  for (qsizetype i = 0; i < s.size();) {
    const SqlSpan span = SqlSpanAt(s, i);
    if (span.kind != SqlSpanKind::None) {
      i = span.end;
      continue;
    }
    if (s[i] == u';') {
      close(i);
      start = ++i;
      continue;
    }
    if (isWordChar(s[i])) {
      qsizetype j = i;
      while (j < s.size() && isWordChar(s[j])) ++j;
      current.words << s.mid(i, j - i).toString().toUpper();
      i = j;
      continue;
    }
    ++i;
  }
  close(s.size());
  return out;
}

}  // namespace

EStatementRefused::EStatementRefused(const QString& statement)
    : EDatabaseError(
          QStringLiteral("O relatório só pode consultar dados; a instrução \"%1\" foi recusada.")
              .arg(shown(statement))) {}
EStatementRefused::~EStatementRefused() = default;

void CheckReadOnlyStatement(const QString& text) {
  const std::vector<Statement> statements = statementsOf(text);
  if (statements.empty()) throw EStatementRefused(text);
  // A text that does not begin as a reading statement is refused whole (a block holds ';'s of
  // its own); after one that reads, the next statement is the one refused.
  const Statement& first = statements.front();
  if (first.words.isEmpty() || (first.words.front() != QLatin1String("SELECT") &&
                                first.words.front() != QLatin1String("WITH")))
    throw EStatementRefused(text);
  for (const QString& w : first.words)
    if (std::any_of(std::begin(kRefusedWords), std::end(kRefusedWords),
                    [&](const char* r) { return w == QLatin1String(r); }))
      throw EStatementRefused(statements.size() > 1 ? first.text : text);
  if (statements.size() > 1) throw EStatementRefused(statements[1].text);
}
