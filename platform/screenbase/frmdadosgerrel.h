#pragma once

#include "platform/base/export.h"
#include "platform/kit/batchoption.h"
#include "platform/kit/messages.h"
#include "platform/reportpack/reportcommands.h"
#include "platform/reportpack/reportdesignerdialog.h"
#include "platform/ui/controls.h"
#include "platform/ui/form.h"

#include <QAction>
#include <QKeySequence>
#include <QList>

#include <vector>

// The host's report form, the base of the report-parameter screens. It holds the report
// list of its report code (lblCodRel), the message table, the report designer dialog and the
// four output commands. Its description binds OnCreate, OnActivate, OnClose and the four
// command buttons to the handlers below; a derived form's description binds them again to
// its own handlers of the same names, which call these explicitly.
class HOSTKIT_EXPORT TfrmDadosGerRel : public TForm {
  Q_OBJECT
public:
  explicit TfrmDadosGerRel(QWidget* parent = nullptr);
  ~TfrmDadosGerRel() override;

  TLabel* lblCodTela;  // the screen code
  TPanel* panMenu;     // the command bar at the top
  TLabel* lblCodRel;   // the report code
  TSpeedButton* sbtPrint;
  TSpeedButton* sbtPreview;
  TSpeedButton* sbtSalvarComo;
  TSpeedButton* sbtReportEdit;
  TGroupBox* grbDadosRel;  // holds every parameter control
  TBevel* bvlSeparator;
  TPanel* panRelat;  // holds the report list
  TLabel* lblRelatorio;
  TComboBox* cbbReportNames;
  TMessages* msgPadrao;
  TReportDesignerDialog* rpddPadrao;
  // The four output commands as actions of the form. Each shortcut acts only while the form
  // is the active window and clicks its command button, so it runs the same handler and
  // checks as a click: Ctrl+P print, F8 preview, Ctrl+S save as, Ctrl+E edit report; the
  // buttons' mnemonics (Alt+I, Alt+V, Alt+S, Alt+E) do the same. The tooltips show both.
  QAction* actPrint;
  QAction* actPreview;
  QAction* actSalvarComo;
  QAction* actReportEdit;

  // Reads the code pictures anew (ResetPictures), fills the report list with the titles of
  // the report code and selects the first.
  void FormCreate(QObject* sender);
  void FormActivate(QObject* sender);
  // Hides the form: closing keeps the screen and what was typed. While an output command is
  // under way (EndCommandForClose) the form stays (caNone) and closes once it has ended.
  void FormClose(QObject* sender, TCloseAction& action);
  void sbtPrintClick(QObject* sender);
  void sbtPreviewClick(QObject* sender);
  void sbtSalvarComoClick(QObject* sender);
  void sbtReportEditClick(QObject* sender);

  // The report code (the caption of lblCodRel).
  QString ReportCode() const { return lblCodRel->Caption(); }

  // The commands the host shows in its menu while the form is active, in menu order: the four
  // output commands, then what a derived form adds (an action with setSeparator(true) is a
  // separator). The host's menu entries trigger these actions.
  const QList<QAction*>& Commands() const { return m_commands; }
  void AddCommand(QAction* action) { m_commands << action; }
  // An action of the form with its name and shortcut, acting while the form is the active
  // window.
  QAction* MakeCommand(const QString& name, const QString& text, const QKeySequence& shortcut);
  // Runs handler when the action is triggered, as a user's event (no exception crosses).
  void BindCommand(QAction* action, TNotifyEvent handler);

  // The options the screen accepts in a run without windows, in the order a usage text
  // lists them; none for this form. Read once the screen is created (a mask may come from
  // the database then).
  virtual std::vector<TBatchOption> BatchOptions() const;

  // The lines of the form's own message table ("key|text"): the four texts of its report
  // commands, then the one of a report run on the server. A derived form that replaces the
  // table carries them in it.
  static QStringList FormMessages();

  // Whether an output command is under way: its report running, its preview or its designer
  // open (each a modal window of the form).
  bool CommandRunning() const { return m_commandRunning; }
  // Asked before the form closes or its module unloads while a command is under way. A report
  // being generated, or a designer holding unsaved edits, asks the user first; true when
  // nothing is lost or the user chose to close, and then the command's window is ended (the
  // run cancelled, the edits discarded, the preview closed). False (the user kept on) leaves
  // everything as it was. True at once when no command is under way.
  bool EndCommandForClose();

signals:
  // An output command has ended (done, failed or cancelled).
  void CommandEnded();

private:
  friend void RunReportCommand(TfrmDadosGerRel& form, ReportCommand command);
  QList<QAction*> m_commands;
  bool m_commandRunning = false;
  bool m_closeWhenEnded = false;
};

// Carries out an output command for the title chosen in the form's report list: builds the
// report from its definition, raising the form's rpddPadrao BeforeGetQueryParams for every
// query before its parameters are read. Errors reach the caller as exceptions.
HOSTKIT_EXPORT void RunReportCommand(TfrmDadosGerRel& form, ReportCommand command);
