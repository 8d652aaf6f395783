// The screen's lookup and check queries on the embedded engine (SQLite), through the query
// layer (TADOIBQuery on dtmDBGeral) and, in the same run, the same statement text through
// the SQLite C API: prepare, bind each occurrence, step, read every column, finalize.
// Product tables of 1,000, 100,000 and 1,000,000 rows are built once under
// <build>/bench-data. Each benchmark reports the median and p99 of single runs (counters
// p50_us, p99_us) beside Google Benchmark's mean.
//
//   build/bin/bench_queries [--benchmark_filter=produto]
#include "datasources/lookup_queries.h"
#include "platform/host/dtmdbgeral.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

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

QString dataFolder() {
  const QString f = QStringLiteral(LRC_BINARY_DIR "/bench-data");
  QDir().mkpath(f);
  return f;
}

void check(int rc, sqlite3* db, const char* what) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
    std::fprintf(stderr, "%s: %s\n", what, sqlite3_errmsg(db));
    std::exit(1);
  }
}

// Demo database with PRODUTO replaced by a tree of `products` leaves: 9 families, 891
// groups ("101".."999"), leaves of 7 digits (the group and a sequence) spread over them.
QString productDatabase(int products) {
  const QString path = dataFolder() + QStringLiteral("/produtos_%1.db").arg(products);
  if (QFileInfo::exists(path)) return path;
  DatabaseSettings s;
  s.path = path + QStringLiteral(".tmp");
  CreateDemoDatabase(s);
  sqlite3* db = nullptr;
  check(sqlite3_open(s.path.toUtf8().constData(), &db), db, "open");
  check(sqlite3_exec(db, "BEGIN; DELETE FROM PRODUTO;", nullptr, nullptr, nullptr), db, "begin");
  sqlite3_stmt* ins = nullptr;
  check(sqlite3_prepare_v2(db,
                           "INSERT INTO PRODUTO (CDPRODUTO, CDARVPROD, NMPRODUTO, "
                           "CDNVPRODUTO) VALUES (?, ?, ?, ?)",
                           -1, &ins, nullptr),
        db, "prepare insert");
  long seq = 0;
  auto add = [&](const std::string& arv, const std::string& name, const char* level) {
    char code[24];
    std::snprintf(code, sizeof code, "%010ld", ++seq);
    sqlite3_bind_text(ins, 1, code, -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(ins, 2, arv.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(ins, 3, name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(ins, 4, level, -1, SQLITE_STATIC);
    check(sqlite3_step(ins), db, "insert");
    sqlite3_reset(ins);
  };
  const int groups = 9 * 99;
  for (int fam = 1; fam <= 9; ++fam) {
    add(std::to_string(fam), "Família " + std::to_string(fam), "1");
    for (int g = 1; g <= 99; ++g) {
      const int groupIndex = (fam - 1) * 99 + (g - 1);
      char grp[16];
      std::snprintf(grp, sizeof grp, "%d%02d", fam, g);
      add(grp, std::string("Grupo ") + grp, "2");
      const int inGroup = products / groups + (groupIndex < products % groups ? 1 : 0);
      for (int p = 1; p <= inGroup; ++p) {
        char arv[32];
        std::snprintf(arv, sizeof arv, "%s%04d", grp, p);
        add(arv, std::string("Produto ") + arv, "3");
      }
    }
  }
  sqlite3_finalize(ins);
  check(sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr), db, "commit");
  sqlite3_close(db);
  QDir().rename(s.path, path);
  return path;
}

// The last leaf of the tree: the product check's worst case among existing codes.
std::string lastLeaf(int products) {
  const int groups = 9 * 99;
  const int lastGroupCount = products / groups;  // the last group holds the base share
  return "999" + [&] {
    char b[16];
    std::snprintf(b, sizeof b, "%04d", std::max(lastGroupCount, 1));
    return std::string(b);
  }();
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
         return Params{{"P_CDARVPROD", QString::fromStdString(lastLeaf(n))},
                       {"P_CDNVPRODUTO", null}};
       },
       1},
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

void useDatabase(const QString& path) {
  if (dtmDBGeral().IsOpen() && dtmDBGeral().Settings().path == path) return;
  DatabaseSettings s;
  s.path = path;
  dtmDBGeral().Open(s);
}

void viaLayer(benchmark::State& state, const Case& c, int products) {
  useDatabase(productDatabase(products));
  TADOIBQuery q;
  c.define(q);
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
// it; otherwise prepared and finalized on every run.
void direct(benchmark::State& state, const Case& c, int products, bool reusePrepared) {
  const QString path = productDatabase(products);
  TADOIBQuery q;  // only for its Oracle text, the one SQLite runs
  c.define(q);
  const QString text = q.SQL_ORACLE.join(QLatin1Char('\n'));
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
  for (int products : {1000, 100000, 1000000}) {
    for (const Case& c : all) {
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
    }
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  dtmDBGeral().Close();
  return 0;
}
