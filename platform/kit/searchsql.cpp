#include "platform/kit/searchsql.h"

#include "platform/db/sqlengine.h"
#include "platform/db/sqlparams.h"
#include "platform/kit/adoibquery.h"

#include <QRegularExpression>

#include <algorithm>
#include <vector>

namespace {

bool isIdentifier(const QString& s) {
  static const QRegularExpression re(QStringLiteral("^[A-Za-z_][A-Za-z0-9_$]*$"));
  return re.match(s).hasMatch();
}

// Positions of the text at nesting depth 0 outside literals, quoted names and comments, as
// (start, length) of each word.
struct Word {
  qsizetype at;
  qsizetype size;
};
std::vector<Word> topLevelWords(const QString& s) {
  std::vector<Word> words;
  const qsizetype n = s.size();
  qsizetype i = 0;
  int depth = 0;
  while (i < n) {
    const QChar c = s[i];
    if (const SqlSpan span = SqlSpanAt(s, i); span.kind != SqlSpanKind::None) {
      i = span.end;
    } else if (c == QLatin1Char('(')) {
      ++depth;
      ++i;
    } else if (c == QLatin1Char(')')) {
      --depth;
      ++i;
    } else if (c.isLetterOrNumber() || c == QLatin1Char('_') || c == QLatin1Char('$') ||
               c == QLatin1Char('.') || c == QLatin1Char(':')) {
      const qsizetype start = i;
      while (i < n &&
             (s[i].isLetterOrNumber() || s[i] == QLatin1Char('_') || s[i] == QLatin1Char('$') ||
              s[i] == QLatin1Char('.') || s[i] == QLatin1Char(':')))
        ++i;
      if (depth == 0) words.push_back({start, i - start});
    } else {
      // Any other sign at the top level ends a clause the search could follow.
      if (depth == 0 && !c.isSpace()) words.push_back({i, 1});
      ++i;
    }
  }
  return words;
}

// The code key's leading ASCII digits: the part of it an index range on the stored code serves
// exactly, codes being stored without the picture's literals (as the product check, which
// compares the typed code with "=", takes them).
QString digitPrefix(const QString& key) {
  qsizetype k = 0;
  while (k < key.size() && key[k] >= QLatin1Char('0') && key[k] <= QLatin1Char('9')) ++k;
  return key.left(k);
}

// The first text after every text that starts with prefix (its last character an ASCII
// digit or letter).
QString pastPrefix(const QString& prefix) {
  QString hi = prefix;
  hi[hi.size() - 1] = QChar(hi[hi.size() - 1].unicode() + 1);
  return hi;
}

bool isAscii(const QString& s) {
  for (QChar c : s)
    if (c.unicode() >= 128) return false;
  return true;
}

// The characters whose upper case is c, c first: the first characters of the codes that a key
// starting with c finds (Á: Á and á; I: I, i and the dotless i). Empty for a half of a
// surrogate pair, which no range of characters holds alone.
QString casesOf(QChar c) {
  if (c.isSurrogate() || c.unicode() == 0xFFFF) return QString();
  // Every character's upper case once: the characters that have c as theirs.
  static const std::vector<std::pair<char16_t, char16_t>> lowers = [] {
    std::vector<std::pair<char16_t, char16_t>> v;
    for (char32_t u = 0; u < 0x10000; ++u) {
      const QChar ch(static_cast<char16_t>(u));
      if (ch.isSurrogate()) continue;
      if (ch.toUpper() != ch) v.emplace_back(ch.toUpper().unicode(), ch.unicode());
    }
    std::sort(v.begin(), v.end());
    return v;
  }();
  QString out(c);
  auto it =
      std::lower_bound(lowers.begin(), lowers.end(), std::make_pair(c.unicode(), char16_t(0)));
  for (; it != lowers.end() && it->first == c.unicode(); ++it) out += QChar(it->second);
  return out;
}

// A LIKE pattern that holds the part anywhere, '!' escaping the pattern's own signs.
QString containsPattern(const QString& part) {
  QString p = part;
  p.replace(QLatin1Char('!'), QLatin1String("!!"));
  p.replace(QLatin1Char('%'), QLatin1String("!%"));
  p.replace(QLatin1Char('_'), QLatin1String("!_"));
  p.replace(QLatin1Char('['), QLatin1String("!["));
  return QLatin1Char('%') + p + QLatin1Char('%');
}

// A piece of statement text with the values of its '?' in order.
struct Sql {
  QString text;
  std::vector<SearchBind> binds;

