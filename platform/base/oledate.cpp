/*
 * Converts between Qt dates and OLE day numbers, leaving the calendar arithmetic to civildate.h
 * and adding the time of day in milliseconds.
 */
#include "platform/base/oledate.h"

namespace {

constexpr qint64 kMsPerDay = 86400000;
constexpr CivilDate kZero = CivilFromOleDay(0);
static_assert(kZero.year == 1899 && kZero.month == 12 && kZero.day == 30);

}  // namespace

std::int64_t OleDayOf(const QDate& date) {
  return OleDayFromCivil(
      {date.year(), static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day())});
}

// An invalid value gives 0, the same number as midnight of 30/12/1899. The date and time are taken
// as they read, without a time zone conversion.
double ToOleDate(const QDateTime& dt) {
  if (!dt.isValid()) return 0;
  const double days = static_cast<double>(OleDayOf(dt.date()));
  const double frac = static_cast<double>(dt.time().msecsSinceStartOfDay()) / kMsPerDay;
  // Before the base day the fraction still counts forward from midnight.
  return days < 0 ? days - frac : days + frac;
}

QDateTime FromOleDate(double ole) {
  if (!OleDateInRange(ole)) return {};
  std::int64_t days = OleDay(ole);
  // The absolute difference makes the time count forward on negative days too: -1.25 is day -1
  // plus 0.25, 06:00 on 29/12/1899. Rounding absorbs the inexact fraction of a double.
  qint64 ms = std::llround(std::fabs(ole - static_cast<double>(days)) * kMsPerDay);
  if (ms >= kMsPerDay) {  // rounded up to the next midnight
    ms -= kMsPerDay;
    ++days;
  }
  const CivilDate c = CivilFromOleDay(days);
  return QDateTime(QDate(c.year, static_cast<int>(c.month), static_cast<int>(c.day)),
                   QTime::fromMSecsSinceStartOfDay(static_cast<int>(ms)), Qt::UTC);
}

QDate ZeroDate() {
  return QDate(kZero.year, static_cast<int>(kZero.month), static_cast<int>(kZero.day));
}

bool IsZeroDate(const QDate& date) {
  return date.isValid() && date == ZeroDate();
}

bool IsZeroDateText(QStringView isoText) {
  // Only the start is compared, so a time may follow the date.
  return isoText.startsWith(u"1899-12-30");
}
