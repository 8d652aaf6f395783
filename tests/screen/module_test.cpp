// The screen module loaded the way the host loads it: entry, one instance per load, closing
// and reopening, unloading and loading again.

#include "appserver/embedded.h"

#include "modules/lrc47300/screen/Cli_lrc47300.h"
#include "platform/base/exceptions.h"
#include "platform/db/demodatabase.h"
#include "platform/kit/environment.h"
#include "platform/kit/testing/recording_interaction.h"
#include "platform/screenbase/application.h"
#include "platform/screenbase/dtmdbgeral.h"
#include "tests/platform/ui_testing.h"

#include <QFile>
#include <QLibrary>
#include <QMainWindow>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

#include <dlfcn.h>
#include <gtest/gtest.h>

namespace {

// Full path of the built library. Unload passes the same path to dlopen, so that both name the
// same file.
const QString kModule = QStringLiteral(LRC_BINARY_DIR "/bin/libLRC47300.so");

// The module's exported entry and values, resolved by name as the host sees them.
struct Module {
  QLibrary library{kModule};
  void (*IniProc)() = nullptr;
  // These are addresses of the module's own variables, so reading through them gives the current
  // value at each moment. They hold only while the library is loaded, and Load must fetch them
  // again after an unload.
  TfrmRegApurContrib** frm = nullptr;
  bool* created = nullptr;
  QString* listaFili = nullptr;
  QString* listaTpOper = nullptr;

  bool Load() {
    if (!library.load()) return false;
    IniProc = reinterpret_cast<void (*)()>(library.resolve("IniProc"));
    frm = reinterpret_cast<TfrmRegApurContrib**>(library.resolve("frmRegApurContrib"));
    created = reinterpret_cast<bool*>(library.resolve("boIdCriado"));
    listaFili = reinterpret_cast<QString*>(library.resolve("stListaFili"));
    listaTpOper = reinterpret_cast<QString*>(library.resolve("stListaTpOper"));
    // A missing symbol counts as a failed load, so the tests can use the pointers without checking
    // each one.
    return IniProc && frm && created && listaFili && listaTpOper;
  }
  // Destroys the screen, then unloads; true when the library really left the process.
  bool Unload(QMdiArea* area) {
    // The screens go first because their code lives in the library: destroying one after the
    // unload would call code that is no longer mapped. The loop runs over the returned list, so
    // deleting the windows does not disturb it.
    for (QMdiSubWindow* sub : area->subWindowList()) delete sub;
    // Objects marked with deleteLater are destroyed now, while their destructors can still run.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    library.unload();
    // RTLD_NOLOAD loads nothing and gives a handle only if the library is still in the process.
    // Such a handle counts as one more reference, so it is closed again.
    void* still = dlopen(kModule.toLocal8Bit().constData(), RTLD_NOW | RTLD_NOLOAD);
    if (still) dlclose(still);
    return still == nullptr;
  }
};

class ModuleLifecycle : public ::testing::Test {
protected:
  RecordingInteraction rec;
  // Declared after rec, which it refers to, and therefore destroyed before it.
  RecordingInteraction::Scope scope{rec};
  QTemporaryDir dir;
  QMainWindow main;
  // The main window is its parent and owns it, so the fixture does not delete it.
  QMdiArea* area = new QMdiArea(&main);
  Module module;
  std::unique_ptr<appserver::Server> server;

