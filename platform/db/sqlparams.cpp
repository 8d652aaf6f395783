/*
 * Finds the named parameters of an SQL text and rewrites them as '?'. One scanner, scanParams,
 * walks the text, skips the spans that SqlSpanAt recognises and calls back for each name; the
 * public functions differ only in what their callback collects. The script splitter uses SqlSpanAt
 * too, so a change in its rules affects both.
 */
#include "platform/db/sqlparams.h"

namespace {

// isLetter covers Unicode letters, so an accented name is accepted whole.
bool isNameStart(QChar c) {
  return c.isLetter() || c == QLatin1Char('_');
}
bool isNameChar(QChar c) {
  return c.isLetterOrNumber() || c == QLatin1Char('_') || c == QLatin1Char('$');
}

// Walks a text and reports each parameter occurrence as (position of the colon, name).
template <class F>
void scanParams(const QString& s, F&& onParam) {
  const qsizetype n = s.size();
  qsizetype i = 0;
  while (i < n) {
    const QChar c = s[i];
    // Only a quote, "--" or "/*" starts a span: the other characters are not asked.
    const bool mayOpen = c == QLatin1Char('\'') || c == QLatin1Char('"') || c == QLatin1Char('-') ||
                         c == QLatin1Char('/');
    if (const SqlSpan span = mayOpen ? SqlSpanAt(s, i) : SqlSpan{SqlSpanKind::None, i};
        span.kind != SqlSpanKind::None) {
      // Jumping over the whole span hides any colon inside a literal or comment.
      i = span.end;
    } else if (c == QLatin1Char(':')) {
      if (i + 1 < n && s[i + 1] == QLatin1Char(':')) {
        // Both colons are passed at once; otherwise the second one in "x::date" would start a
        // parameter named "date".
        i += 2;
      } else if (i + 1 < n && isNameStart(s[i + 1])) {
        qsizetype j = i + 1;
        while (j < n && isNameChar(s[j])) ++j;
        onParam(i, s.mid(i + 1, j - i - 1));
        i = j;
      } else {
        // A colon before a digit, a space or the end stays text.
        ++i;
      }
    } else {
      ++i;
    }
  }
}

}  // namespace

// `i` must be a valid index, as s[i] is read at once. For a kind other than None the end lies
// beyond `i`, so callers that jump to it always advance.
SqlSpan SqlSpanAt(QStringView s, qsizetype i) {
  const qsizetype n = s.size();
  const QChar c = s[i];
  if (c == QLatin1Char('\'') || c == QLatin1Char('"')) {
    // In 'it''s' the quote at 3 is followed by another at 4, so both are passed; the one at 6
    // closes the span and the end is 7.
    for (qsizetype j = i + 1; j < n; ++j) {
      if (s[j] != c) continue;
      if (j + 1 < n && s[j + 1] == c) {
        ++j;  // doubled quote inside the literal
        continue;
      }
      return {SqlSpanKind::Quoted, j + 1};
    }
    return {SqlSpanKind::Quoted, n};
  }
  if (c == QLatin1Char('-') && i + 1 < n && s[i + 1] == QLatin1Char('-')) {
    const qsizetype end = s.indexOf(QLatin1Char('\n'), i + 2);
    return {SqlSpanKind::LineComment, end < 0 ? n : end};
  }
  if (c == QLatin1Char('/') && i + 1 < n && s[i + 1] == QLatin1Char('*')) {
    const qsizetype end = s.indexOf(QLatin1String("*/"), i + 2);
    return {SqlSpanKind::BlockComment, end < 0 ? n : end + 2};
  }
  return {SqlSpanKind::None, i};
}

QStringList SqlParamOccurrences(const QString& text) {
  QStringList names;
  scanParams(text, [&](qsizetype, const QString& name) { names << name; });
  return names;
}

QStringList DeclaredParamNames(const QString& text) {
  QStringList names;
  scanParams(text, [&](qsizetype, const QString& name) {
    // The first spelling is kept: ":Id" followed by ":ID" gives only "Id".
    if (!names.contains(name, Qt::CaseInsensitive)) names << name;
  });
  return names;
}

PositionalSql ToPositionalSql(const QString& text) {
  PositionalSql out;
  out.text.reserve(text.size());
  qsizetype from = 0;
  scanParams(text, [&](qsizetype at, const QString& name) {
    out.text += QStringView(text).mid(from, at - from);
    out.text += QLatin1Char('?');
    out.placeholders << name;
    // Moves past the colon and the name. In "A=:X AND B=:X" the first colon is at 2, so copying
    // resumes at 4; the result is "A=? AND B=?" with X listed twice.
    from = at + 1 + name.size();
  });
  out.text += QStringView(text).mid(from);
  return out;
}
