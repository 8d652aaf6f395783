// The control layer: masked edits as a person types into them, the change, exit and
// key-press events, and the keyboard navigation of the forms.

#include "platform/ui/controls.h"
#include "platform/base/exceptions.h"
#include "platform/kit/helpers.h"
#include "platform/kit/testing/recording_interaction.h"
#include "platform/ui/form.h"
#include "tests/platform/ui_testing.h"

#include <QApplication>
#include <QMainWindow>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>

namespace {

// An empty mask or a maxLength of 0 means that the setting is not applied to the edit.
struct TypingCase {
  const char* what;
  const char* mask;
  int maxLength;
  const char* keys;  // '\b' stands for Backspace
  const char* text;
  const char* display;
};

class MaskEditTyping : public ::testing::TestWithParam<TypingCase> {};

TEST_P(MaskEditTyping, TextAndDisplayFollowTheMask) {
  const TypingCase& c = GetParam();
  TMaskEdit edit;
  if (*c.mask) edit.SetEditMask(QString::fromUtf8(c.mask));
  if (c.maxLength) edit.SetMaxLength(c.maxLength);
  // Typing starts at the first position of the mask, wherever setting the mask left the cursor.
  edit.setCursorPosition(0);
  // Keys are sent one at a time so that a Backspace can stand among the characters of a case.
  for (const char* k = c.keys; *k; ++k) {
    if (*k == '\b') {
      QTest::keyClick(&edit, Qt::Key_Backspace);
    } else {
      QTest::keyClicks(&edit, QString(QLatin1Char(*k)));
    }
  }
  EXPECT_EQ(edit.Text(), QString::fromUtf8(c.text)) << c.what;
  EXPECT_EQ(edit.displayText(), QString::fromUtf8(c.display)) << c.what;
}

// The text drops the unfilled end that the display still shows: typing 0102 into the date gives
// the text "01/02" and the display "01/02/____". In "a-1b" just the 1 fits a digit slot, and the
// refused keys do not move the cursor on.
INSTANTIATE_TEST_SUITE_P(
    Cases, MaskEditTyping,
    ::testing::Values(
        TypingCase{"one digit of a two-digit code", "99;0; ", 2, "1", "1", "1 "},
        TypingCase{"two digits fill the code", "99;0; ", 2, "12", "12", "12"},
        TypingCase{"letters and signs are refused", "99;0; ", 2, "a-1b", "1", "1 "},
        TypingCase{"a third digit is refused", "99;0; ", 2, "123", "12", "12"},
        TypingCase{"ten-digit book code", "9999999999;0; ", 10, "12345678901", "1234567890",
                   "1234567890"},
        TypingCase{"product code without literals", "9.99.999;0; ", 0, "101001", "101001",
                   "1.01.001"},
        TypingCase{"partial product code", "9.99.999;0; ", 0, "10", "10", "1.0 .   "},
        TypingCase{"date keeps its literals", "99/99/9999;1;_", 0, "01022025", "01/02/2025",
                   "01/02/2025"},
        TypingCase{"partial date", "99/99/9999;1;_", 0, "0102", "01/02", "01/02/____"},
        TypingCase{"backspace takes the last digit back", "99;0; ", 2, "12\b", "1", "1 "},
        TypingCase{"no mask, one character at most", "", 1, "12", "1", "1"}));

TEST(MaskEdit, SetTextPlacesATextWithoutLiteralsInTheMask) {
  TMaskEdit edit;
  edit.SetEditMask(QStringLiteral("9.99.999;0; "));
  // Six digits go around the two dots, and they come back without them because the mask's second
  // field is 0.
  edit.SetText(QStringLiteral("101001"));
  EXPECT_EQ(edit.displayText(), QStringLiteral("1.01.001"));
  EXPECT_EQ(edit.Text(), QStringLiteral("101001"));
  edit.Clear();
  EXPECT_EQ(edit.Text(), QString());
}

TEST(MaskEdit, ChangeRunsOnceForEachNewTextByTypingOrCode) {
  TMaskEdit edit;
  edit.SetEditMask(QStringLiteral("99;0; "));
  QStringList seen;
  edit.OnChange = [&](QObject* sender) {
    EXPECT_EQ(sender, &edit);
    seen << edit.Text();
  };
  QTest::keyClicks(&edit, QStringLiteral("1"));
  QTest::keyClicks(&edit, QStringLiteral("x"));  // refused: no change
  edit.SetText(QStringLiteral("1"));             // the same text: no change
  edit.SetText(QStringLiteral("01"));
  edit.Clear();
  edit.Clear();
  // Of the six steps three change the text: typing 1, setting 01 and the first Clear. The refused
  // x, the repeated 1 and the second Clear add nothing.
  EXPECT_EQ(seen, (QStringList{"1", "01", ""}));
}

TEST(MaskEdit, ChangeByCodeLetsTheHandlersExceptionThroughButTypingDoesNot) {
  RecordingInteraction rec;
  RecordingInteraction::Scope scope(rec);
  TMaskEdit edit;
  edit.OnChange = [](QObject*) { throw EDatabaseError(QStringLiteral("Banco fora do ar.")); };
  // Code that sets the text gets the exception itself. The new text stays in place all the same,
  // which is why the 6 typed next makes "56".
  EXPECT_THROW(edit.SetText(QStringLiteral("5")), EDatabaseError);
  // A typed key comes in through Qt's event handling, where no caller could catch the exception,
  // so it ends as a recorded message.
  QTest::keyClicks(&edit, QStringLiteral("6"));
  EXPECT_EQ(rec.texts(), QStringList{QStringLiteral("Banco fora do ar.")});
  EXPECT_EQ(edit.Text(), QStringLiteral("56"));
}

TEST(MaskEdit, KeyPressSeesTheCharacterAndMaySwallowOrReplaceIt) {
  TMaskEdit edit;
  QString seen;
  // The handler gets the key by reference: a null character drops it, another character takes its
  // place. Control characters are noted by number, so Backspace becomes "^8".
  edit.OnKeyPress = [&](QObject*, QChar& key) {
    seen += key.unicode() < 32 ? QStringLiteral("^%1").arg(key.unicode()) : QString(key);
    if (key == QLatin1Char('x')) key = QChar();
    if (key == QLatin1Char('a')) key = QLatin1Char('b');
  };
  QTest::keyClicks(&edit, QStringLiteral("1x2a"));
  QTest::keyClick(&edit, Qt::Key_Backspace);
  EXPECT_EQ(seen, QStringLiteral("1x2a^8"));
  // The x was dropped and the a went in as b, giving "12b"; Backspace then took the b.
  EXPECT_EQ(edit.Text(), QStringLiteral("12"));
}

// A click right of what was typed put the cursor after the last position of the mask, where
// every digit typed next was refused: the code typed after clicking into an empty company
// edit was lost.
TEST(MaskEdit, ClickRightOfTheTextPutsTheCursorOnTheFirstBlankSoTypingIsKept) {
  struct Case {
    const char* what;
    const char* mask;
    const char* before;  // set by code, without literals
    const char* keys;
    const char* text;
  };
  const Case cases[] = {
      {"empty company code", "99;0; ", "", "1", "1"},
      {"empty date", "99/99/9999;1;_", "", "01022025", "01/02/2025"},
      {"date with its day", "99/99/9999;1;_", "01", "022025", "01/02/2025"},
      {"partial product code", "9.99.999;0; ", "101", "001", "101001"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QWidget window;
    TMaskEdit other(&window);
    TMaskEdit edit(&window);
    edit.SetEditMask(QString::fromUtf8(c.mask));
    edit.SetText(QString::fromUtf8(c.before));
    edit.setGeometry(0, 30, 160, 21);
    window.show();
    // The focus starts elsewhere, so the click both brings it to the edit and sets the cursor, as
    // when a user comes from another field.
    other.setFocus();
    // Four pixels from the right edge of a 160-pixel edit lies beyond the text in these cases.
    // With "01" already in the date, typing 022025 must carry on at the month.
    QTest::mouseClick(&edit, Qt::LeftButton, {}, QPoint(edit.width() - 4, edit.height() / 2));
    QTest::keyClicks(&edit, QString::fromUtf8(c.keys));
    EXPECT_EQ(edit.Text(), QString::fromUtf8(c.text));
  }
}

TEST(MaskEdit, ClickOnTheTextKeepsTheCursorWhereItWasClicked) {
  QWidget window;
  TMaskEdit edit(&window);
  edit.SetEditMask(QStringLiteral("99/99/9999;1;_"));
  edit.SetText(QStringLiteral("01/02/2025"));
  edit.setGeometry(0, 0, 160, 21);
  window.show();
  // Two pixels from the left edge is before the first digit, so the 3 replaces the 0. The mask
  // checks digits and not dates, so 31/02/2025 stands.
  QTest::mouseClick(&edit, Qt::LeftButton, {}, QPoint(2, edit.height() / 2));
  QTest::keyClicks(&edit, QStringLiteral("3"));
  EXPECT_EQ(edit.Text(), QStringLiteral("31/02/2025"));
}

TEST(Edit, SetTextRunsChangeOnlyForANewText) {
  TEdit edit;
  int changes = 0;
  edit.OnChange = [&](QObject*) { ++changes; };
  edit.SetText(QStringLiteral("ACME"));
  edit.SetText(QStringLiteral("ACME"));
  edit.Clear();
  // The first ACME and the Clear count; setting ACME again does not.
  EXPECT_EQ(changes, 2);
}

// A list-only box behaves the same whether its style was set after it was made or given as
// it was made (where it never makes an edit part).
TEST(ComboBox, UserPickRunsChangeButSelectingByCodeDoesNot) {
  for (const bool styledAtCreation : {false, true}) {
    SCOPED_TRACE(styledAtCreation ? "styled at creation" : "styled after");
    // Held by pointer because the two ways of making the box use different constructors.
    std::unique_ptr<TComboBox> made =
        styledAtCreation ? std::make_unique<TComboBox>(nullptr, TComboBoxStyle::DropDownList)
                         : std::make_unique<TComboBox>();
    TComboBox& combo = *made;
    if (!styledAtCreation) combo.SetStyle(TComboBoxStyle::DropDownList);
    EXPECT_EQ(combo.Style(), TComboBoxStyle::DropDownList);
    combo.SetItems({QStringLiteral("um"), QStringLiteral("dois")});
    int changes = 0;
    combo.OnChange = [&](QObject*) { ++changes; };
    // Selecting by index is silent, unlike SetText below, which runs the handler when it moves the
    // box to another item.
    combo.SetItemIndex(0);
    EXPECT_EQ(changes, 0);
    QTest::keyClick(&combo, Qt::Key_Down);  // the user moves to the next item
    EXPECT_EQ(combo.Text(), QStringLiteral("dois"));
    EXPECT_EQ(changes, 1);
    combo.SetText(QStringLiteral("um"));
    EXPECT_EQ(changes, 2);
    combo.SetText(QStringLiteral("um"));
    EXPECT_EQ(changes, 2);
    EXPECT_FALSE(combo.isEditable());
    // Qt gives a combo box no line edit unless it is editable, so code that uses the edit part
    // must allow for null here.
    EXPECT_EQ(combo.lineEdit(), nullptr);
  }
  EXPECT_TRUE(TComboBox().isEditable()) << "a box made without a style takes typing";
}

TEST(RadioButton, CheckingByCodeRunsClickOnce) {
  QWidget group;
  TRadioButton all(&group);
  TRadioButton list(&group);
  // Checked before the handlers are set, so this start state leaves no click in the list.
  all.setChecked(true);
  QStringList clicks;
  all.OnClick = [&](QObject*) { clicks << QStringLiteral("all"); };
  list.OnClick = [&](QObject*) { clicks << QStringLiteral("list"); };
  list.SetChecked(true);
  // Already checked, so no second click is recorded. Both buttons share a parent, which makes Qt
  // uncheck the other one.
  list.SetChecked(true);
  EXPECT_TRUE(list.Checked());
  EXPECT_FALSE(all.Checked());
  all.Click();
  EXPECT_EQ(clicks, (QStringList{"list", "all"}));
}

TEST(Control, EnabledIsTheControlsOwnSettingInsideADisabledGroup) {
  TGroupBox group;
  TRadioButton radio(&group);
  group.SetEnabled(false);
  // Enabled answers for the control's own setting, while Qt's isEnabled also counts the disabled
  // parent.
  EXPECT_TRUE(radio.Enabled());
  EXPECT_FALSE(radio.isEnabled());
  radio.SetEnabled(false);
  // The group's return must not bring back a button that was disabled by itself in the meantime.
  group.SetEnabled(true);
  EXPECT_FALSE(radio.Enabled());
}

// A form with three edits in a row and a name display, shown and active.
struct ThreeEdits {
  // Declared first because the initializers below use it as the parent; the form then owns the
  // four edits and deletes them.
  TForm form;
  TMaskEdit* a = new TMaskEdit(&form);
  TMaskEdit* b = new TMaskEdit(&form);
  TMaskEdit* c = new TMaskEdit(&form);
  TEdit* name = new TEdit(&form);
  QStringList exits;

  ThreeEdits() {
    form.SetClientSize(300, 120);
    int top = 0;
    int tab = 0;
    for (TMaskEdit* e : {a, b, c}) {
      // The tops come out as 25, 50 and 75, with tab numbers 0, 1 and 2.
      e->SetBounds(0, top += 25, 100, 21);
      e->TabOrder = tab++;
    }
    a->Name = QStringLiteral("a");
    b->Name = QStringLiteral("b");
    c->Name = QStringLiteral("c");
    name->SetEnabled(false);
    name->TabOrder = 0;  // first by number, but disabled: never reached
    // Takes e by value, since the loop variable changes; the handlers also keep this, so the
    // object must stay where it was made.
    for (TMaskEdit* e : {a, b, c}) e->OnExit = [this, e](QObject*) { exits << e->Name; };
    // Runs after the numbers are set and the name display is disabled, since it works from them.
    form.ApplyTabOrder();
    form.show();
    form.activateWindow();
    // A non-fatal check: the ASSERT macros return from the function, which a constructor does not
    // allow.
    EXPECT_TRUE(QTest::qWaitForWindowActive(&form));
    a->setFocus();
    EXPECT_TRUE(WaitFor([&] { return a->hasFocus(); }));
  }
};

TEST(ExitEvent, RunsWhenTheFocusMovesToAnotherControlOfTheForm) {
  ThreeEdits f;
  f.b->setFocus();
  f.c->setFocus();
  EXPECT_EQ(f.exits, (QStringList{"a", "b"}));
}

TEST(ExitEvent, HandlerMovesTheFocusBackAndTheTransientControlGetsNoExit) {
  ThreeEdits f;
  // Replaces the handler of the constructor, so it has to note the exit itself before it takes the
  // focus back.
  f.a->OnExit = [&](QObject*) {
    f.exits << QStringLiteral("a");
    f.a->SetFocus();
  };
  f.b->setFocus();
  EXPECT_TRUE(f.a->hasFocus());
  EXPECT_EQ(f.exits, QStringList{"a"});
  f.c->setFocus();  // a exits again; b never had the focus for good
  EXPECT_EQ(f.exits, (QStringList{"a", "a"}));
}

TEST(ExitEvent, NotRaisedWhenAnotherWindowTakesTheFocus) {
  ThreeEdits f;
  QWidget other;
  other.show();
  other.activateWindow();
  // Activation is left to the window system and takes time; without the wait the test could go on
  // before the focus had really left.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
  f.form.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&f.form));
  EXPECT_TRUE(f.a->hasFocus());
  EXPECT_TRUE(f.exits.isEmpty());
}