  void SetUp() override {
    // The database comes first because the server is started with its settings. The port is known
    // only once the server runs, and the module is loaded last, when the environment and the area
    // are ready.
    OpenDatabase(QStringLiteral("demo.db"), true);
    // The application server the screen connects to, on loopback.
    appserver::ServerOptions options;
    options.database = dtmDBGeral().Settings();
    server = appserver::Server::Start(options);
    Environment().webUrl = options.listenAddress;
    Environment().webPort = server->Port();
    main.setCentralWidget(area);
    main.resize(1000, 700);
    main.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&main));
    Application().SetMdiArea(area);
    ASSERT_TRUE(module.Load()) << module.library.errorString().toStdString();
  }
  void TearDown() override {
    // The screen must go while the area and the server still exist. A test that ended with the
    // library unloaded skips this step.
    if (module.library.isLoaded()) module.Unload(area);
    Application().SetMdiArea(nullptr);
    server->Stop();
  }
  // With demo set, the file is filled with the demo data. Without it, an existing file is opened
  // as it stands, and a missing one is first made as an empty file.
  void OpenDatabase(const QString& file, bool demo) {
    DatabaseSettings s;
    s.engine = DatabaseSettings::Engine::SQLite;
    s.path = dir.filePath(file);
    if (demo) {
      CreateDemoDatabase(s);
    } else if (!QFile::exists(s.path)) {
      QFile empty(s.path);  // a SQLite database without tables
      empty.open(QIODevice::WriteOnly);
    }
    dtmDBGeral().Close();
    dtmDBGeral().Open(s);
    ResetPictures();
  }
  // Read anew at each call, because the pointer changes: null before the first IniProc, and null
  // again once the screen is destroyed. It must not be called between Unload and the next Load.
  TfrmRegApurContrib* Screen() const { return *module.frm; }
};

TEST_F(ModuleLifecycle, FirstIniProcCreatesTheScreenAndShowsItAtNormalSize) {
  EXPECT_FALSE(*module.created);
  EXPECT_EQ(Screen(), nullptr);
  module.IniProc();
  ASSERT_NE(Screen(), nullptr);
  EXPECT_TRUE(*module.created);
  ASSERT_EQ(area->subWindowList().size(), 1);
  QMdiSubWindow* sub = Screen()->SubWindow();
  EXPECT_TRUE(sub->isVisible());
  EXPECT_EQ(area->activeSubWindow(), sub);
  EXPECT_EQ(Screen()->WindowState(), TWindowState::wsNormal);
  EXPECT_EQ(Application().Cursor(), crDefault);
  // The activation that followed the showing applied the layout of the first title.
  EXPECT_TRUE(WaitFor([&] { return Screen()->nbkLivroImp->PageIndex() == 0; }));
}

// The product picture lives in the company database: changed there, it reaches the screen
// created after the module was loaded again, without the host starting again.
TEST_F(ModuleLifecycle, AChangedProductPictureReachesTheNextScreen) {
  module.IniProc();
  EXPECT_EQ(Screen()->medProdIni->EditMask(), QStringLiteral("9.99.999;0; "));
  QSqlQuery update(dtmDBGeral().Database());
  ASSERT_TRUE(update.exec(
      QStringLiteral("UPDATE PICTURE SET DSPICTURE = '99.99;0; ' WHERE TPPICTURE = 0")));
  EXPECT_EQ(Screen()->medProdIni->EditMask(), QStringLiteral("9.99.999;0; "))
      << "the screen keeps the picture it was created with";
  // The result matters here: a library that stayed in the process would keep its variables, and
  // the second Load would not start afresh.
  ASSERT_TRUE(module.Unload(area));
  ASSERT_TRUE(module.Load());
  module.IniProc();
  EXPECT_EQ(Screen()->medProdIni->EditMask(), QStringLiteral("99.99;0; "));
  EXPECT_EQ(Screen()->medProdFin->EditMask(), QStringLiteral("99.99;0; "));
  // The query's field takes the same picture as the two edits, so the three must change together.
  EXPECT_EQ(Screen()->qryProdutoCDARVPROD->EditMask, QStringLiteral("99.99;0; "));
}

