#include "host/main_window.h"

#include "platform/host/application.h"
#include "platform/kit/interaction.h"

#include <QCoreApplication>
#include <QLabel>
#include <QMdiArea>
#include <QMenuBar>
#include <QStatusBar>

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

  QMenu* modules = menuBar()->addMenu(QStringLiteral("&Módulos"));
  QAction* unload = modules->addAction(QStringLiteral("Descarregar LRC47300"));
  connect(unload, &QAction::triggered, this, [this] { UnloadModule(); });

  QMenu* windows = menuBar()->addMenu(QStringLiteral("&Janelas"));
  connect(windows->addAction(QStringLiteral("Cascata")), &QAction::triggered, m_area,
          &QMdiArea::cascadeSubWindows);
  connect(windows->addAction(QStringLiteral("Lado a lado")), &QAction::triggered, m_area,
          &QMdiArea::tileSubWindows);

  statusBar()->addPermanentWidget(m_status);
  ShowModuleState();
  resize(1100, 720);
}

MainWindow::~MainWindow() {
  // The module's forms must go while its code is still loaded.
  if (m_module) m_module->Unload(m_area);
  Application().SetMdiArea(nullptr);
}

QString MainWindow::DefaultModulePath() {
  return QCoreApplication::applicationDirPath() + QStringLiteral("/libLRC47300.so");
}

bool MainWindow::OpenRegApurContrib() {
  const bool ok = m_module->Open();
  ShowModuleState();
  if (!ok && !m_module->ErrorShown()) UserInteraction().ShowError(m_module->ErrorString());
  return ok;
}

bool MainWindow::UnloadModule() {
  const bool ok = m_module->Unload(m_area);
  ShowModuleState();
  if (!ok) UserInteraction().ShowError(m_module->ErrorString());
  return ok;
}

void MainWindow::ShowModuleState() {
  m_status->setText(
      QStringLiteral("Módulo LRC47300: %1").arg(ModuleLoader::StateName(m_module->state())));
}