  Sql() = default;
  Sql(const char* t) : text(QString::fromLatin1(t)) {}
  explicit Sql(QString t) : text(std::move(t)) {}
  Sql& operator+=(const Sql& o) {
    text += o.text;
    binds.insert(binds.end(), o.binds.begin(), o.binds.end());
    return *this;
  }
  friend Sql operator+(Sql a, const Sql& b) { return a += b; }
};

Sql val(QVariant v) {
  Sql s(QStringLiteral("?"));
  s.binds.push_back({QString(), std::move(v)});
  return s;
}

// An FTS5 phrase of the text: double quotes doubled inside, so no sign of the query syntax
// takes effect.
QString ftsPhrase(const QString& part) {
  QString p = part;
  p.replace(QLatin1Char('"'), QLatin1String("\"\""));
  return QLatin1Char('"') + p + QLatin1Char('"');
}

class Builder {
public:
  explicit Builder(const SearchQuery& q)
      : q_(q), d_(*q.dialect), code_(QStringLiteral("Q.") + q.base.codeColumn) {}

  SearchStatement build() const {
    const std::optional<CodeBranch> code = codeCondition();
    const std::optional<Sql> codePart = code ? std::optional<Sql>(code->cond) : std::nullopt;
    const std::optional<Sql> namePart = nameCondition();
    const bool index = namePart && q_.namePath == SearchNamePath::ProductIndex;
    const bool apartOnly = namePart && q_.namePath == SearchNamePath::ApartOnly;
    Sql s;
    if (!codePart && !namePart) {
      // An empty filter keeps every row; a filter of signs alone on a lookup without a name
      // keeps none.
      s = part(q_.filter.IsEmpty() ? "1 = 1" : "1 = 0");
    } else if (!namePart) {
      s = part(*codePart);
    } else if (!codePart && !index && !apartOnly) {
      s = part(*namePart);
    } else if (!codePart && apartOnly) {
      s = apartPart(*namePart);
    } else {
      // The parts apart, each on its own index, merged in code order: one condition holding
      // them all would leave the engine a scan of every row. The first `limit` rows of the
      // parts' first pages are the first `limit` rows of the whole.
      std::vector<Sql> parts;
      if (codePart) parts.push_back(part(*codePart));
      const Sql notCode = codePart ? " AND NOT (" + *codePart + ")" : Sql();
      // Where the code part is a range of codes, the names are looked for below it and above
      // it, each from its own end of the range: not through every row the code part holds
      // (all of family 1 for the key "1").
      const bool split = code && code->lo;
      const Sql below =
          split ? Sql(QStringLiteral(" AND %1 < ").arg(code_)) + val(*code->lo) : Sql();
      const Sql above =
          split ? Sql(QStringLiteral(" AND %1 >= ").arg(code_)) + val(*code->hi) : Sql();
      if (index) {
        // The index numbers of the range's codes: from lo up to lo + its span (none past 18
        // digits).
        qint64 lo = -1;
        if (split)
          if (const std::optional<qint64> key = ProductIndexKey(*code->lo)) lo = *key;
        if (indexCanAnswer()) {
          if (lo >= 0) {
            const qint64 hi = lo + keySpan(code->lo->size());
            parts.push_back(indexPart(*namePart + below, std::nullopt, lo));
            parts.push_back(indexPart(*namePart + above, hi, std::nullopt));
          } else {
            parts.push_back(indexPart(*namePart + notCode, std::nullopt, std::nullopt));
          }
        }
        parts.push_back(part("Q." + Sql(q_.productKeyColumn) +
                             " IN (SELECT CDPRODUTO FROM PRODUTO_BUSCA_ID WHERE RESTO = 1) AND " +
                             *namePart + notCode));
      } else if (apartOnly) {
        parts.push_back(apartPart(*namePart + notCode));
      } else if (split) {
        parts.push_back(part("(" + *namePart + ")" + below));
        parts.push_back(part("(" + *namePart + ")" + above));
      } else {
        parts.push_back(part("(" + *namePart + ")" + notCode));
      }
      Sql union_ = "(";
      for (std::size_t k = 0; k < parts.size(); ++k) {
        if (k) union_ += " UNION ALL ";
        union_ += Sql(QStringLiteral("SELECT * FROM (")) + parts[k] +
                  Sql(QStringLiteral(") A%1").arg(k + 1));
      }
      union_ += ") U";
      s = limited("U", union_);
    }
    return {std::move(s.text), std::move(s.binds)};
  }

private:
  // The first `limit` rows of the lookup that meet `where`, after the key, in code order.
  Sql part(const Sql& where) const {
    Sql from = Sql(QStringLiteral("(\n") + TADOIBQuery::PositionalText(q_.base.text) +
                   QStringLiteral("\n) Q"));
    for (const QString& name : TADOIBQuery::ParamOccurrences(q_.base.text))
      from.binds.push_back({name, {}});
    Sql cond = "(" + where + ")";
    if (q_.after) cond += Sql(QStringLiteral(" AND %1 > ").arg(code_)) + val(*q_.after);
    return limited("Q", from + " WHERE " + cond);
  }

