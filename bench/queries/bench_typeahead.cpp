// Type-ahead in the product search: the search dialog of the product buttons over qryProduto
// (products band, both parameters NULL, as the buttons open it) on trees of 1,000,000 and
// 10,000,000 products, every key of a code ("9991122") and of a name part typed one after the
// other; and a table of texts (typeahead_text: absent letters, accented parts, a family's and
// a group's key, a code prefix, a name part), each typed once in a fresh dialog, on SQLite and
// on a Firebird server with and without the product vocabulary. Each key is timed from the key to
// the first page of matches painted in the dialog's grid, and to that page's arrival in the
// dialog's model (arrived_p50_ms, before the paint); beside it, in the same run, the dialog's own
// statements for that text through the SQLite C API on a connection of its own. A memory run types
// the whole sequence once and reports the growth of the process (resident set) while typing and
// after the dialog closed. Each runs on the tree as the host creates it (with the product search
// index) and on a copy without the index ("_sem_indice"); the label says how the rows were found.
//
//   build/bin/bench_typeahead [--benchmark_filter=10000000]
#include "modules/lrc47300/datasources/lookup_queries.h"
#include "platform/kit/searchdialog.h"
#include "platform/kit/searchengine.h"
#include "platform/screenbase/dtmdbgeral.h"
#include "product_tree.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QTableView>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

struct Keys {
  const char* name;
  const char* text;
};
const Keys kSequences[] = {{"code", "9991122"}, {"name", "uto 9991122"}};

void useSettings(const DatabaseSettings& s) {
  if (dtmDBGeral().IsOpen() && dtmDBGeral().Settings().path == s.path &&
      dtmDBGeral().Settings().engine == s.engine)
    return;
  dtmDBGeral().Open(s);
}

QString useDatabase(int products, bool indexed) {
  const QString path = indexed ? ProductDatabase(products) : ProductDatabaseWithoutIndex(products);
  DatabaseSettings s;
  s.path = path;
  useSettings(s);
  return path;
}

// qryProduto opened as the product buttons open it, and the dialog they show over it.
struct ProductSearch {
  // On the database open in dtmDBGeral.
  ProductSearch() {
    DefineQryProduto(query);
    query.ParamByName(QStringLiteral("P_CDARVPROD")).Clear();
    query.ParamByName(QStringLiteral("P_CDNVPRODUTO")).Clear();
    query.Open();
  }
  void openDialog() {
    dialog = std::make_unique<TSearchDialog>(request());
    dialog->show();
    waitForPage();
  }
  ProductSearch(int products, bool indexed, bool withDialog = true)
      : path(useDatabase(products, indexed)) {
    DefineQryProduto(query);
    query.ParamByName(QStringLiteral("P_CDARVPROD")).Clear();
    query.ParamByName(QStringLiteral("P_CDNVPRODUTO")).Clear();
    query.Open();
    if (!withDialog) return;
    dialog = std::make_unique<TSearchDialog>(request());
    dialog->show();
    waitForPage();
  }
  SearchRequest request() {
    SearchRequest r;
    r.title = QStringLiteral("Produto");
    r.dataSet = &query;
    r.fieldNivel = QStringLiteral("CDNVPRODUTO");
    r.fieldCodigo = QStringLiteral("CDPRODUTO");
    r.fieldNome = QStringLiteral("NMPRODUTO");
    return r;
  }
  ~ProductSearch() {
    dialog.reset();
    query.Close();
  }
  // Until the dialog's model has the first page of matches of its filter (arrived), then one
  // paint. The event loop waits as the application's does, without spinning.
  void waitForPage() {
    while (dialog->Model()->Scanning()) QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    arrived = std::chrono::steady_clock::now();
    QApplication::processEvents();
  }
  std::chrono::steady_clock::time_point arrived;
  void type(QChar c) {
    dialog->FilterEdit()->insert(QString(c));
    waitForPage();
  }
  void backspace() {
    dialog->FilterEdit()->backspace();
    waitForPage();
  }
  // The whole text at once, as a paste (one filter).
  void typeAll(const QString& text) {
    dialog->FilterEdit()->insert(text);
    waitForPage();
  }

