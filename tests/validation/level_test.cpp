// The totalisation level against the picture level count, its key filter and its check.

#include "platform/kit/environment.h"
#include "tests/validation/validation_testing.h"

#include <QApplication>
#include <QClipboard>
#include <QTest>

namespace validationtest {
namespace {

constexpr const char* kItemExcel = "Registro de Entradas por Item - Contribuições (Excel)";

// The screen created on a product picture of another number of levels.
class LevelTest : public ScreenTest {
protected:
  // The picture row is written first, ResetPictures() follows, and the form is recreated last, so
  // the screen under test is created with the new picture. Choose() comes after Recreate() because
  // the title has to be set on the new form.
  void UsePicture(const QString& picture) {
    Exec({QStringLiteral("UPDATE PICTURE SET DSPICTURE = '%1' WHERE TPPICTURE = 0").arg(picture)});
    ResetPictures();
    Recreate();
    Choose(kItemExcel);
  }
  // The picture row outlives the test, so the three-level picture is put back for the tests that
  // follow. GoogleTest runs TearDown() after a failed ASSERT too, so a test that stops halfway
  // does not leave its own picture behind.
  void TearDown() override {
    ScreenTest::TearDown();
    Exec({QStringLiteral("UPDATE PICTURE SET DSPICTURE = '9.99.999;0; ' WHERE TPPICTURE = 0")});
    ResetPictures();
  }
};

struct LevelCase {
  const char* picture;
  int levels;
  const char* accepted;  // digits that pass on leaving the edit
  const char* refused;   // digits refused with the count in the message
};

class LevelBounds : public LevelTest, public ::testing::WithParamInterface<LevelCase> {};

TEST_P(LevelBounds, DigitsFromOneToThePictureLevelCountPass) {
  const LevelCase& c = GetParam();
  UsePicture(QString::fromUtf8(c.picture));
  // The bound and both digit sets rest on this count, so the test stops here if it differs.
  ASSERT_EQ(lrc47300::PictureLevelCount(), c.levels);
  const QString bound =
      QString::fromUtf8("O Nível de Totalização deve estar entre 1 e ") + QString::number(c.levels);
  for (const char* d = c.accepted; *d; ++d) {
    Retype(form->medNvTot, QString(QLatin1Char(*d)));
    Tab();
    EXPECT_TRUE(ui.shown.empty()) << c.levels << " levels, digit " << *d;
    EXPECT_NE(Focused(), "medNvTot") << c.levels << " levels, digit " << *d;
    ui.shown.clear();
  }
  // A refused digit stays in the edit with the focus, and the next round types over it. Clearing
  // the messages each round keeps shown[0] the message of the current digit.
  for (const char* d = c.refused; *d; ++d) {
    Retype(form->medNvTot, QString(QLatin1Char(*d)));
    Tab();
    ASSERT_EQ(ui.shown.size(), 1u) << c.levels << " levels, digit " << *d;
    EXPECT_EQ(ui.shown[0].text, bound);
    EXPECT_EQ(ui.shown[0].focus, "medNvTot") << "the focus moves before the message";
    EXPECT_EQ(Focused(), "medNvTot");
    EXPECT_EQ(form->medNvTot->Text(), QString(QLatin1Char(*d))) << "the typed level stays";
    ui.shown.clear();
  }
}

INSTANTIATE_TEST_SUITE_P(Pictures, LevelBounds,
                         ::testing::Values(LevelCase{"999999;0; ", 1, "1", "023456789"},
                                           LevelCase{"9.99.99.999;0; ", 4, "1234", "056789"},
                                           LevelCase{"9.9.9.9.9.9.9.9.9.9;0; ", 10, "123456789",
                                                     "0"}));

using Level = LevelTest;

TEST_F(Level, OnlyDigitsBackspaceAndEnterGetThrough) {
  Choose(kItemExcel);
  Type(form->medNvTot, QStringLiteral("a- .+"));
  EXPECT_TRUE(form->medNvTot->Text().isEmpty());
  Type(form->medNvTot, QStringLiteral("2"));
  EXPECT_EQ(form->medNvTot->Text(), QStringLiteral("2"));
  QTest::keyClick(form->medNvTot, Qt::Key_Backspace);
  EXPECT_TRUE(form->medNvTot->Text().isEmpty());
  Type(form->medNvTot, QStringLiteral("37"));
  EXPECT_EQ(form->medNvTot->Text(), QStringLiteral("3")) << "one character at most";
}

TEST_F(Level, APastedNonDigitFailsInTheConversionWithoutMovingTheFocus) {
  Choose(kItemExcel);
  FocusOn(form->medNvTot);
  QApplication::clipboard()->setText(QStringLiteral("x"));
  // Pasting brings in text that the key filter would stop, so the conversion on exit is what meets
  // the x. Unlike a level out of range, it does not bring the focus back.
  form->medNvTot->paste();
  ASSERT_EQ(form->medNvTot->Text(), QStringLiteral("x"));
  Tab();
  ASSERT_EQ(ui.shown.size(), 1u);
  EXPECT_EQ(ui.shown[0].text, QStringLiteral("'x' não é um número inteiro válido."));
  EXPECT_NE(Focused(), "medNvTot");
}

TEST_F(Level, EmptyPassesOnExitAndIsRequiredOnDemand) {
  Choose(kItemExcel);
  FocusOn(form->medNvTot);
  Tab();
  EXPECT_TRUE(ui.shown.empty());
  FillItemReport();
  Retype(form->medNvTot, QString());
  FocusOn(form->medCdEmpresa);
  EXPECT_FALSE(Run(Command::Print));
  EXPECT_EQ(ui.Texts(), QStringList{"Nível de Totalização deve ser informado."});
  EXPECT_EQ(ui.shown[0].focus, "medNvTot");
  ui.shown.clear();
  EXPECT_TRUE(Run(Command::Edit)) << "edit report does not require the level";
}

TEST_F(Level, ADisabledLevelIsNeverExamined) {
  FillBookReport();  // no level group
  ASSERT_FALSE(form->medNvTot->Enabled());
  // SetText() fills the edit although it is disabled. With the three-level picture a 9 is out of
  // range, so silence here shows that the value is not looked at.
  form->medNvTot->SetText(QStringLiteral("9"));
  EXPECT_NO_THROW(form->Vd_NvTot(true));
  EXPECT_TRUE(Run(Command::Print));
  EXPECT_TRUE(ui.shown.empty()) << ui.Texts().join('|').toStdString();
}

}  // namespace
}  // namespace validationtest
