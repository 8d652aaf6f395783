#pragma once

#include "platform/base/civildate.h"
#include "platform/base/export.h"

#include <QDate>
#include <QDateTime>

// Qt's dates as OLE dates (platform/base/civildate.h).

// The OLE date of a date and time as they stand; an invalid value gives 0.
HOSTKIT_EXPORT double ToOleDate(const QDateTime& dt);
// A wall-clock value in UTC (every midnight exists), or an invalid value outside the span.
HOSTKIT_EXPORT QDateTime FromOleDate(double ole);
// The OLE day of a valid date.
HOSTKIT_EXPORT std::int64_t OleDayOf(const QDate& date);

// The zero date: the day an empty date edit gives (OLE 0, 30/12/1899), which reports, headings
// and file names show as no date at all.
HOSTKIT_EXPORT QDate ZeroDate();
HOSTKIT_EXPORT bool IsZeroDate(const QDate& date);
// The same for a date held as its ISO text ("1899-12-30", maybe followed by a time).
HOSTKIT_EXPORT bool IsZeroDateText(QStringView isoText);