  // The lookup's rows of the products the vocabulary lists apart that meet `where`, the first
  // `limit` after the key in code order: read from the list, each joined to its row (an outer
  // join, so that the engine reads the list first rather than the lookup in code order; the
  // condition on the lookup's row drops the products it has not).
  Sql apartPart(const Sql& where) const {
    Sql from = Sql(QStringLiteral("PRODUTO_BUSCA_RESTO R LEFT JOIN (\n") +
                   TADOIBQuery::PositionalText(q_.base.text) +
                   QStringLiteral("\n) Q ON Q.%1 = R.CDPRODUTO").arg(q_.productKeyColumn));
    for (const QString& name : TADOIBQuery::ParamOccurrences(q_.base.text))
      from.binds.push_back({name, {}});
    Sql cond = Sql(QStringLiteral("Q.%1 IS NOT NULL AND (").arg(q_.productKeyColumn)) + where + ")";
    if (q_.after) cond += Sql(QStringLiteral(" AND %1 > ").arg(code_)) + val(*q_.after);
    return limited("Q", from + " WHERE " + cond);
  }

  // Whether the product index can hold a row of the name part: a part of three characters
  // or more is looked for itself, a shorter one through the trigrams that hold it.
  bool indexCanAnswer() const { return ProductIndexCanFind(q_.filter) || !q_.indexTerms.isEmpty(); }

  // How far the index numbers of the codes that start with a prefix of n digits reach.
  static qint64 keySpan(qsizetype n) {
    qint64 span = 1;
    for (qsizetype i = n; i < 18; ++i) span *= 11;
    return span;
  }

  // The same through the product index, whose rows are numbered in tree-code order: the
  // names it finds, read in that order, joined to the lookup's rows (its text with one
  // select, which the engine can join), the first `limit` of them that meet `where`, their
  // numbers from `first` and before `before` when given.
  Sql indexPart(const Sql& where, std::optional<qint64> first, std::optional<qint64> before) const {
    Sql from = Sql(QStringLiteral(
                   "PRODUTO_BUSCA F JOIN PRODUTO_BUSCA_ID B ON B.CHAVE = F.rowid JOIN (\n")) +
               Sql(TADOIBQuery::PositionalText(q_.joinBase.text)) +
               Sql(QStringLiteral("\n) Q ON Q.%1 = B.CDPRODUTO").arg(q_.productKeyColumn));
    for (const QString& name : TADOIBQuery::ParamOccurrences(q_.joinBase.text))
      from.binds.push_back({name, {}});
    QString match;
    if (ProductIndexCanFind(q_.filter)) {
      match = ftsPhrase(q_.filter.NamePart());
    } else {
      for (const QString& term : q_.indexTerms) {
        if (!match.isEmpty()) match += QLatin1String(" OR ");
        match += ftsPhrase(term);
      }
    }
    Sql cond = "F.PRODUTO_BUSCA MATCH " + val(match);
    // One lower bound on the number, the higher of the two (the index takes one).
    if (q_.after) {
      if (const std::optional<qint64> key = ProductIndexKey(*q_.after))
        first = std::max(first.value_or(0), *key + 1);
    }
    if (first) cond += " AND F.rowid >= " + val(*first);
    if (before) cond += " AND F.rowid < " + val(*before);
    if (q_.after) cond += Sql(QStringLiteral(" AND %1 > ").arg(code_)) + val(*q_.after);
    return Sql(QStringLiteral("SELECT Q.* FROM ")) + from + " WHERE " + cond + " AND (" + where +
           ") ORDER BY F.rowid LIMIT " + val(q_.limit);
  }

