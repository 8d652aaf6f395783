#pragma once

#include "platform/base/export.h"
#include "platform/kit/searchfilter.h"
#include "platform/kit/searchsql.h"

#include <QObject>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class TDataSet;
struct SearchRequest;
struct sqlite3;

// What the search dialog has an engine search: a lookup query of the kit, open on the shared
// connection, whose text is ordered by the code field and whose shown fields have no get-text
// handler. Worked out when the dialog opens; the lookup's parameter values are taken then.
struct HOSTKIT_EXPORT SearchSource {
  const SqlSearchDialect* dialect = nullptr;  // the engine's row of the engine table
  SearchBase base;
  SearchBase joinBase;  // SQLite, product buttons: the lookup's stored text, for the index
  std::vector<std::pair<QString, QVariant>> params;  // the lookup's parameters by name, bound
  QStringList fields;                                // the data set's fields, in order
  std::vector<char> asText;                          // fields read as text
  int codeField = -1;
  int nameField = -1;        // -1: the filter looks at codes only
  QString productKeyColumn;  // the product buttons' code field (CDPRODUTO): the product index
  int smallLookup = 20000;   // SearchWorker::SmallLookup() when the source was made

  // Nothing when the data set is not such a query, or the engine table gives its engine no
  // search dialect.
  static std::optional<SearchSource> Of(TDataSet& dataSet, const SearchRequest& request,
                                        int codeField, int nameField);
  // The query of a page of the filter, its name path still to be chosen.
  SearchQuery Query(const SearchFilter& filter, int rows) const;
};

// Registers the functions the SQLite statements of the search call (kSqliteNameHolds,
// kSqliteCodeStarts) on a connection; false when SQLite refused.
HOSTKIT_EXPORT bool RegisterSqliteSearchFunctions(sqlite3* db);

// One page of a filter asked of the engine: `rows` rows after the code `after`.
struct HOSTKIT_EXPORT SearchPageRequest {
  quint64 generation = 0;  // the filter's number; a higher one makes the lower ones stale
  int page = 0;
  SearchFilter filter;
  std::optional<QString> after;
  int rows = 128;
};

struct HOSTKIT_EXPORT SearchPage {
  quint64 generation = 0;
  int page = 0;
  std::vector<std::vector<QVariant>> rows;  // cells in the data set's field order
  bool atEnd = false;                       // no row follows
  std::optional<QString> next;              // the code after which the next page starts
  QString path;                             // how the engine found the rows (see Path())
  QString error;                            // the engine's failure; empty: none
};

// Runs the pages of a search on a thread of its own, on a connection of its own to the shared
// connection's database (opened when the worker starts). Requests of the newest filter run in
// the order given; a request of a newer filter drops the older ones waiting and stops the one
// running in the engine (sqlite3_interrupt, Firebird's fb_cancel_operation; other engines
// finish it and the page is dropped). Pages arrive through OnPage on the thread that made the
// worker, stale ones never. Destroying the worker stops what runs and closes the connection.
class HOSTKIT_EXPORT SearchWorker : public QObject {
  Q_OBJECT
public:
  // Paths: "fts" (product index), "vocab" (product index, a part of one or two characters
  // through the trigrams that hold it), "apart" (Firebird's product vocabulary: no name of
  // it holds the part, only the products it lists apart are compared), "scan" (every row in
  // code order), "range" (codes only), "all" (no filter).
  explicit SearchWorker(SearchSource source, QObject* parent = nullptr);
  ~SearchWorker() override;

  void Submit(SearchPageRequest request);
  std::function<void(const SearchPage&)> OnPage;

  // The generation of the request in the engine now (0: none), and whether the search can
  // stop a statement in its engine.
  quint64 Running() const;
  bool CanStopInEngine() const;

  // Rows up to which a lookup is searched row by row, in code order, rather than through
  // the product index (20,000; a test sets it lower to have the index used on its few rows).
  static int SmallLookup();
  static void SetSmallLookup(int rows);

private:
  struct Impl;
  std::unique_ptr<Impl> d;
};
