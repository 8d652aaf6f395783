// erp-host --run-list: a run list from the command line, with a line per job, a bar with the
// time left while stderr is a terminal, and the summary as a table at the end.
#include "host/host_options.h"
#include "host/runlist.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QSocketNotifier>

#include <cstdio>

#include <signal.h>
#include <unistd.h>

namespace {

// Flushes after each write, so that progress shows at once when stdout is a pipe or file, and the
// lines on stdout and the bar on stderr keep their order on a terminal.
void put(FILE* f, const QString& text) {
  std::fputs(text.toUtf8().constData(), f);
  std::fflush(f);
}

// The ellipsis counts towards the width: with width 60, a title of 61 characters becomes its first
// 59 and the ellipsis, so table columns stay aligned.
QString cut(const QString& s, int width) {
  return s.size() <= width ? s : s.left(width - 1) + QChar(0x2026);
}

// One decimal with a decimal comma: 12.34 gives "12,3".
QString seconds(double s) {
  return QString::number(s, 'f', 1).replace(QLatin1Char('.'), QLatin1Char(','));
}

// Defaults carry meaning: jobs 0 leaves the number of workers to the runner, an invalid today
// means the computer's date. When error is set, the other fields may be half filled and must not
// be used.
struct CliOptions {
  QString file, out, settings, module;
  int jobs = 0;
  bool resume = false;
  QDate today;
  QString error;
};

CliOptions parse(const QStringList& args) {
  CliOptions o;
  // Moves i onto the value, so the loop doesn't read it as an option next. The next argument is
  // taken whatever it looks like, even if it begins with "--". At the end of the line it sets
  // error, which also stops the loop.
  auto value = [&](int& i) -> QString {
    if (i + 1 >= args.size()) {
      o.error = QStringLiteral("falta o valor de %1.").arg(args[i]);
      return {};
    }
    return args[++i];
  };
  // Stops at the first error, so that is the one reported. An option given twice keeps its last
  // value.
  for (int i = 1; i < args.size() && o.error.isEmpty(); ++i) {
    const QString& a = args[i];
    if (a == QLatin1String("--run-list")) {
      o.file = value(i);
    } else if (a == QLatin1String("--out")) {
      o.out = value(i);
    } else if (a == QLatin1String("--settings")) {
      o.settings = value(i);
    } else if (a == QLatin1String("--module")) {
      o.module = value(i);
    } else if (a == QLatin1String("--resume")) {
      o.resume = true;
    } else if (a == QLatin1String("--jobs")) {
      const QString n = value(i);
      bool number = false;
      o.jobs = n.toInt(&number);
      // Error is tested first so that a missing value keeps its own message: the empty n would
      // also fail toInt and overwrite it.
      if (o.error.isEmpty() && (!number || o.jobs < 1 || o.jobs > 256))
        o.error = QStringLiteral("--jobs deve ser um número de 1 a 256, não '%1'.").arg(n);
    } else if (a == QLatin1String("--hoje")) {
      const QString d = value(i);
      if (o.error.isEmpty()) o.today = ParseTodayOption(d, &o.error);
    } else {
      o.error = QStringLiteral("opção desconhecida em --run-list: %1").arg(a);
    }
  }
  if (o.error.isEmpty() && o.file.isEmpty())
    o.error = QStringLiteral("falta o valor de --run-list.");
  return o;
}

// SIGINT and SIGTERM end the run as a cancel does: through a pipe the event loop reads.
int g_signalPipe[2] = {-1, -1};
// A signal can interrupt any code, so the handler only calls write, which is async-signal-safe;
// printing and cancelling wait for the event loop.
void onSignal(int) {
  const char c = 1;
  [[maybe_unused]] const ssize_t n = ::write(g_signalPipe[1], &c, 1);
}

// Job lines go to stdout and the bar to stderr. On a terminal both share the screen, so the bar is
// cleared before a line is printed and drawn again after it. The runner is held by reference and
// must outlive this object.
class Terminal {
public:
  explicit Terminal(const RunListRunner& runner)
      : m_runner(runner), m_bar(::isatty(STDERR_FILENO) == 1) {
    m_clock.start();
  }

