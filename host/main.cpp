// erp-host: the desktop client.
//   erp-host [--settings FILE] [--open LRC47300 [--report TITLE] [--last-values]]
//            [--screenshot FILE] [--first-paint] [--high-contrast]
//   erp-host --init-db FILE      writes the demo database to FILE (.fdb: Firebird) and exits
//   erp-host --settings INI --init-db [FILE]   the same for the database of the settings
//   erp-host --batch ...         report runs without windows, when built in
//   erp-host --run-list FILE ... the batch runs of a run list, in parallel (runlist.h)

#include "host/font_warmup.h"
#include "host/host_options.h"
#include "host/host_settings.h"
#include "host/login_dialog.h"
#include "host/main_window.h"
#include "host/qt_translation.h"
#include "host/runlist.h"
#include "platform/db/firebirdembedded.h"
#include "platform/kit/interaction.h"
#include "platform/kit/periodrule.h"
#include "platform/ui/look.h"

#include <QApplication>
#include <QFileInfo>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QTimer>

#include <cstdio>

// Provided by host/batch.cpp when the batch runner is built in.
int RunBatch(int argc, char** argv) __attribute__((weak));

int main(int argc, char** argv) {
  const HostOptions options = HostOptions::Parse(argc, argv);
  if (options.batch) {
    if (!RunBatch) return ReportUsageError("o modo em lote não faz parte desta compilação.");
    return RunBatch(argc, argv);
  }
  if (options.runList) {
    if (!RunBatch) return ReportUsageError("o modo em lote não faz parte desta compilação.");
    return RunRunList(argc, argv);
  }
  if (options.help) {
    std::fputs(UsageText(), stdout);
    return 0;
  }
  if (!options.error.isEmpty()) return ReportUsageError(options.error);
  if (options.initDbRequested) return InitDatabase(argc, argv, options);
  if (!options.verify.isEmpty()) return VerifyReport(options.verify);
  // First, before any thread and before the Firebird client loads: an embedded company file
  // is then shared with the batch runs and run lists this desktop starts.
  if (!options.settings.isEmpty() &&
      HostSettings::FromFile(options.settings).database.EmbeddedFirebird())
    ShareEmbeddedFirebird();

  // The fonts' configuration is read beside the display's connection, before the first text.
  FontConfigWarmUp fonts;
  // The menus stay in the main window, where the screens' commands are ("Relatório" follows
  // the active screen): no desktop menu bar over D-Bus, whose connection the menu bar would
  // otherwise wait for before the first paint.
  QApplication::setAttribute(Qt::AA_DontUseNativeMenuBar);
  QApplication app(argc, argv);
  fonts.Wait();
  QApplication::setApplicationName(QStringLiteral("erp-host"));
  QApplication::setOrganizationName(QStringLiteral("LRC"));
  SetUpPortuguese(app);
  ApplyHostLook(options.highContrast ? TTheme::HighContrast : TTheme::Light);
  SetToday(options.today);

  HostEnvironment environment;
  // A picture run asks nothing: a missing password is told as in a batch run.
  // The embedded server opens its connections while the main window is made.
  environment.Begin(options.settings.isEmpty() ? HostSettings::Defaults()
                                               : HostSettings::FromFile(options.settings),
                    options.screenshot.isEmpty() ? LoginPrompt(&LoginDialog::Ask) : LoginPrompt());
  int status = 0;
  {
    MainWindow window;
    // "Executar lista…" runs its jobs on the settings this host was started with.
    RunListEnvironment runs;
    runs.program = QCoreApplication::applicationFilePath();
    if (!options.settings.isEmpty()) runs.settings = QFileInfo(options.settings).absoluteFilePath();
    // The login typed at start reaches the jobs, which have no dialog of their own.
    runs.login = environment.Login();
    window.SetRunListEnvironment(runs);
    // Without a screen to open, the main window is the first to paint.
    if (options.firstPaint && options.open.isEmpty()) ReportFirstPaint(window);
    window.ShowOnScreen();
    // After the window is up: what failed to start, then the screen asked for.
    QTimer::singleShot(0, &window, [&] {
      environment.Finish();
      const QString failures = environment.Failures().join(QStringLiteral("\n\n"));
      if (!options.screenshot.isEmpty()) {
        // A picture run shows no message boxes; what failed goes to the terminal.
        if (!failures.isEmpty()) std::fprintf(stderr, "%s\n", failures.toLocal8Bit().constData());
        TakeScreenshot(window, options.screenshot);
      } else if (!failures.isEmpty()) {
        UserInteraction().ShowError(failures);
      }
      if (options.open.isEmpty() || !window.OpenRegApurContrib()) return;
      window.PrepareReportScreen(
          options.report, options.lastValues ? QStringLiteral("actUltimosValores") : QString());
      if (options.firstPaint) {
        const auto windows = window.mdiArea()->subWindowList();
        if (!windows.isEmpty() && windows.last()->widget())
          ReportFirstPaint(*windows.last()->widget());
      }
    });
    status = QApplication::exec();
  }
  environment.Stop();
  return status;
}
