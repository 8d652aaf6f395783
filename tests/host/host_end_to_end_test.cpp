// The host on its own environment (a company database and the embedded application server)
// with the screen module loaded: what a person does first, end to end.

#include "host/host_settings.h"
#include "host/main_window.h"
#include "modules/lrc47300/catalogue/catalogue.h"
#include "modules/lrc47300/screen/Cli_lrc47300.h"
#include "platform/kit/testing/recording_interaction.h"
#include "tests/platform/ui_testing.h"

#include <QApplication>
#include <QGraphicsView>
#include <QMainWindow>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPrintPreviewDialog>
#include <QPrintPreviewWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>

#include <gtest/gtest.h>

namespace {

TEST(HostEndToEnd, CompanyCodeIsCheckedOnLeavingAndTheBookLookupAsksTheServer) {
  QTemporaryDir dir;
  HostSettings settings = HostSettings::Defaults();
  settings.database.path = dir.filePath(QStringLiteral("lrc47300.db"));
  HostEnvironment environment;
  environment.Start(settings);  // first run: the demo database is made
  ASSERT_TRUE(environment.Failures().isEmpty()) << environment.Failures().join('\n').toStdString();

  RecordingInteraction rec;
  RecordingInteraction::Scope scope(rec);
  {
    MainWindow window(QStringLiteral(LRC_BINARY_DIR "/bin/libLRC47300.so"));
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    ASSERT_TRUE(window.OpenRegApurContrib()) << window.module().ErrorString().toStdString();
    // Only data members of the screen are used here: its code stays inside the module.
    auto* screen =
        static_cast<TfrmRegApurContrib*>(window.mdiArea()->subWindowList().first()->widget());
    EXPECT_TRUE(screen->netRegApurContrib->Connected());

    screen->medCdEmpresa->setFocus();
    ASSERT_TRUE(WaitFor([&] { return screen->medCdEmpresa->hasFocus(); }));
    screen->medCdEmpresa->setCursorPosition(0);
    QTest::keyClicks(screen->medCdEmpresa, QStringLiteral("1"));
    QTest::keyClick(screen->medCdEmpresa, Qt::Key_Tab);
    EXPECT_EQ(screen->medCdEmpresa->Text(), QStringLiteral("01"));
    EXPECT_EQ(screen->edtNmEmpresa->Text(), QStringLiteral("Comercial Ipiranga Ltda"));

    ASSERT_EQ(screen->nbkLivroImp->PageIndex(), 0);  // the first title uses the book
    rec.PickRowAt(1);
    QTest::mouseClick(screen->btnLivroMag, Qt::LeftButton);
    EXPECT_EQ(screen->medLivroMag->Text(), QStringLiteral("0000000002"));
    EXPECT_EQ(screen->edtNmLivroMag->Text(), QStringLiteral("Livro de Apuração PIS/COFINS"));
    EXPECT_TRUE(rec.messages.empty()) << rec.lastText().toStdString();
  }
  environment.Stop();
}

// The screen in the host's MDI area from the keyboard: it opens on its report list, the menu
// "Relatório" shows its commands while it is the active child window (and "Executar lista…"
// always), and its shortcuts act only then.
TEST(HostEndToEnd, ReportMenuAndShortcutsServeOnlyTheActiveScreen) {
  QTemporaryDir dir;
  HostSettings settings = HostSettings::Defaults();
  settings.database.path = dir.filePath(QStringLiteral("lrc47300.db"));
  HostEnvironment environment;
  environment.Start(settings);
  ASSERT_TRUE(environment.Failures().isEmpty()) << environment.Failures().join('\n').toStdString();

  RecordingInteraction rec;
  RecordingInteraction::Scope scope(rec);
  {
    MainWindow window(QStringLiteral(LRC_BINARY_DIR "/bin/libLRC47300.so"));
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    // The menu's entries, without their shortcuts.
    auto entriesOfMenu = [&] {
      QStringList texts;
      for (QAction* a : window.reportMenu()->actions())
        if (!a->isSeparator()) texts << a->text().section(QLatin1Char('\t'), 0, 0);
      return texts;
    };
    const QStringList withoutScreen{QStringLiteral("E&xecutar lista…")};
    EXPECT_EQ(entriesOfMenu(), withoutScreen) << "no screen yet";
    ASSERT_TRUE(window.OpenRegApurContrib()) << window.module().ErrorString().toStdString();
    QMdiSubWindow* sub = window.mdiArea()->subWindowList().first();
    auto* screen = static_cast<TfrmRegApurContrib*>(sub->widget());
    ASSERT_TRUE(WaitFor([&] { return QApplication::focusWidget() == screen->cbbReportNames; }))
        << "the screen opens with the focus on its report list";

    ASSERT_TRUE(window.reportMenu()->menuAction()->isVisible());
    QStringList entries;
    for (QAction* a : window.reportMenu()->actions())
      if (!a->isSeparator()) entries << a->text().section(QLatin1Char('\t'), 1);
    EXPECT_TRUE(entries.contains(QStringLiteral("Ctrl+P"))) << entries.join('|').toStdString();
    EXPECT_TRUE(entries.contains(QStringLiteral("F8")));

    // What --report and --last-values do: the report chosen in the list, then the screen's
    // own command.
    const QString item = QStringLiteral("Registro de Entradas por Item - Contribuições (Excel)");
    window.PrepareReportScreen(item, QStringLiteral("actUltimosValores"));
    EXPECT_EQ(screen->cbbReportNames->Text(), item);
    EXPECT_EQ(
        rec.texts(),
        QStringList{QStringLiteral("Não há últimos valores para o relatório \"%1\".").arg(item)});
    rec.clear();
    screen->cbbReportNames->SetItemIndex(0);
    screen->cbbReportNames->SetFocus();

    // The menu entry gives the command through the screen's whole-form validation.
    window.reportMenu()->actions().first()->trigger();
    EXPECT_EQ(rec.texts(), QStringList{QStringLiteral("Empresa deve ser informada.")});
    rec.clear();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_P, Qt::ControlModifier);
    EXPECT_EQ(rec.texts(), QStringList{QStringLiteral("Empresa deve ser informada.")});
    rec.clear();

    // Another child window active: no menu, and the screen's shortcuts do nothing.
    auto* other = new QWidget;
    other->setFocusPolicy(Qt::StrongFocus);
    QMdiSubWindow* otherSub = window.mdiArea()->addSubWindow(other);
    otherSub->show();
    window.mdiArea()->setActiveSubWindow(otherSub);
    ASSERT_TRUE(WaitFor([&] { return entriesOfMenu() == withoutScreen; }));
    other->setFocus();
    QTest::keyClick(other, Qt::Key_P, Qt::ControlModifier);
    QTest::keyClick(other, Qt::Key_I, Qt::AltModifier);
    QTest::qWait(150);
    EXPECT_TRUE(rec.messages.empty()) << rec.lastText().toStdString();
    delete otherSub;
  }
  environment.Stop();
}

