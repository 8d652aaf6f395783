/*
 * Finds the row of a data set whose dates cover a typed day or month. PeriodRow drives the search:
 * it picks the two date fields, fetches the rows, parses the text and tests row by row, then falls
 * back to the latest start. Typed text and rows both become inclusive date pairs, so one overlap
 * test serves a day and a month alike.
 */
#include "platform/kit/periodmatch.h"

#include "platform/data/dataset.h"

#include <QDateTime>
#include <QStringList>

namespace {

// A number of one to four digits, blanks and the mask's blank character around it ignored;
// -1 for anything else, 0 for nothing at all.
int NumberPart(const QString& part) {
  QString digits;
  for (QChar c : part) {
    // Blanks are skipped between digits too, so "1_2" reads as 12.
    if (c.isDigit())
      digits += c;
    else if (c != QLatin1Char(' ') && c != QLatin1Char('_'))
      return -1;
  }
  if (digits.isEmpty()) return 0;
  return digits.size() <= 4 ? digits.toInt() : -1;
}

// A null value comes out as an invalid QDate, which Holds rejects and PeriodRow ranks below any
// valid one.
QDate DateOf(const QVariant& v) {
  if (v.metaType().id() == QMetaType::QDate) return v.toDate();
  return v.toDateTime().date();
}

}  // namespace

std::optional<TypedPeriod> TypedPeriod::Parse(const QString& text) {
  const QStringList parts = text.trimmed().split(QLatin1Char('/'));
  if (parts.size() != 2 && parts.size() != 3) return std::nullopt;
  const int day = parts.size() == 3 ? NumberPart(parts[0]) : 0;
  const int month = NumberPart(parts[parts.size() - 2]);
  const QString yearText = parts.last().trimmed();
  const int year = NumberPart(yearText);
  // The four-character year keeps "03/25" from being read as the year 25.
  if (day < 0 || month < 1 || month > 12 || yearText.size() != 4 || year < 1) return std::nullopt;
  const QDate firstOfMonth(year, month, 1);
  if (day == 0) return TypedPeriod{firstOfMonth, firstOfMonth.addMonths(1).addDays(-1)};
  const QDate date(year, month, day);
  // Catches days the month lacks, such as 31/02/2025.
  if (!date.isValid()) return std::nullopt;
  return TypedPeriod{date, date};
}

PeriodFields PeriodFields::Of(const TDataSet& dataSet) {
  PeriodFields out;
  int visible = 0;
  for (TField* f : dataSet.Fields()) {
    if (!f->Visible) continue;
    if (f->DataType() != TFieldType::DateTime) return {};
    (visible == 0 ? out.first : out.last) = f;
    if (++visible == 2) return out;
  }
  // With a single visible date field, out.first is already set, so an empty result is returned
  // instead of out.
  return {};
}

bool PeriodFields::Holds(const TDataSet& dataSet, int row, const TypedPeriod& typed) const {
  const QDate first = DateOf(dataSet.Cell(row, this->first->Index()));
  const QDate last = DateOf(dataSet.Cell(row, this->last->Index()));
  if (!first.isValid() || !last.isValid()) return false;
  // Both ends are inclusive: a row from 15/01 to 14/02 holds "02/2025", since 15/01 <= 28/02 and
  // 01/02 <= 14/02.
  return first <= typed.last && typed.first <= last;
}

int PeriodRow(TDataSet& dataSet, const QString& typed) {
  const PeriodFields fields = PeriodFields::Of(dataSet);
  if (!fields.IsPeriodList() || !dataSet.Active()) return -1;
  dataSet.FetchAll();
  const int rows = dataSet.FetchedCount();
  if (const std::optional<TypedPeriod> period = TypedPeriod::Parse(typed)) {
    for (int row = 0; row < rows; ++row)
      if (fields.Holds(dataSet, row, *period)) return row;
  }
  int newest = -1;
  QDate newestFirst;
  for (int row = 0; row < rows; ++row) {
    const QDate first = DateOf(dataSet.Cell(row, fields.first->Index()));
    // Row 0 is taken even without a valid date, so a list with rows gives a row; on equal dates
    // the earlier row stays.
    if (newest < 0 || (first.isValid() && (!newestFirst.isValid() || first > newestFirst))) {
      newest = row;
      newestFirst = first;
    }
  }
  return newest;
}
