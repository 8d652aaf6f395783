/*
 * Runs the desktop's window: it opens a module's report screens in an MDI area, mirrors the active
 * screen's commands in a menu, and closes screens, module and window in an order that lets running
 * work end first. Opening and unloading go through the module loader, after which the status bar
 * shows the state reached. Each change of the active child window rebuilds the report menu. An
 * unload or a window close that meets work under way asks first, and an accepted unload is
 * finished later from the event loop. The destructor unloads the module before the child widgets
 * go.
 */
#include "host/main_window.h"

#include "host/runlist_dialog.h"

#include "platform/kit/interaction.h"
#include "platform/screenbase/application.h"
#include "platform/screenbase/frmdadosgerrel.h"
#include "platform/ui/dispatch.h"
#include "platform/ui/look.h"

#include <QApplication>
#include <QCloseEvent>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenuBar>
#include <QStatusBar>
#include <QTimer>

MainWindow::MainWindow(const QString& modulePath, QWidget* parent)
    : QMainWindow(parent),
      m_area(new QMdiArea(this)),
      m_status(new QLabel(this)),
      m_module(std::make_unique<ModuleLoader>(
          QStringLiteral("LRC47300"), modulePath.isEmpty() ? DefaultModulePath() : modulePath)) {
  setWindowTitle(QStringLiteral("ERP — Cliente"));
  m_area->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  m_area->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setCentralWidget(m_area);
  Application().SetMdiArea(m_area);

  QMenu* reports = menuBar()->addMenu(QStringLiteral("&Relatórios"));
  QAction* open = reports->addAction(QStringLiteral("Registro de Apuração Contribuições"));
  connect(open, &QAction::triggered, this, [this] { OpenRegApurContrib(); });

  m_reportMenu = menuBar()->addMenu(QStringLiteral("Rela&tório"));
  m_runList = new QAction(QStringLiteral("E&xecutar lista…"), this);
  m_runList->setObjectName(QStringLiteral("actExecutarLista"));
  connect(m_runList, &QAction::triggered, this, [this] { OpenRunList(); });
  // Defaults for a window that is given no environment of its own; the module is named only when
  // the caller passed a path.
  m_runListEnvironment.program = QCoreApplication::applicationFilePath();
  if (!modulePath.isEmpty()) m_runListEnvironment.module = modulePath;
  // The signal passes null when no child window is active, which ShowReportMenu takes as "no
  // screen". The direct call below fills the menu before the first signal, and needs m_reportMenu
  // and m_runList to exist already.
  connect(m_area, &QMdiArea::subWindowActivated, this, &MainWindow::ShowReportMenu);
  ShowReportMenu(nullptr);

  QMenu* modules = menuBar()->addMenu(QStringLiteral("&Módulos"));
  QAction* unload = modules->addAction(QStringLiteral("Descarregar LRC47300"));
  connect(unload, &QAction::triggered, this, [this] { UnloadModule(); });

  QMenu* windows = menuBar()->addMenu(QStringLiteral("&Janelas"));
  connect(windows->addAction(QStringLiteral("Cascata")), &QAction::triggered, m_area,
          &QMdiArea::cascadeSubWindows);
  connect(windows->addAction(QStringLiteral("Lado a lado")), &QAction::triggered, m_area,
          &QMdiArea::tileSubWindows);
  // The keys are read by the filter below, so that they act from the screen's own windows
  // too; the entry shows them.
  connect(windows->addAction(QStringLiteral("Fechar\tCtrl+F4")), &QAction::triggered, this,
          &MainWindow::CloseActiveScreen);
  // Installed on the application, the filter sees the events of all its windows, not just this
  // one, so the destructor has to take it off again.
  qApp->installEventFilter(this);

  statusBar()->addPermanentWidget(m_status);
  ShowModuleState();
  m_fitsScreen = ResizeWithinScreen(this, QSize(1100, 720));
}

void MainWindow::ShowOnScreen() {
  if (m_fitsScreen) {
    show();
  } else {
    showMaximized();
  }
}