TEST(ExitEvent, NotRaisedWhenTheFocusGoesToAnotherChildWindowAndBack) {
  QMainWindow main;
  auto* area = new QMdiArea(&main);
  main.setCentralWidget(area);
  main.resize(700, 500);
  auto* first = new TForm;
  auto* second = new TForm;
  auto* a = new TMaskEdit(first);
  auto* b = new TMaskEdit(first);
  auto* x = new TMaskEdit(second);
  b->move(0, 30);
  QStringList exits;
  a->OnExit = [&](QObject*) { exits << QStringLiteral("a"); };
  x->OnExit = [&](QObject*) { exits << QStringLiteral("x"); };
  // The area takes over the form, so neither of the two needs deleting here.
  QMdiSubWindow* s1 = area->addSubWindow(first);
  QMdiSubWindow* s2 = area->addSubWindow(second);
  main.show();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&main));
  area->setActiveSubWindow(s1);
  a->setFocus();
  // Changing child windows moves the focus from a to x and back, but each form keeps its own
  // current control, so neither one has been left.
  area->setActiveSubWindow(s2);
  x->setFocus();
  area->setActiveSubWindow(s1);
  EXPECT_TRUE(WaitFor([&] { return a->hasFocus(); }));
  EXPECT_TRUE(exits.isEmpty()) << exits.join(',').toStdString();
  // A move within the first form still counts, which shows that the round trip did not lose track
  // of a.
  b->setFocus();
  EXPECT_EQ(exits, QStringList{"a"});
}

