/*
 * Holds the engine table and turns values into the form each engine stores. A setting, a DBMS type
 * or an open connection is resolved to a row by a linear scan, with kUnknown as the fallback.
 * SqlBindValue looks up the row by DBMS type, and the row's datesAsText decides whether a date is
 * bound as a date or as text. The tables are constant, so the references returned stay valid while
 * the program runs.
 */
#include "platform/db/sqlengine.h"

#include <QDate>
#include <QDateTime>
#include <QSqlDriver>

#include <array>

namespace {

using Engine = DatabaseSettings::Engine;

using Search = SqlSearchDialect;

// These initialisers are positional and follow the field order of SqlSearchDialect. Several
// neighbours are plain bools, so a field added or moved there can shift values here without a
// compile error.
constexpr Search kSearchSqlite{Search::RowLimit::Limit,
                               false,
                               Search::NameMatch::Function,
                               nullptr,
                               true,
                               Search::Stop::Interrupt,
                               true,
                               true,
                               false};
constexpr Search kSearchFirebird{Search::RowLimit::Rows,
                                 true,
                                 Search::NameMatch::Containing,
                                 "UNICODE_CI_AI",
                                 false,
                                 Search::Stop::Cancel,
                                 false,
                                 false,
                                 true};
constexpr Search kSearchOracle{Search::RowLimit::RowNum,
                               false,
                               Search::NameMatch::UpperAsciiLike,
                               nullptr,
                               false,
                               Search::Stop::None,
                               false,
                               false,
                               false};
constexpr Search kSearchMsSql{Search::RowLimit::Top,
                              false,
                              Search::NameMatch::CollateLike,
                              "Latin1_General_CI_AI",
                              false,
                              Search::Stop::None,
                              false,
                              false,
                              false};

// The first row of each setting is the one EngineOf gives.
const std::array<SqlEngine, 5> kEngines{{
    {Engine::SQLite, QSqlDriver::SQLite, "SQLite", "QSQLITE", TSqlDialect::Oracle, true, true,
     &kSearchSqlite},
    {Engine::Firebird, QSqlDriver::Interbase, "Firebird", "QIBASE", TSqlDialect::InterBase, false,
     true, &kSearchFirebird},
    {Engine::Odbc, QSqlDriver::Oracle, "ODBC", "QODBC", TSqlDialect::Oracle, false, false,
     &kSearchOracle},
    {Engine::Odbc, QSqlDriver::MSSqlServer, "ODBC", "QODBC", TSqlDialect::MsSql, false, false,
     &kSearchMsSql},
    {Engine::Odbc, QSqlDriver::Sybase, "ODBC", "QODBC", TSqlDialect::MsSql, false, false, nullptr},
}};
// Kept outside kEngines so that a scan by Engine::Odbc cannot pick it. Its null search means it
// offers no search dialect.
const SqlEngine kUnknown{
    Engine::Odbc, QSqlDriver::UnknownDbms, "ODBC", "QODBC", TSqlDialect::Oracle, false, false,
    nullptr};

// Builds a null that still carries a type, so the driver receives the parameter's type along with
// the NULL.
QVariant nullOf(SqlType type, const SqlEngine& e) {
  switch (type) {
    case SqlType::Date:
      // The null follows the form real dates take on this engine: a text null where dates are
      // texts, a date null elsewhere.
      return e.datesAsText ? QVariant(QMetaType::fromType<QString>())
                           : QVariant(QMetaType::fromType<QDate>());
    case SqlType::Integer:
      return QVariant(QMetaType::fromType<int>());
    case SqlType::Float:
      return QVariant(QMetaType::fromType<double>());
    // Text leaves the switch and shares the final return, which also serves a value outside the
    // enum.
    case SqlType::Text:
      break;
  }
  return QVariant(QMetaType::fromType<QString>());
}

QString isoText(const QDate& day) {
  int y = 0, m = 0, d = 0;
  day.getDate(&y, &m, &d);
  // SqlDayText writes exactly four year digits: 12345 would come out as "2345". Years that do not
  // fit go to Qt instead.
  if (y < 0 || y > 9999) return day.toString(Qt::ISODate);
  char text[10];
  SqlDayText(y, m, d, text);
  // The length is passed because the buffer has no terminating zero.
  return QString::fromLatin1(text, 10);
}

}  // namespace

QString MissingDriverText(DatabaseSettings::Engine engine) {
  // The Firebird driver needs the engine's client library as well, from a package of its own.
  const char* packages = engine == Engine::SQLite     ? "o pacote libqt6sql6-sqlite"
                         : engine == Engine::Firebird ? "os pacotes libqt6sql6-ibase e libfbclient2"
                                                      : "os pacotes libqt6sql6-odbc e unixodbc";
  // Both arguments go in with one arg call, so a '%' sequence in the first is not taken for a
  // placeholder of the second.
  return QStringLiteral("o driver %1 do Qt SQL não está instalado (instale %2)")
      .arg(QLatin1String(EngineOf(engine).qtDriver), QLatin1String(packages));
}

// Three rows share Engine::Odbc, so the setting alone always leads to the Oracle one. Once a
// connection is open, EngineOfConnection tells them apart by DBMS.
const SqlEngine& EngineOf(DatabaseSettings::Engine engine) {
  for (const SqlEngine& e : kEngines)
    if (e.engine == engine) return e;
  return kUnknown;
}

// Each row has a different dbmsType, so the order of the rows does not matter to this lookup.
const SqlEngine& EngineOfDbms(int dbmsType) {
  for (const SqlEngine& e : kEngines)
    if (e.dbmsType == dbmsType) return e;
  return kUnknown;
}

const SqlEngine& EngineOfConnection(const QSqlDatabase& db) {
  const QSqlDriver* driver = db.driver();
  return driver ? EngineOfDbms(driver->dbmsType()) : kUnknown;
}

// Writes exactly ten characters and no terminator. Nothing is checked: month and day must be 0 to
// 99 to yield digits, as their tens have no "% 10". For 2024-03-07 the year digits are
// 2024/1000%10 = 2, 20%10 = 0, 202%10 = 2 and 2024%10 = 4.
void SqlDayText(int year, int month, int day, char out[10]) {
  // Written here: QDate::toString(Qt::ISODate) costs ten times the rest of a server call.
  out[0] = char('0' + year / 1000 % 10);
  out[1] = char('0' + year / 100 % 10);
  out[2] = char('0' + year / 10 % 10);
  out[3] = char('0' + year % 10);
  out[4] = '-';
  out[5] = char('0' + month / 10);
  out[6] = char('0' + month % 10);
  out[7] = '-';
  out[8] = char('0' + day / 10);
  out[9] = char('0' + day % 10);
}

QVariant SqlBindValue(const QVariant& value, SqlType declared, int dbmsType) {
  // Only a null value uses the declared type; a value that is present is handled by its own type,
  // whatever was declared.
  if (value.isNull()) return nullOf(declared, EngineOfDbms(dbmsType));
  const int id = value.metaType().id();
  if (id == QMetaType::QDate || id == QMetaType::QDateTime) {
    const SqlEngine& e = EngineOfDbms(dbmsType);
    // The time of day is dropped: a QDateTime of 2024-03-07 15:30 is bound as the text
    // "2024-03-07" on SQLite and as a QDate elsewhere.
    const QDate day = id == QMetaType::QDate ? value.toDate() : value.toDateTime().date();
    // A variant can hold an invalid date without being null itself, so the check above does not
    // replace this one.
    if (!day.isValid()) return nullOf(SqlType::Date, e);
    return e.datesAsText ? QVariant(isoText(day)) : QVariant(day);
  }
  return value;
}
