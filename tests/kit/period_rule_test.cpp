/*
 * Pins down the dates that period rules resolve to, and the names and codes by which a rule is
 * shown and read back. The parameterised suite passes each case's own day to ResolvePeriod, so its
 * results do not depend on the clock. The tests after it cover the description of a rule, its
 * parsing, the search for rules that give a certain range, and the current day, which can be set.
 * Days are written as text and turned into dates by D.
 */
#include "platform/kit/periodrule.h"

#include <gtest/gtest.h>

namespace {

// The pattern needs two-digit days and months: "01/03/2027" parses, while "1/3/2027" gives an
// invalid QDate.
QDate D(const char* ddmmyyyy) {
  return QDate::fromString(QString::fromLatin1(ddmmyyyy), QStringLiteral("dd/MM/yyyy"));
}

struct TurnCase {
  const char* today;
  PeriodRule rule;
  const char* first;
  const char* last;
  // GoogleTest finds this by argument-dependent lookup and prints the day and the rule's name for
  // a failing case instead of raw bytes.
  friend void PrintTo(const TurnCase& c, std::ostream* os) {
    *os << c.today << " " << PeriodRuleName(c.rule).toStdString();
  }
};

class PeriodRuleTurns : public ::testing::TestWithParam<TurnCase> {};

// Each rule on the days where months, quarters and years turn.
TEST_P(PeriodRuleTurns, GiveTheirDates) {
  const TurnCase& c = GetParam();
  // Both ends belong to the range: PreviousMonth on 01/03/2028 gives 01/02/2028 to 29/02/2028.
  const DateRange r = ResolvePeriod(c.rule, D(c.today));
  EXPECT_EQ(r.first, D(c.first));
  EXPECT_EQ(r.last, D(c.last));
}

using R = PeriodRule;
INSTANTIATE_TEST_SUITE_P(
    Cases, PeriodRuleTurns,
    ::testing::Values(
        // 1 January: the month, quarter and year before are last year's.
        TurnCase{"01/01/2027", R::PreviousMonth, "01/12/2026", "31/12/2026"},
        TurnCase{"01/01/2027", R::CurrentMonth, "01/01/2027", "31/01/2027"},
        TurnCase{"01/01/2027", R::PreviousQuarter, "01/10/2026", "31/12/2026"},
        TurnCase{"01/01/2027", R::YearToPreviousMonth, "01/01/2026", "31/12/2026"},
        // 31 January: the same as on the 1st.
        TurnCase{"31/01/2027", R::PreviousMonth, "01/12/2026", "31/12/2026"},
        TurnCase{"31/01/2027", R::CurrentMonth, "01/01/2027", "31/01/2027"},
        TurnCase{"31/01/2027", R::PreviousQuarter, "01/10/2026", "31/12/2026"},
        TurnCase{"31/01/2027", R::YearToPreviousMonth, "01/01/2026", "31/12/2026"},
        // 29 February of a leap year.
        TurnCase{"29/02/2028", R::PreviousMonth, "01/01/2028", "31/01/2028"},
        TurnCase{"29/02/2028", R::CurrentMonth, "01/02/2028", "29/02/2028"},
        TurnCase{"29/02/2028", R::PreviousQuarter, "01/10/2027", "31/12/2027"},
        TurnCase{"29/02/2028", R::YearToPreviousMonth, "01/01/2028", "31/01/2028"},
        // 1 March: the February before ends on the 29th in a leap year, the 28th otherwise.
        TurnCase{"01/03/2028", R::PreviousMonth, "01/02/2028", "29/02/2028"},
        TurnCase{"01/03/2027", R::PreviousMonth, "01/02/2027", "28/02/2027"},
        TurnCase{"01/03/2028", R::CurrentMonth, "01/03/2028", "31/03/2028"},
        TurnCase{"01/03/2028", R::PreviousQuarter, "01/10/2027", "31/12/2027"},
        TurnCase{"01/03/2028", R::YearToPreviousMonth, "01/01/2028", "29/02/2028"},
        // 31 March and 1 April: the quarter turns.
        TurnCase{"31/03/2027", R::PreviousQuarter, "01/10/2026", "31/12/2026"},
        TurnCase{"01/04/2027", R::PreviousQuarter, "01/01/2027", "31/03/2027"},
        // 31 December.
        TurnCase{"31/12/2026", R::PreviousMonth, "01/11/2026", "30/11/2026"},
        TurnCase{"31/12/2026", R::CurrentMonth, "01/12/2026", "31/12/2026"},
        TurnCase{"31/12/2026", R::PreviousQuarter, "01/07/2026", "30/09/2026"},
        TurnCase{"31/12/2026", R::YearToPreviousMonth, "01/01/2026", "30/11/2026"}));

TEST(PeriodRule, IsShownWithTheDatesItGivesAndReadByCodeOrName) {
  EXPECT_EQ(DescribePeriod(R::PreviousMonth, D("18/12/2026")),
            QStringLiteral("Mês anterior (01/11/2026 a 30/11/2026)"));
  EXPECT_EQ(DescribePeriod(R::Fixed, D("18/12/2026")), QStringLiteral("Datas fixas"));
  QList<PeriodRule> rules = MovingPeriodRules();
  // Fixed is added by hand so that the rule shown without dates also makes the round trip through
  // code and name.
  rules << R::Fixed;
  for (PeriodRule rule : rules) {
    EXPECT_EQ(PeriodRuleFrom(PeriodRuleCode(rule)), rule);
    EXPECT_EQ(PeriodRuleFrom(PeriodRuleName(rule)), rule);
  }
  EXPECT_FALSE(PeriodRuleFrom(QStringLiteral("mês anterior")).has_value()) << "exactly as written";
  EXPECT_FALSE(PeriodRuleFrom(QString()).has_value());
}

TEST(PeriodRule, RulesGivingTheDatesOnScreen) {
  // In February the month before is also the year up to it.
  EXPECT_EQ(RulesGiving({D("01/01/2027"), D("31/01/2027")}, D("15/02/2027")),
            (QList<PeriodRule>{R::PreviousMonth, R::YearToPreviousMonth}));
  // CurrentMonth runs to the end of the month, 28/02, and not just to the 15th that stands for
  // today.
  EXPECT_EQ(RulesGiving({D("01/02/2027"), D("28/02/2027")}, D("15/02/2027")),
            QList<PeriodRule>{R::CurrentMonth});
  // Both ends must agree with a rule; starting one day late, on 02/01, is enough for no rule to
  // fit.
  EXPECT_TRUE(RulesGiving({D("02/01/2027"), D("31/01/2027")}, D("15/02/2027")).isEmpty());
  EXPECT_TRUE(RulesGiving({QDate(), D("31/01/2027")}, D("15/02/2027")).isEmpty());
}

TEST(PeriodRule, TodayIsTheComputersUnlessSet) {
  SetToday(D("29/02/2028"));
  EXPECT_EQ(Today(), D("29/02/2028"));
  // A null date takes the set day away again. The set day outlives the call, so leaving it would
  // hand 29/02/2028 to later tests in the same process.
  SetToday(QDate());
  EXPECT_EQ(Today(), QDate::currentDate());
}

}  // namespace
