// The screen's lookup and check queries on the embedded engine (SQLite), through the query
// layer (TADOIBQuery on dtmDBGeral) and, in the same run, through the SQLite C API: the
// stored Oracle text ("direct", "direct_prepare") and, for a query with a text of SQLite's
// own, that text ("direct_own"): prepare, bind each occurrence, step, read every column.
// Product tables of 1,000 to 1,000,000 rows, and 10,000,000 for the product checks, are built
// once under <build>/bench-data; the product checks, the family check and the product and
// family lookups also run on Firebird through the layer, embedded (its own text and the stored
// InterBase text) and on a server the benchmark starts (a copy of the embedded file). Each
// benchmark reports the median and p99 of single runs (counters p50_us, p99_us) beside Google
// Benchmark's mean.
//
//   build/bin/bench_queries [--benchmark_filter=produto]
#include "modules/lrc47300/datasources/lookup_queries.h"
#include "platform/screenbase/dtmdbgeral.h"
#include "product_tree.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace {

constexpr int kDialogPage = 128;  // rows a lookup dialog shows first

void check(int rc, sqlite3* db, const char* what) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
    std::fprintf(stderr, "%s: %s\n", what, sqlite3_errmsg(db));
    std::exit(1);
  }
}

using Params = std::vector<std::pair<QString, std::optional<QString>>>;

struct Case {
  const char* name;
  std::function<void(TADOIBQuery&)> define;
  std::function<Params(int products)> params;
  int rows;  // 1: a check (open, IsEmpty, read the row); kDialogPage: a lookup list
};

std::vector<Case> cases() {
  const std::optional<QString> null;
  auto fixed = [](Params p) { return [p](int) { return p; }; };
  return {
      {"empresa_check", [](TADOIBQuery& q) { DefineQryEmpresa(q); }, fixed({{"P_CDEMPRESA", "02"}}),
       1},
      {"empresa_lookup", [](TADOIBQuery& q) { DefineQryEmpresa(q); }, fixed({{"P_CDEMPRESA", "T"}}),
       kDialogPage},
      {"produto_lookup", [](TADOIBQuery& q) { DefineQryProduto(q); },
       fixed({{"P_CDARVPROD", null}, {"P_CDNVPRODUTO", null}}), kDialogPage},
      {"produto_check_last", [](TADOIBQuery& q) { DefineQryProduto(q); },
       [null](int n) {
         return Params{{"P_CDARVPROD", QString::fromStdString(LastLeaf(n))},
                       {"P_CDNVPRODUTO", null}};
       },
       1},
      {"produto_check_absent", [](TADOIBQuery& q) { DefineQryProduto(q); },
       fixed({{"P_CDARVPROD", QString::fromStdString(AbsentLeaf())}, {"P_CDNVPRODUTO", null}}), 1},
      {"produto_check_first", [](TADOIBQuery& q) { DefineQryProduto(q); },
       fixed({{"P_CDARVPROD", "1010001"}, {"P_CDNVPRODUTO", null}}), 1},
      {"familia_lookup", [](TADOIBQuery& q) { DefineQryProduto(q); },
       fixed({{"P_CDARVPROD", null}, {"P_CDNVPRODUTO", "1"}}), kDialogPage},
      {"familia_check", [](TADOIBQuery& q) { DefineQryProduto(q); },
       fixed({{"P_CDARVPROD", "505"}, {"P_CDNVPRODUTO", "1"}}), 1},
      {"filial_lookup", [](TADOIBQuery& q) { DefineQryFilial(q); }, fixed({{"CDEMPRESA", "01"}}),
       kDialogPage},
      {"tpoper_lookup", [](TADOIBQuery& q) { DefineQryTpOper(q); }, fixed({}), kDialogPage},
      {"imposto_lookup", [](TADOIBQuery& q) { DefineQryImposto(q); },
       fixed({{"P_CDIMPOSTO", null}}), kDialogPage},
      {"imposto_check", [](TADOIBQuery& q) { DefineQryImposto(q); }, fixed({{"P_CDIMPOSTO", "50"}}),
       1},
  };
}

