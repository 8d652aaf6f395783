#pragma once

#include "platform/base/export.h"
#include "platform/kit/searchfilter.h"

#include <QString>
#include <QStringList>
#include <QVariant>

#include <optional>
#include <vector>

struct SqlSearchDialect;

// The statements with which the search dialog has an engine filter a lookup's rows: the
// lookup's own text, wrapped, restricted to the rows that match the filter and to one page
// after a key, in the lookup's order. The lookup's text is not changed; its parameters keep
// their places and values.

// A lookup text the search can wrap: one whose last clause orders the rows by the code
// column alone (ascending), which the search then pages on.
struct HOSTKIT_EXPORT SearchBase {
  QString text;        // the text without its last ORDER BY clause
  QString codeColumn;  // the result column the text is ordered by

  // Nothing when the text does not end in "ORDER BY <codeColumn>" (optionally qualified by a
  // table alias and followed by ASC), outside literals, comments and parentheses.
  static std::optional<SearchBase> Of(const QString& text, const QString& codeColumn);
};

// A value bound to one '?' of a statement: a parameter of the lookup's text by name, or a
// value of the search.
struct HOSTKIT_EXPORT SearchBind {
  QString param;  // the lookup's parameter; empty: value
  QVariant value;
};

struct HOSTKIT_EXPORT SearchStatement {
  QString text;  // positional
  std::vector<SearchBind> binds;
};

// How the name part is looked for.
enum class SearchNamePath {
  Scan,  // each row of the lookup in code order, through the engine's text comparison
  // The product search index (SQLite: the FTS5 trigram table PRODUTO_BUSCA, whose rows are
  // numbered in tree-code order, and PRODUTO_BUSCA_ID), for the lookup's text of one select
  // (joinBase) that reads PRODUTO.
  ProductIndex,
  // No name of the product vocabulary (Firebird: PRODUTO_BUSCA_TRIGRAMA) can hold the part:
  // only the products it lists apart (PRODUTO_BUSCA_RESTO) are compared, for a lookup that
  // reads PRODUTO.
  ApartOnly
};

struct HOSTKIT_EXPORT SearchQuery {
  const SqlSearchDialect* dialect = nullptr;  // the engine's row of the engine table
  SearchBase base;
  SearchBase joinBase;       // ProductIndex: an equivalent text of one select (the Oracle text)
  QString nameColumn;        // empty: the filter looks at codes only
  QString productKeyColumn;  // the column holding PRODUTO.CDPRODUTO (product index path)
  SearchFilter filter;
  SearchNamePath namePath = SearchNamePath::Scan;
  // ProductIndex with a name part of one or two characters (which has no trigram): the
  // trigrams of the index's vocabulary that hold it, looked for in its stead; empty: no name
  // of the index holds the part.
  QStringList indexTerms;
  std::optional<QString> after;  // only rows whose code sorts after this one
  int limit = 128;
};

// The statement giving the first `limit` rows of the lookup, in code order, after the key,
// among the rows that match the filter, written for q.dialect (which must be set). Where the
// dialect is exact (SQLite) the rows are exactly those; elsewhere they may include rows that
// do not match (the engines' own case- and accent-blind comparisons), which the caller checks
// with the filter itself, never fewer.
HOSTKIT_EXPORT SearchStatement PageStatement(const SearchQuery& q);

// SQLite only. The product index finds name parts of at least three characters by
// themselves; a shorter one through the trigrams of its vocabulary that hold it
// (ProductIndexTermsStatement).
HOSTKIT_EXPORT bool ProductIndexCanFind(const SearchFilter& filter);
// The trigrams of the product index's vocabulary (PRODUTO_BUSCA_TRIGRAMA) that hold the
// filter's name part, at most cap + 1 of them.
HOSTKIT_EXPORT SearchStatement ProductIndexTermsStatement(const SearchFilter& filter, int cap);
// The number of a tree code's row in the product index: its digits (up to 18) as 1 to 10 in
// base 11, the places after its end 0, so that the numbers sort as the codes; nothing for
// another code (the index lists it apart).
HOSTKIT_EXPORT std::optional<qint64> ProductIndexKey(const QString& code);
// Firebird's product vocabulary: a statement whose one row counts what PRODUTO_BUSCA_TRIGRAMA
// holds of the filter's name part, and the count at which a name of the vocabulary may hold
// the part (its trigrams all there; for a part of one or two characters, a trigram that holds
// it). Nothing when no name of the vocabulary can hold it (a character beyond printable
// ASCII, which the vocabulary's names do not keep).
struct HOSTKIT_EXPORT ProductVocabularyCheck {
  SearchStatement statement;
  int needed = 0;
  static std::optional<ProductVocabularyCheck> Of(const SearchFilter& filter);
};
// How many rows the lookup has, counting up to cap + 1.
HOSTKIT_EXPORT SearchStatement LookupCountStatement(const SearchBase& base, int cap);

// The names of the SQLite functions the statements call; the search registers them on its
// connection (SearchFilter::NameHoldsUtf8 and SearchFilter::CodeStartsWith).
inline constexpr const char* kSqliteNameHolds = "LRC_BUSCA_NOME";
inline constexpr const char* kSqliteCodeStarts = "LRC_BUSCA_CODIGO";
