#pragma once

#include "platform/base/export.h"

#include <QDate>
#include <QList>
#include <QString>

#include <optional>

// Periods kept as rules: a saved parameter set can hold "the month before today" instead of
// two dates, and the dates are worked out each time it is loaded.
enum class PeriodRule {
  Fixed,                // the dates as they were saved
  PreviousMonth,        // "Mês anterior": the whole month before today's
  CurrentMonth,         // "Mês atual": today's month, first to last day
  PreviousQuarter,      // "Trimestre anterior": the calendar quarter before today's
  YearToPreviousMonth,  // "Ano até o mês anterior": 1 January to the end of the month
                        // before today's, in that month's year (in January, the year before)
};

struct HOSTKIT_EXPORT DateRange {
  QDate first;
  QDate last;
  friend bool operator==(const DateRange&, const DateRange&) = default;
};

// The rules that move with the calendar, in the order they are offered.
HOSTKIT_EXPORT QList<PeriodRule> MovingPeriodRules();
// The user's name of a rule ("Mês anterior"; "Datas fixas" for Fixed).
HOSTKIT_EXPORT QString PeriodRuleName(PeriodRule rule);
// The rule's code in files ("mes-anterior"; "fixo" for Fixed).
HOSTKIT_EXPORT QString PeriodRuleCode(PeriodRule rule);
// A rule by its code or its name, exactly as written; nothing for any other text.
HOSTKIT_EXPORT std::optional<PeriodRule> PeriodRuleFrom(const QString& codeOrName);
// The dates a moving rule gives on `today`; for Fixed, an empty range.
HOSTKIT_EXPORT DateRange ResolvePeriod(PeriodRule rule, const QDate& today);
// "Mês anterior (01/11/2026 a 30/11/2026)".
HOSTKIT_EXPORT QString DescribePeriod(PeriodRule rule, const QDate& today);
// The moving rules that give exactly these dates on `today` (in February, "Mês anterior" and
// "Ano até o mês anterior" give the same); empty when none does.
HOSTKIT_EXPORT QList<PeriodRule> RulesGiving(const DateRange& dates, const QDate& today);

// The date the rules resolve against: the computer's date, unless the process was given
// another (erp-host --hoje, for reruns and tests). An invalid date restores the computer's.
HOSTKIT_EXPORT QDate Today();
HOSTKIT_EXPORT void SetToday(const QDate& date);
