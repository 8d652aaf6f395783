#pragma once

#include "platform/base/export.h"

#include <QString>
#include <QStringList>

// The named parameters of an SQL text, for every engine: ":NAME" outside string literals,
// quoted identifiers and comments ("--" to the end of the line, "/* */"). A name starts with
// a letter or '_' and goes on with letters, digits, '_' and '$' (":P$1" is P$1). "::" is a
// cast in some dialects and no parameter; a colon followed by anything else is text.
// Engines are given the text with a '?' in place of each occurrence, so a name written at
// several places takes its one value at each of them.

// The spans of an SQL text that are not code: a string literal or quoted name (a doubled
// quote stays inside it), a line comment ("--" to the end of the line, the line end not
// included) and a block comment ("/* */"). One lexing for every reader of SQL texts.
enum class SqlSpanKind { None, Quoted, LineComment, BlockComment };
struct SqlSpan {
  SqlSpanKind kind = SqlSpanKind::None;
  qsizetype end = 0;  // just past the span (the text's size for one left open)
};
// The span that starts at `i`, or kind None (end = i) when the code goes on there.
HOSTKIT_EXPORT SqlSpan SqlSpanAt(QStringView s, qsizetype i);

// The names in order of occurrence, repeats included.
HOSTKIT_EXPORT QStringList SqlParamOccurrences(const QString& text);

// Each name once (names are compared regardless of case), in the order of first use.
HOSTKIT_EXPORT QStringList DeclaredParamNames(const QString& text);

struct HOSTKIT_EXPORT PositionalSql {
  QString text;              // with '?' in place of each ":NAME"
  QStringList placeholders;  // the name of each '?', in text order
};
HOSTKIT_EXPORT PositionalSql ToPositionalSql(const QString& text);
