// The host's module loader: how far loading gets and what it says when a step fails.

#include "host/module_loader.h"
#include "host/main_window.h"
#include "platform/kit/testing/recording_interaction.h"
#include "platform/screenbase/application.h"
#include "platform/ui/form.h"
#include "tests/platform/ui_testing.h"

#include <QApplication>
#include <QDialog>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPointer>
#include <QTest>

#include <dlfcn.h>
#include <gtest/gtest.h>

namespace {

using State = ModuleLoader::State;

// Each file name is appended directly, so the trailing slash has to stay.
const QString kFixtures = QStringLiteral(LRC_BINARY_DIR "/tests/host/fixtures/");
const QString kScreenModule = QStringLiteral(LRC_BINARY_DIR "/bin/libLRC47300.so");

// RTLD_NOLOAD yields a handle only when the library is already in the process, so asking never
// loads it. A successful dlopen still adds a reference, which dlclose gives back; without that the
// probe itself would keep the library resident and later checks would stay true.
bool InProcess(const QString& path) {
  void* handle = dlopen(path.toLocal8Bit().constData(), RTLD_NOW | RTLD_NOLOAD);
  if (handle) dlclose(handle);
  return handle != nullptr;
}

TEST(ModuleLoader, MissingFileStopsBeforeLoadingAndNamesTheFile) {
  ModuleLoader loader(QStringLiteral("LRC47300"), kFixtures + QStringLiteral("libnada.so"));
  EXPECT_FALSE(loader.Open());
  EXPECT_EQ(loader.state(), State::Invalid);
  EXPECT_TRUE(loader.ErrorString().contains(QStringLiteral("não foi encontrado")));
  EXPECT_TRUE(loader.ErrorString().contains(QStringLiteral("libnada.so")));
}

// The file exists, so the loader gets one state further than with a missing file, Read instead of
// Invalid, before loading fails. Only the start of the message is compared, which leaves the text
// after it free.
TEST(ModuleLoader, FileThatIsNoLibraryFailsToLoad) {
  ModuleLoader loader(QStringLiteral("LRC47300"), QStringLiteral(LRC_SOURCE_DIR "/CMakeLists.txt"));
  EXPECT_FALSE(loader.Open());
  EXPECT_EQ(loader.state(), State::Read);
  EXPECT_TRUE(
      loader.ErrorString().startsWith(QStringLiteral("O módulo LRC47300 não pôde ser carregado")))
      << loader.ErrorString().toStdString();
}

TEST(ModuleLoader, ModuleWithoutTheEntryPointIsLoadedButNotInitialised) {
  ModuleLoader loader(QStringLiteral("FIXTURE"),
                      kFixtures + QStringLiteral("liblrc_fixture_no_entry.so"));
  // A failed Open does not undo the load: the state stays at Loaded, and the caller still has to
  // call Unload to reach Stopped.
  EXPECT_FALSE(loader.Open());
  EXPECT_EQ(loader.state(), State::Loaded);
  EXPECT_EQ(loader.ErrorString(),
            QStringLiteral("O módulo FIXTURE foi carregado, mas não exporta o "
                           "procedimento de entrada 'IniProc'."));
  EXPECT_TRUE(loader.Unload(nullptr));
  EXPECT_EQ(loader.state(), State::Stopped);
}

TEST(ModuleLoader, EntryPointThatRaisesIsReportedAndCanBeCalledAgain) {
  ModuleLoader loader(QStringLiteral("FIXTURE"),
                      kFixtures + QStringLiteral("liblrc_fixture_failing_entry.so"));
  // Set before Open so that the later check for crDefault proves that the failing Open put the
  // cursor back.
  Application().SetCursor(crHourGlass);  // as a creation that raised leaves it
  EXPECT_FALSE(loader.Open());
  EXPECT_EQ(loader.state(), State::Initialized);
  EXPECT_EQ(loader.ErrorString(), QStringLiteral("O módulo FIXTURE não conseguiu abrir a tela: "
                                                 "Tabela PICTURE não encontrada."));
  EXPECT_EQ(Application().Cursor(), crDefault);
  // The failure leaves the state at Initialized rather than closing the loader, so Open can be
  // repeated without an Unload in between.
  EXPECT_FALSE(loader.Open());
  EXPECT_EQ(loader.state(), State::Initialized);
  loader.Unload(nullptr);
}

TEST(ModuleLoader, UnloadingATopLevelScreenWithItsOwnPopupsDeletesEachWidgetOnce) {
  // As a batch run opens it: no MDI area, so the screen is a window of its own, and the
  // pop-ups it owns are windows too, listed beside it.
  RecordingInteraction rec;
  RecordingInteraction::Scope scope(rec);
  Application().SetMdiArea(nullptr);
  ModuleLoader loader(QStringLiteral("LRC47300"), kScreenModule);
  ASSERT_TRUE(loader.Open()) << loader.ErrorString().toStdString();
  QWidget* screen = nullptr;
  // The loop has no break, so the last form in the list would win; the test counts on a single
  // TForm being open.
  for (QWidget* top : QApplication::topLevelWidgets())
    if (qobject_cast<TForm*>(top)) screen = top;
  ASSERT_NE(screen, nullptr);
  QList<QPointer<QDialog>> popups;
  // With the screen as parent, Qt deletes the dialogs along with it, yet each is also a top-level
  // widget. Code that walked a saved list of windows and deleted each entry would meet pointers
  // already freed. QPointer turns null on deletion, so the outcome can be read afterwards.
  for (int i = 0; i < 3; ++i) popups << new QDialog(screen);
  QPointer<QWidget> watched(screen);

  ASSERT_TRUE(loader.Unload(nullptr)) << loader.ErrorString().toStdString();
  EXPECT_TRUE(watched.isNull());
  for (const auto& p : popups) EXPECT_TRUE(p.isNull());
  EXPECT_FALSE(InProcess(kScreenModule));
}

TEST(MainWindow, OpensTheScreenOnceUnloadsItAndLoadsItAgain) {
  RecordingInteraction rec;
  RecordingInteraction::Scope scope(rec);
  MainWindow window(kScreenModule);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  EXPECT_EQ(window.windowTitle(), QStringLiteral("ERP — Cliente"));

  ASSERT_TRUE(window.OpenRegApurContrib()) << window.module().ErrorString().toStdString();
  EXPECT_EQ(window.module().state(), State::Running);
  // Opening again while the module runs succeeds and reuses the screen: the area still holds one
  // subwindow, not two.
  EXPECT_TRUE(window.OpenRegApurContrib());
  ASSERT_EQ(window.mdiArea()->subWindowList().size(), 1);
  window.mdiArea()->subWindowList().first()->close();  // hidden, not destroyed
  ASSERT_EQ(window.mdiArea()->subWindowList().size(), 1);

  // The subwindow is hidden at this point, so Unload has to remove windows that are not visible
  // too.
  ASSERT_TRUE(window.UnloadModule());
  EXPECT_EQ(window.module().state(), State::Stopped);
  EXPECT_TRUE(window.mdiArea()->subWindowList().isEmpty());
  EXPECT_FALSE(InProcess(kScreenModule));

  // Opening from Stopped loads the library afresh, since the check above showed it had left the
  // process.
  ASSERT_TRUE(window.OpenRegApurContrib());
  EXPECT_EQ(window.module().state(), State::Running);
  EXPECT_EQ(window.mdiArea()->subWindowList().size(), 1);
  EXPECT_TRUE(rec.messages.empty()) << rec.lastText().toStdString();
}

TEST(MainWindow, FailureToOpenIsShownInPortuguese) {
  RecordingInteraction rec;
  RecordingInteraction::Scope scope(rec);
  MainWindow window(kFixtures + QStringLiteral("liblrc_fixture_no_entry.so"));
  EXPECT_FALSE(window.OpenRegApurContrib());
  // Comparing the whole list also proves that the message appeared exactly once.
  EXPECT_EQ(rec.texts(), QStringList{window.module().ErrorString()});
}

}  // namespace
