// The kit's lookup button and date edit.

#include "platform/base/exceptions.h"
#include "platform/data/clientdataset.h"
#include "platform/kit/btnpesquisa.h"
#include "platform/kit/dateeditplus.h"
#include "platform/kit/testing/recording_interaction.h"
#include "tests/platform/ui_testing.h"

#include <QTest>

#include <gtest/gtest.h>

namespace {

// Codes are padded to two digits: Companies(3) gives 01, 02 and 03 with the names Empresa 1 to
// Empresa 3. Companies(0) keeps both field definitions and has no rows, which is the empty data
// set case.
DataPacket Companies(int rows) {
  DataPacket p;
  p.fields = {{QStringLiteral("CDEMPRESA"), QStringLiteral("string"), 2},
              {QStringLiteral("NMEMPRESA"), QStringLiteral("string"), 40}};
  for (int i = 1; i <= rows; ++i)
    p.rows.push_back({QStringLiteral("%1").arg(i, 2, 10, QLatin1Char('0')),
                      QStringLiteral("Empresa %1").arg(i)});
  return p;
}

// Joins a button to a two-field data set through a data source and records the button's two events
// in order. The members are declared in the order they depend on each other, so destruction runs
// backwards: the button goes before the source it points to, and the source before its data set.
struct LookupFixture : ::testing::Test {
  RecordingInteraction rec;
  RecordingInteraction::Scope scope{rec};
  TClientDataSet companies;
  TDataSource source{&companies};
  TBtnPesquisa button;
  QStringList events;