  QString path;
  TADOIBQuery query;
  std::unique_ptr<TSearchDialog> dialog;
};

class Samples {
public:
  explicit Samples(benchmark::State& s, const char* prefix = "", bool p99 = false)
      : state_(s), prefix_(prefix), p99_(p99) {}
  void add(double ms) { times_.push_back(ms); }
  ~Samples() {
    if (times_.empty()) return;
    std::sort(times_.begin(), times_.end());
    state_.counters[prefix_ + "p50_ms"] = times_[times_.size() / 2];
    if (p99_)
      state_.counters[prefix_ + "p99_ms"] =
          times_[std::min(times_.size() - 1, times_.size() * 99 / 100)];
    if (prefix_.empty()) state_.counters["max_ms"] = times_.back();
  }

private:
  benchmark::State& state_;
  std::string prefix_;
  bool p99_;
  std::vector<double> times_;
};

double msSince(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// One key of a sequence: the keys before it typed untimed, then the key timed, taken back and
// typed again per iteration.
void dialogKey(benchmark::State& state, const Keys& keys, int key, int products, bool indexed) {
  ProductSearch search(products, indexed);
  const QString text = QString::fromUtf8(keys.text);
  for (int k = 0; k < key; ++k) search.type(text[k]);
  Samples samples(state);
  Samples arrivals(state, "arrived_");
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    search.type(text[key]);
    samples.add(msSince(t0));
    arrivals.add(std::chrono::duration<double, std::milli>(search.arrived - t0).count());
    state.PauseTiming();
    state.counters["rows"] = search.dialog->Model()->rowCount();
    state.SetLabel(search.dialog->Model()->Path().toStdString());
    search.backspace();
    state.ResumeTiming();
  }
}

// Binds a statement of the search through the C API as the dialog's worker binds it.
void bindAll(sqlite3_stmt* st, const SearchStatement& s, const SearchSource& source,
             std::vector<QByteArray>& texts) {
  texts.clear();
  texts.reserve(s.binds.size());
  for (std::size_t i = 0; i < s.binds.size(); ++i) {
    QVariant v = s.binds[i].value;
    if (!s.binds[i].param.isEmpty())
      for (const auto& [name, value] : source.params)
        if (name == s.binds[i].param) v = value;
    const int at = static_cast<int>(i + 1);
    if (v.isNull()) {
      sqlite3_bind_null(st, at);
    } else if (v.typeId() == QMetaType::Int) {
      sqlite3_bind_int(st, at, v.toInt());
    } else if (v.typeId() == QMetaType::LongLong) {
      sqlite3_bind_int64(st, at, v.toLongLong());
    } else {
      texts.push_back(v.toString().toUtf8());
      sqlite3_bind_text(st, at, texts.back().constData(), static_cast<int>(texts.back().size()),
                        SQLITE_STATIC);
    }
  }
}

sqlite3_stmt* prepare(sqlite3* db, const SearchStatement& s) {
  sqlite3_stmt* st = nullptr;
  const QByteArray sql = s.text.toUtf8();
  if (sqlite3_prepare_v2(db, sql.constData(), static_cast<int>(sql.size()), &st, nullptr) !=
      SQLITE_OK) {
    std::fprintf(stderr, "prepare: %s\n", sqlite3_errmsg(db));
    std::exit(1);
  }
  return st;
}

