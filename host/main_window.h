#pragma once

#include "host/module_loader.h"
#include "host/runlist.h"

#include <QMainWindow>

#include <memory>

class QKeyEvent;
class QLabel;
class QMdiArea;
class QMdiSubWindow;
class QMenu;
class RunListDialog;

// The desktop client's main window: an MDI area with the menu of screens. The screen
// "Registro de Apuração Contribuições" comes from the module LRC47300, loaded on first use.
// While a report screen is the active child window, the menu "Relatório" offers its
// commands with their shortcuts; each entry gives the command as the screen's own shortcut
// does. Its last entry, "Executar lista…", is there with or without a screen: it opens the
// window that runs a run list (RunListDialog). Ctrl+F4 and the desktop's close keys
// (QKeySequence::Close) close the active screen, also from a window the screen has open (its
// preview, its designer); a screen whose command is under way asks first
// (TfrmDadosGerRel::EndCommandForClose).
class MainWindow : public QMainWindow {
  Q_OBJECT
public:
  // modulePath: the module file (by default libLRC47300.so beside the executable).
  explicit MainWindow(const QString& modulePath = QString(), QWidget* parent = nullptr);
  ~MainWindow() override;

  QMdiArea* mdiArea() const { return m_area; }
  QMenu* reportMenu() const { return m_reportMenu; }
  ModuleLoader& module() { return *m_module; }

  // Opens the screen of the module; a failure is shown to the user and false returned.
  bool OpenRegApurContrib();
  // On the active report screen: chooses a report of its list (when given), then gives the
  // screen's command of that name (when given), as the user would.
  void PrepareReportScreen(const QString& report, const QString& command);
  // Closes the module's screen and unloads the module. A screen whose command is under way
  // asks first: declined, nothing happens and false is returned; accepted, the command is
  // ended and the module unloaded once it has returned.
  bool UnloadModule();
  // Closes the active child window as its close button does; false when there is none.
  bool CloseActiveScreen();

  static QString DefaultModulePath();

  // How "Executar lista…" runs the jobs: by default this program, on the embedded defaults,
  // with the module given to the window.
  void SetRunListEnvironment(const RunListEnvironment& environment);
  // Opens (or brings to the front) the window of "Executar lista…".
  RunListDialog* OpenRunList();

  // Shows the window at its size where the screen has room for it, else maximised: at a
  // large scale factor or text size the window never reaches past the screen.
  void ShowOnScreen();

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  // While a run list runs, asks first; accepted, its jobs are cancelled (none leaves a file)
  // and its summary written before the window closes.
  void closeEvent(QCloseEvent* event) override;

private:
  static bool IsCloseKey(const QKeyEvent& key);
  void ShowModuleState();
  void ShowReportMenu(QMdiSubWindow* active);
  QMdiArea* m_area;
  QMenu* m_reportMenu;
  QAction* m_runList;
  RunListEnvironment m_runListEnvironment;
  RunListDialog* m_runListDialog = nullptr;
  QLabel* m_status;
  std::unique_ptr<ModuleLoader> m_module;
  bool m_closing = false;
  bool m_unloadPending = false;
  bool m_fitsScreen = true;
};
