// Type-ahead in the product search: the search dialog of the product buttons over qryProduto
// (products band, both parameters NULL, as the buttons open it) on trees of 1,000,000 and
// 10,000,000 products, every key of a code ("9991122") and of a name part typed one after the
// other. Each key is timed from the key to the first page of matches in the dialog's grid;
// beside it, in the same run, the same filtered SQL through the SQLite C API on a connection
// of its own. A memory run types the whole sequence once and reports the growth of the
// process (resident set) while typing and after the dialog closed.
//
//   build/bin/bench_typeahead [--benchmark_filter=10000000]
#include "product_tree.h"
#include "datasources/lookup_queries.h"
#include "platform/host/dtmdbgeral.h"
#include "platform/kit/searchdialog.h"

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

void useDatabase(int products) {
  const QString path = ProductDatabase(products);
  if (dtmDBGeral().IsOpen() && dtmDBGeral().Settings().path == path) return;
  DatabaseSettings s;
  s.path = path;
  dtmDBGeral().Open(s);
}

// qryProduto opened as the product buttons open it, and the dialog they show over it.
struct ProductSearch {
  explicit ProductSearch(int products) {
    useDatabase(products);
    DefineQryProduto(query);
    query.ParamByName(QStringLiteral("P_CDARVPROD")).Clear();
    query.ParamByName(QStringLiteral("P_CDNVPRODUTO")).Clear();
    query.Open();
    SearchRequest r;
    r.title = QStringLiteral("Produto");
    r.dataSet = &query;
    r.fieldNivel = QStringLiteral("CDNVPRODUTO");
    r.fieldCodigo = QStringLiteral("CDPRODUTO");
    r.fieldNome = QStringLiteral("NMPRODUTO");
    dialog = std::make_unique<TSearchDialog>(r);
    dialog->show();
    waitForPage();
  }
  ~ProductSearch() {
    dialog.reset();
    query.Close();
  }
  // Until the dialog shows the first page of matches of its filter, then one paint.
  void waitForPage() {
    while (dialog->Model()->Scanning()) QApplication::processEvents(QEventLoop::AllEvents, 5);
    QApplication::processEvents();
  }
  void type(QChar c) {
    dialog->FilterEdit()->insert(QString(c));
    waitForPage();
  }
  void backspace() {
    dialog->FilterEdit()->backspace();
    waitForPage();
  }

  TADOIBQuery query;
  std::unique_ptr<TSearchDialog> dialog;
};

class Samples {
public:
  explicit Samples(benchmark::State& s) : state_(s) {}
  void add(double ms) { times_.push_back(ms); }
  ~Samples() {
    if (times_.empty()) return;
    std::sort(times_.begin(), times_.end());
    state_.counters["p50_ms"] = times_[times_.size() / 2];
    state_.counters["max_ms"] = times_.back();
  }

private:
  benchmark::State& state_;
  std::vector<double> times_;
};

double msSince(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// One key of a sequence: the keys before it typed untimed, then the key timed, taken back and
// typed again per iteration.
void dialogKey(benchmark::State& state, const Keys& keys, int key, int products) {
  ProductSearch search(products);
  const QString text = QString::fromUtf8(keys.text);
  for (int k = 0; k < key; ++k) search.type(text[k]);
  Samples samples(state);
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    search.type(text[key]);
    samples.add(msSince(t0));
    state.PauseTiming();
    state.counters["rows"] = search.dialog->Model()->rowCount();
    search.backspace();
    state.ResumeTiming();
  }
}

// The filter of the dialog as one SQL statement: the products band, a code prefix as an index
// range or a name part (case ignored, ASCII), the first page in tree order.
void directKey(benchmark::State& state, const Keys& keys, int key, int products) {
  const QString path = ProductDatabase(products);
  sqlite3* db = nullptr;
  sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX,
                  nullptr);
  const char* sql =
      "SELECT CDARVPROD, CDPRODUTO, NMPRODUTO, CDNVPRODUTO FROM PRODUTO"
      " WHERE CDNVPRODUTO = (SELECT MAX(CDNVPRODUTO) FROM PRODUTO)"
      "   AND ((CDARVPROD >= ?1 AND CDARVPROD < ?1 || x'ff') OR NMPRODUTO LIKE ?2)"
      " ORDER BY CDARVPROD LIMIT 128";
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK) {
    state.SkipWithError(sqlite3_errmsg(db));
    sqlite3_close(db);
    return;
  }
  const std::string typed = std::string(keys.text).substr(0, static_cast<std::size_t>(key) + 1);
  std::string code;
  for (char c : typed)
    if (std::isalnum(static_cast<unsigned char>(c))) code += c;
  const std::string like = "%" + typed + "%";
  Samples samples(state);
  int rows = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    sqlite3_reset(st);
    sqlite3_bind_text(st, 1, code.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_text(st, 2, like.c_str(), -1, SQLITE_STATIC);
    rows = 0;
    while (sqlite3_step(st) == SQLITE_ROW) {
      for (int c = 0; c < 4; ++c) benchmark::DoNotOptimize(sqlite3_column_text(st, c));
      ++rows;
    }
    samples.add(msSince(t0));
  }
  state.counters["rows"] = rows;
  sqlite3_finalize(st);
  sqlite3_close(db);
}

// The whole sequence once: growth of the resident set while typing, and after the dialog
// closed (the query stays open, as the screen leaves it).
void memory(benchmark::State& state, const Keys& keys, int products) {
  for (auto _ : state) {
    useDatabase(products);
    const long long before = CurrentRss();
    long long peak = before;
    long long afterClose = 0;
    {
      ProductSearch search(products);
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
    for (const Keys& keys : kSequences) {
      const int n = static_cast<int>(QString::fromUtf8(keys.text).size());
      for (int key = 0; key < n; ++key) {
        const std::string name = std::string("typeahead/") + keys.name + "/" +
                                 std::string(keys.text).substr(0, std::size_t(key) + 1) + "/" +
                                 std::to_string(products);
        benchmark::RegisterBenchmark(
            (name + "/dialog").c_str(),
            [&keys, key, products](benchmark::State& s) { dialogKey(s, keys, key, products); })
            ->Unit(benchmark::kMillisecond)
            ->Iterations(5);
        benchmark::RegisterBenchmark(
            (name + "/direct").c_str(),
            [&keys, key, products](benchmark::State& s) { directKey(s, keys, key, products); })
            ->Unit(benchmark::kMillisecond)
            ->Iterations(5);
      }
      benchmark::RegisterBenchmark(
          (std::string("typeahead_memory/") + keys.name + "/" + std::to_string(products)).c_str(),
          [&keys, products](benchmark::State& s) { memory(s, keys, products); })
          ->Unit(benchmark::kMillisecond)
          ->Iterations(1);
    }
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  dtmDBGeral().Close();
  return 0;
}
