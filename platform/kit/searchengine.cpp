#include "platform/kit/searchengine.h"

#include "platform/base/exceptions.h"
#include "platform/data/dataset.h"
#include "platform/db/connection.h"
#include "platform/db/firebirdsignals.h"
#include "platform/db/sqlengine.h"
#include "platform/db/sqlite.h"
#include "platform/kit/adoibquery.h"
#include "platform/kit/interaction.h"

#include <QLibrary>
#include <QPointer>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTimer>
#include <QUuid>

#include <ibase.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <list>
#include <mutex>
#include <optional>
#include <thread>

namespace {

// ---------------------------------------------------------------------------------------
// The filter's exact rule as SQLite functions, on the worker's own connection only (a
// trigger or view of the database never calls them). The constant second argument is
// converted once per statement (auxiliary data).

const QString* constantText(sqlite3_context* ctx, sqlite3_value* v) {
  if (auto* cached = static_cast<QString*>(sqlite3_get_auxdata(ctx, 1))) return cached;
  const auto* t = reinterpret_cast<const char*>(sqlite3_value_text(v));
  auto* s = new QString(QString::fromUtf8(t ? t : "", sqlite3_value_bytes(v)));
  sqlite3_set_auxdata(ctx, 1, s, [](void* p) { delete static_cast<QString*>(p); });
  return static_cast<QString*>(sqlite3_get_auxdata(ctx, 1));
}

void nameHolds(sqlite3_context* ctx, int, sqlite3_value** argv) {
  const QString* part = constantText(ctx, argv[1]);
  if (!part || sqlite3_value_type(argv[0]) == SQLITE_NULL) {
    sqlite3_result_int(ctx, 0);
    return;
  }
  const auto* name = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
  sqlite3_result_int(
      ctx, SearchFilter::NameHoldsUtf8(name, sqlite3_value_bytes(argv[0]), *part) ? 1 : 0);
}

void codeStarts(sqlite3_context* ctx, int, sqlite3_value** argv) {
  const QString* key = constantText(ctx, argv[1]);
  if (!key || sqlite3_value_type(argv[0]) == SQLITE_NULL) {
    sqlite3_result_int(ctx, 0);
    return;
  }
  const auto* code = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
  sqlite3_result_int(
      ctx, SearchFilter::CodeStartsWith(QString::fromUtf8(code, sqlite3_value_bytes(argv[0])), *key)
               ? 1
               : 0);
}

using FbCancel = ISC_STATUS (*)(ISC_STATUS*, isc_db_handle*, ISC_USHORT);

FbCancel firebirdCancel() {
  static const FbCancel fn = [] {
    QLibrary lib(QStringLiteral("fbclient"), 2);
    return reinterpret_cast<FbCancel>(lib.resolve("fb_cancel_operation"));
  }();
  return fn;
}

}  // namespace

std::optional<SearchSource> SearchSource::Of(TDataSet& dataSet, const SearchRequest& request,
                                             int codeField, int nameField) {
  auto* query = dynamic_cast<TADOIBQuery*>(&dataSet);
  if (!query || !query->Active() || !query->ConnectionName.isEmpty() || codeField < 0)
    return std::nullopt;
  const QSqlDatabase shared = SharedConnection();
  if (!shared.isValid() || !shared.isOpen() || !shared.driver()) return std::nullopt;
  const SqlSearchDialect* dialect = EngineOfConnection(shared).search;
  if (!dialect) return std::nullopt;
  for (const TField* f : dataSet.Fields())
    if (f->Visible && f->OnGetText) return std::nullopt;  // its text needs the data set's row

  SearchSource s;
  s.dialect = dialect;
  const auto& fields = dataSet.Fields();
  const QString& codeName = fields[static_cast<std::size_t>(codeField)]->FieldName;
  std::optional<SearchBase> base = SearchBase::Of(query->ActiveText(), codeName);
  // Firebird's own text is selects in a union, each in its order, which cannot be filtered
  // as one: the search filters the query's text of one select for it, or the stored
  // InterBase text.
  if (!base && EngineOfConnection(shared).engine == DatabaseSettings::Engine::Firebird &&
      !query->SQL_FIREBIRD.isEmpty())
    base = SearchBase::Of(
        (query->SQL_FIREBIRD_SEARCH.isEmpty() ? query->SQL_IB : query->SQL_FIREBIRD_SEARCH)
            .join(QLatin1Char('\n')),
        codeName);
  if (!base) return std::nullopt;
  s.base = *base;
  // Bound as the query binds them (typed NULLs, SQLite's dates as texts).
  TParams& params = query->Params();
  for (int i = 0; i < params.Count(); ++i)
    s.params.emplace_back(params[i].Name, BindValueOf(params[i], shared.driver()->dbmsType()));
  for (const TField* f : fields) {
    s.fields << f->FieldName;
    s.asText.push_back(f->DataType() == TFieldType::String);
  }
  s.codeField = codeField;
  s.nameField = nameField;
  s.smallLookup = SearchWorker::SmallLookup();
  // The product index holds PRODUTO's names by product code: the product buttons' rows.
  if (!request.fieldNivel.isEmpty() &&
      request.fieldCodigo.compare(QLatin1String("CDPRODUTO"), Qt::CaseInsensitive) == 0 &&
      nameField >= 0 &&
      s.fields[nameField].compare(QLatin1String("NMPRODUTO"), Qt::CaseInsensitive) == 0 &&
      dataSet.FindField(request.fieldCodigo))
    s.productKeyColumn = dataSet.FindField(request.fieldCodigo)->FieldName;
  // The index is joined to the lookup's rows: SQLite joins the stored text, one select,
  // where its own text of several cannot be joined.
  if (dialect->productIndex && !s.productKeyColumn.isEmpty()) {
    if (std::optional<SearchBase> join =
            SearchBase::Of(query->SQL_ORACLE.join(QLatin1Char('\n')),
                           fields[static_cast<std::size_t>(codeField)]->FieldName))
      s.joinBase = *join;
  }
  return s;
}