  // SELECT alias.* FROM `from` ORDER BY alias.code, first `limit` rows only.
  Sql limited(const char* alias, const Sql& from) const {
    const QString a = QString::fromLatin1(alias);
    const Sql order(QStringLiteral(" ORDER BY %1.%2").arg(a, q_.base.codeColumn));
    const Sql select(QStringLiteral("SELECT %1.* FROM ").arg(a));
    using Limit = SqlSearchDialect::RowLimit;
    switch (d_.rowLimit) {
      case Limit::Limit:
        return select + from + order + " LIMIT " + val(q_.limit);
      case Limit::Rows:
        return select + from + order + " ROWS " + val(q_.limit);
      case Limit::RowNum:
        return "SELECT * FROM (" + select + from + order + ") WHERE ROWNUM <= " + val(q_.limit);
      case Limit::Top:
        return Sql(QStringLiteral("SELECT TOP (")) + val(q_.limit) +
               Sql(QStringLiteral(") %1.* FROM ").arg(a)) + from + order;
    }
    return select + from + order;
  }

  // Codes starting with prefix, through the index on the code.
  Sql range(const QString& prefix) const {
    if (d_.startingWith) return Sql(code_ + QStringLiteral(" STARTING WITH ")) + val(prefix);
    return Sql(code_ + QStringLiteral(" >= ")) + val(prefix) +
           Sql(QStringLiteral(" AND ") + code_ + QStringLiteral(" < ")) + val(pastPrefix(prefix));
  }

  // The code part of the filter; lo and hi when it is exactly the codes from lo up to hi
  // (a key of digits alone where the engine compares codes as their bytes).
  struct CodeBranch {
    Sql cond;
    std::optional<QString> lo, hi;
  };

  std::optional<CodeBranch> codeCondition() const {
    const QString& key = q_.filter.CodeKey();
    if (key.isEmpty()) return std::nullopt;
    const QString digits = digitPrefix(key);
    CodeBranch branch;
    Sql& cond = branch.cond;
    QString firsts;
    if (!digits.isEmpty()) {
      cond = range(digits);
      if (digits.size() == key.size() && (d_.exact || d_.startingWith)) {
        branch.lo = digits;
        branch.hi = pastPrefix(digits);
      }
    } else if (key[0] >= QLatin1Char('A') && key[0] <= QLatin1Char('Z')) {
      firsts = casesOf(key[0]);
    } else if (d_.exact || d_.startingWith) {
      // Any other first letter (Á, Ç, Ó) by the characters whose upper case it is, where
      // the engine compares codes as their characters; elsewhere a collation may order them
      // apart from their neighbours, and the code part is every row.
      firsts = casesOf(key[0]);
    }
    if (!firsts.isEmpty()) {
      cond = "(";
      for (qsizetype k = 0; k < firsts.size(); ++k) {
        if (k) cond += " OR ";
        cond += "(" + range(firsts.mid(k, 1)) + ")";
      }
      cond += ")";
    }
    if (d_.exact && digits.size() < key.size()) {
      const Sql exact =
          Sql(QStringLiteral("%1(%2, ").arg(QLatin1String(kSqliteCodeStarts), code_)) + val(key) +
          ")";
      cond = cond.text.isEmpty() ? exact : cond + " AND " + exact;
    }
    // Other engines: the range, or every row, checked by the caller.
    if (cond.text.isEmpty()) cond = "1 = 1";
    return branch;
  }

  std::optional<Sql> nameCondition() const {
    const QString& part = q_.filter.NamePart();
    if (part.isEmpty() || q_.nameColumn.isEmpty()) return std::nullopt;
    const QString name = QStringLiteral("Q.") + q_.nameColumn;
    using Match = SqlSearchDialect::NameMatch;
    const QString collation = QString::fromLatin1(d_.collation);
    switch (d_.nameMatch) {
      case Match::Function:
        return Sql(QStringLiteral("%1(%2, ").arg(QLatin1String(kSqliteNameHolds), name)) +
               val(part) + ")";
      case Match::Containing:
        return Sql(QStringLiteral("%1 COLLATE %2 CONTAINING ").arg(name, collation)) + val(part);
      case Match::UpperAsciiLike:
        // Accented letters become their base letters in the conversion to ASCII; a part
        // beyond ASCII is left to the caller's check.
        if (!isAscii(part)) return Sql("1 = 1");
        return Sql(QStringLiteral("UPPER(CONVERT(%1, 'US7ASCII')) LIKE ").arg(name)) +
               val(containsPattern(part.toUpper())) + " ESCAPE '!'";
      case Match::CollateLike:
        if (!isAscii(part)) return Sql("1 = 1");
        return Sql(QStringLiteral("%1 COLLATE %2 LIKE ").arg(name, collation)) +
               val(containsPattern(part)) + " ESCAPE '!'";
    }
    return std::nullopt;
  }

  const SearchQuery& q_;
  const SqlSearchDialect& d_;
  const QString code_;
};

}  // namespace