// Times each iteration and reports its median and p99.
class Samples {
public:
  explicit Samples(benchmark::State& s) : state_(s) { times_.reserve(4096); }
  ~Samples() {
    if (times_.empty()) return;
    std::sort(times_.begin(), times_.end());
    auto at = [&](double q) {
      return times_[std::min(times_.size() - 1, static_cast<std::size_t>(q * times_.size()))];
    };
    state_.counters["p50_us"] = at(0.50);
    state_.counters["p99_us"] = at(0.99);
  }
  template <class F>
  void run(F&& f) {
    for (auto _ : state_) {
      const auto t0 = std::chrono::steady_clock::now();
      f();
      times_.push_back(
          std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
    }
  }

private:
  benchmark::State& state_;
  std::vector<double> times_;
};

void useDatabase(const DatabaseSettings& s) {
  if (dtmDBGeral().IsOpen() && dtmDBGeral().Settings().path == s.path &&
      dtmDBGeral().Settings().host == s.host)
    return;
  dtmDBGeral().Open(s);
}

DatabaseSettings settingsOf(int products, BenchEngine engine) {
  if (engine == BenchEngine::FirebirdServer) return ProductDatabaseOnServer(products);
  DatabaseSettings s;
  s.engine = engine == BenchEngine::Firebird ? DatabaseSettings::Engine::Firebird
                                             : DatabaseSettings::Engine::SQLite;
  s.path = ProductDatabase(products, engine);
  return s;
}

// storedText: the layer runs the stored text (Oracle on SQLite, InterBase on Firebird), as it
// did before queries had a text of the engine's own.
void viaLayer(benchmark::State& state, const Case& c, int products,
              BenchEngine engine = BenchEngine::SQLite, bool storedText = false) {
  useDatabase(settingsOf(products, engine));
  TADOIBQuery q;
  c.define(q);
  if (storedText) {
    q.SQL_SQLITE.clear();
    q.SQL_FIREBIRD.clear();
  }
  const Params params = c.params(products);
  std::size_t bytes = 0;
  Samples samples(state);
  samples.run([&] {
    q.Close();
    for (const auto& [name, value] : params) {
      if (value)
        q.ParamByName(name).SetAsString(*value);
      else
        q.ParamByName(name).Clear();
    }
    q.Open();
    if (c.rows == 1) {
      if (!q.IsEmpty())
        for (TField* f : q.Fields()) bytes += static_cast<std::size_t>(f->AsString().size());
    } else {
      while (q.FetchedCount() < c.rows && q.CanFetchMore()) q.FetchMore(c.rows - q.FetchedCount());
      for (int r = 0; r < q.FetchedCount(); ++r)
        for (TField* f : q.Fields())
          bytes += static_cast<std::size_t>(f->TextOf(q.Cell(r, f->Index())).size());
    }
  });
  benchmark::DoNotOptimize(bytes);
  q.Close();
}

// reusePrepared: the statement is prepared once and reset between runs, as the layer keeps
// it; otherwise prepared and finalized on every run. ownText: SQLite's own text of the query
// where it has one (the text the layer runs); otherwise the stored Oracle text.
void direct(benchmark::State& state, const Case& c, int products, bool reusePrepared,
            bool ownText = false) {
  const QString path = ProductDatabase(products);
  TADOIBQuery q;  // only for its texts
  c.define(q);
  const QString text =
      (ownText && !q.SQL_SQLITE.isEmpty() ? q.SQL_SQLITE : q.SQL_ORACLE).join(QLatin1Char('\n'));
  const QByteArray sql = TADOIBQuery::PositionalText(text).toUtf8();
  const QStringList names = TADOIBQuery::ParamOccurrences(text);
  const Params params = c.params(products);
  std::vector<std::optional<QByteArray>> values;
  for (const QString& n : names)
    for (const auto& [name, value] : params)
      if (name == n) values.push_back(value ? std::optional(value->toUtf8()) : std::nullopt);

  // No mutex, like the connection of Qt's SQLite driver that the layer runs on: with the
  // serialized default every API call would lock, a cost the layer does not pay.
  sqlite3* db = nullptr;
  check(sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX,
                        nullptr),
        db, "open");
  std::size_t bytes = 0;
  sqlite3_stmt* kept = nullptr;
  Samples samples(state);
  samples.run([&] {
    sqlite3_stmt* st = kept;
    if (!st)
      check(sqlite3_prepare_v2(db, sql.constData(), static_cast<int>(sql.size()), &st, nullptr), db,
            "prepare");
    else
      sqlite3_reset(st);
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (values[i])
        sqlite3_bind_text(st, static_cast<int>(i + 1), values[i]->constData(),
                          static_cast<int>(values[i]->size()), SQLITE_STATIC);
      else
        sqlite3_bind_null(st, static_cast<int>(i + 1));
    }
    const int cols = sqlite3_column_count(st);
    for (int r = 0; r < c.rows && sqlite3_step(st) == SQLITE_ROW; ++r)
      for (int col = 0; col < cols; ++col) {
        benchmark::DoNotOptimize(sqlite3_column_text(st, col));
        bytes += static_cast<std::size_t>(sqlite3_column_bytes(st, col));
      }
    if (reusePrepared) {
      sqlite3_reset(st);
      kept = st;
    } else {
      sqlite3_finalize(st);
    }
  });
  benchmark::DoNotOptimize(bytes);
  if (kept) sqlite3_finalize(kept);
  sqlite3_close(db);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  static const std::vector<Case> all = cases();
  auto isProductCheck = [](const Case& c) {
    return std::string(c.name).rfind("produto_check_", 0) == 0;
  };
  for (int products : {1000, 100000, 1000000, 10000000}) {
    for (const Case& c : all) {
      // 10,000,000 products: the product checks, and on Firebird the family check and the
      // lookups' first pages.
      const bool firebirdAt10M = std::string(c.name) == "familia_check" ||
                                 std::string(c.name) == "produto_lookup" ||
                                 std::string(c.name) == "familia_lookup";
      if (products == 10000000 && !isProductCheck(c) && !firebirdAt10M) continue;
      const std::string suffix = "/" + std::to_string(products);
      benchmark::RegisterBenchmark(
          (std::string(c.name) + "/layer" + suffix).c_str(),
          [&c, products](benchmark::State& s) { viaLayer(s, c, products); })
          ->Unit(benchmark::kMicrosecond);
      benchmark::RegisterBenchmark(
          (std::string(c.name) + "/direct" + suffix).c_str(),
          [&c, products](benchmark::State& s) { direct(s, c, products, true); })
          ->Unit(benchmark::kMicrosecond);
      benchmark::RegisterBenchmark(
          (std::string(c.name) + "/direct_prepare" + suffix).c_str(),
          [&c, products](benchmark::State& s) { direct(s, c, products, false); })
          ->Unit(benchmark::kMicrosecond);
      TADOIBQuery texts;
      c.define(texts);
      if (!texts.SQL_SQLITE.isEmpty()) {
        benchmark::RegisterBenchmark(
            (std::string(c.name) + "/direct_own" + suffix).c_str(),
            [&c, products](benchmark::State& s) { direct(s, c, products, true, true); })
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark((std::string(c.name) + "/layer_stored" + suffix).c_str(),
                                     [&c, products](benchmark::State& s) {
                                       viaLayer(s, c, products, BenchEngine::SQLite, true);
                                     })
            ->Unit(benchmark::kMicrosecond);
      }
      // Firebird, embedded and on a server of the benchmark's own, through the layer only:
      // its own text, and embedded the stored InterBase text beside it.
      const bool firebirdCase = isProductCheck(c) || std::string(c.name) == "familia_check" ||
                                std::string(c.name) == "produto_lookup" ||
                                std::string(c.name) == "familia_lookup";
      if (firebirdCase && products >= 1000000) {
        benchmark::RegisterBenchmark((std::string(c.name) + "/firebird_layer" + suffix).c_str(),
                                     [&c, products](benchmark::State& s) {
                                       viaLayer(s, c, products, BenchEngine::Firebird);
                                     })
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(
            (std::string(c.name) + "/firebird_layer_stored" + suffix).c_str(),
            [&c, products](benchmark::State& s) {
              viaLayer(s, c, products, BenchEngine::Firebird, true);
            })
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(
            (std::string(c.name) + "/firebird_server_layer" + suffix).c_str(),
            [&c, products](benchmark::State& s) {
              viaLayer(s, c, products, BenchEngine::FirebirdServer);
            })
            ->Unit(benchmark::kMicrosecond);
      }
    }
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  dtmDBGeral().Close();
  return 0;
}
