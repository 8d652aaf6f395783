/*
 * Checks how an EditMask parsed from a picture string converts between display and text, without a
 * widget. Parse yields the object that each test then asks for the saved text, the mask in Qt's
 * notation, the formatted display or whether a slot takes a character.
 */
#include "platform/base/editmask.h"

#include <gtest/gtest.h>

namespace {

struct MaskCase {
  const char* what;
  const char* mask;
  const char* display;
  const char* text;
};

class EditMaskText : public ::testing::TestWithParam<MaskCase> {};

TEST_P(EditMaskText, TextFollowsTheSaveLiteralsField) {
  const MaskCase& c = GetParam();
  const EditMask m = EditMask::Parse(QString::fromUtf8(c.mask));
  EXPECT_EQ(m.textFromDisplay(QString::fromUtf8(c.display)), QString::fromUtf8(c.text)) << c.what;
}

// Blanks at the end are cut but those inside stay: "1. 1.   " loses its dots and then its tail,
// leaving "1 1".
INSTANTIATE_TEST_SUITE_P(
    Cases, EditMaskText,
    ::testing::Values(MaskCase{"untouched two-digit edit is empty", "99;0; ", "  ", ""},
                      MaskCase{"one digit typed", "99;0; ", "1 ", "1"},
                      MaskCase{"ten digits", "9999999999;0; ", "0000000123", "0000000123"},
                      MaskCase{"literals dropped", "9.99.999;0; ", "1.01.001", "101001"},
                      MaskCase{"literals kept", "9.99.999;1; ", "1.01.001", "1.01.001"},
                      MaskCase{"gap inside is a blank", "9.99.999;0; ", "1. 1.   ", "1 1"},
                      MaskCase{"underscore blank", "99;0;_", "1_", "1"}));

TEST(EditMask, TranslatesToQtWithInvertedDigitPlaceholders) {
  // In Qt a 0 marks an optional digit and a 9 a required one, the reverse of the source mask. The
  // save-literals field has no place in Qt's form and is left out.
  EXPECT_EQ(EditMask::Parse("99;0; ").qtInputMask(), QStringLiteral("00; "));
  EXPECT_EQ(EditMask::Parse("0.00;0;_").qtInputMask(), QStringLiteral("9.99;_"));
  EXPECT_EQ(EditMask::Parse("LLL;1;_").qtInputMask(), QStringLiteral("AAA;_"));
  EXPECT_TRUE(EditMask::Parse("").qtInputMask().isEmpty());
}

TEST(EditMask, FormatPlacesTextBetweenLiterals) {
  const EditMask m = EditMask::Parse("9.99.999;0; ");
  EXPECT_EQ(m.format("101001"), QStringLiteral("1.01.001"));
  // Missing characters are filled with the mask's blank, so the display keeps its full eight
  // positions, six of them for input.
  EXPECT_EQ(m.format("1"), QStringLiteral("1.  .   "));
  EXPECT_EQ(m.inputCount(), 6);
}

TEST(EditMask, DigitSlotsRefuseLettersAndSigns) {
  const EditMask m = EditMask::Parse("99;0; ");
  EXPECT_TRUE(m.accepts(0, QLatin1Char('7')));
  EXPECT_FALSE(m.accepts(0, QLatin1Char('a')));
  EXPECT_FALSE(m.accepts(1, QLatin1Char('-')));
  // Index 2 is past the two slots and is answered with false.
  EXPECT_FALSE(m.accepts(2, QLatin1Char('1')));
}

}  // namespace