// Runs act inside the modal window of type T once it shows (from within its event loop).
template <class T>
void whenShown(std::function<void(T*)> act) {
  auto* timer = new QTimer;
  timer->setInterval(20);
  QObject::connect(timer, &QTimer::timeout, [timer, act] {
    if (auto* w = qobject_cast<T*>(QApplication::activeModalWidget())) {
      timer->stop();
      timer->deleteLater();
      act(w);
    }
  });
  timer->start();
}

bool focusWithin(const QWidget* w) {
  for (const QWidget* f = QApplication::focusWidget(); f; f = f->parentWidget())
    if (f == w) return true;
  return false;
}

// The screen from the keyboard alone: F8 opens the preview on its page view, where PgDn, End,
// Home and Ctrl++ act at once; Esc closes it, and Ctrl+F4 closes the screen. A designer
// holding an unsaved edit makes Ctrl+F4 and the module's unloading ask first.
TEST(HostEndToEnd, TheKeyboardPreviewsPagesAndClosesTheScreenAskingWhenAnEditWouldBeLost) {
  QTemporaryDir dir;
  HostSettings settings = HostSettings::Defaults();
  settings.database.path = dir.filePath(QStringLiteral("lrc47300.db"));
  HostEnvironment environment;
  environment.Start(settings);
  ASSERT_TRUE(environment.Failures().isEmpty()) << environment.Failures().join('\n').toStdString();

  RecordingInteraction rec;
  RecordingInteraction::Scope scope(rec);
  {
    MainWindow window(QStringLiteral(LRC_BINARY_DIR "/bin/libLRC47300.so"));
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    ASSERT_TRUE(window.OpenRegApurContrib()) << window.module().ErrorString().toStdString();
    QMdiSubWindow* sub = window.mdiArea()->subWindowList().first();
    auto* screen = static_cast<TfrmRegApurContrib*>(sub->widget());
    ASSERT_TRUE(WaitFor([&] { return QApplication::focusWidget() == screen->cbbReportNames; }));
    // The calculation register of 2025, company 01, book 1.
    // (chosen after another, so the layout of its groups follows)
    window.PrepareReportScreen(QStringLiteral("Registro de Entradas - Contribuições"), QString());
    window.PrepareReportScreen(QStringLiteral("Registro de Apuração Contribuições"), QString());
    ASSERT_EQ(screen->cbbReportNames->Text(), QStringLiteral("Registro de Apuração Contribuições"))
        << screen->cbbReportNames->Items().join('|').toStdString();
    screen->medCdEmpresa->SetText(QStringLiteral("01"));
    screen->medLivroMag->SetText(QStringLiteral("0000000001"));
    screen->depDataIni->SetDate(QDateTime(QDate(2025, 1, 1), QTime(0, 0)));
    screen->depDataFin->SetDate(QDateTime(QDate(2025, 12, 31), QTime(0, 0)));

    int pagesSeen = 0, afterDown = 0, afterEnd = 0, afterHome = 0;
    bool viewFocused = false;
    qreal zoomBefore = 0, zoomAfter = 0;
    whenShown<QPrintPreviewDialog>([&](QPrintPreviewDialog* preview) {
      auto* pages = preview->findChild<QPrintPreviewWidget*>();
      ASSERT_TRUE(pages);
      viewFocused = WaitFor([&] { return focusWithin(pages) && pages->pageCount() > 2; });
      pagesSeen = pages->pageCount();
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_PageDown);
      afterDown = pages->currentPage();
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_End);
      afterEnd = pages->currentPage();
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Home);
      afterHome = pages->currentPage();
      zoomBefore = pages->zoomFactor();
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Plus, Qt::ControlModifier);
      zoomAfter = pages->zoomFactor();
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    });
    QTest::keyClick(screen->cbbReportNames, Qt::Key_F8);
    EXPECT_TRUE(rec.messages.empty()) << rec.lastText().toStdString();
    EXPECT_TRUE(viewFocused) << "the page view has the focus as the preview opens";
    EXPECT_GT(pagesSeen, 2);
    EXPECT_EQ(afterDown, 2);
    EXPECT_EQ(afterEnd, pagesSeen);
    EXPECT_EQ(afterHome, 1);
    EXPECT_GT(zoomAfter, zoomBefore);
    EXPECT_FALSE(screen->CommandRunning());

    window.activateWindow();  // the offscreen platform gives no window back after a modal one
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    QTest::keyClick(screen->cbbReportNames, Qt::Key_F4, Qt::ControlModifier);
    EXPECT_TRUE(WaitFor([&] { return !sub->isVisible(); })) << "Ctrl+F4 closes the screen";
    EXPECT_TRUE(rec.questions.isEmpty()) << "nothing to lose, nothing asked";

    // The screen again, its report in the designer with an edit not saved.
    ASSERT_TRUE(window.OpenRegApurContrib());
    ASSERT_TRUE(
        WaitFor([&] { return sub->isVisible() && window.mdiArea()->activeSubWindow() == sub; }));
    bool askedInDesigner = false, designerStayed = false, unloadRefused = false;
    rec.Answer(0);  // Continuar
    rec.Answer(0);  // Continuar, on unloading
    rec.Answer(1);  // Fechar a tela
    whenShown<QDialog>([&](QDialog* designer) {
      auto* text = designer->findChild<QPlainTextEdit*>();
      ASSERT_TRUE(text);
      text->setFocus();
      text->appendPlainText(QStringLiteral("-- rascunho"));
      QTest::keyClick(text, Qt::Key_F4, Qt::ControlModifier);
      askedInDesigner = rec.questions.size() == 1;
      designerStayed = designer->isVisible() && sub->isVisible();
      unloadRefused = !window.UnloadModule() && rec.questions.size() == 2 &&
                      window.module().state() == ModuleLoader::State::Running;
      QTest::keyClick(text, Qt::Key_F4, Qt::ControlModifier);
    });
    QTest::keyClick(screen->cbbReportNames, Qt::Key_E, Qt::ControlModifier);
    EXPECT_TRUE(askedInDesigner) << rec.questions.join('\n').toStdString();
    EXPECT_TRUE(rec.questions.value(0).contains(QStringLiteral("alterações não salvas")));
    EXPECT_TRUE(designerStayed) << "Continuar keeps the designer and the screen";
    EXPECT_TRUE(unloadRefused) << "the module stays while the user keeps on";
    EXPECT_EQ(rec.questions.size(), 3);
    EXPECT_TRUE(WaitFor([&] { return !sub->isVisible(); }))
        << "Fechar a tela: the designer and then the screen close";
  }
  environment.Stop();
}

}  // namespace

