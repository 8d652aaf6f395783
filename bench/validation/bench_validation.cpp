// Vd_Campos(true) for "Registro de Entradas por Item - Contribuições (Excel)" on the embedded
// defaults: the demo company database on SQLite and the application server in the process on
// loopback. One run checks the company and the tax (two queries), asks the server for the map
// of each date (two calls), checks both products (two queries), the level and the two lists.
//
// "direct" makes the same six lookups without the screen: the same queries on dtmDBGeral,
// the same server calls on a connection of its own, the replies loaded into client data sets.
//
//   build/bin/bench_validation [--benchmark_filter=direct]
//
// Each benchmark reports the median and the 99th percentile of single runs (p50_us, p99_us).

#include "appserver/embedded.h"

#include "modules/lrc47300/datasources/lookup_queries.h"
#include "modules/lrc47300/datasources/server_calls.h"
#include "modules/lrc47300/screen/Cli_lrc47300.h"
#include "platform/db/demodatabase.h"
#include "platform/kit/environment.h"
#include "platform/kit/helpers.h"
#include "platform/kit/testing/recording_interaction.h"
#include "platform/screenbase/application.h"
#include "platform/screenbase/dtmdbgeral.h"
#include "product_tree.h"

#include <QApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

const QDateTime kStart(QDate(2025, 1, 1), QTime(0, 0));
const QDateTime kEnd(QDate(2025, 1, 31), QTime(0, 0));

// Times every iteration on its own and reports the median and the 99th percentile.
template <class F>
void Sampled(benchmark::State& state, F&& run) {
  std::vector<double> us;
  us.reserve(static_cast<std::size_t>(state.max_iterations));
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    run();
    const auto t1 = std::chrono::steady_clock::now();
    us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
  }
  std::sort(us.begin(), us.end());
  const auto at = [&](double q) {
    return us[std::min(us.size() - 1,
                       static_cast<std::size_t>(q * static_cast<double>(us.size())))];
  };
  state.counters["p50_us"] = at(0.50);
  state.counters["p99_us"] = at(0.99);
}

struct Embedded {
  QTemporaryDir dir;
  std::unique_ptr<appserver::Server> server;
  // The demo database on SQLite; with tree > 0, the benchmark's product tree of that many
  // products on embedded Firebird (its company data the demo's), for the server too.
  explicit Embedded(int tree = 0) {
    DatabaseSettings db;
    db.engine = DatabaseSettings::Engine::SQLite;
    db.path = dir.filePath(QStringLiteral("bench_validation.db"));
    if (tree > 0) {
      db.engine = DatabaseSettings::Engine::Firebird;
      db.path = ProductDatabase(tree, BenchEngine::Firebird);
    } else {
      CreateDemoDatabase(db);
    }
    dtmDBGeral().Open(db);
    ResetPictures();
    appserver::ServerOptions options;
    options.database = db;
    server = appserver::Server::Start(options);
    Environment().webUrl = QStringLiteral("127.0.0.1");
    Environment().webPort = server->Port();
  }
  ~Embedded() {
    server->Stop();
    dtmDBGeral().Close();
  }
};

// The screen filled for the item report, as a person leaves it before printing.
struct FilledScreen {
  RecordingInteraction rec;
  RecordingInteraction::Scope scope{rec};
  TfrmRegApurContrib* form = nullptr;

  FilledScreen() {
    Application().SetMdiArea(nullptr);
    Application().CreateForm(form);
    form->cbbReportNames->SetText(
        QStringLiteral("Registro de Entradas por Item - Contribuições (Excel)"));
    form->medCdEmpresa->SetText(QStringLiteral("01"));
    form->medCdImposto->SetText(QStringLiteral("50"));
    form->depDataIni->SetDate(kStart);
    form->depDataFin->SetDate(kEnd);
    form->medProdIni->SetText(QStringLiteral("101001"));
    form->medProdFin->SetText(QStringLiteral("102003"));
    form->medNvTot->SetText(QStringLiteral("2"));
    form->rdbListaFili->Click();
    form->rdbListaTpOp->Click();
    stListaFili = QStringLiteral("0001,0003");
    stListaTpOper = QStringLiteral("E01,S01");
    form->Vd_Campos(true);  // warm: the connection is open, the statements prepared
  }
  ~FilledScreen() {
    delete form;
    stListaFili.clear();
    stListaTpOper.clear();
  }
  bool Clean() const { return rec.messages.empty(); }
};

// The same six lookups without the screen.
struct DirectLookups {
  TADOIBQuery empresa, imposto, produto;
  EmpresaFields e = DefineQryEmpresa(empresa);
  ImpostoFields i = DefineQryImposto(imposto);
  ProdutoFields p = DefineQryProduto(produto);
  TClientDataSet dataIni, dataFin;
  MapaFields mi = DefineCdsMapa(dataIni);
  MapaFields mf = DefineCdsMapa(dataFin);
  TNetConnection net;
  bool found = true;

  QString first = QStringLiteral("101001"), last = QStringLiteral("102003");