TEST_F(ModuleLifecycle, SecondIniProcShowsTheSameScreenAndCreatesNothing) {
  module.IniProc();
  TfrmRegApurContrib* first = Screen();
  // A creation would select the first title again.
  first->cbbReportNames->SetItemIndex(9);
  first->SetWindowState(TWindowState::wsMinimized);
  module.IniProc();
  EXPECT_EQ(Screen(), first);
  EXPECT_EQ(area->subWindowList().size(), 1);
  EXPECT_EQ(first->cbbReportNames->ItemIndex(), 9);
  EXPECT_EQ(first->WindowState(), TWindowState::wsNormal);
}

TEST_F(ModuleLifecycle, ClosingHidesTheScreenAndReopeningKeepsWhatWasEntered) {
  module.IniProc();
  TfrmRegApurContrib* screen = Screen();
  screen->medCdEmpresa->SetText(QStringLiteral("01"));
  *module.listaFili = QStringLiteral("0001,0003");
  *module.listaTpOper = QStringLiteral("E01");
  ASSERT_TRUE(screen->netRegApurContrib->Connected());

  screen->SubWindow()->close();  // the user closes the child window
  EXPECT_FALSE(screen->SubWindow()->isVisible());
  // Closing drops the server connection but only hides the window. The created flag stays true,
  // and so the next IniProc shows the same object with its entries.
  EXPECT_FALSE(screen->netRegApurContrib->Connected());
  EXPECT_TRUE(*module.created);

  module.IniProc();
  EXPECT_EQ(Screen(), screen);
  EXPECT_TRUE(screen->SubWindow()->isVisible());
  EXPECT_EQ(screen->medCdEmpresa->Text(), QStringLiteral("01"));
  EXPECT_EQ(*module.listaFili, QStringLiteral("0001,0003"));
  EXPECT_EQ(*module.listaTpOper, QStringLiteral("E01"));
}

TEST_F(ModuleLifecycle, UnloadingLeavesTheProcessAndTheNextLoadCreatesANewScreen) {
  module.IniProc();
  Screen()->medCdEmpresa->SetText(QStringLiteral("01"));
  *module.listaFili = QStringLiteral("0001");
  ASSERT_TRUE(module.Unload(area));

  ASSERT_TRUE(module.Load());
  EXPECT_FALSE(*module.created);
  EXPECT_EQ(Screen(), nullptr);
  // The list held "0001" before the unload. It is empty now because the new load constructs the
  // module's variables again.
  EXPECT_TRUE(module.listaFili->isEmpty());
  module.IniProc();
  ASSERT_NE(Screen(), nullptr);
  EXPECT_EQ(Screen()->medCdEmpresa->Text(), QString());
  EXPECT_EQ(area->subWindowList().size(), 1);
}

TEST_F(ModuleLifecycle, ScreenDestroyedByTheHostIsForgottenAndMadeAnew) {
  module.IniProc();
  // The window is deleted directly, without going through the module, and takes the screen with
  // it. Pointer and flag must both be reset, or the next IniProc would try to show a destroyed
  // screen.
  delete Screen()->SubWindow();
  EXPECT_EQ(Screen(), nullptr);
  EXPECT_FALSE(*module.created);
  module.IniProc();
  EXPECT_NE(Screen(), nullptr);
  EXPECT_EQ(area->subWindowList().size(), 1);
}

TEST_F(ModuleLifecycle, FailedCreationLeavesTheModuleReadyToTryAgain) {
  OpenDatabase(QStringLiteral("empty.db"), false);  // no product picture there
  EXPECT_THROW(module.IniProc(), EDatabaseError);
  EXPECT_FALSE(*module.created);
  EXPECT_EQ(Screen(), nullptr);
  // No half-made child window may stay behind in the area after the exception.
  EXPECT_TRUE(area->subWindowList().isEmpty());
  Application().SetCursor(crDefault);

  // The file exists since SetUp, so this call reopens it with its data and does not create it
  // again.
  OpenDatabase(QStringLiteral("demo.db"), false);
  module.IniProc();
  EXPECT_TRUE(*module.created);
  EXPECT_NE(Screen(), nullptr);
}

}  // namespace