namespace {

// Every switchable control of the screen with whether the catalogue row of the title shown
// enables it, and the notebook's page.
QStringList LayoutShown(const TfrmRegApurContrib& s) {
  QStringList shown;
  auto add = [&](const TControl* c) {
    shown << c->Name + (c->Widget()->isEnabled() ? QStringLiteral(" on") : QStringLiteral(" off"));
  };
  for (const TControl* c : std::initializer_list<const TControl*>{
           s.lblProdIni, s.medProdIni,   s.btnProdIni,   s.lblProdFin,   s.medProdFin,
           s.btnProdFin, s.lblNvTot,     s.medNvTot,     s.chkListaProd, s.lblRegime,
           s.cbbRegime,  s.grbFilial,    s.rdbTodosFili, s.rdbListaFili, s.btnFilial,
           s.grbTpOper,  s.rdbTodosTpOp, s.rdbListaTpOp, s.btnTpOper,    s.medCdEmpresa,
           s.depDataIni, s.depDataFin})
    add(c);
  shown << QStringLiteral("page %1").arg(s.nbkLivroImp->PageIndex());
  return shown;
}

QStringList LayoutOfRow(const catalogue::ReportLayout& l, const TfrmRegApurContrib& s) {
  QStringList row;
  auto put = [&](const char* name, bool on) {
    row << QLatin1String(name) + (on ? QStringLiteral(" on") : QStringLiteral(" off"));
  };
  for (const char* n :
       {"lblProdIni", "medProdIni", "btnProdIni", "lblProdFin", "medProdFin", "btnProdFin"})
    put(n, l.productRange);
  put("lblNvTot", l.level);
  put("medNvTot", l.level);
  put("chkListaProd", l.listingBox);
  put("lblRegime", l.regime);
  put("cbbRegime", l.regime);
  for (const char* n : {"grbFilial", "rdbTodosFili", "rdbListaFili"}) put(n, l.branch);
  put("btnFilial", l.branch && s.rdbListaFili->Checked());
  for (const char* n : {"grbTpOper", "rdbTodosTpOp", "rdbListaTpOp"}) put(n, l.operationType);
  put("btnTpOper", l.operationType && s.rdbListaTpOp->Checked());
  for (const char* n : {"medCdEmpresa", "depDataIni", "depDataFin"}) put(n, true);
  row << QStringLiteral("page %1").arg(int(l.page));
  return row;
}

QAction* MenuEntry(QMainWindow& window, const QString& menu, const QString& entry) {
  for (QAction* m : window.menuBar()->actions())
    if (m->text().remove(QLatin1Char('&')) == menu && m->menu())
      for (QAction* a : m->menu()->actions())
        if (a->text() == entry) return a;
  return nullptr;
}

// Regression: opened from the menu "Relatórios" (and again after "Descarregar"), the screen
// showed the catalogue's default row for the first title instead of that title's row.
TEST(HostEndToEnd, OpenedFromTheMenuTheScreenShowsTheLayoutOfItsTitle) {
  QTemporaryDir dir;
  HostSettings settings = HostSettings::Defaults();
  settings.database.path = dir.filePath(QStringLiteral("lrc47300.db"));
  HostEnvironment environment;
  environment.Start(settings);
  ASSERT_TRUE(environment.Failures().isEmpty()) << environment.Failures().join('\n').toStdString();

  RecordingInteraction rec;
  RecordingInteraction::Scope scope(rec);
  {
    MainWindow window(QStringLiteral(LRC_BINARY_DIR "/bin/libLRC47300.so"));
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    QAction* open = MenuEntry(window, QStringLiteral("Relatórios"),
                              QStringLiteral("Registro de Apuração Contribuições"));
    QAction* unload =
        MenuEntry(window, QStringLiteral("Módulos"), QStringLiteral("Descarregar LRC47300"));
    ASSERT_TRUE(open && unload);
    for (const char* round : {"first opening", "after an unload"}) {
      SCOPED_TRACE(round);
      open->trigger();
      ASSERT_EQ(window.module().state(), ModuleLoader::State::Running)
          << window.module().ErrorString().toStdString();
      QApplication::processEvents();
      auto* screen =
          static_cast<TfrmRegApurContrib*>(window.mdiArea()->subWindowList().first()->widget());
      const QString title = screen->cbbReportNames->Text();
      EXPECT_EQ(title, QStringLiteral("Registro de Apuração Contribuições"));
      EXPECT_EQ(LayoutShown(*screen), LayoutOfRow(catalogue::LayoutFor(title), *screen));
      // Closed (the screen is kept) and opened again from the menu, on another title.
      const QString item = QStringLiteral("Vendas (ECF) - Contribuições (txt)");
      screen->cbbReportNames->SetText(item);
      screen->Close();
      open->trigger();
      QApplication::processEvents();
      EXPECT_EQ(screen->cbbReportNames->Text(), item);
      EXPECT_EQ(LayoutShown(*screen), LayoutOfRow(catalogue::LayoutFor(item), *screen));
      unload->trigger();
      ASSERT_EQ(window.module().state(), ModuleLoader::State::Stopped);
    }
    EXPECT_TRUE(rec.messages.empty()) << rec.lastText().toStdString();
  }
  environment.Stop();
}

}  // namespace
