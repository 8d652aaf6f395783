/*
 * Checks the kit's small helpers for text and codes: blank tests, padding, error messages, message
 * lookup, and the digit levels of a picture. Most tests are tables, where a row gives an input and
 * the expected result and one parameterized body runs them. Tests that show a message put a
 * RecordingInteraction in scope first, so the text is recorded instead of opening a window. Only
 * the product code check needs the demo database, because its picture comes from there.
 */
#include "platform/kit/helpers.h"

#include "platform/base/exceptions.h"
#include "platform/kit/dbpicture.h"
#include "platform/kit/environment.h"
#include "platform/kit/messages.h"
#include "platform/kit/testing/recording_interaction.h"
#include "tests/kit/kit_testing.h"

#include <gtest/gtest.h>

namespace {

struct BlankCase {
  const char* what;
  QString text;
  bool blank;
  // GoogleTest finds this function by the argument's type and prints the row's description in
  // place of the raw bytes of the struct.
  friend void PrintTo(const BlankCase& c, std::ostream* os) { *os << c.what; }
};

class EmptyStringCases : public ::testing::TestWithParam<BlankCase> {};

TEST_P(EmptyStringCases, BlankMeansNothingButBlanks) {
  EXPECT_EQ(EmptyString(GetParam().text), GetParam().blank) << GetParam().what;
}

// Null, empty, spaces and a tab count as blank. One other character is enough to make the text
// non-blank, even after a space, as in " 1", and a zero is content.
INSTANTIATE_TEST_SUITE_P(
    Cases, EmptyStringCases,
    ::testing::Values(BlankCase{"null text", QString(), true},
                      BlankCase{"empty text", QStringLiteral(""), true},
                      BlankCase{"untouched two-position edit", QStringLiteral("  "), true},
                      BlankCase{"a pasted tab", QStringLiteral("\t"), true},
                      BlankCase{"a zero", QStringLiteral("0"), false},
                      BlankCase{"digit after a gap", QStringLiteral(" 1"), false},
                      BlankCase{"a list string", QStringLiteral("0001,0003"), false}));

struct AjustaCase {
  const char* what;
  QString code;
  int width;
  QString adjusted;
  friend void PrintTo(const AjustaCase& c, std::ostream* os) { *os << c.what; }
};

class AjustaCases : public ::testing::TestWithParam<AjustaCase> {};

// Blanks at either end are dropped and zeros are put on the left up to the width: " 7" and "7 " at
// width 2 both become "07". The width is a minimum, so "123" at width 2 stays "123".
TEST_P(AjustaCases, BringsTheCodeToItsWidth) {
  EXPECT_EQ(Ajusta(GetParam().code, GetParam().width), GetParam().adjusted) << GetParam().what;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AjustaCases,
    ::testing::Values(
        AjustaCase{"one-digit company is padded", QStringLiteral("1"), 2, QStringLiteral("01")},
        AjustaCase{"full-width company is kept", QStringLiteral("01"), 2, QStringLiteral("01")},
        AjustaCase{"leading gap of a masked edit", QStringLiteral(" 7"), 2, QStringLiteral("07")},
        AjustaCase{"trailing blank", QStringLiteral("7 "), 2, QStringLiteral("07")},
        AjustaCase{"short book code", QStringLiteral("123"), 10, QStringLiteral("0000000123")},
        AjustaCase{"ten-digit book code", QStringLiteral("0000000001"), 10,
                   QStringLiteral("0000000001")},
        AjustaCase{"tax code", QStringLiteral("5"), 2, QStringLiteral("05")},
        AjustaCase{"longer code is not cut", QStringLiteral("123"), 2, QStringLiteral("123")}));

TEST(MensErro, ShowsTheTextThenAborts) {
  RecordingInteraction rec;
  // The scope has to be in place before MensErro is called, or the text would not reach rec.
  RecordingInteraction::Scope scope(rec);
  try {
    MensErro(QStringLiteral("Empresa não cadastrada."), true);
    // Runs only when MensErro comes back, which its second argument set to true must prevent:
    // callers count on nothing after the call being executed.
    FAIL() << "MensErro with true returned";
  } catch (const EAbort& e) {
    // The exception carries the same text that was shown.
    EXPECT_EQ(e.Message(), QStringLiteral("Empresa não cadastrada."));
  }
  // Fatal, because the next line reads the first message and must not do so on an empty list.
  ASSERT_EQ(rec.messages.size(), 1u);
  EXPECT_EQ(rec.messages[0].kind, RecordingInteraction::Message::Kind::Error);
  EXPECT_EQ(rec.lastText(), QStringLiteral("Empresa não cadastrada."));
}

TEST(MensErro, WithoutAbortShowsAndReturns) {
  RecordingInteraction rec;
  RecordingInteraction::Scope scope(rec);
  // With false the message is shown in the same way, but control returns to the caller.
  EXPECT_NO_THROW(MensErro(QStringLiteral("Aviso."), false));
  EXPECT_EQ(rec.texts(), QStringList{"Aviso."});
}

struct MsgCase {
  const char* what;
  const char* key;
  const char* text;
  friend void PrintTo(const MsgCase& c, std::ostream* os) { *os << c.what; }
};

class MsgCases : public ::testing::TestWithParam<MsgCase> {};

// The table holds the awkward lines on purpose: a key that occurs twice, a text with a bar of its
// own, a line without a bar and a key with nothing after it. The first bar splits key from text,
// and the first line with the key wins.
TEST_P(MsgCases, FindsTheTextByKey) {
  TMessages table;
  table.Messages = {QStringLiteral("Emp_Inf|Empresa deve ser informada."),
                    QStringLiteral("Nv_Inv|O Nível de Totalização deve estar entre 1 e "),
                    QStringLiteral("Arq_Rel_Err|O arquivo '%s' não foi encontrado.|x"),
                    QStringLiteral("linha sem barra"),
                    QStringLiteral("Vazio|"),
                    QStringLiteral("Emp_Inf|segunda linha da mesma chave")};
  EXPECT_EQ(table.Msg(QString::fromUtf8(GetParam().key)), QString::fromUtf8(GetParam().text))
      << GetParam().what;
}

// The rows show the fallback: a key missing from the table is looked up among the kit's texts, and
// one unknown there as well comes back as it is. "Vazio" is found with an empty text, which is
// different from not being found, as that would return "Vazio".
INSTANTIATE_TEST_SUITE_P(
    Cases, MsgCases,
    ::testing::Values(
        MsgCase{"text of the first line with the key", "Emp_Inf", "Empresa deve ser informada."},
        MsgCase{"trailing blank kept", "Nv_Inv", "O Nível de Totalização deve estar entre 1 e "},
        MsgCase{"text runs from the first bar on", "Arq_Rel_Err",
                "O arquivo '%s' não foi encontrado.|x"},
        MsgCase{"empty text", "Vazio", ""},
        MsgCase{"kit text for the branch list", "Fili_Inf", "Filial deve ser informada."},
        MsgCase{"kit text for the operation-type list", "TpOper_Inf",
                "Tipo de operação deve ser informado."},
        MsgCase{"unknown key gives the key itself", "medProdIni", "medProdIni"},
        MsgCase{"keys are compared with case", "emp_inf", "emp_inf"}));

// The kit has its own text for Fili_Inf, so this pins the order of the lookup: the table first,
// the kit second.
TEST(Msg, TableEntryWinsOverTheKitText) {
  TMessages table;
  table.Messages = {QStringLiteral("Fili_Inf|Escolha as filiais.")};
  EXPECT_EQ(table.Msg(QStringLiteral("Fili_Inf")), QStringLiteral("Escolha as filiais."));
}

struct PictureCase {
  const char* what;
  const char* picture;
  int levels;
  friend void PrintTo(const PictureCase& c, std::ostream* os) { *os << c.what; }
};

class PictureLevels : public ::testing::TestWithParam<PictureCase> {};

// A level is a run of digit positions. In "9.99.999;0; " the runs 9, 99 and 999 make three levels,
// and the part from the first semicolon on adds none. In ".9..9" the leading and doubled dots
// enclose no digits, so two levels remain.
TEST_P(PictureLevels, CountsTheLevelsBetweenLiterals) {
  EXPECT_EQ(TDBPicture(QString::fromUtf8(GetParam().picture)).GetTtNiveis(), GetParam().levels)
      << GetParam().what;
}

INSTANTIATE_TEST_SUITE_P(Cases, PictureLevels,
                         ::testing::Values(PictureCase{"demo picture", "9.99.999;0; ", 3},
                                           PictureCase{"one level", "999999;0; ", 1},
                                           PictureCase{"four levels", "9.99.99.999;0; ", 4},
                                           PictureCase{"ten levels", "9.9.9.9.9.9.9.9.9.9;0; ", 10},
                                           PictureCase{"other separators", "99-99/99;0; ", 3},
                                           PictureCase{"leading and doubled literals", ".9..9;0; ",
                                                       2},
                                           PictureCase{"empty picture", "", 0}));

// The levels are 1, 2 and 3 digits wide, so a code must have 1, 3 or 6 digits to end on a level.
// "10" stops inside the second level and "1010011" is one digit too long, so both give 0. "1 1"
// has the length of level 2 but contains a blank, which also gives 0.
TEST(DBPicture, LevelOfACodeWithoutLiterals) {
  const TDBPicture p(QStringLiteral("9.99.999;0; "));
  EXPECT_EQ(p.LevelOf(QStringLiteral("1")), 1);
  EXPECT_EQ(p.LevelOf(QStringLiteral("101")), 2);
  EXPECT_EQ(p.LevelOf(QStringLiteral("101001")), 3);
  EXPECT_EQ(p.LevelOf(QStringLiteral("10")), 0);
  EXPECT_EQ(p.LevelOf(QStringLiteral("1010011")), 0);
  EXPECT_EQ(p.LevelOf(QStringLiteral("1 1")), 0);
  EXPECT_EQ(p.LevelDigits(3), 3);
  EXPECT_EQ(p.TotalDigits(), 6);
}

struct ValidExCase {
  const char* what;
  const char* code;
  bool accepted;
  friend void PrintTo(const ValidExCase& c, std::ostream* os) { *os << c.what; }
};

class ValidExCases : public ::testing::TestWithParam<ValidExCase> {};

TEST_P(ValidExCases, AcceptsCodesThatFillWholeLevels) {
  OpenDemoDatabase();
  // The codes in the table make sense only for this picture, so the test stops here if the demo
  // database holds another one.
  ASSERT_EQ(DBPict(TPictType::Produto), QStringLiteral("9.99.999;0; "));
  RecordingInteraction rec;
  RecordingInteraction::Scope scope(rec);
  QString code = QString::fromUtf8(GetParam().code);
  if (GetParam().accepted) {
    EXPECT_NO_THROW(ValidEx(nullptr, TPictType::Produto, code, 0, QString(), true))
        << GetParam().what;
    // An accepted code must also be silent: no exception and no message.
    EXPECT_TRUE(rec.messages.empty());
  } else {
    // A refused code shows the mask message and then aborts, so both the exception and the text
    // are checked.
    EXPECT_THROW(ValidEx(nullptr, TPictType::Produto, code, 0, QString(), true), EAbort)
        << GetParam().what;
    EXPECT_EQ(rec.texts(), QStringList{"Código inválido para a máscara do produto."});
  }
}

// With level ends at 1, 3 and 6 digits, "1010" falls between the second and the third. "1 1001"
// has the full six characters, but the blank inside it makes it invalid.
INSTANTIATE_TEST_SUITE_P(Cases, ValidExCases,
                         ::testing::Values(ValidExCase{"family of the first level", "1", true},
                                           ValidExCase{"family of the second level", "101", true},
                                           ValidExCase{"product", "101001", true},
                                           ValidExCase{"code ending inside a level", "1010", false},
                                           ValidExCase{"gap left by the mask", "1 1001", false},
                                           ValidExCase{"longer than the picture", "1010011",
                                                       false}));

}  // namespace
