// The host on its own environment (a company database and the embedded application server)
// with the screen module loaded: what a person does first, end to end.

#include "host/host_settings.h"
#include "host/main_window.h"
#include "modules/lrc47300/screen/Cli_lrc47300.h"
#include "platform/kit/testing/recording_interaction.h"
#include "tests/platform/ui_testing.h"

#include <QApplication>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QTemporaryDir>
#include <QTest>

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
// "Relatório" shows its commands while it is the active child window, and its shortcuts act
// only then.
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
    EXPECT_FALSE(window.reportMenu()->menuAction()->isVisible()) << "no screen yet";
    ASSERT_TRUE(window.OpenRegApurContrib()) << window.module().ErrorString().toStdString();
    QMdiSubWindow* sub = window.mdiArea()->subWindowList().first();
    auto* screen = static_cast<TfrmRegApurContrib*>(sub->widget());
    ASSERT_TRUE(
        WaitFor([&] { return QApplication::focusWidget() == screen->cbbReportNames; }, 2000))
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
    ASSERT_TRUE(WaitFor([&] { return !window.reportMenu()->menuAction()->isVisible(); }));
    other->setFocus();
    QTest::keyClick(other, Qt::Key_P, Qt::ControlModifier);
    QTest::keyClick(other, Qt::Key_I, Qt::AltModifier);
    QTest::qWait(150);
    EXPECT_TRUE(rec.messages.empty()) << rec.lastText().toStdString();
    delete otherSub;
  }
  environment.Stop();
}

}  // namespace