TEST(ExitEvent, AbortInTheHandlerIsCaughtAtTheBoundary) {
  RecordingInteraction rec;
  RecordingInteraction::Scope scope(rec);
  ThreeEdits f;
  f.a->OnExit = [&](QObject*) {
    // The focus is set before the message because MensErro, called with true, ends in an exception
    // and nothing after it would run.
    f.a->SetFocus();
    MensErro(QStringLiteral("Empresa não cadastrada."), true);
  };
  f.b->setFocus();
  EXPECT_TRUE(f.a->hasFocus());
  // One text is recorded: the exception that ends the handler adds no message of its own.
  EXPECT_EQ(rec.texts(), QStringList{QStringLiteral("Empresa não cadastrada.")});
}

TEST(ExitEvent, RealMessageBoxOfTheHandlerRaisesNoFurtherExits) {
  ThreeEdits f;
  QStringList shown;
  // The kit's own modal box, closed by "the user" as soon as it shows.
  QTimer poll;
  // The box blocks inside the setFocus call further down, so something running in its own event
  // loop has to close it.
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (QWidget* modal = QApplication::activeModalWidget()) {
      shown << modal->windowTitle();
      modal->close();
      // The window manager gives the form its activation back.
      QTimer::singleShot(0, &f.form, [&] { f.form.activateWindow(); });
    }
  });
  poll.start(5);
  f.a->OnExit = [&](QObject*) {
    f.exits << QStringLiteral("a");
    try {
      MensErro(QStringLiteral("Empresa não cadastrada."), true);
    } catch (...) {
      // Set once the box is closed, then the exception is thrown on so that it ends at the same
      // boundary as it would without this catch.
      f.a->SetFocus();
      throw;
    }
  };
  f.b->setFocus();
  EXPECT_EQ(shown, QStringList{QStringLiteral("Erro")});
  // The form gets its activation back through the event loop, so the focus may return a little
  // later. The box and the returning focus must not have added exits.
  EXPECT_TRUE(WaitFor([&] { return f.a->hasFocus(); }));
  EXPECT_EQ(f.exits, QStringList{"a"});
  f.c->setFocus();
  EXPECT_EQ(f.exits, (QStringList{"a", "a"}));
}

