// The host's palette: the contrast of every text against the background it is drawn on and
// of the control borders, in both themes, measured as WCAG 2.1 does.

#include "platform/ui/look.h"

#include <gtest/gtest.h>

namespace {

TEST(ContrastRatio, MatchesTheFiguresOfWcag) {
  EXPECT_NEAR(ContrastRatio(Qt::black, Qt::white), 21.0, 1e-9);
  EXPECT_NEAR(ContrastRatio(Qt::white, Qt::black), 21.0, 1e-9);
  EXPECT_NEAR(ContrastRatio(QColor(0x77, 0x77, 0x77), Qt::white), 4.48, 0.01);
  // Fusion's disabled text on its window grey, the pair that read 1.62:1.
  EXPECT_NEAR(ContrastRatio(QColor(0xbe, 0xbe, 0xbe), QColor(0xef, 0xef, 0xef)), 1.62, 0.01);
}

struct Pair {
  const char* what;
  QPalette::ColorGroup fgGroup;
  QPalette::ColorRole fg;
  QPalette::ColorGroup bgGroup;
  QPalette::ColorRole bg;
};

constexpr auto A = QPalette::Active;
constexpr auto I = QPalette::Inactive;
constexpr auto D = QPalette::Disabled;

// Every text the screen shows, on what it is drawn: labels, check box, radios and group
// captions on the window; input edits on the info colour (the window colour once disabled);
// name displays, which are disabled for good, in the active text on the button face.
const Pair kTexts[] = {
    {"label, check box, radio, group caption", A, QPalette::WindowText, A, QPalette::Window},
    {"the same in an inactive window", I, QPalette::WindowText, I, QPalette::Window},
    {"disabled label, check box, radio, group caption", D, QPalette::WindowText, D,
     QPalette::Window},
    {"input edit (info colour)", A, QPalette::Text, A, QPalette::ToolTipBase},
    {"disabled input edit", D, QPalette::Text, D, QPalette::Window},
    {"plain edit and lists", A, QPalette::Text, A, QPalette::Base},
    {"disabled plain edit", D, QPalette::Text, D, QPalette::Base},
    {"name display", A, QPalette::Text, D, QPalette::Button},
    {"combo box and command buttons", A, QPalette::ButtonText, A, QPalette::Button},
    {"disabled combo box and buttons", D, QPalette::ButtonText, D, QPalette::Button},
    {"screen and report codes", A, QPalette::PlaceholderText, A, QPalette::Window},
    {"selected list item", A, QPalette::HighlightedText, A, QPalette::Highlight},
    {"tooltip", A, QPalette::ToolTipText, A, QPalette::ToolTipBase},
};

class HostPaletteTest : public ::testing::TestWithParam<TTheme> {};

TEST_P(HostPaletteTest, EveryTextReachesFourAndAHalfToOne) {
  const QPalette p = HostPalette(GetParam());
  for (const Pair& pair : kTexts) {
    const QColor fg = p.color(pair.fgGroup, pair.fg);
    const QColor bg = p.color(pair.bgGroup, pair.bg);
    EXPECT_GE(ContrastRatio(fg, bg), 4.5)
        << pair.what << ": " << fg.name().toStdString() << " on " << bg.name().toStdString();
  }
  // A date edit that holds a valid date shows it in blue on the info colour.
  EXPECT_GE(ContrastRatio(Qt::blue, p.color(A, QPalette::ToolTipBase)), 4.5);
}

TEST_P(HostPaletteTest, ControlBordersReachThreeToOne) {
  const QPalette p = HostPalette(GetParam());
  const QColor border = ControlBorderColor(GetParam());
  // Outside the window colour, inside the info colour, the base or the button face.
  for (auto role : {QPalette::Window, QPalette::ToolTipBase, QPalette::Base, QPalette::Button}) {
    EXPECT_GE(ContrastRatio(border, p.color(A, role)), 3.0)
        << border.name().toStdString() << " against role " << int(role);
  }
}

TEST_P(HostPaletteTest, DisabledTextStillLooksDisabled) {
  const QPalette p = HostPalette(GetParam());
  EXPECT_NE(p.color(D, QPalette::WindowText), p.color(A, QPalette::WindowText));
  EXPECT_NE(p.color(D, QPalette::Text), p.color(A, QPalette::Text));
}

INSTANTIATE_TEST_SUITE_P(Themes, HostPaletteTest,
                         ::testing::Values(TTheme::Light, TTheme::HighContrast),
                         [](const auto& info) {
                           return info.param == TTheme::Light ? "Light" : "HighContrast";
                         });

}  // namespace