  DirectLookups(QString firstCode = {}, QString lastCode = {}) {
    if (!firstCode.isEmpty()) first = firstCode;
    if (!lastCode.isEmpty()) last = lastCode;
    net.ServerName = QString::fromLatin1(kRegApurContribServerName);
    net.BeforeConnect = [](TNetConnection& c) {
      c.Host = WebURL();
      c.Port = WebPort();
    };
    Run();
  }
  void Check(TADOIBQuery& q, const char* param, const QString& value, TField* name) {
    q.Close();
    q.ParamByName(QString::fromLatin1(param)).SetAsString(value);
    q.Open();
    found = found && !q.IsEmpty();
    benchmark::DoNotOptimize(name->AsString());
  }
  void Product(const QString& code) {
    produto.Close();
    produto.ParamByName(QStringLiteral("P_CDARVPROD")).SetAsString(code);
    produto.ParamByName(QStringLiteral("P_CDNVPRODUTO")).Clear();
    produto.Open();
    found = found && !produto.IsEmpty();
    benchmark::DoNotOptimize(p.NMPRODUTO->AsString());
  }
  void Run() {
    Check(empresa, "P_CDEMPRESA", QStringLiteral("01"), e.NMEMPRESA);
    Check(imposto, "P_CDIMPOSTO", QStringLiteral("50"), i.SGIMPOSTONFE);
    dataIni.SetData(CheckResultServ(
        GetVdDtInicial(net, QStringLiteral("50"), QStringLiteral("01"), kStart), true, 0));
    dataFin.SetData(CheckResultServ(
        GetVdDtFinal(net, QStringLiteral("50"), QStringLiteral("01"), kStart, kEnd), true, 0));
    found = found && !dataIni.IsEmpty() && !dataFin.IsEmpty();
    benchmark::DoNotOptimize(mi.DTINIPERIODO->AsDateTime() > mf.DTINIPERIODO->AsDateTime());
    Product(first);
    Product(last);
  }
};

double Percentile(std::vector<double> us, double q) {
  std::sort(us.begin(), us.end());
  return us[std::min(us.size() - 1, static_cast<std::size_t>(q * static_cast<double>(us.size())))];
}

// Vd_Campos and the direct lookups taken turn about in one loop, so both see the same
// machine; the iteration time is the pair's, the counters give each side and the ratio.
void VdCamposBesideDirect(benchmark::State& state) {
  FilledScreen screen;
  DirectLookups direct;
  std::vector<double> validation, lookups;
  auto timed = [](auto&& f) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
  };
  bool validationFirst = true;
  for (auto _ : state) {
    if (validationFirst) {
      validation.push_back(timed([&] { screen.form->Vd_Campos(true); }));
      lookups.push_back(timed([&] { direct.Run(); }));
    } else {
      lookups.push_back(timed([&] { direct.Run(); }));
      validation.push_back(timed([&] { screen.form->Vd_Campos(true); }));
    }
    validationFirst = !validationFirst;
  }
  state.counters["vd_campos_p50_us"] = Percentile(validation, 0.50);
  state.counters["vd_campos_p99_us"] = Percentile(validation, 0.99);
  state.counters["direct_p50_us"] = Percentile(lookups, 0.50);
  state.counters["direct_p99_us"] = Percentile(lookups, 0.99);
  state.counters["ratio_p50"] = Percentile(validation, 0.50) / Percentile(lookups, 0.50);
  if (!screen.Clean()) state.SkipWithError(screen.rec.lastText().toStdString().c_str());
  if (!direct.found) state.SkipWithError("a direct lookup found nothing");
}

// One step of the validation on its own, to see where the time goes.
void Part(benchmark::State& state, void (*step)(TfrmRegApurContrib&)) {
  FilledScreen screen;
  Sampled(state, [&] { step(*screen.form); });
  if (!screen.Clean()) state.SkipWithError(screen.rec.lastText().toStdString().c_str());
}

}  // namespace

// The validation's six lookups on the product tree (the first and the last product; the
// tree's codes do not fit the demo's product picture, so the screen itself is not run there).
void DirectOnTree(benchmark::State& state, int products) {
  DirectLookups direct(QStringLiteral("1010001"), QString::fromStdString(LastLeaf(products)));
  Sampled(state, [&] { direct.Run(); });
  if (!direct.found) state.SkipWithError("a direct lookup found nothing");
}

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  // LRC_VALIDATION_TREE=N: the lookups on the Firebird tree of N products instead.
  if (const int tree = qEnvironmentVariableIntValue("LRC_VALIDATION_TREE"); tree > 0) {
    Embedded embedded(tree);
    benchmark::RegisterBenchmark(("direct_lookups/firebird/" + std::to_string(tree)).c_str(),
                                 [tree](benchmark::State& s) { DirectOnTree(s, tree); })
        ->Unit(benchmark::kMicrosecond)
        ->Iterations(2000);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
  }
  Embedded embedded;
  benchmark::RegisterBenchmark("vd_campos_item_report_vs_direct", VdCamposBesideDirect)
      ->Unit(benchmark::kMicrosecond)
      ->Iterations(5000);
  struct Step {
    const char* name;
    void (*step)(TfrmRegApurContrib&);
  };
  for (const Step& part : std::initializer_list<Step>{
           {"part/vd_empresa", [](TfrmRegApurContrib& f) { f.Vd_Empresa(true); }},
           {"part/vd_imposto", [](TfrmRegApurContrib& f) { f.Vd_Imposto(true); }},
           {"part/check_valid_dates",
            [](TfrmRegApurContrib& f) {
              f.depDataIni->CheckValidDate();
              f.depDataFin->CheckValidDate();
            }},
           {"part/vd_mapa", [](TfrmRegApurContrib& f) { f.Vd_Mapa(); }},
           {"part/vd_produto",
            [](TfrmRegApurContrib& f) { f.Vd_Produto(f.medProdIni, f.edtNmProdIni, true); }},
           {"part/vd_nvtot", [](TfrmRegApurContrib& f) { f.Vd_NvTot(true); }}}) {
    benchmark::RegisterBenchmark(part.name,
                                 [step = part.step](benchmark::State& s) { Part(s, step); })
        ->Unit(benchmark::kMicrosecond)
        ->Iterations(3000);
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
