// The screen from the keyboard alone: the commands' shortcuts and mnemonics, where the focus
// is when the screen opens, Tab into the command bar, the regime list opened by key.

#include "tests/validation/validation_testing.h"

#include "platform/reportpack/reportcommands.h"
#include "tests/platform/ui_testing.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QTest>

namespace validationtest {
namespace {

struct KeyCase {
  const char* what;
  Qt::Key key;
  Qt::KeyboardModifiers modifiers;
  friend void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.what; }
};

class CommandKeys : public ScreenTest, public ::testing::WithParamInterface<KeyCase> {
protected:
  int handedOver = 0;
  void SetUp() override {
    ScreenTest::SetUp();
    ReportSettings().paramsBound = [this](const QString&, const TParams&) { ++handedOver; };
  }
  void TearDown() override {
    ReportSettings().paramsBound = nullptr;
    ScreenTest::TearDown();
  }
  // The key as a person presses it in the control that has the focus; a mnemonic clicks its
  // button once the press animation has ended, so it waits for the command's outcome (a
  // message or the hand-over), however long a loaded machine takes for the animation.
  void Press(const KeyCase& c) {
    QTest::keyClick(QApplication::focusWidget(), c.key, c.modifiers);
    if (c.modifiers != Qt::AltModifier) return;
    ASSERT_TRUE(QTest::qWaitFor([this] { return !ui.shown.empty() || handedOver > 0; }, 10000))
        << c.what << ": the command gave no outcome";
  }
};

TEST_P(CommandKeys, RunTheCommandThroughTheWholeFormValidation) {
  const KeyCase& c = GetParam();
  FillItemReport();
  Retype(form->medCdEmpresa, QStringLiteral("99"));  // no such company; left by the command
  FocusOn(form->medNvTot);
  ui.shown.clear();
  Press(c);
  EXPECT_EQ(ui.Texts(), QStringList{QStringLiteral("Empresa não cadastrada.")}) << c.what;
  EXPECT_EQ(Focused(), QStringLiteral("medCdEmpresa")) << c.what;
  EXPECT_EQ(handedOver, 0) << c.what;

  // Corrected, the same key hands the command to the report form (the new company code
  // dropped the branch list: it is chosen again).
  Retype(form->medCdEmpresa, QStringLiteral("01"));
  FocusOn(form->medNvTot);
  stListaFili = QStringLiteral("0001,0003");
  ui.shown.clear();
  Press(c);
  EXPECT_TRUE(ui.shown.empty()) << c.what << ": " << ui.Texts().join('|').toStdString();
  EXPECT_GT(handedOver, 0) << c.what;
}

TEST_P(CommandKeys, DoNothingWhileTheScreenIsNotTheActiveWindow) {
  const KeyCase& c = GetParam();
  FillItemReport();
  QWidget other;
  other.setWindowTitle(QStringLiteral("outra janela"));
  other.show();
  other.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
  QTest::keyClick(&other, c.key, c.modifiers);
  QTest::qWait(150);
  EXPECT_TRUE(ui.shown.empty()) << c.what;
  EXPECT_EQ(handedOver, 0) << c.what;
}

TEST_P(CommandKeys, AreShownInTheButtonsTooltip) {
  const KeyCase& c = GetParam();
  const QString key = QKeySequence(c.key | c.modifiers).toString(QKeySequence::NativeText);
  bool found = false;
  for (TSpeedButton* b :
       {form->sbtPrint, form->sbtPreview, form->sbtSalvarComo, form->sbtReportEdit})
    found = found || b->toolTip().contains(key);
  EXPECT_TRUE(found) << c.what << ": " << key.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Keys, CommandKeys,
    ::testing::Values(KeyCase{"print, Ctrl+P", Qt::Key_P, Qt::ControlModifier},
                      KeyCase{"preview, F8", Qt::Key_F8, Qt::NoModifier},
                      KeyCase{"save as, Ctrl+S", Qt::Key_S, Qt::ControlModifier},
                      KeyCase{"edit report, Ctrl+E", Qt::Key_E, Qt::ControlModifier},
                      KeyCase{"print, mnemonic Alt+I", Qt::Key_I, Qt::AltModifier},
                      KeyCase{"preview, mnemonic Alt+V", Qt::Key_V, Qt::AltModifier},
                      KeyCase{"save as, mnemonic Alt+S", Qt::Key_S, Qt::AltModifier},
                      KeyCase{"edit report, mnemonic Alt+E", Qt::Key_E, Qt::AltModifier}));

using Keyboard = ScreenTest;

TEST_F(Keyboard, TheScreenOpensWithTheFocusOnTheReportList) {
  EXPECT_EQ(Focused(), QStringLiteral("cbbReportNames"));
}

TEST_F(Keyboard, TabReachesTheCommandBarWhereEnterGivesTheCommand) {
  FillItemReport();
  FocusOn(form->rdbListaFili);
  form->medCdEmpresa->SetText(QStringLiteral("99"));  // by code: no exit check runs
  QTest::keyClick(form->rdbListaFili, Qt::Key_Tab);
  ASSERT_EQ(Focused(), QStringLiteral("sbtPrint"));
  EXPECT_TRUE(ui.shown.empty());
  QTest::keyClick(form->sbtPrint, Qt::Key_Return);
  EXPECT_EQ(ui.Texts(), QStringList{QStringLiteral("Empresa não cadastrada.")});
  EXPECT_EQ(Focused(), QStringLiteral("medCdEmpresa"));
}

TEST_F(Keyboard, RegimeListOpenedByKeyStartsOnItsFirstItem) {
  Choose("Registro de Entradas por Item - Contribuições (Excel)");
  FocusOn(form->cbbRegime);
  ASSERT_EQ(form->cbbRegime->ItemIndex(), -1);
  QTest::keyClick(form->cbbRegime, Qt::Key_F4);
  QAbstractItemView* list = form->cbbRegime->view();
  ASSERT_TRUE(WaitFor([&] { return list->isVisible(); }));
  EXPECT_EQ(list->currentIndex().row(), 0);
  QTest::keyClick(list, Qt::Key_Down);
  QTest::keyClick(list, Qt::Key_Return);
  EXPECT_EQ(form->cbbRegime->ItemIndex(), 1) << "one step down from the first item";
}

}  // namespace
}  // namespace validationtest
