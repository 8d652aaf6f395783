#pragma once

#include "platform/base/export.h"

#include <QDate>
#include <QString>

#include <optional>

class TDataSet;
class TField;

// Lists of periods (calculation maps: a first date, a last date, a name) as the search
// dialog finds and positions them. A data set is a period list when its first two visible
// fields are dates: the first date and the last date of each row.

// The days a typed text stands for: "15/03/2025" one day, "03/2025" or "3/2025" (MM/aaaa)
// and "  /03/2025" (a date edit without its day) the whole month. Nothing for any other text.
struct HOSTKIT_EXPORT TypedPeriod {
  QDate first;
  QDate last;
  static std::optional<TypedPeriod> Parse(const QString& text);
};

struct HOSTKIT_EXPORT PeriodFields {
  TField* first = nullptr;
  TField* last = nullptr;
  // The first two visible fields when both are dates; otherwise both null.
  static PeriodFields Of(const TDataSet& dataSet);
  bool IsPeriodList() const { return first && last; }
  // Whether the row's period shares a day with the typed period.
  bool Holds(const TDataSet& dataSet, int row, const TypedPeriod& typed) const;
};

// The row a period list opens at: the first row whose period holds the typed text (a date or
// a month); with nothing typed, or nothing holding it, the newest row (the latest first
// date). Reads every row of the data set (maps are a few dozen). -1 when the data set is not
// a period list or has no rows.
HOSTKIT_EXPORT int PeriodRow(TDataSet& dataSet, const QString& typed);