TEST(Navigation, EnterMovesToTheNextControlInTabOrderSkippingDisabledOnes) {
  ThreeEdits f;
  QTest::keyClick(f.a, Qt::Key_Return);
  EXPECT_TRUE(f.b->hasFocus());
  EXPECT_EQ(f.exits, QStringList{"a"});
  f.b->OnKeyPress = [](QObject*, QChar& key) {
    // Enter reaches the handler as character 13, before the navigation acts on it; clearing it
    // cancels the move.
    if (key == QChar(13)) key = QChar();
  };
  QTest::keyClick(f.b, Qt::Key_Return);  // swallowed by the handler: the focus stays
  EXPECT_TRUE(f.b->hasFocus());
}

TEST(Navigation, F4ClicksTheLookupButtonOfTheFocusedControl) {
  ThreeEdits f;
  TSpeedButton button(&f.form);
  int clicks = 0;
  button.OnClick = [&](QObject*) { ++clicks; };
  // The key acts through this pointer, so the button needs neither the focus nor a place beside
  // the edit.
  f.a->LookupButton = &button;
  QTest::keyClick(f.a, Qt::Key_F4);
  EXPECT_EQ(clicks, 1);
  button.SetEnabled(false);
  // A disabled button ignores the key, and the count stays at 1.
  QTest::keyClick(f.a, Qt::Key_F4);
  EXPECT_EQ(clicks, 1);
}

