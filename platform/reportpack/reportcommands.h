#pragma once

#include "platform/base/export.h"
#include "platform/data/dataset.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class QWidget;
class ReportProgress;
class TReportDesignerDialog;
struct ReportDefinition;
enum class ReportOutputKind;

enum class ReportCommand { Print, Preview, SaveAs, Edit };

// The titles of the reports of a report code, in list order (the form's report list).
// A definition file that cannot be read is left out and its fault shown as an error.
HOSTKIT_EXPORT QStringList ReportTitles(const QString& reportCode);

// How the commands run in this process. Interactive (the default) shows the print, file,
// preview and designer dialogs and a cancellable progress dialog for a report that takes
// more than a second; otherwise (batch runs, tests) no window is shown: print and preview
// write a PDF to outputPath (print goes to the default printer when no path is set),
// save-as writes outputPath, and edit tries the definition and, with a path, writes it
// there.
struct HOSTKIT_EXPORT ReportCommandSettings {
  bool interactive = true;
  QString outputPath;  // set: the file commands write here without asking
  // Seen for every query with exactly the parameter values it runs with.
  std::function<void(const QString& query, const TParams& params)> paramsBound;
  // Rows of a spreadsheet's sheet, heading included, before the records go on to a new
  // sheet (Excel's limit; tests lower it).
  qint64 sheetRowLimit = 1048576;
  // Replaces the progress dialog (tests); called once per run.
  std::function<std::unique_ptr<ReportProgress>()> progressFactory;

  // What the last command did (read by batch runs and tests).
  QString lastOutput;  // the file written; empty when none
  qint64 lastRows = 0;
  // Commands handed to the report pack so far: what fails before one starts failed in the
  // screen's own checks.
  int commandsStarted = 0;
};
HOSTKIT_EXPORT ReportCommandSettings& ReportSettings();

// The command itself, for a title, a designer dialog that raises the parameters and the
// window that owns the dialogs. notFoundText is the message for a report code whose
// definitions are not found ("%s" for the code, then for the folder).
struct HOSTKIT_EXPORT ReportRequest {
  QString code;
  QString title;
  ReportCommand command = ReportCommand::Preview;
  TReportDesignerDialog* dialog = nullptr;
  QWidget* parent = nullptr;
  QString notFoundText;
};
HOSTKIT_EXPORT void RunReportRequest(const ReportRequest& request);

// Why a file does not suit what the command writes for a title, or nothing when it does: a
// report is saved in its one kind (XLSX for the "(Excel)" titles, text for the "(txt)"
// titles, PDF for the others) and printed to a file as PDF, so a name of another of those
// kinds would hold a file that the program of that kind cannot open. Other names are taken.
HOSTKIT_EXPORT QString ReportFileMismatch(const QString& title, ReportCommand command,
                                          const QString& path);

// The folder the save dialog opens in for a kind of file: the one last saved to while it
// exists, else the user's documents folder while it exists, else the home folder.
HOSTKIT_EXPORT QString ReportSaveFolder(ReportOutputKind kind);

// The file name the save dialog proposes: the title, the company and the period of the
// parameters bound, with the kind's suffix ("Vendas (ECF) - Contribuições (Excel) -
// Empresa 01 - 01-01-2025 a 31-01-2025.xlsx").
HOSTKIT_EXPORT QString ProposedReportFileName(const ReportDefinition& definition,
                                              const TParams& params);
