// Start-up of erp-host on the embedded defaults to the first paint of the screen
// ("erp-host --open LRC47300 --first-paint"), beside an empty Qt window of the host's main
// window size (bench_startup_window), in the same run, on the offscreen platform and under
// Xvfb (started here on a free display and stopped at the end). Cold: the first run of a
// user, whose data folder is empty, so the demo database is built; warm: the database is
// there. Each run is a new process; its time runs from just before the process is started to
// the clock the program prints when its window has painted (CLOCK_MONOTONIC on both sides).
// The starts follow each other at once unless LRC_STARTUP_GAP_MS sets a pause before each:
// under Xvfb a start right after another's exit is slower, the empty window's twice as slow.
//
//   [LRC_STARTUP_GAP_MS=30] build/bin/bench_startup [--benchmark_filter=xvfb]
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <memory>
#include <optional>
#include <vector>

namespace {

long long monotonicNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

QString g_display;  // ":N" of the Xvfb this run started; empty: none

enum class Program { Host, EmptyWindow };

// One start of the program with the data folder `home`; milliseconds to its first paint, or
// nothing when it failed.
std::optional<double> startOnce(Program program, const QString& platform, const QString& home) {
  static const int gapMs = qEnvironmentVariableIntValue("LRC_STARTUP_GAP_MS");
  if (gapMs > 0) QThread::msleep(static_cast<unsigned long>(gapMs));
  QProcess p;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("HOME"), home);
  env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/data"));
  env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
  env.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/cache"));
  env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home + QStringLiteral("/run"));
  QDir().mkpath(home + QStringLiteral("/run"));
  QFile::setPermissions(home + QStringLiteral("/run"),
                        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  if (platform == QLatin1String("xvfb")) {
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("DISPLAY"), g_display);
  } else {
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  }
  p.setProcessEnvironment(env);
  p.setProcessChannelMode(QProcess::SeparateChannels);
  const QString bin = QStringLiteral(LRC_BIN_DIR);
  const long long t0 = monotonicNs();
  if (program == Program::Host)
    p.start(
        bin + QStringLiteral("/erp-host"),
        {QStringLiteral("--open"), QStringLiteral("LRC47300"), QStringLiteral("--first-paint")});
  else
    p.start(bin + QStringLiteral("/bench_startup_window"), {});
  if (!p.waitForFinished(60000)) {
    p.kill();
    p.waitForFinished();
    return std::nullopt;
  }
  for (const QByteArray& line : p.readAllStandardOutput().split('\n')) {
    if (!line.startsWith("first-paint ")) continue;
    return static_cast<double>(line.mid(12).toLongLong() - t0) / 1e6;
  }
  std::fprintf(stderr, "no first paint: %s\n", p.readAllStandardError().constData());
  return std::nullopt;
}

void startup(benchmark::State& state, Program program, const QString& platform, bool cold) {
  if (platform == QLatin1String("xvfb") && g_display.isEmpty()) {
    state.SkipWithError("Xvfb did not start");
    return;
  }
  QTemporaryDir warmHome;
  if (!cold && !startOnce(program, platform, warmHome.path())) {  // builds the database
    state.SkipWithError("the program did not paint");
    return;
  }
  std::vector<double> ms;
  for (auto _ : state) {
    std::optional<double> t;
    if (cold) {
      QTemporaryDir fresh;  // a first run: no data folder yet
      t = startOnce(program, platform, fresh.path());
    } else {
      t = startOnce(program, platform, warmHome.path());
    }
    if (!t) {
      state.SkipWithError("the program did not paint");
      return;
    }
    state.SetIterationTime(*t / 1000.0);
    ms.push_back(*t);
  }
  std::sort(ms.begin(), ms.end());
  state.counters["p50_ms"] = ms[ms.size() / 2];
  state.counters["min_ms"] = ms.front();
  state.counters["max_ms"] = ms.back();
}

// Starts Xvfb on the first free display from :90; nothing when it is not installed.
std::unique_ptr<QProcess> startXvfb() {
  for (int n = 90; n < 110; ++n) {
    if (QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(n)) ||
        QFile::exists(QStringLiteral("/tmp/.X%1-lock").arg(n)))
      continue;
    auto x = std::make_unique<QProcess>();
    x->start(QStringLiteral("Xvfb"),
             {QStringLiteral(":%1").arg(n), QStringLiteral("-screen"), QStringLiteral("0"),
              QStringLiteral("1280x1024x24"), QStringLiteral("-nolisten"), QStringLiteral("tcp")});
    if (!x->waitForStarted(5000)) return nullptr;
    for (int i = 0; i < 100 && !QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(n)); ++i)
      QThread::msleep(20);
    if (x->state() != QProcess::Running) continue;
    g_display = QStringLiteral(":%1").arg(n);
    return x;
  }
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  std::unique_ptr<QProcess> xvfb = startXvfb();
  for (const char* platform : {"offscreen", "xvfb"}) {
    for (bool cold : {true, false}) {
      for (Program program : {Program::Host, Program::EmptyWindow}) {
        const std::string name = std::string("startup/") + platform + (cold ? "/cold/" : "/warm/") +
                                 (program == Program::Host ? "erp-host" : "empty_window");
        const QString pf = QString::fromLatin1(platform);
        benchmark::RegisterBenchmark(
            name.c_str(),
            [program, pf, cold](benchmark::State& s) { startup(s, program, pf, cold); })
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond)
            ->Iterations(15);
      }
    }
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (xvfb) {
    xvfb->terminate();
    if (!xvfb->waitForFinished(5000)) xvfb->kill();
  }
  return 0;
}