TEST(Appearance, InputEditsUseTheInfoColourAndNameDisplaysTheButtonFace) {
  TMaskEdit input;
  input.SetColor(TColorKind::Info);
  TEdit display;
  display.SetColor(TColorKind::ButtonFace);
  display.SetEnabled(false);
  // The expected colours are taken from the application's palette, so the test holds under another
  // colour scheme: Info maps to the tooltip base and ButtonFace to the button colour.
  const QPalette app = QApplication::palette();
  EXPECT_EQ(input.palette().color(QPalette::Active, QPalette::Base),
            app.color(QPalette::Active, QPalette::ToolTipBase));
  EXPECT_EQ(display.palette().color(QPalette::Disabled, QPalette::Base),
            app.color(QPalette::Disabled, QPalette::Button));
  // Disabled for good, a name display still shows its text in the text colour.
  EXPECT_EQ(display.palette().color(QPalette::Disabled, QPalette::Text),
            app.color(QPalette::Active, QPalette::Text));
  // The info colour is for edits that take input: disabled, an input edit looks disabled.
  input.SetEnabled(false);
  EXPECT_NE(input.palette().color(QPalette::Base),
            app.color(QPalette::Active, QPalette::ToolTipBase));
  // Without a colour group the palette answers for the widget's current state, so the same call
  // gives the disabled look here and the info colour after enabling.
  EXPECT_EQ(input.palette().color(QPalette::Base), app.color(QPalette::Disabled, QPalette::Window));
  // SetColor is not called again: the chosen colour has to outlast the time the edit was disabled.
  input.SetEnabled(true);
  EXPECT_EQ(input.palette().color(QPalette::Base),
            app.color(QPalette::Active, QPalette::ToolTipBase));
  TLabel label;
  EXPECT_TRUE(label.font().bold());
  EXPECT_EQ(label.font().pixelSize(), 11);
  EXPECT_EQ(label.font().families().value(0), QStringLiteral("MS Sans Serif"));
}

}  // namespace