SearchQuery SearchSource::Query(const SearchFilter& filter, int rows) const {
  SearchQuery q;
  q.dialect = dialect;
  q.base = base;
  q.joinBase = joinBase;
  if (nameField >= 0) q.nameColumn = fields[nameField];
  q.productKeyColumn = productKeyColumn;
  q.filter = filter;
  q.limit = rows;
  return q;
}

bool RegisterSqliteSearchFunctions(sqlite3* h) {
  return sqlite3_create_function_v2(h, kSqliteNameHolds, 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC,
                                    nullptr, nameHolds, nullptr, nullptr, nullptr) == SQLITE_OK &&
         sqlite3_create_function_v2(h, kSqliteCodeStarts, 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC,
                                    nullptr, codeStarts, nullptr, nullptr, nullptr) == SQLITE_OK;
}

struct SearchWorker::Impl {
  explicit Impl(SearchSource src) : source(std::move(src)) {}

  SearchSource source;
  QPointer<SearchWorker> owner;
  QTimer* retry = nullptr;  // the owner's thread

  mutable std::mutex mutex;
  std::condition_variable wake;
  std::condition_variable ended;
  bool finished = false;  // the thread left its loop and closed its connection
  std::deque<SearchPageRequest> queue;
  quint64 latest = 0;
  quint64 running = 0;  // generation of the request in the engine; 0: none
  bool stopping = false;
  std::function<void()> cancel;  // stops the statement running on the connection
  // Set with every stop asked, cleared when the next request starts: SQLite's progress
  // handler reads it, so a stop asked just before a statement started is not lost.
  std::atomic<bool> stopAsked{false};
  std::thread thread;

  // Worker thread only.
  QString connection;
  bool productIndex = false;
  bool vocabulary = false;  // the product index's vocabulary (PRODUTO_BUSCA_TRIGRAMA) is there
  bool productVocabulary = false;  // Firebird: the product vocabulary kept by triggers is there
  bool largeLookup = false;        // more rows than SmallLookup()
  // A name part of one or two characters is looked for through at most this many trigrams
  // of the vocabulary; one that more hold is in many names, and the rows in code order find
  // a page of them sooner.
  static constexpr int kMaxIndexTerms = 256;
  // SQLite: the statements of the last pages, kept prepared (most recent first); a key that
  // gives the same text (the typed values are bound) runs it again with its own values.
  static constexpr std::size_t kKeptStatements = 4;
  std::list<std::pair<QString, std::unique_ptr<QSqlQuery>>> kept;

  void post(SearchPage page) {
    QMetaObject::invokeMethod(
        owner.data(),
        [o = owner, p = std::make_shared<SearchPage>(std::move(page))] {
          if (o && o->OnPage) o->OnPage(*p);
        },
        Qt::QueuedConnection);
  }

  bool stale(quint64 generation) {
    std::lock_guard lock(mutex);
    return stopping || generation < latest;
  }

