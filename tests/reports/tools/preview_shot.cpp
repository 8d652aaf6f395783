// Takes the picture of a report preview for the README: builds the demo database, opens the
// preview dialog of a family register the way the screen's preview command does, and lets
// ImageMagick's import capture the X display (run it under xvfb-run).
//   xvfb-run -s "-screen 0 1280x900x24" report_preview_shot docs/preview.png
#include "platform/reportpack/reportcommands.h"

#include "platform/db/demodatabase.h"
#include "platform/reportpack/reportdesignerdialog.h"
#include "platform/reportpack/reportsink.h"
#include "platform/screenbase/dtmdbgeral.h"

#include <QApplication>
#include <QDate>
#include <QPrintPreviewDialog>
#include <QProcess>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>

// Everything is prepared before exec: the zero timer then starts the preview, a second timer
// widens it, and the 2500 ms timer takes the picture and closes it. Returns 2 without an argument,
// 1 if no preview was found, and otherwise the exit code of import.
int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc < 2) {
    std::fprintf(stderr, "uso: report_preview_shot ARQUIVO.png\n");
    return 2;
  }
  const QString out = QString::fromLocal8Bit(argv[1]);
  // The folder and the demo database in it are deleted when main returns, so the connection is
  // closed before that.
  QTemporaryDir dir;
  DatabaseSettings db;
  db.path = dir.filePath(QStringLiteral("demo.db"));
  CreateDemoDatabase(db);
  dtmDBGeral().Open(db);

  TReportDesignerDialog dialog;
  // Fills the parameters by name, in whatever order the report has them. Those not named here get
  // an empty string, so none is left unset.
  dialog.BeforeGetQueryParams = [](TParams& params, bool&) {
    for (int i = 0; i < params.Count(); ++i) {
      TParam& p = params[i];
      if (p.Name == QLatin1String("P_DTINICIO"))
        p.SetAsDate(QDate(2025, 1, 1));
      else if (p.Name == QLatin1String("P_DTFINAL"))
        p.SetAsDate(QDate(2025, 3, 31));
      else if (p.Name == QLatin1String("P_CDEMPRESA"))
        p.SetAsString(QStringLiteral("01"));
      else if (p.Name == QLatin1String("P_NVTOT"))
        p.SetAsString(QStringLiteral("2"));
      else if (p.Name == QLatin1String("P_LISTAPROD"))
        p.SetAsString(QStringLiteral("S"));
      else
        p.SetAsString(QString());
    }
  };
  // The block the screen writes for these values (binding/report_heading.cpp), with the
  // names the screen shows beside the codes.
  dialog.DescribeParams = [](const TParams& params) {
    // Lines that depend on a parameter are added only if the report has it, so the block never
    // describes a filter that the report does not use.
    ReportParamBlock b;
    QSqlQuery q(dtmDBGeral().Database());
    q.exec(QStringLiteral("SELECT NMEMPRESA, NRCNPJ FROM EMPRESA WHERE CDEMPRESA = '01'"));
    // Without the company's row the name stays empty and the CNPJ line is left out.
    const bool found = q.next();
    b.company = QStringLiteral("01 - ") + (found ? q.value(0).toString() : QString());
    b.lines = {{QStringLiteral("Empresa"), b.company}};
    const QString cnpj = found ? FormatDocument(q.value(1).toString()) : QString();
    if (!cnpj.isEmpty()) {
      b.lines.emplace_back(QStringLiteral("CNPJ"), cnpj);
      // Added after the "Empresa" line was made, so that line shows code and name only, while the
      // company text also carries the CNPJ.
      b.company += QStringLiteral(" - CNPJ ") + cnpj;
    }
    b.period = QStringLiteral("01/01/2025 a 31/03/2025");
    b.lines.emplace_back(QStringLiteral("Período"), b.period);
    if (params.FindParam(QStringLiteral("P_REGIME")))
      b.lines.emplace_back(QStringLiteral("Regime"), QStringLiteral("Não cumulativo e cumulativo"));
    if (params.FindParam(QStringLiteral("P_PRODUTOINI")))
      b.lines.emplace_back(QStringLiteral("Produtos"), QStringLiteral("Todos"));
    if (params.FindParam(QStringLiteral("P_NVTOT")))
      b.lines.emplace_back(QStringLiteral("Nível de totalização"), QStringLiteral("2"));
    if (params.FindParam(QStringLiteral("P_LISTAPROD")))
      b.lines.emplace_back(QStringLiteral("Listar produtos"), QStringLiteral("Sim"));
    if (params.FindParam(QStringLiteral("P_CDFILIAL")))
      b.lines.emplace_back(QStringLiteral("Filiais"), QStringLiteral("Todas"));
    if (params.FindParam(QStringLiteral("P_CDTIPOOPER")))
      b.lines.emplace_back(QStringLiteral("Tipos de operação"), QStringLiteral("Todos"));
    return b;
  };
  // Stays 1 unless the timer below finds a preview and runs import.
  int status = 1;
  QTimer::singleShot(2500, [&] {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (auto* preview = qobject_cast<QPrintPreviewDialog*>(w)) {
        // Blocks until import has captured the whole display, so the preview is still open in the
        // picture. A negative result means that import did not start or crashed.
        status = QProcess::execute(QStringLiteral("import"),
                                   {QStringLiteral("-window"), QStringLiteral("root"), out});
        preview->reject();
      }
    }
  });
  ReportRequest request;
  request.code = QStringLiteral("LRC473");
  request.title = QStringLiteral("Registro de Entradas - Contribuições (Família de Produtos)");
  request.command = ReportCommand::Preview;
  request.dialog = &dialog;
  // Runs once exec has started the event loop, because a quit() called before that would have no
  // effect.
  QTimer::singleShot(0, [&] {
    // The dialog fills the screen the way a user would open it wide.
    QTimer::singleShot(300, [] {
      // The same size as the virtual screen in the command above, so the preview fills the
      // picture.
      for (QWidget* w : QApplication::topLevelWidgets())
        if (qobject_cast<QPrintPreviewDialog*>(w)) w->setGeometry(0, 0, 1280, 900);
    });
    RunReportRequest(request);
    QApplication::quit();
  });
  QApplication::exec();
  dtmDBGeral().Close();
  return status;
}
