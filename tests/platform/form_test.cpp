// Forms and the application object: creation, activation, the close actions, the cursor.

#include "platform/ui/form.h"
#include "platform/base/exceptions.h"
#include "platform/kit/testing/recording_interaction.h"
#include "platform/screenbase/application.h"
#include "tests/platform/ui_testing.h"

#include <QApplication>
#include <QMainWindow>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// A form that records its events; its creation can be told to fail.
class TfrmProbe : public TForm {
public:
  // Static, so a test can set it before CreateForm builds the object; SetUp puts it back to false
  // for the next test.
  static inline bool failCreate = false;
  // Points at the fixture's form variable, so the OnCreate handler can look at that variable while
  // CreateForm is still running.
  static inline TfrmProbe** reference = nullptr;
  QStringList events;
  TCloseAction closeAction = caHide;
  bool referenceSetAtCreate = false;

  explicit TfrmProbe(QWidget* parent) : TForm(parent) {
    SetCaption(QStringLiteral("Probe"));
    SetClientSize(300, 200);
    OnCreate = [this](QObject*) {
      events << QStringLiteral("create");
      // True when the new pointer was already in the fixture's variable as OnCreate ran. A form
      // created into another variable, as other is below, keeps false.
      referenceSetAtCreate = reference && *reference == this;
      if (failCreate) throw EDatabaseError(QStringLiteral("Sem banco."));
    };
    OnActivate = [this](QObject*) { events << QStringLiteral("activate"); };
    OnClose = [this](QObject*, TCloseAction& action) {
      events << QStringLiteral("close");
      // Read at the moment of closing, so one form can go through several close actions in turn.
      action = closeAction;
    };
  }
};

class Host : public ::testing::Test {
protected:
  RecordingInteraction rec;
  // Declared after rec, so it is destroyed before the recorder it was given.
  RecordingInteraction::Scope scope{rec};
  QMainWindow main;
  // Owned by main, which deletes it; the fixture holds a plain pointer.
  QMdiArea* area = new QMdiArea(&main);
  TfrmProbe* form = nullptr;

  void SetUp() override {
    main.setCentralWidget(area);
    main.resize(800, 600);
    main.show();
    // A failed assertion in SetUp makes gtest skip the test body, so no activation is counted in a
    // window that never became active.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&main));
    Application().SetMdiArea(area);
    TfrmProbe::reference = &form;
    TfrmProbe::failCreate = false;
  }
  void TearDown() override {
    // TearDown runs before the members are destroyed, so the application object lets go of the
    // area while it still exists.
    Application().SetMdiArea(nullptr);
    TfrmProbe::reference = nullptr;
  }
};

TEST_F(Host, CreateFormAssignsTheReferenceFirstAndShowsAFixedChildWindow) {
  Application().CreateForm(form);
  ASSERT_NE(form, nullptr);
  EXPECT_TRUE(form->referenceSetAtCreate);
  QMdiSubWindow* sub = form->SubWindow();
  ASSERT_NE(sub, nullptr);
  EXPECT_TRUE(WaitFor([&] { return sub->isVisible(); }));
  EXPECT_EQ(sub->minimumSize(), sub->maximumSize());
  EXPECT_FALSE(sub->windowFlags() & Qt::WindowMaximizeButtonHint);
  EXPECT_EQ(form->events.first(), QStringLiteral("create"));
}

TEST_F(Host, FailedCreationResetsTheReferenceAndPassesTheErrorOn) {
  TfrmProbe::failCreate = true;
  EXPECT_THROW(Application().CreateForm(form), EDatabaseError);
  EXPECT_EQ(form, nullptr);
  EXPECT_TRUE(area->subWindowList().isEmpty());
}

TEST_F(Host, EveryActivationOfTheChildWindowRaisesActivate) {
  Application().CreateForm(form);
  TfrmProbe* other = nullptr;
  Application().CreateForm(other);
  // Each was activated when it showed at creation.
  EXPECT_EQ(form->events, (QStringList{"create", "activate"}));
  form->Show();
  other->Show();
  form->Show();
  form->Show();  // already the active one: no new activation
  // One at creation, one when Show takes the activation back from other, one after other->Show():
  // 3. The last Show adds none. For other it is creation plus one Show: 2.
  EXPECT_EQ(form->events.count(QStringLiteral("activate")), 3);
  EXPECT_EQ(other->events.count(QStringLiteral("activate")), 2);
}

TEST_F(Host, CloseActions) {
  Application().CreateForm(form);
  form->Show();
  // A QPointer turns null when the window is deleted, which the caFree step at the end waits for.
  QPointer<QMdiSubWindow> sub = form->SubWindow();

  form->closeAction = caNone;
  sub->close();
  EXPECT_TRUE(sub->isVisible());

  form->closeAction = caMinimize;
  sub->close();
  EXPECT_EQ(form->WindowState(), TWindowState::wsMinimized);
  form->SetWindowState(TWindowState::wsNormal);
  EXPECT_EQ(form->WindowState(), TWindowState::wsNormal);

  form->closeAction = caHide;
  sub->close();
  EXPECT_FALSE(sub->isVisible());
  form->Show();
  EXPECT_TRUE(sub->isVisible());

  form->closeAction = caFree;
  sub->close();
  EXPECT_TRUE(WaitFor([&] { return sub.isNull(); }));
}

TEST_F(Host, ErrorOfTheCloseHandlerKeepsTheFormOpen) {
  Application().CreateForm(form);
  form->Show();
  // Replaces the handler set in the constructor, so closeAction has no effect from here on.
  form->OnClose = [](QObject*, TCloseAction&) {
    throw EServerError(QStringLiteral("Servidor fora do ar."));
  };
  form->SubWindow()->close();  // by the user: the message is shown
  EXPECT_TRUE(form->SubWindow()->isVisible());
  EXPECT_EQ(rec.texts(), QStringList{QStringLiteral("Servidor fora do ar.")});
  EXPECT_THROW(form->Close(), EServerError);  // by code: the caller gets it
  EXPECT_TRUE(form->SubWindow()->isVisible());
  // Deleted directly, since a close would run the throwing handler again.
  delete form->SubWindow();
}

TEST(Cursor, HourglassAndDefault) {
  Application().SetCursor(crHourGlass);
  ASSERT_NE(QApplication::overrideCursor(), nullptr);
  EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
  Application().SetCursor(crHourGlass);  // a second hourglass stacks nothing
  Application().SetCursor(crDefault);
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  EXPECT_EQ(Application().Cursor(), crDefault);
}

}  // namespace