std::optional<SearchBase> SearchBase::Of(const QString& text, const QString& codeColumn) {
  if (!isIdentifier(codeColumn)) return std::nullopt;
  const std::vector<Word> words = topLevelWords(text);
  // ... ORDER BY [alias.]column [ASC]
  std::size_t n = words.size();
  auto word = [&](std::size_t k) { return text.mid(words[k].at, words[k].size); };
  if (n >= 1 && word(n - 1).compare(QLatin1String("ASC"), Qt::CaseInsensitive) == 0) --n;
  if (n < 3) return std::nullopt;
  if (word(n - 3).compare(QLatin1String("ORDER"), Qt::CaseInsensitive) != 0 ||
      word(n - 2).compare(QLatin1String("BY"), Qt::CaseInsensitive) != 0)
    return std::nullopt;
  QString column = word(n - 1);
  const qsizetype dot = column.lastIndexOf(QLatin1Char('.'));
  if (dot >= 0) {
    if (!isIdentifier(column.left(dot))) return std::nullopt;
    column = column.mid(dot + 1);
  }
  if (column.compare(codeColumn, Qt::CaseInsensitive) != 0) return std::nullopt;
  SearchBase b;
  b.text = text.left(words[n - 3].at);
  while (!b.text.isEmpty() && b.text.back().isSpace()) b.text.chop(1);
  b.codeColumn = codeColumn;
  return b;
}

SearchStatement PageStatement(const SearchQuery& q) {
  return Builder(q).build();
}

bool ProductIndexCanFind(const SearchFilter& filter) {
  // Trigrams: a part of fewer than three characters has none.
  return QStringView(filter.NamePart()).toUcs4().size() >= 3;
}

std::optional<qint64> ProductIndexKey(const QString& code) {
  if (code.isEmpty() || code.size() > 18) return std::nullopt;
  qint64 key = 0;
  for (qsizetype i = 0; i < 18; ++i) {
    int digit = 0;
    if (i < code.size()) {
      const char16_t c = code[i].unicode();
      if (c < u'0' || c > u'9') return std::nullopt;
      digit = c - u'0' + 1;
    }
    key = key * 11 + digit;
  }
  return key;
}

SearchStatement ProductIndexTermsStatement(const SearchFilter& filter, int cap) {
  SearchStatement s;
  s.text = QStringLiteral(
      "SELECT TRIGRAMA FROM PRODUTO_BUSCA_TRIGRAMA WHERE instr(TRIGRAMA, ?) > 0 LIMIT ?");
  s.binds.push_back({QString(), filter.NamePart()});
  s.binds.push_back({QString(), cap + 1});
  return s;
}

std::optional<ProductVocabularyCheck> ProductVocabularyCheck::Of(const SearchFilter& filter) {
  const QString& part = filter.NamePart();
  for (QChar c : part)
    if (c.unicode() < 0x20 || c.unicode() > 0x7E) return std::nullopt;
  ProductVocabularyCheck check;
  SearchStatement& s = check.statement;
  if (part.size() >= 3) {
    QStringList trigrams;
    for (qsizetype i = 0; i + 3 <= part.size(); ++i)
      if (!trigrams.contains(part.mid(i, 3))) trigrams << part.mid(i, 3);
    QStringList marks;
    for (const QString& t : trigrams) {
      marks << QStringLiteral("?");
      s.binds.push_back({QString(), t});
    }
    s.text = QStringLiteral("SELECT COUNT(*) FROM PRODUTO_BUSCA_TRIGRAMA WHERE TRIGRAMA IN (") +
             marks.join(QStringLiteral(", ")) + QLatin1Char(')');
    check.needed = static_cast<int>(trigrams.size());
  } else {
    s.text = QStringLiteral(
        "SELECT COUNT(*) FROM RDB$DATABASE WHERE EXISTS (SELECT 1 FROM PRODUTO_BUSCA_TRIGRAMA "
        "WHERE POSITION(CAST(? AS VARCHAR(3)) IN TRIGRAMA) > 0)");
    s.binds.push_back({QString(), part});
    check.needed = 1;
  }
  return check;
}

SearchStatement LookupCountStatement(const SearchBase& base, int cap) {
  SearchStatement s;
  s.text = QStringLiteral("SELECT COUNT(*) FROM (SELECT 1 FROM (\n") +
           TADOIBQuery::PositionalText(base.text) + QStringLiteral("\n) LIMIT ?)");
  for (const QString& name : TADOIBQuery::ParamOccurrences(base.text))
    s.binds.push_back({name, {}});
  s.binds.push_back({QString(), cap + 1});
  return s;
}