MainWindow::~MainWindow() {
  // Events sent while the forms are torn down would otherwise still pass through eventFilter,
  // which reads m_area.
  qApp->removeEventFilter(this);
  // The module's forms must go while its code is still loaded.
  if (m_module) m_module->Unload(m_area);
  // The area is destroyed with the window's other children after this body, so the application
  // object must not keep a pointer to it.
  Application().SetMdiArea(nullptr);
}

QString MainWindow::DefaultModulePath() {
  return QCoreApplication::applicationDirPath() + QStringLiteral("/libLRC47300.so");
}

bool MainWindow::OpenRegApurContrib() {
  const bool ok = m_module->Open();
  ShowModuleState();
  // A module that aborted after its own message has told the user already; a second box would
  // repeat it.
  if (!ok && !m_module->ErrorShown()) UserInteraction().ShowError(m_module->ErrorString());
  return ok;
}

bool MainWindow::UnloadModule() {
  // An accepted unload is already waiting for its command to end, so a repeated request neither
  // asks again nor connects a second time.
  if (m_unloadPending) return true;
  // The first screen with a running command settles this call. With two busy screens, the first is
  // ended now, and the deferred call then finds the second and asks about that one.
  for (QMdiSubWindow* sub : m_area->subWindowList()) {
    auto* form = qobject_cast<TfrmDadosGerRel*>(sub->widget());
    if (!form || !form->CommandRunning()) continue;
    if (!form->EndCommandForClose()) return false;
    // The command's window is on the stack under this call: the module goes once it has
    // returned to the event loop.
    m_unloadPending = true;
    connect(
        form, &TfrmDadosGerRel::CommandEnded, this,
        [this] {
          QTimer::singleShot(0, this, [this] {
            // Cleared before the call, which would otherwise return at its first check without
            // unloading anything.
            m_unloadPending = false;
            UnloadModule();
          });
        },
        Qt::SingleShotConnection);
    return true;
  }
  const bool ok = m_module->Unload(m_area);
  ShowModuleState();
  // The module's screens are gone, so the menu is rebuilt from the child window active now, or
  // shrinks to the run list entry when there is none.
  ShowReportMenu(m_area->activeSubWindow());
  if (!ok) UserInteraction().ShowError(m_module->ErrorString());
  return ok;
}

bool MainWindow::CloseActiveScreen() {
  QMdiSubWindow* sub = m_area->activeSubWindow();
  // Closing may ask the user and so process events meanwhile; m_closing keeps a second Ctrl+F4
  // from starting another close inside the first. The true returned at the end means a close was
  // requested, not that the screen agreed to go.
  if (!sub || m_closing) return false;
  m_closing = true;
  sub->close();
  m_closing = false;
  return true;
}

void MainWindow::closeEvent(QCloseEvent* event) {
  if (m_runListDialog && m_runListDialog->Running()) {
    const std::optional<int> answer = UserInteraction().Ask(
        QStringLiteral("Uma lista de execução está em andamento. Sair cancela os trabalhos em "
                       "andamento, que não deixam arquivo."),
        {QStringLiteral("Cancelar a lista e sair"), QStringLiteral("Continuar")});
    // An empty answer also differs from 0, so anything but the first choice keeps the window open.
    if (answer != 0) {
      event->ignore();
      return;
    }
    m_runListDialog->Cancel();
    // The jobs' processes end at once; their ends write the summary.
    QElapsedTimer clock;
    clock.start();
    // Events must run here for the ends of the processes to be noticed. The wait is bounded: after
    // 10 seconds the window goes on closing even if the list still reports itself running.
    while (m_runListDialog->Running() && clock.elapsed() < 10000)
      QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  }
  QMainWindow::closeEvent(event);
}