// The dialog's own statements for the typed text through the C API, on a connection of its own
// with the search's functions: the first page, by the path the worker takes (the product index
// for a name part when the lookup is large), the keys before it run first and the key taken
// back after each run, as in the dialog's run (so that the engine's page cache holds what it
// would hold there).
void directKey(benchmark::State& state, const Keys& keys, int key, int products, bool indexed) {
  ProductSearch search(products, indexed);  // for the lookup's text and parameters
  SearchRequest r = search.request();
  const std::optional<SearchSource> source = SearchSource::Of(
      search.query, r, search.query.FieldByName(QStringLiteral("CDARVPROD")).Index(),
      search.query.FieldByName(QStringLiteral("NMPRODUTO")).Index());
  if (!source) {
    state.SkipWithError("the lookup cannot be searched by the engine");
    return;
  }
  sqlite3* db = nullptr;
  sqlite3_open_v2(search.path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX,
                  nullptr);
  RegisterSqliteSearchFunctions(db);
  std::vector<QByteArray> texts;
  // As the worker does once per dialog: whether the lookup is large enough for the index.
  bool large = false;
  if (indexed) {
    const SearchStatement count = LookupCountStatement(source->base, SearchWorker::SmallLookup());
    sqlite3_stmt* st = prepare(db, count);
    bindAll(st, count, *source, texts);
    large =
        sqlite3_step(st) == SQLITE_ROW && sqlite3_column_int(st, 0) > SearchWorker::SmallLookup();
    sqlite3_finalize(st);
  }
  // The first page of a typed text, by the path the worker takes; how many rows it had.
  bool index = false;
  auto firstPage = [&](const QString& typed) {
    const SearchFilter filter(typed);
    SearchQuery q = source->Query(filter, SearchRowsModel::kPage);
    index = large && ProductIndexCanFind(filter) && !source->joinBase.text.isEmpty();
    q.namePath = index ? SearchNamePath::ProductIndex : SearchNamePath::Scan;
    const SearchStatement page = PageStatement(q);
    sqlite3_stmt* st = prepare(db, page);
    bindAll(st, page, *source, texts);
    int rows = 0;
    while (sqlite3_step(st) == SQLITE_ROW) {
      for (int c = 0; c < sqlite3_column_count(st); ++c)
        benchmark::DoNotOptimize(sqlite3_column_text(st, c));
      ++rows;
    }
    sqlite3_finalize(st);
    return rows;
  };
  const QString text = QString::fromUtf8(keys.text);
  for (int k = 0; k < key; ++k) firstPage(text.left(k + 1));
  Samples samples(state);
  int rows = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    rows = firstPage(text.left(key + 1));
    samples.add(msSince(t0));
    // The key taken back, as in the dialog's run.
    state.PauseTiming();
    const bool keyIndex = index;
    firstPage(text.left(key));
    index = keyIndex;
    state.ResumeTiming();
  }
  state.counters["rows"] = rows;
  state.SetLabel(index ? "fts" : "scan");
  sqlite3_close(db);
}

// The whole sequence once: growth of the resident set while typing, and after the dialog
// closed (the query stays open, as the screen leaves it).
void memory(benchmark::State& state, const Keys& keys, int products, bool indexed) {
  for (auto _ : state) {
    useDatabase(products, indexed);
    const long long before = CurrentRss();
    long long peak = before;
    long long afterClose = 0;
    {
      ProductSearch search(products, indexed);
      for (QChar c : QString::fromUtf8(keys.text)) {
        search.type(c);
        peak = std::max(peak, CurrentRss());
      }
      search.dialog.reset();
      afterClose = CurrentRss();
    }
    state.counters["grown_MB"] = double(peak - before) / (1 << 20);
    state.counters["after_close_MB"] = double(afterClose - before) / (1 << 20);
  }
}

// The table of texts: each typed once (as one paste) in a fresh dialog, timed from the text to
// its first page painted; the memory the process grew by over all the dialogs of the run.
struct Text {
  const char* kind;  // what the text is
  const char* text;
};
const Text kTexts[] = {
    {"absent_letter", "x"},    {"absent_letter", "q"},    {"absent_accented", "ç"},
    {"accented_part", "água"}, {"accented_part", "óleo"}, {"family_key", "1"},
    {"group_key", "10"},       {"code_prefix", "99911"},  {"name_part", "uto 9991122"},
};

// The Firebird server on the tree as the host creates it, and on the copy without the product
// vocabulary (a site's own database that did not take the optional step).
enum class TextEngine { SQLite, FirebirdServer, FirebirdServerWithoutIndex };

