#pragma once

#include "platform/base/export.h"

#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <memory>
#include <vector>

class QSqlQuery;

// Said in a failure's note when the driver holds its connection dead.
inline constexpr const char* kOdbcConnectionDead = "o driver ODBC deu a conexão por perdida";
// What a failure on ODBC adds to the driver's sentences, which say neither the standard's
// code nor whether the connection is gone: "[SQLSTATE 08S01]", "[SQLSTATE HY000; o driver ODBC
// deu a conexão por perdida]" (SQL_ATTR_CONNECTION_DEAD, the driver's state after the call).
// Empty with no state and a connection not dead. ConnectionLost reads it.
HOSTKIT_EXPORT QString OdbcFailureNote(const QStringList& states, bool connectionDead);
// The note of a statement that failed on Qt's ODBC driver, from the driver's diagnostics of
// its statement handle (Qt's own error keeps only the native code); empty on another driver.
HOSTKIT_EXPORT QString OdbcFailureNote(const QSqlQuery& failed);

// Why an open on Qt's ODBC driver failed, which Qt's driver cannot say: it keeps none of the
// SQLSTATEs and frees its connection handle. Connects once more on a connection handle of its
// own, as Qt's driver does (the data source or driver text, ";UID=" and ";PWD=" appended when
// given), waiting for the login at most loginTimeoutSeconds (SQL_ATTR_LOGIN_TIMEOUT), and
// reads the diagnostics of that handle. A probe that connects is disconnected at once and says
// nothing (connected is true). The sentences never hold the password: each occurrence of it
// is replaced by "***".
struct OdbcOpenFailure {
  bool connected = false;
  QStringList states;  // the SQLSTATEs, in the driver's order
  QString text;        // the sentences then OdbcFailureNote's note; empty when connected
  // Whether the driver refused the login: SQLSTATE class 28, a user or password not
  // accepted (28000, and a driver's own codes of that class such as 28P01).
  bool LoginRefused() const;
};
HOSTKIT_EXPORT OdbcOpenFailure OdbcOpenDiagnostics(const QString& databaseName, const QString& user,
                                                   const QString& password,
                                                   int loginTimeoutSeconds);
// A value of a connection text's attribute as ODBC reads it whole: as it is when it holds no
// ';', brace or '=' and has no space at either end, else in braces with each '}' doubled.
HOSTKIT_EXPORT QString OdbcAttributeValue(const QString& value);
// A driver's sentence with every occurrence of the password replaced by "***" (none when the
// password is empty).
HOSTKIT_EXPORT QString WithoutPassword(QString text, const QString& password);

// The direct path to ODBC, for the report cursor. Qt's ODBC driver reads every value of a
// column in the C type of the SQL type the driver describes for it, and a driver that guesses
// the type of a computed column from its first row (the SQLite ODBC driver) has Qt read
// 262.08 as the integer 262 when that row held 56. Here a column described as an integer is
// read as the driver's text, one described as a decimal or floating type as a double, and
// every other column as text, so each value is what the database holds; the report engine
// then types it as its column says.
class HOSTKIT_EXPORT OdbcStatement {
public:
  // Whether the connection is open on Qt's ODBC driver, whose connection handle this uses.
  static bool Usable(const QSqlDatabase& db);

  // Prepares and runs a text with '?' placeholders, bound in order with the values (texts,
  // integers, doubles, dates, date-times; a NULL of a date type binds a NULL date, any other
  // a NULL text). Throws EDatabaseError with the driver's diagnostics.
  OdbcStatement(const QSqlDatabase& db, const QString& text, const QVariantList& values);
  ~OdbcStatement();
  OdbcStatement(const OdbcStatement&) = delete;
  OdbcStatement& operator=(const OdbcStatement&) = delete;

  const QStringList& ColumnNames() const { return m_columns; }
  // Moves to the next row and reads it; false after the last. Throws EDatabaseError.
  bool Next();
  // A value of the current row: a text, a double or a NULL.
  const QVariant& Value(int column) const { return m_row[std::size_t(column)]; }

private:
  struct Bound;
  enum class Read { Text, IntegerText, Double };

  void* m_statement = nullptr;
  void* m_connection = nullptr;
  QStringList m_columns;
  std::vector<Read> m_reads;
  std::vector<QVariant> m_row;
  std::vector<std::unique_ptr<Bound>> m_bound;  // alive until the statement is freed
};