  void run() {
    connection = QStringLiteral("lrc-busca-") + QUuid::createUuid().toString(QUuid::Id128);
    QString failure;
    try {
      // The shared connection's settings, password included, opened on this thread.
      QSqlDatabase db = QSqlDatabase::cloneDatabase(SharedConnectionName(), connection);
      std::optional<FirebirdAttachGuard> keepSignals;
      if (db.driverName() == QLatin1String("QIBASE")) keepSignals.emplace();
      if (!db.open()) throw EDatabaseError(SqlErrorText(db.lastError()));
      prepareConnection(db);
    } catch (const Exception& e) {
      failure = e.Message();
    }
    for (;;) {
      SearchPageRequest r;
      {
        std::unique_lock lock(mutex);
        wake.wait(lock, [&] { return stopping || !queue.empty(); });
        if (stopping) break;
        r = std::move(queue.front());
        queue.pop_front();
        running = r.generation;
        stopAsked = false;
      }
      SearchPage page;
      if (!failure.isEmpty()) {
        page.generation = r.generation;
        page.page = r.page;
        page.error = failure;
      } else {
        page = runPage(r);
      }
      {
        std::lock_guard lock(mutex);
        running = 0;
      }
      if (!stale(r.generation)) post(std::move(page));
    }
    {
      std::lock_guard lock(mutex);
      cancel = nullptr;
    }
    kept.clear();
    QSqlDatabase::database(connection, false).close();
    QSqlDatabase::removeDatabase(connection);
    std::lock_guard lock(mutex);
    finished = true;
    ended.notify_all();
  }

  void prepareConnection(QSqlDatabase& db) {
    const SqlSearchDialect& dialect = *source.dialect;
    using Stop = SqlSearchDialect::Stop;
    // The filter's own functions, and the interruption, on the SQLite connection itself.
    sqlite3* h = nullptr;
    if (dialect.exact || dialect.stop == Stop::Interrupt) {
      h = NativeSqliteHandle(db);
      if (!h || !RegisterSqliteSearchFunctions(h))
        throw EDatabaseError(QStringLiteral("a biblioteca SQLite não é a do driver do Qt"));
    }
    if (dialect.productIndex) {
      QSqlQuery q(db);
      productIndex = !source.productKeyColumn.isEmpty() && !source.joinBase.text.isEmpty() &&
                     q.exec(QStringLiteral("SELECT COUNT(*) FROM sqlite_master WHERE type = "
                                           "'table' AND name IN ('PRODUTO_BUSCA', "
                                           "'PRODUTO_BUSCA_ID')")) &&
                     q.next() && q.value(0).toInt() == 2;
      if (productIndex) {
        QSqlQuery v(db);
        vocabulary = v.exec(QStringLiteral("SELECT COUNT(*) FROM sqlite_master WHERE type = "
                                           "'table' AND name = 'PRODUTO_BUSCA_TRIGRAMA'")) &&
                     v.next() && v.value(0).toInt() == 1;
        const int small = source.smallLookup;
        const SearchStatement count = LookupCountStatement(source.base, small);
        QSqlQuery c(db);
        c.setForwardOnly(true);
        if (c.prepare(count.text)) {
          bind(c, count);
          largeLookup = c.exec() && c.next() && c.value(0).toInt() > small;
        }
      }
    }
    if (dialect.productVocabulary && !source.productKeyColumn.isEmpty()) {
      QSqlQuery q(db);
      productVocabulary =
          q.exec(QStringLiteral("SELECT COUNT(*) FROM RDB$RELATIONS WHERE RDB$RELATION_NAME IN "
                                "('PRODUTO_BUSCA_TRIGRAMA', 'PRODUTO_BUSCA_RESTO')")) &&
          q.next() && q.value(0).toInt() == 2;
      q.finish();
      // A login not granted the two tables searches name by name, as without them.
      productVocabulary = productVocabulary &&
                          q.exec(QStringLiteral("SELECT FIRST 1 1 FROM PRODUTO_BUSCA_TRIGRAMA")) &&
                          q.exec(QStringLiteral("SELECT FIRST 1 1 FROM PRODUTO_BUSCA_RESTO"));
      q.finish();
    }
    if (dialect.stop == Stop::Interrupt) {
      sqlite3_progress_handler(
          h, 1000, [](void* impl) { return static_cast<Impl*>(impl)->stopAsked.load() ? 1 : 0; },
          this);
      std::lock_guard lock(mutex);
      cancel = [this, h] {
        stopAsked = true;
        sqlite3_interrupt(h);
      };
    } else if (source.dialect->stop == Stop::Cancel) {
      const QVariant h = db.driver()->handle();
      // Qt's driver hands out the attachment as the client library's own handle type.
      if (h.isValid() && h.metaType() == QMetaType::fromType<isc_db_handle>() && firebirdCancel()) {
        isc_db_handle handle = *static_cast<const isc_db_handle*>(h.constData());
        std::lock_guard lock(mutex);
        cancel = [handle]() mutable {
          ISC_STATUS status[20] = {};
          firebirdCancel()(status, &handle, fb_cancel_raise);
        };
      }
    }
  }

