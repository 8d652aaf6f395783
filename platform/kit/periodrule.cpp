/*
 * Works out the dates of a period rule for a given day, and finds which rules give a known pair of
 * dates. ResolvePeriod does the calendar arithmetic; DescribePeriod formats its result, and
 * RulesGiving runs it for each moving rule and compares. Names and codes come from one table,
 * searched in both directions. The date kept by SetToday reaches these functions only when a
 * caller passes them Today().
 */
#include "platform/kit/periodrule.h"

namespace {

struct RuleText {
  PeriodRule rule;
  const char* code;
  const char* name;
};

constexpr RuleText kRules[] = {
    {PeriodRule::Fixed, "fixo", "Datas fixas"},
    {PeriodRule::PreviousMonth, "mes-anterior", "Mês anterior"},
    {PeriodRule::CurrentMonth, "mes-atual", "Mês atual"},
    {PeriodRule::PreviousQuarter, "trimestre-anterior", "Trimestre anterior"},
    {PeriodRule::YearToPreviousMonth, "ano-ate-mes-anterior", "Ano até o mês anterior"},
};

const RuleText& textOf(PeriodRule rule) {
  for (const RuleText& t : kRules)
    if (t.rule == rule) return t;
  // A value outside the table reads as the first entry, so Fixed has to stay first.
  return kRules[0];
}

// Expects the first day of a month: 01/02/2025 goes to 01/03 and back one day to 28/02.
QDate monthEnd(const QDate& first) {
  return first.addMonths(1).addDays(-1);
}

QDate g_today;  // invalid: the computer's date

}  // namespace

QList<PeriodRule> MovingPeriodRules() {
  return {PeriodRule::PreviousMonth, PeriodRule::CurrentMonth, PeriodRule::PreviousQuarter,
          PeriodRule::YearToPreviousMonth};
}

QString PeriodRuleName(PeriodRule rule) {
  return QString::fromUtf8(textOf(rule).name);
}

QString PeriodRuleCode(PeriodRule rule) {
  return QString::fromLatin1(textOf(rule).code);
}

std::optional<PeriodRule> PeriodRuleFrom(const QString& codeOrName) {
  for (const RuleText& t : kRules)
    if (codeOrName == QLatin1String(t.code) || codeOrName == QString::fromUtf8(t.name))
      return t.rule;
  return std::nullopt;
}

DateRange ResolvePeriod(PeriodRule rule, const QDate& today) {
  // Counting from day 1 keeps month steps exact, whatever the length of the months; from January,
  // addMonths(-1) gives December of the year before.
  const QDate thisMonth(today.year(), today.month(), 1);
  const QDate previousMonth = thisMonth.addMonths(-1);
  switch (rule) {
    case PeriodRule::Fixed:
      return {};
    case PeriodRule::PreviousMonth:
      return {previousMonth, monthEnd(previousMonth)};
    case PeriodRule::CurrentMonth:
      return {thisMonth, monthEnd(thisMonth)};
    case PeriodRule::PreviousQuarter: {
      // Integer division finds the quarter's first month: May gives (5 - 1) / 3 * 3 + 1 = 4, so
      // the previous quarter runs from 1 January to 31 March.
      const QDate thisQuarter(today.year(), (today.month() - 1) / 3 * 3 + 1, 1);
      const QDate first = thisQuarter.addMonths(-3);
      return {first, thisQuarter.addDays(-1)};
    }
    case PeriodRule::YearToPreviousMonth:
      // The year is the previous month's, not today's: on 10/01/2026 the range is 01/01/2025 to
      // 31/12/2025.
      return {QDate(previousMonth.year(), 1, 1), monthEnd(previousMonth)};
  }
  return {};
}

QString DescribePeriod(PeriodRule rule, const QDate& today) {
  if (rule == PeriodRule::Fixed) return PeriodRuleName(rule);
  const DateRange r = ResolvePeriod(rule, today);
  return QStringLiteral("%1 (%2 a %3)")
      .arg(PeriodRuleName(rule), r.first.toString(QStringLiteral("dd/MM/yyyy")),
           r.last.toString(QStringLiteral("dd/MM/yyyy")));
}

QList<PeriodRule> RulesGiving(const DateRange& dates, const QDate& today) {
  QList<PeriodRule> rules;
  // Without this check an empty range would equal what the rules give for an invalid today.
  if (!dates.first.isValid() || !dates.last.isValid()) return rules;
  for (PeriodRule rule : MovingPeriodRules())
    if (ResolvePeriod(rule, today) == dates) rules << rule;
  return rules;
}

QDate Today() {
  return g_today.isValid() ? g_today : QDate::currentDate();
}

void SetToday(const QDate& date) {
  g_today = date;
}
