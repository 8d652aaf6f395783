// GetVdDtInicial on the demo database: the whole client call over loopback, and the server's
// dispatch alone (parse, query, reply) on one SQLite connection.

#include "appserver/dispatch.h"
#include "appserver/embedded.h"
#include "appserver/store.h"
#include "modules/lrc47300/datasources/server_calls.h"
#include "platform/db/demodatabase.h"
#include "platform/kit/environment.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>

namespace {

// Owns the directory that holds the demo database file. It is global so that the file outlives
// each benchmark run, and main releases it by hand.
std::unique_ptr<QTemporaryDir> gDir;
DatabaseSettings gDatabase;

void BM_ClientCall(benchmark::State& state) {
  appserver::ServerOptions options;
  options.database = gDatabase;
  auto server = appserver::Server::Start(options);
  Environment().webUrl = "127.0.0.1";
  // The options set no port, so the port is read back from the running server. Start must
  // therefore come first.
  Environment().webPort = server->Port();
  TNetConnection net;
  net.ServerName = kRegApurContribServerName;
  net.BeforeConnect = [](TNetConnection& c) {
    c.Host = WebURL();
    c.Port = WebPort();
  };
  TClientDataSet cds;
  DefineCdsMapa(cds);
  const QDateTime start(QDate(2025, 3, 15), QTime(0, 0));
  for (auto _ : state) {
    cds.SetData(CheckResultServ(GetVdDtInicial(net, "0000000001", "01", start), true, 0));
    benchmark::DoNotOptimize(cds.FetchedCount());
  }
  // Checked once, after timing, so it sees only the last iteration's reply. A wrong row count then
  // reports an error instead of a time for a useless answer.
  if (cds.FetchedCount() != 1) state.SkipWithError("no map for the date");
  server->Stop();
}
// Wall time, because the library's default CPU time of the main thread would leave out the time
// spent blocked waiting for the reply.
BENCHMARK(BM_ClientCall)->UseRealTime()->MinTime(2.0);

void BM_ServerDispatch(benchmark::State& state) {
  const appserver::Registry registry = appserver::BuiltinModules();
  appserver::StoreShared shared;
  auto store = appserver::OpenSqliteStore(gDatabase.path.toStdString(), shared);
  // Counted in days from 1899-12-30, 45731 is 15 March 2025, the date BM_ClientCall passes, so
  // both benchmarks ask for the same map.
  const std::string body =
      R"({"jsonrpc":"2.0","id":1,"method":"GetVdDtInicial","params":["0000000001","01",{"$date":45731}]})";
  rapidjson::StringBuffer out;
  appserver::ReplyCache cache;
  // Argument 1: with the server's reply cache, the database unchanged between calls.
  appserver::ReplyCache* const kept = state.range(0) ? &cache : nullptr;
  for (auto _ : state) {
    appserver::Dispatch(registry, "/rpc/LRC47300.rdmRegApurContrib", body, *store, out, nullptr,
                        kept);
    benchmark::DoNotOptimize(out.GetSize());
  }
}
BENCHMARK(BM_ServerDispatch)->Arg(0)->Arg(1)->MinTime(1.0);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  gDir = std::make_unique<QTemporaryDir>();
  gDatabase.engine = DatabaseSettings::Engine::SQLite;
  gDatabase.path = gDir->filePath("demo.db");
  // Runs before the benchmarks, which both open this file, so creating it is never timed.
  CreateDemoDatabase(gDatabase);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Deletes the directory and the database while the application object still exists, not during
  // static destruction after main.
  gDir.reset();
  return 0;
}