  QVariant paramValue(const QString& name) const {
    for (const auto& [n, v] : source.params)
      if (n.compare(name, Qt::CaseInsensitive) == 0) return v;
    return QVariant(QMetaType::fromType<QString>());
  }

  void bind(QSqlQuery& q, const SearchStatement& s) const {
    for (std::size_t i = 0; i < s.binds.size(); ++i) {
      const SearchBind& b = s.binds[i];
      q.bindValue(static_cast<int>(i), b.param.isEmpty() ? b.value : paramValue(b.param));
    }
  }

  // How the name part is looked for: through the product index when it is there and the
  // lookup is large; a small lookup is read whole sooner than the index is asked. A part of
  // one or two characters through the trigrams of the vocabulary that hold it (in terms),
  // unless there are more than kMaxIndexTerms of them.
  SearchNamePath namePath(const SearchFilter& filter, QString& path, QStringList& terms,
                          QString& error) {
    path = QStringLiteral("scan");
    if (productVocabulary && !filter.NamePart().isEmpty())
      return vocabularyPath(filter, path, error);
    if (!productIndex || !largeLookup || filter.NamePart().isEmpty()) return SearchNamePath::Scan;
    if (ProductIndexCanFind(filter)) {
      path = QStringLiteral("fts");
      return SearchNamePath::ProductIndex;
    }
    if (!vocabulary) return SearchNamePath::Scan;
    const SearchStatement s = ProductIndexTermsStatement(filter, kMaxIndexTerms);
    QSqlQuery q(QSqlDatabase::database(connection, false));
    q.setForwardOnly(true);
    if (!q.prepare(s.text)) {
      error = SqlErrorText(q.lastError());
      return SearchNamePath::Scan;
    }
    bind(q, s);
    if (!q.exec()) {
      error = SqlErrorText(q.lastError());
      return SearchNamePath::Scan;
    }
    QStringList found;
    while (q.next()) found << q.value(0).toString();
    if (found.size() > kMaxIndexTerms) return SearchNamePath::Scan;
    terms = std::move(found);
    path = QStringLiteral("vocab");
    return SearchNamePath::ProductIndex;
  }

  // Firebird's product vocabulary: the products listed apart alone where no other name can
  // hold the part, else every row in code order.
  SearchNamePath vocabularyPath(const SearchFilter& filter, QString& path, QString& error) {
    const std::optional<ProductVocabularyCheck> check = ProductVocabularyCheck::Of(filter);
    if (check) {
      QSqlQuery q(QSqlDatabase::database(connection, false));
      q.setForwardOnly(true);
      if (!q.prepare(check->statement.text)) {
        error = SqlErrorText(q.lastError());
        return SearchNamePath::Scan;
      }
      bind(q, check->statement);
      if (!q.exec() || !q.next()) {
        error = SqlErrorText(q.lastError());
        return SearchNamePath::Scan;
      }
      const bool held = q.value(0).toInt() >= check->needed;
      q.finish();
      if (held) return SearchNamePath::Scan;
    }
    path = QStringLiteral("apart");
    return SearchNamePath::ApartOnly;
  }