  LookupFixture() {
    // Names, types and sizes match the field list that Companies puts in its packets; change the
    // two together.
    companies.AddField(QStringLiteral("CDEMPRESA"), TFieldType::String, 2);
    companies.AddField(QStringLiteral("NMEMPRESA"), TFieldType::String, 40);
    button.Title = QStringLiteral("Empresa");
    button.EmptyError = QStringLiteral("Não há empresa cadastrada.");
    button.DataSource = &source;
    button.OnBeforePesq = [this](QObject* sender, bool&) {
      EXPECT_EQ(sender, &button);
      events << QStringLiteral("before");
    };
    button.OnAfterPesq = [this](QObject*) {
      // Reads the code while the event runs, so the recorded text shows which row was current at
      // that moment.
      events << QStringLiteral("after:") + companies.FieldByName("CDEMPRESA").AsString();
    };
  }
};

TEST_F(LookupFixture, PickMakesTheRowCurrentAndRaisesAfterPesq) {
  companies.SetData(Companies(3));
  // Rows are counted from 0, so 2 is the third row, the one with code 03.
  rec.PickRowAt(2);
  button.Click();
  EXPECT_EQ(events, (QStringList{"before", "after:03"}));
  ASSERT_EQ(rec.searches.size(), 1u);
  EXPECT_EQ(rec.searches[0].title, QStringLiteral("Empresa"));
  EXPECT_EQ(rec.searches[0].dataSet, &companies);
}

TEST_F(LookupFixture, TheDialogIsAskedWithTheTextOfTheAssociatedEdit) {
  companies.SetData(Companies(3));
  TMaskEdit edit;
  edit.SetEditMask(QStringLiteral("99;0; "));
  // One digit in a mask of two: the dialog has to receive 0 alone, without a blank for the empty
  // place.
  edit.SetText(QStringLiteral("0"));
  button.SetAssociate(&edit);
  button.Click();
  ASSERT_EQ(rec.searches.size(), 1u);
  EXPECT_EQ(rec.searches[0].typedText, QStringLiteral("0"));
}

TEST_F(LookupFixture, CancelledPickRaisesNoAfterPesq) {
  companies.SetData(Companies(3));
  rec.CancelNextPick();
  button.Click();
  // OnBeforePesq has already run when the user cancels, so its entry stays.
  EXPECT_EQ(events, QStringList{"before"});
}

TEST_F(LookupFixture, EmptyDataSetShowsTheEmptyErrorAndOpensNoDialog) {
  companies.SetData(Companies(0));
  button.Click();
  EXPECT_EQ(events, QStringList{"before"});
  EXPECT_TRUE(rec.searches.empty());
  ASSERT_EQ(rec.messages.size(), 1u);
  EXPECT_EQ(rec.messages[0].kind, RecordingInteraction::Message::Kind::Info);
  EXPECT_EQ(rec.messages[0].text, QStringLiteral("Não há empresa cadastrada."));
}

TEST_F(LookupFixture, DisabledButtonDoesNothing) {
  companies.SetData(Companies(3));
  button.SetEnabled(false);
  button.Click();
  // Tried both by code and by mouse, since the two reach the button by different ways.
  QTest::mouseClick(&button, Qt::LeftButton);
  EXPECT_TRUE(events.isEmpty());
  EXPECT_TRUE(rec.searches.empty());
}

TEST_F(LookupFixture, ErrorOfBeforePesqReachesCodeButStopsAtTheBoundaryForAUserClick) {
  button.OnBeforePesq = [](QObject*, bool&) {
    throw EServerError(QStringLiteral("Servidor de aplicação não disponível."));
  };
  EXPECT_THROW(button.Click(), EServerError);
  button.show();
  QTest::mouseClick(&button, Qt::LeftButton);
  // Two failures but one recorded text: the exception from Click() went to the caller without a
  // message, and the mouse click gave the message.
  EXPECT_EQ(rec.texts(), QStringList{QStringLiteral("Servidor de aplicação não disponível.")});
}

TEST(LookupButton, WithoutDataSourceItIsAPlainButton) {
  TBtnPesquisa button;
  int clicks = 0;
  button.OnClick = [&](QObject*) { ++clicks; };
  button.Click();
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(button.focusPolicy(), Qt::NoFocus);
  EXPECT_EQ(button.size(), QSize(21, 21));
  EXPECT_EQ(button.toolTip(), QStringLiteral("Pesquisar"));
  EXPECT_EQ(TBtnPesquisa::SearchGlyph().size(), QSize(32, 16));
}

TEST(LookupButton, AssociateGetsTheButtonForF4) {
  TMaskEdit edit;
  TBtnPesquisa button;
  button.SetAssociate(&edit);
  EXPECT_EQ(edit.LookupButton, &button);
  int clicks = 0;
  button.OnClick = [&](QObject*) { ++clicks; };
  QTest::keyClick(&edit, Qt::Key_F4);
  EXPECT_EQ(clicks, 1);
  TRadioButton list;  // the list buttons serve their "Lista" radio button
  // A button serves one control at a time: associating it anew takes it away from the edit, whose
  // LookupButton becomes null.
  button.SetAssociate(&list);
  EXPECT_EQ(edit.LookupButton, nullptr);
  QTest::keyClick(&list, Qt::Key_F4);
  EXPECT_EQ(clicks, 2);
}

TEST(DateEdit, EmptyEditGivesTheOleDateZero) {
  TDateEditPlus edit;
  // No date typed counts as valid: GetDate returns day zero of OLE dates instead of throwing, so
  // callers have to compare with that value to notice an empty edit.
  EXPECT_EQ(edit.GetDate(), QDateTime(QDate(1899, 12, 30), QTime(0, 0)));
  EXPECT_NO_THROW(edit.CheckValidDate());
}

TEST(DateEdit, SetDateShowsTheShortDateFormat) {
  TDateEditPlus edit;
  edit.SetDate(QDateTime(QDate(2025, 1, 31), QTime(13, 5)));
  EXPECT_EQ(edit.displayText(), QStringLiteral("31/01/2025"));
  EXPECT_EQ(edit.Text(), QStringLiteral("31/01/2025"));
  // The time 13:05 is dropped and midnight comes back.
  EXPECT_EQ(edit.GetDate(), QDateTime(QDate(2025, 1, 31), QTime(0, 0)));  // SaveTime off
  EXPECT_EQ(edit.palette().color(QPalette::Active, QPalette::Text), edit.ValidDateColor);
}

TEST(DateEdit, TypedDateIsReadBack) {
  TDateEditPlus edit;
  // The typed digits land from the cursor on, so it has to stand at the first place of the mask.
  // The slashes are not typed.
  edit.setCursorPosition(0);
  QTest::keyClicks(&edit, QStringLiteral("29022024"));
  EXPECT_EQ(edit.GetDate(), QDateTime(QDate(2024, 2, 29), QTime(0, 0)));
  EXPECT_NO_THROW(edit.CheckValidDate());
}

// The typed text is the digits alone, in the order day, month, year; what names the case in a
// failure message.
struct BadDate {
  const char* what;
  const char* typed;
};

class DateEditInvalid : public ::testing::TestWithParam<BadDate> {};

TEST_P(DateEditInvalid, CheckValidDateFailsWithItsMessage) {
  RecordingInteraction rec;
  RecordingInteraction::Scope scope(rec);
  TDateEditPlus edit;
  edit.setCursorPosition(0);
  QTest::keyClicks(&edit, QString::fromLatin1(GetParam().typed));
  // EAbort comes after the message was already given to the user, while GetDate on the same text
  // throws EConvertError.
  EXPECT_THROW(edit.CheckValidDate(), EAbort) << GetParam().what;
  EXPECT_EQ(rec.texts(), QStringList{QStringLiteral("Data inválida.")});
  EXPECT_THROW(edit.GetDate(), EConvertError);
}

// The last case types 01, 02 and 20, which leaves two of the four places of the year empty.
INSTANTIATE_TEST_SUITE_P(Cases, DateEditInvalid,
                         ::testing::Values(BadDate{"31 February", "31022025"},
                                           BadDate{"29 February of a common year", "29022025"},
                                           BadDate{"month 13", "01132025"},
                                           BadDate{"year left unfinished", "010220"}));

}  // namespace