const char* textEngineName(TextEngine engine) {
  switch (engine) {
    case TextEngine::SQLite:
      return "sqlite";
    case TextEngine::FirebirdServer:
      return "firebird_server";
    case TextEngine::FirebirdServerWithoutIndex:
      return "firebird_server_sem_indice";
  }
  return "";
}

void useTextEngine(TextEngine engine, int products) {
  if (engine == TextEngine::SQLite)
    useDatabase(products, true);
  else
    useSettings(ProductDatabaseOnServer(products, engine == TextEngine::FirebirdServer));
}

void textOnce(benchmark::State& state, const Text& t, TextEngine engine, int products) {
  useTextEngine(engine, products);
  ProductSearch search;
  const QString text = QString::fromUtf8(t.text);
  Samples samples(state, "", true);
  const long long before = CurrentRss();
  long long peak = before;
  for (auto _ : state) {
    state.PauseTiming();
    search.openDialog();
    state.ResumeTiming();
    const auto t0 = std::chrono::steady_clock::now();
    search.typeAll(text);
    samples.add(msSince(t0));
    state.PauseTiming();
    state.counters["rows"] = search.dialog->Model()->rowCount();
    state.SetLabel(search.dialog->Model()->Path().toStdString());
    peak = std::max(peak, CurrentRss());
    search.dialog.reset();
    state.ResumeTiming();
  }
  state.counters["grown_MB"] = double(peak - before) / (1 << 20);
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // The offscreen platform's notes on window hints would bury the table.
  qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& m) {
    if (!m.contains(QLatin1String("propagateSizeHints")))
      std::fprintf(stderr, "%s\n", m.toLocal8Bit().constData());
  });
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  for (int products : {1000000, 10000000}) {
    for (bool indexed : {true, false}) {
      const std::string db = indexed ? "" : "_sem_indice";
      for (const Keys& keys : kSequences) {
        const int n = static_cast<int>(QString::fromUtf8(keys.text).size());
        for (int key = 0; key < n; ++key) {
          const std::string name = std::string("typeahead") + db + "/" + keys.name + "/" +
                                   std::string(keys.text).substr(0, std::size_t(key) + 1) + "/" +
                                   std::to_string(products);
          benchmark::RegisterBenchmark((name + "/dialog").c_str(),
                                       [&keys, key, products, indexed](benchmark::State& s) {
                                         dialogKey(s, keys, key, products, indexed);
                                       })
              ->Unit(benchmark::kMillisecond)
              ->Iterations(5);
          benchmark::RegisterBenchmark((name + "/direct").c_str(),
                                       [&keys, key, products, indexed](benchmark::State& s) {
                                         directKey(s, keys, key, products, indexed);
                                       })
              ->Unit(benchmark::kMillisecond)
              ->Iterations(5);
        }
        benchmark::RegisterBenchmark(
            (std::string("typeahead") + db + "_memory/" + keys.name + "/" +
             std::to_string(products))
                .c_str(),
            [&keys, products, indexed](benchmark::State& s) { memory(s, keys, products, indexed); })
            ->Unit(benchmark::kMillisecond)
            ->Iterations(1);
      }
    }
  }
  // Fresh dialogs per text: 20, or LRC_TEXT_RUNS (fewer for a tree whose keys take seconds).
  const int textRuns = qEnvironmentVariableIsEmpty("LRC_TEXT_RUNS")
                           ? 20
                           : std::max(1, qEnvironmentVariableIntValue("LRC_TEXT_RUNS"));
  for (int products : {1000000, 10000000}) {
    for (TextEngine engine :
         {TextEngine::SQLite, TextEngine::FirebirdServer, TextEngine::FirebirdServerWithoutIndex}) {
      for (const Text& t : kTexts) {
        const std::string name = std::string("typeahead_text/") + textEngineName(engine) + "/" +
                                 t.kind + "/" + t.text + "/" + std::to_string(products);
        benchmark::RegisterBenchmark(
            name.c_str(),
            [&t, engine, products](benchmark::State& s) { textOnce(s, t, engine, products); })
            ->Unit(benchmark::kMillisecond)
            ->Iterations(textRuns);
      }
    }
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  dtmDBGeral().Close();
  return 0;
}