  void JobFinished(int index, const RunListResult& r) {
    ++m_done;
    // Kept and cancelled jobs are left out: counting them as run would make the pace in drawBar
    // look faster than it is.
    if (r.state == RunListResult::State::Written || r.state == RunListResult::State::Failed)
      ++m_ran;
    const RunListJob& j = m_runner.plan().jobs[std::size_t(index)];
    const int total = int(m_runner.plan().jobs.size());
    const int width = int(QString::number(total).size());
    // The counter is padded to the digits of the total: "[  7/120]". Company and title go in
    // together in the last arg call, so a "%1" inside a title is not taken for a placeholder.
    QString line = QStringLiteral("[%1/%2] %3 empresa %4  %5")
                       .arg(m_done, width)
                       .arg(total)
                       .arg(RunListStateText(r.state), -9)
                       .arg(j.company, cut(j.title, 60));
    if (r.state == RunListResult::State::Failed || r.state == RunListResult::State::Cancelled)
      line += QStringLiteral(": ") + r.message;
    else
      line += QStringLiteral(" -> %1").arg(j.relativePath);
    if (r.state == RunListResult::State::Written || r.state == RunListResult::State::Failed)
      line += QStringLiteral(" (%1 s)").arg(seconds(r.seconds));
    clearBar();
    put(stdout, line + QLatin1Char('\n'));
    drawBar();
  }

  void drawBar() {
    if (!m_bar) return;
    const int total = int(m_runner.plan().jobs.size());
    // Integer division rounds down, so the bar is full only when every job has ended: 7 of 20
    // gives 10 marks of 30. An empty plan counts as complete, which avoids dividing by zero.
    const int filled = total ? m_done * 30 / total : 30;
    QString text =
        QStringLiteral("[%1%2] %3/%4 %5%")
            .arg(QString(filled, QLatin1Char('#')), QString(30 - filled, QLatin1Char('-')))
            .arg(m_done)
            .arg(total)
            .arg(total ? m_done * 100 / total : 100);
    // The jobs that ran so far give the pace of the rest.
    if (m_ran > 0 && m_done < total) {
      // Elapsed time is wall time, so parallel workers are already in the pace. With 60 s gone, 4
      // jobs run, 2 kept and 20 in all: 60 / 4 * 14 = 210 s left.
      const double left = m_clock.elapsed() / 1000.0 / m_ran * (total - m_done);
      text += QStringLiteral("  restam %1").arg(RunListDuration(left));
    }
    // Returns to the start of the line and erases it, so a shorter text leaves no tail of the
    // longer one. Without a line break, the next draw lands on the same line.
    put(stderr, QStringLiteral("\r\x1b[K") + text);
  }
  void clearBar() {
    if (m_bar) put(stderr, QStringLiteral("\r\x1b[K"));
  }

  // The table of every job, then the count by state.
  void Summary() {
    // The last job to end drew the bar again, so it has to go before the table.
    clearBar();
    const RunListPlan& plan = m_runner.plan();
    const auto& results = m_runner.results();
    // Negative widths align left. The job rows below use the same widths, so a change here must be
    // made there too.
    put(stdout, QStringLiteral("\n%1  %2  %3  %4  %5  %6\n")
                    .arg(QStringLiteral("Nº"), 4)
                    .arg(QStringLiteral("Emp."), -4)
                    .arg(QStringLiteral("Relatório"), -48)
                    .arg(QStringLiteral("Situação"), -10)
                    .arg(QStringLiteral("Registros"), 9)
                    .arg(QStringLiteral("Segundos"), 8));
    std::map<RunListResult::State, int> count;
    // Results are matched to jobs by index.
    for (std::size_t k = 0; k < plan.jobs.size(); ++k) {
      const RunListJob& j = plan.jobs[k];
      const RunListResult& r = results[k];
      ++count[r.state];
      // Unknown rows (-1) and the seconds of a kept job, which did not run, are left blank rather
      // than shown as numbers.
      QString line =
          QStringLiteral("%1  %2  %3  %4  %5  %6")
              .arg(j.number, 4)
              .arg(j.company, -4)
              .arg(cut(j.title, 48), -48)
              .arg(RunListStateText(r.state), -10)
              .arg(r.rows >= 0 ? QString::number(r.rows) : QString(), 9)
              .arg(r.state == RunListResult::State::Kept ? QString() : seconds(r.seconds), 8);
      if (r.state == RunListResult::State::Failed) line += QStringLiteral("  ") + r.message;
      put(stdout, line + QLatin1Char('\n'));
    }
    // Indexing the map gives 0 for a state no job ended in.
    put(stdout, QStringLiteral("\n%1 trabalho(s): %2 gravado(s), %3 mantido(s), %4 com falha, %5 "
                               "cancelado(s); %6 processo(s) em paralelo, %7.\nResumo: %8\n")
                    .arg(plan.jobs.size())
                    .arg(count[RunListResult::State::Written])
                    .arg(count[RunListResult::State::Kept])
                    .arg(count[RunListResult::State::Failed])
                    .arg(count[RunListResult::State::Cancelled])
                    .arg(m_runner.Workers())
                    .arg(RunListDuration(m_clock.elapsed() / 1000.0))
                    .arg(QDir::toNativeSeparators(RunListSummaryPath(plan.outputFolder))));
    if (!m_runner.SummaryFailure().isEmpty())
      put(stderr, QStringLiteral("erp-host --run-list: o resumo não foi gravado: %1\n")
                      .arg(m_runner.SummaryFailure()));
  }

private:
  const RunListRunner& m_runner;
  bool m_bar;
  int m_done = 0;
  int m_ran = 0;
  QElapsedTimer m_clock;
};

}  // namespace

