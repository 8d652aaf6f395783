#pragma once

#include <cmath>
#include <cstdint>

// OLE dates, the one date form of the wire and of data packets: a double counting days from
// 30 December 1899, which is 0. The whole part toward zero is the calendar day; the fraction is
// the time of day, counted forward also before that day (-1.25 is 29/12/1899 06:00). The type
// spans 1 January 100 to 31 December 9999. This part needs nothing but the C++ library (the
// server's protocol uses it); platform/base/oledate.h adds Qt's dates.

// A calendar day of the proleptic Gregorian calendar.
struct CivilDate {
  int year;
  unsigned month;  // 1..12
  unsigned day;    // 1..31
};

inline constexpr std::int64_t kOleDayOfUnixEpoch = 25569;  // 1970-01-01

// The OLE day of a calendar day, and back (any day the 64-bit count holds).
constexpr std::int64_t OleDayFromCivil(CivilDate d) {
  std::int64_t y = d.year - (d.month <= 2);
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (d.month + (d.month > 2 ? -3 : 9)) + 2) / 5 + d.day - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468 + kOleDayOfUnixEpoch;
}
constexpr CivilDate CivilFromOleDay(std::int64_t day) {
  const std::int64_t z = day - kOleDayOfUnixEpoch + 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned dd = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return {static_cast<int>(y + (m <= 2)), m, dd};
}

// The calendar day of an OLE date: its whole part toward zero.
inline std::int64_t OleDay(double ole) {
  return static_cast<std::int64_t>(std::trunc(ole));
}
// Whether an OLE date lies in the type's span (finite, 1 January 100 to 31 December 9999, any
// time of day).
inline bool OleDateInRange(double ole) {
  return std::isfinite(ole) && ole > -657435.0 && ole < 2958466.0;
}
