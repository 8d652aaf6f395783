// The heading's parameter block with long lists: the item report of a month without rows
// printed to PDF and saved as XLSX, with 5,000 branches and 2,000 operation types chosen (and
// ten times as many, to show the cost grows with the lists alike) and with none, one after the
// other in each round so they share the machine's load. The lists reach the block as the
// screen gives them (codes joined by ", ", with their items).
//
//   build/bin/bench_param_block [--benchmark_filter=pdf]
#include "modules/lrc47300/binding/report_param_table.h"

#include "platform/db/demodatabase.h"
#include "platform/reportpack/reportcommands.h"
#include "platform/reportpack/reportdesignerdialog.h"
#include "platform/reportpack/reportparams.h"
#include "platform/reportpack/reportsink.h"
#include "platform/screenbase/dtmdbgeral.h"

#include <QApplication>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

namespace {

const QString kExcel = QStringLiteral("Registro de Entradas por Item - Contribuições (Excel)");

QString dataFolder() {
  const QString f = QStringLiteral(LRC_BINARY_DIR "/bench-data");
  QDir().mkpath(f);
  return f;
}

// Built under a .tmp name and renamed when complete, so an interrupted build is started over. The
// connection opened here is the shared one, which main closes after the benchmarks.
void useDemoDatabase() {
  const QString path = dataFolder() + QStringLiteral("/param_block.db");
  if (!QFileInfo::exists(path)) {
    DatabaseSettings s;
    s.path = path + QStringLiteral(".tmp");
    QFile::remove(s.path);
    CreateDemoDatabase(s);
    QFile::rename(s.path, path);
  }
  DatabaseSettings s;
  s.path = path;
  dtmDBGeral().Open(s);
}

// Numbers from 1 with zeros up to width; the prefix is not counted in it. codes("E", 2000, 5)
// gives E00001 to E02000. The largest list here, 50,000 codes, still fits five digits.
QStringList codes(const QString& prefix, int n, int width) {
  QStringList out;
  out.reserve(n);
  for (int i = 1; i <= n; ++i) out << prefix + QStringLiteral("%1").arg(i, width, 10, QChar('0'));
  return out;
}

struct Lists {
  QStringList branches, operations;
};

// Company 01, a month of 2030 (no rows), PIS, the lists given.
void bind(const Lists& lists, TParams& params) {
  // Goes by name over whatever parameters the report declares, and those not listed get an empty
  // string. An empty list also joins to an empty string, while 5,000 five-digit codes become one
  // value of 29,999 characters.
  for (int i = 0; i < params.Count(); ++i) {
    TParam& p = params[i];
    if (p.Name == QLatin1String("P_CDEMPRESA"))
      p.SetAsString(QStringLiteral("01"));
    else if (p.Name == QLatin1String("P_CDIMPOSTO"))
      p.SetAsString(QStringLiteral("50"));
    else if (p.Name == QLatin1String("P_DTINICIO"))
      p.SetAsDate(QDate(2030, 1, 1));
    else if (p.Name == QLatin1String("P_DTFINAL"))
      p.SetAsDate(QDate(2030, 1, 31));
    else if (p.Name == QLatin1String("P_LISTAPROD"))
      p.SetAsString(QStringLiteral("N"));
    else if (p.Name == QLatin1String("P_CDFILIAL"))
      p.SetAsString(lists.branches.join(QLatin1Char(',')));
    else if (p.Name == QLatin1String("P_CDTIPOOPER"))
      p.SetAsString(lists.operations.join(QLatin1Char(',')));
    else
      p.SetAsString(QString());
  }
}

// Text for the heading only. It repeats by hand the company, tax and period that bind() sets, so a
// change there needs one here.
ReportParamBlock describe(const Lists& lists) {
  ReportParamBlock b;
  b.company = QStringLiteral("01 - Comercial Ipiranga Ltda");
  b.period = QStringLiteral("01/01/2030 a 31/01/2030");
  b.lines.push_back({QStringLiteral("Empresa"), b.company});
  b.lines.push_back({QStringLiteral("Imposto"), QStringLiteral("50 - PIS")});
  b.lines.push_back({QStringLiteral("Período"), b.period});
  // An empty list becomes an ordinary line with the word for "all". Otherwise the items are passed
  // on separately, not joined, so the block's own handling of long lists is part of what is
  // measured.
  auto list = [&](const QString& label, const QStringList& items, const QString& none) {
    if (items.isEmpty())
      b.lines.push_back({label, none});
    else
      b.lines.push_back(ReportBlockLine::List(label, items));
  };
  list(QStringLiteral("Filiais"), lists.branches, QStringLiteral("Todas"));
  list(QStringLiteral("Tipos de operação"), lists.operations, QStringLiteral("Todos"));
  return b;
}

double run(ReportCommand command, const Lists& lists, const QString& out) {
  TReportDesignerDialog dialog;
  // Both callbacks hold lists by reference, which is valid because the dialog lives only within
  // this call.
  dialog.BeforeGetQueryParams = [&](TParams& params, bool&) { bind(lists, params); };
  dialog.DescribeParams = [&](const TParams&) { return describe(lists); };
  // A reference to shared settings, so each run sets the output path again and the values stay in
  // place after it.
  ReportCommandSettings& rs = ReportSettings();
  rs.interactive = false;
  rs.outputPath = out;
  ReportRequest r;
  r.code = QStringLiteral("LRC473");
  r.title = kExcel;
  r.command = command;
  r.dialog = &dialog;
  // The clock starts after the dialog and request are set up, so only carrying out the request is
  // timed.
  const auto t0 = std::chrono::steady_clock::now();
  RunReportRequest(r);
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// Takes a copy, so the caller's order of samples is kept. Five samples give the third smallest; an
// even count gives the upper of the two middle ones.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// One round: the command without lists, then with them (5,000 and 2,000 codes times the
// benchmark's argument).
void BM_Block(benchmark::State& state, ReportCommand command, const char* suffix) {
  useDemoDatabase();
  const int times = int(state.range(0));
  const Lists none;
  // An argument of 1 gives 5,000 branches and 2,000 operation types, 10 gives 50,000 and 20,000.
  // Both are built before the loop and stay out of the timings.
  const Lists full{codes(QString(), 5000 * times, 5), codes(QStringLiteral("E"), 2000 * times, 5)};
  const QString out = dataFolder() + QStringLiteral("/param_block.") + QLatin1String(suffix);
  std::vector<double> without, with;
  // Each iteration prints two reports, so the time the library shows is for the pair. The counters
  // below separate them.
  for (auto _ : state) {
    without.push_back(run(command, none, out));
    with.push_back(run(command, full, out));
  }
  state.counters["no_lists_p50_ms"] = median(without);
  state.counters["lists_p50_ms"] = median(with);
  // A ratio of the two medians, not a median of the ratios of each round.
  state.counters["x_no_lists"] = median(with) / median(without);
  // Both runs write to the same path and the one with lists comes second, so this is the size of
  // the file with lists.
  state.counters["file_kb"] = double(QFileInfo(out).size()) / 1e3;
}

}  // namespace

int main(int argc, char** argv) {
  // Set before QApplication is constructed, because Qt chooses its platform plugin there.
  // Offscreen lets the benchmark run without a display.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  qputenv("LRC_USER_REPORTS_DIR", QByteArray(LRC_BINARY_DIR "/bench-data/no-user-reports"));
  QApplication app(argc, argv);
  RegisterReportParams(QStringLiteral("LRC473"), lrc47300::ReportParamTable());
  // The iteration count is fixed, so the library does not choose its own and each median rests on
  // five samples. Print writes the PDF here and SaveAs the XLSX.
  benchmark::RegisterBenchmark("param_block/pdf", BM_Block, ReportCommand::Print, "pdf")
      ->Arg(1)
      ->Arg(10)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime()
      ->Iterations(5);
  benchmark::RegisterBenchmark("param_block/xlsx", BM_Block, ReportCommand::SaveAs, "xlsx")
      ->Arg(1)
      ->Arg(10)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime()
      ->Iterations(5);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Closed explicitly while the application object still exists, since app is destroyed only when
  // main returns.
  dtmDBGeral().Close();
  return 0;
}