int RunRunList(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("erp-host"));
  QCoreApplication::setOrganizationName(QStringLiteral("LRC"));
  const CliOptions o = parse(QCoreApplication::arguments());
  if (!o.error.isEmpty()) return ReportUsageError(o.error);

  std::vector<RunListFault> faults;
  const std::optional<RunList> list = ParseRunList(o.file, &faults);
  auto report = [&] {
    for (const RunListFault& f : faults)
      put(stderr, QStringLiteral("erp-host --run-list: ") + f.Text(o.file) + QLatin1Char('\n'));
  };
  if (!list) {
    report();
    return 2;
  }
  RunListEnvironment env;
  env.program = QCoreApplication::applicationFilePath();
  // Made absolute so the path doesn't depend on the folder a worker process starts in. An empty
  // value stays empty, because that selects the embedded defaults.
  env.settings = o.settings.isEmpty() ? QString() : QFileInfo(o.settings).absoluteFilePath();
  env.module = o.module.isEmpty() ? QString() : QFileInfo(o.module).absoluteFilePath();
  const std::optional<RunListPlan> plan =
      PlanRunList(*list, o.out.isEmpty() ? QDir::currentPath() : o.out, o.today, env, &faults);
  if (!plan) {
    report();
    // A check that could not run is not the file's fault.
    const bool fileFault =
        std::any_of(faults.begin(), faults.end(), [](const RunListFault& f) { return f.line > 0; });
    return fileFault ? 2 : 1;
  }

  RunListRunner runner(*plan, env, {o.jobs, o.resume});
  // With --jobs 1 the user already asked for one at a time, so the notice is skipped.
  if (plan->oneProcessAtATime && o.jobs != 1)
    put(stderr, QStringLiteral("erp-host --run-list: o banco Firebird embutido só abre num "
                               "processo por vez; os trabalhos rodam um de cada vez.\n"));
  Terminal terminal(runner);
  QEventLoop loop;
  // Both callbacks are set before Start, since jobs can end while it is still running.
  runner.jobFinished = [&](int index, const RunListResult& r) { terminal.JobFinished(index, r); };
  runner.finished = [&] { loop.quit(); };

  std::unique_ptr<QSocketNotifier> interrupts;
  // If the pipe can't be made, no handlers are installed and the signals keep their default
  // action.
  if (::pipe(g_signalPipe) == 0) {
    interrupts = std::make_unique<QSocketNotifier>(g_signalPipe[0], QSocketNotifier::Read);
    QObject::connect(interrupts.get(), &QSocketNotifier::activated, [&] {
      char c;
      // Takes the byte out of the pipe; left there, it would activate the notifier again and
      // again.
      [[maybe_unused]] const ssize_t n = ::read(g_signalPipe[0], &c, 1);
      terminal.clearBar();
      put(stderr, QStringLiteral("erp-host --run-list: interrompido; os trabalhos em andamento "
                                 "são cancelados e não deixam arquivo.\n"));
      // Cancel leads to finished, which quits the loop, so an interrupted run still prints its
      // summary.
      runner.Cancel();
    });
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
  }
  put(stdout, QStringLiteral("%1 trabalho(s) em %2, %3 processo(s) em paralelo.\n")
                  .arg(plan->jobs.size())
                  .arg(QDir::toNativeSeparators(plan->outputFolder))
                  .arg(runner.Workers()));
  terminal.drawBar();
  runner.Start();
  // When everything ended inside Start, finished has already called quit, which has no effect on a
  // loop not yet running; exec would then wait forever.
  if (!runner.Done()) loop.exec();
  terminal.Summary();
  return runner.ExitStatus();
}