  SearchPage runPage(const SearchPageRequest& r) {
    SearchPage page;
    page.generation = r.generation;
    page.page = r.page;
    QSqlDatabase db = QSqlDatabase::database(connection, false);
    SearchQuery q = source.Query(r.filter, r.rows);
    q.namePath = namePath(r.filter, page.path, q.indexTerms, page.error);
    if (!page.error.isEmpty()) return page;
    if (r.filter.IsEmpty())
      page.path = QStringLiteral("all");
    else if (r.filter.NamePart().isEmpty() || source.nameField < 0)
      page.path = QStringLiteral("range");
    std::optional<QString> after = r.after;
    const std::size_t width = static_cast<std::size_t>(source.fields.size());
    // Candidates page by page until the page holds its rows: only SQLite's rows are exactly
    // the filter's; the others are checked here.
    while (static_cast<int>(page.rows.size()) < r.rows) {
      if (stale(r.generation)) return page;
      q.after = after;
      const SearchStatement s = PageStatement(q);
      std::unique_ptr<QSqlQuery> made;
      auto found =
          std::find_if(kept.begin(), kept.end(), [&](const auto& k) { return k.first == s.text; });
      if (found != kept.end()) {
        kept.splice(kept.begin(), kept, found);
      } else {
        made = std::make_unique<QSqlQuery>(db);
        made->setForwardOnly(true);
        if (!made->prepare(s.text)) {
          page.error = SqlErrorText(made->lastError());
          return page;
        }
        if (source.dialect->keepsStatements) {
          kept.emplace_front(s.text, std::move(made));
          if (kept.size() > kKeptStatements) kept.pop_back();
        }
      }
      QSqlQuery& query = made ? *made : *kept.front().second;
      // The statement is ended (its read of the database released) however the page ends; a
      // failed one is not kept.
      struct End {
        Impl& impl;
        QSqlQuery& query;
        bool failed = false;
        ~End() {
          query.finish();
          if (failed && !impl.kept.empty() && impl.kept.front().second.get() == &query)
            impl.kept.pop_front();
        }
      } end{*this, query};
      bind(query, s);
      if (!query.exec()) {
        page.error = SqlErrorText(query.lastError());
        end.failed = true;
        return page;
      }
      const QSqlRecord rec = query.record();
      std::vector<int> column(width, -1);
      for (std::size_t f = 0; f < width; ++f)
        column[f] = rec.indexOf(source.fields[static_cast<qsizetype>(f)]);
      int read = 0;
      bool full = false;
      while (query.next()) {
        ++read;
        std::vector<QVariant> row(width);
        for (std::size_t f = 0; f < width; ++f) {
          if (column[f] < 0) continue;
          QVariant v = query.value(column[f]);
          if (v.isNull()) continue;
          if (source.asText[f] && v.typeId() != QMetaType::QString) v = QVariant(v.toString());
          row[f] = std::move(v);
        }
        const QString code = row[static_cast<std::size_t>(source.codeField)].toString();
        after = code;
        const QString name = source.nameField >= 0
                                 ? row[static_cast<std::size_t>(source.nameField)].toString()
                                 : QString();
        const bool match = r.filter.IsEmpty() || r.filter.CodeMatches(code) ||
                           (source.nameField >= 0 && r.filter.NameMatches(name));
        if (!match) continue;
        page.rows.push_back(std::move(row));
        if (static_cast<int>(page.rows.size()) == r.rows) {
          full = true;
          break;
        }
      }
      if (query.lastError().isValid() && query.lastError().type() != QSqlError::NoError) {
        page.error = SqlErrorText(query.lastError());
        end.failed = true;
        return page;
      }
      if (full) {
        page.next = after;
        // Whether a row follows is learnt from the next page.
        return page;
      }
      if (read < r.rows) {
        page.atEnd = true;
        return page;
      }
    }
    page.next = after;
    return page;
  }
};

SearchWorker::SearchWorker(SearchSource source, QObject* parent)
    : QObject(parent), d(std::make_unique<Impl>(std::move(source))) {
  d->owner = this;
  // A stop that reached the engine before its statement started is asked again until the
  // stale statement has ended.
  d->retry = new QTimer(this);
  d->retry->setInterval(50);
  connect(d->retry, &QTimer::timeout, this, [this] {
    std::lock_guard lock(d->mutex);
    if (d->running && d->running < d->latest && d->cancel)
      d->cancel();
    else
      d->retry->stop();
  });
  d->thread = std::thread([impl = d.get()] { impl->run(); });
}

SearchWorker::~SearchWorker() {
  {
    std::unique_lock lock(d->mutex);
    d->stopping = true;
    d->wake.notify_all();
    // Asked again until the thread ends, for a stop that came before its statement started.
    while (!d->finished) {
      if (d->running && d->cancel) d->cancel();
      d->ended.wait_for(lock, std::chrono::milliseconds(50));
    }
  }
  d->thread.join();
}

namespace {
std::atomic<int> g_smallLookup{20000};
}

int SearchWorker::SmallLookup() {
  return g_smallLookup.load();
}

void SearchWorker::SetSmallLookup(int rows) {
  g_smallLookup = rows;
}

quint64 SearchWorker::Running() const {
  std::lock_guard lock(d->mutex);
  return d->running;
}

bool SearchWorker::CanStopInEngine() const {
  std::lock_guard lock(d->mutex);
  return static_cast<bool>(d->cancel);
}

void SearchWorker::Submit(SearchPageRequest request) {
  {
    std::lock_guard lock(d->mutex);
    if (request.generation > d->latest) {
      d->latest = request.generation;
      std::erase_if(d->queue, [&](const SearchPageRequest& q) { return q.generation < d->latest; });
      if (d->running && d->running < d->latest && d->cancel) {
        d->cancel();
        d->retry->start();
      }
    } else if (request.generation < d->latest) {
      return;
    }
    d->queue.push_back(std::move(request));
  }
  d->wake.notify_one();
}