bool MainWindow::IsCloseKey(const QKeyEvent& key) {
  // The modifiers must match exactly, so Ctrl+Shift+F4 is not taken by the first test.
  return key.keyCombination() == QKeyCombination(Qt::ControlModifier, Qt::Key_F4) ||
         key.matches(QKeySequence::Close);
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
  // A key event reaches the native window object before the focused widget; only the delivery to a
  // widget counts, so one press closes one screen. Without an active child window the keys pass
  // through untouched.
  if ((event->type() == QEvent::ShortcutOverride || event->type() == QEvent::KeyPress) &&
      m_area->activeSubWindow() && watched->isWidgetType() &&
      static_cast<QWidget*>(watched)->window() != nullptr) {
    auto* key = static_cast<QKeyEvent*>(event);
    if (IsCloseKey(*key)) {
      // Taken before any shortcut of the focused window, then acted on as a key press.
      key->accept();
      if (event->type() == QEvent::KeyPress) CloseActiveScreen();
      return true;
    }
  }
  return QMainWindow::eventFilter(watched, event);
}

void MainWindow::PrepareReportScreen(const QString& report, const QString& command) {
  QMdiSubWindow* sub = m_area->activeSubWindow();
  auto* form = sub ? qobject_cast<TfrmDadosGerRel*>(sub->widget()) : nullptr;
  if (!form) return;
  if (!report.isEmpty()) {
    if (!form->cbbReportNames->Items().contains(report)) {
      UserInteraction().ShowError(
          QStringLiteral("O relatório '%1' não está na lista de relatórios da tela.").arg(report));
      // A report that is not in the list also stops the command, which would otherwise run on
      // whatever report was selected before.
      return;
    }
    RunHandler([&] { form->cbbReportNames->SetText(report); });
  }
  if (command.isEmpty()) return;
  for (QAction* a : form->Commands())
    if (a->objectName() == command) a->trigger();
}

void MainWindow::ShowReportMenu(QMdiSubWindow* active) {
  // clear() deletes the entries the menu owns. m_runList belongs to the window, so it survives and
  // can be added again below.
  m_reportMenu->clear();
  auto* form = active ? qobject_cast<TfrmDadosGerRel*>(active->widget()) : nullptr;
  if (!form) {
    m_reportMenu->addAction(m_runList);
    return;
  }
  // Entries of their own, showing the screen's shortcuts: the shortcuts stay the screen's, so
  // they act only while it is the active child window.
  for (QAction* command : form->Commands()) {
    if (command->isSeparator()) {
      m_reportMenu->addSeparator();
      continue;
    }
    // A deep copy: the text may lie in a module's read-only data, and the entry can outlive
    // the module until the menu is shown again.
    QString text(command->text().constData(), command->text().size());
    // Text after a tab is drawn in the shortcut column without registering a shortcut: a command
    // "Abrir" with F9 becomes "Abrir\tF9".
    if (!command->shortcut().isEmpty())
      text += QLatin1Char('\t') + command->shortcut().toString(QKeySequence::NativeText);
    QAction* entry = m_reportMenu->addAction(text);
    entry->setEnabled(command->isEnabled());
    // The command is the receiver, so the connection ends when it is destroyed, and an entry left
    // over from a closed screen then does nothing.
    connect(entry, &QAction::triggered, command, &QAction::trigger);
  }
  m_reportMenu->addSeparator();
  m_reportMenu->addAction(m_runList);
}

void MainWindow::SetRunListEnvironment(const RunListEnvironment& environment) {
  // Replaces the whole record, including the program and module set by the constructor. Call it
  // before the first OpenRunList, which hands the record to the dialog it creates.
  m_runListEnvironment = environment;
}

RunListDialog* MainWindow::OpenRunList() {
  if (!m_runListDialog) m_runListDialog = new RunListDialog(m_runListEnvironment, this);
  m_runListDialog->show();
  m_runListDialog->raise();
  m_runListDialog->activateWindow();
  return m_runListDialog;
}

void MainWindow::ShowModuleState() {
  m_status->setText(
      QStringLiteral("Módulo LRC47300: %1").arg(ModuleLoader::StateName(m_module->state())));
}
