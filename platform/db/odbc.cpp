/*
 * Runs a query on the ODBC connection handle that Qt's QODBC driver owns, and turns ODBC
 * diagnostics into a Portuguese sentence followed by its SQLSTATEs. The constructor of
 * OdbcStatement prepares, binds, executes and describes the columns; Next then fetches a row and
 * reads its columns into m_row. A failure on the statement goes through fail, which gathers the
 * records, appends OdbcFailureNote's note and throws. OdbcOpenDiagnostics stands apart: it makes
 * and frees its own environment and connection handles to learn why a login failed. A statement
 * borrows Qt's connection handle, so that connection must stay open while the statement lives.
 */
#include "platform/db/odbc.h"

#include "platform/base/exceptions.h"

#include <QDate>
#include <QDateTime>
#include <QRegularExpression>
#include <QSqlDriver>
#include <QSqlQuery>
#include <QSqlResult>

#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <cstring>
#include <string>

// The casts below between SQLWCHAR and char16_t pointers rest on this; with a 4-byte wide
// character, lengths and contents would both be misread.
static_assert(sizeof(SQLWCHAR) == sizeof(char16_t), "the driver manager's wide texts are UTF-16");

namespace {

// Null stands for "not usable": closed, without a driver, or opened under another driver name.
// Usable and the constructor both rely on that null.
SQLHANDLE connectionHandle(const QSqlDatabase& db) {
  if (!db.isOpen() || !db.driver() || db.driverName() != QLatin1String("QODBC")) return nullptr;
  // The driver hands its SQLHDBC as a SQLHANDLE, which the meta-type system names void*.
  const QVariant h = db.driver()->handle();
  // The type is checked before the cast because constData() is an untyped pointer to the handle
  // held in the variant; reading another type through it would yield a garbage handle.
  if (!h.isValid() || h.metaType() != QMetaType::fromType<SQLHANDLE>()) return nullptr;
  return *static_cast<const SQLHANDLE*>(h.constData());
}

// Whether the driver holds the connection dead after the last operation on it
// (SQL_ATTR_CONNECTION_DEAD: the driver's own state, no round trip to the server).
bool connectionDead(SQLHANDLE connection) {
  if (!connection) return false;
  // Starts as not dead, so a driver that cannot answer the attribute counts as alive.
  SQLUINTEGER dead = SQL_CD_FALSE;
  return SQL_SUCCEEDED(
             SQLGetConnectAttr(connection, SQL_ATTR_CONNECTION_DEAD, &dead, 0, nullptr)) &&
         dead == SQL_CD_TRUE;
}

// The driver's diagnostic records of a handle: each sentence as it came, and its SQLSTATE.
struct Diagnostics {
  QStringList sentences;
  QStringList states;
};
// Must run before another ODBC call on the same handle, since such a call replaces the records,
// and before the handle is freed.
Diagnostics readDiagnostics(SQLSMALLINT kind, SQLHANDLE handle) {
  Diagnostics out;
  // Records are numbered from 1; the first call that does not succeed, normally SQL_NO_DATA after
  // the last record, ends the loop.
  for (SQLSMALLINT i = 1;; ++i) {
    SQLWCHAR state[6] = {};
    SQLINTEGER native = 0;
    SQLWCHAR text[1024] = {};
    SQLSMALLINT length = 0;
    const SQLRETURN r = SQLGetDiagRecW(kind, handle, i, state, &native, text,
                                       SQLSMALLINT(std::size(text)), &length);
    if (!SQL_SUCCEEDED(r)) break;
    // The length reported is that of the whole message even when the buffer cut it: for 1500
    // characters the call still succeeds with a warning, and min(1500, 1023) keeps the read inside
    // the buffer.
    out.sentences << QString::fromUtf16(reinterpret_cast<const char16_t*>(text),
                                        std::min<qsizetype>(length, qsizetype(std::size(text)) - 1))
                         .simplified();
    out.states << QString::fromUtf16(reinterpret_cast<const char16_t*>(state), 5);
  }
  return out;
}

// The sentences of the records, then their SQLSTATEs (OdbcFailureNote).
QString diagnosticsText(const Diagnostics& d, bool connectionDead) {
  const QString note = OdbcFailureNote(d.states, connectionDead);
  // A driver may fail without leaving a record; the fixed sentence keeps the exception from having
  // an empty explanation.
  const QString text = d.sentences.isEmpty() ? QStringLiteral("erro do driver ODBC sem descrição")
                                             : d.sentences.join(QLatin1Char(' '));
  return note.isEmpty() ? text : text + QLatin1Char(' ') + note;
}

QString diagnostics(SQLSMALLINT kind, SQLHANDLE handle, SQLHANDLE connection) {
  return diagnosticsText(readDiagnostics(kind, handle), connectionDead(connection));
}

// Takes the statement's own diagnostics, so it has to be called right after the failed call. The
// connection handle serves to ask whether the connection is dead.
[[noreturn]] void fail(const char* what, SQLHANDLE statement, SQLHANDLE connection) {
  throw EDatabaseError(QString::fromUtf8(what) +
                       diagnostics(SQL_HANDLE_STMT, statement, connection));
}

}  // namespace

// Repeated states are named once, in the order first met: 08S01, 08S01, HY000 gives "[SQLSTATE
// 08S01, SQLSTATE HY000]". A dead connection without a state still gives a note, with "?" in the
// state's place.
QString OdbcFailureNote(const QStringList& states, bool connectionDead) {
  QStringList unique;
  for (const QString& s : states)
    if (!s.isEmpty() && !unique.contains(s)) unique << s;
  if (unique.isEmpty() && !connectionDead) return {};
  QString note =
      QStringLiteral("[SQLSTATE %1")
          .arg(unique.isEmpty() ? QStringLiteral("?") : unique.join(QStringLiteral(", SQLSTATE ")));
  if (connectionDead) note += QStringLiteral("; ") + QLatin1String(kOdbcConnectionDead);
  return note + QLatin1Char(']');
}

QString OdbcFailureNote(const QSqlQuery& failed) {
  const QSqlDriver* driver = failed.driver();
  const QSqlResult* result = failed.result();
  // A query gives its driver object but not the connection's driver name, so the class name is
  // what tells Qt's ODBC driver from the others.
  if (!driver || !result || qstrcmp(driver->metaObject()->className(), "QODBCDriver") != 0)
    return {};
  const QVariant conn = driver->handle();
  const SQLHANDLE connection = conn.metaType() == QMetaType::fromType<SQLHANDLE>()
                                   ? *static_cast<const SQLHANDLE*>(conn.constData())
                                   : nullptr;
  const QVariant st = result->handle();
  const SQLHANDLE statement = st.metaType() == QMetaType::fromType<SQLHANDLE>()
                                  ? *static_cast<const SQLHANDLE*>(st.constData())
                                  : nullptr;
  QStringList states;
  // A null statement handle skips the loop; the note can then still come from a dead connection.
  for (SQLSMALLINT i = 1; statement; ++i) {
    SQLWCHAR state[6] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    // No text buffer is passed because just the state is wanted; the resulting truncation warning
    // still counts as success.
    if (!SQL_SUCCEEDED(
            SQLGetDiagRecW(SQL_HANDLE_STMT, statement, i, state, &native, nullptr, 0, &length)))
      break;
    states << QString::fromUtf16(reinterpret_cast<const char16_t*>(state), 5);
  }
  return OdbcFailureNote(states, connectionDead(connection));
}

// The first two characters of a SQLSTATE are its class. A probe that connected has no states, so
// this is false for it.
bool OdbcOpenFailure::LoginRefused() const {
  for (const QString& s : states)
    if (s.startsWith(QLatin1String("28"))) return true;
  return false;
}

// For example "a}b;c" becomes "{a}}b;c}", while "ab cd" stays as it is, since a blank inside needs
// no braces.
QString OdbcAttributeValue(const QString& value) {
  static const QRegularExpression kSpecial(QStringLiteral("[;{}=]|^\\s|\\s$"));
  if (!value.contains(kSpecial)) return value;
  QString braced = value;
  braced.replace(QLatin1Char('}'), QLatin1String("}}"));
  return QLatin1Char('{') + braced + QLatin1Char('}');
}

QString WithoutPassword(QString text, const QString& password) {
  // An empty search text matches at every position, so without this test the asterisks would be
  // strewn through the sentence.
  if (!password.isEmpty()) text.replace(password, QStringLiteral("***"));
  return text;
}

OdbcOpenFailure OdbcOpenDiagnostics(const QString& databaseName, const QString& user,
                                    const QString& password, int loginTimeoutSeconds) {
  OdbcOpenFailure out;
  SQLHENV env = SQL_NULL_HENV;
  SQLHDBC dbc = SQL_NULL_HDBC;
  // The connection handle goes before the environment it belongs to, as ODBC requires. Both start
  // null, so an early failure frees just what was allocated.
  const auto done = [&] {
    if (dbc) SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    if (env) SQLFreeHandle(SQL_HANDLE_ENV, env);
  };
  // The order matters: the version has to be declared on the environment before a connection can
  // be allocated from it, and ODBC 3 behaviour is what yields the 3.x SQLSTATEs that LoginRefused
  // looks for.
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env)) ||
      !SQL_SUCCEEDED(SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION,
                                   reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), SQL_IS_UINTEGER)) ||
      !SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc))) {
    done();
    out.text = QStringLiteral("o gerenciador de drivers ODBC não pôde ser iniciado");
    return out;
  }
  // Has to be set before connecting to have an effect; zero or a negative number leaves the
  // driver's default wait.
  if (loginTimeoutSeconds > 0)
    SQLSetConnectAttr(dbc, SQL_ATTR_LOGIN_TIMEOUT,
                      reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(loginTimeoutSeconds)),
                      SQL_IS_UINTEGER);
  // The text Qt's driver hands SQLDriverConnect, so that the driver meets the same login.
  QString conn;
  // "vendas.dsn" becomes "FILEDSN=vendas.dsn", a text with DRIVER= or SERVER= passes unchanged,
  // and "VENDAS" becomes "DSN=VENDAS".
  if (databaseName.contains(QLatin1String(".dsn"), Qt::CaseInsensitive))
    conn = QStringLiteral("FILEDSN=") + databaseName;
  else if (databaseName.contains(QLatin1String("DRIVER="), Qt::CaseInsensitive) ||
           databaseName.contains(QLatin1String("SERVER="), Qt::CaseInsensitive))
    conn = databaseName;
  else
    conn = QStringLiteral("DSN=") + databaseName;
  if (!user.isEmpty()) conn += QStringLiteral(";UID=") + user;
  if (!password.isEmpty()) conn += QStringLiteral(";PWD=") + password;
  // A writable copy, because SQLDriverConnectW takes a non-const pointer. The copy is made before
  // conn is overwritten with blanks on the next line.
  std::u16string text(reinterpret_cast<const char16_t*>(conn.utf16()), std::size_t(conn.size()));
  conn.fill(QLatin1Char(' '));
  SQLWCHAR completed[1024] = {};
  SQLSMALLINT length = 0;
  const SQLRETURN r = SQLDriverConnectW(
      dbc, nullptr, reinterpret_cast<SQLWCHAR*>(text.data()), SQLSMALLINT(text.size()), completed,
      SQLSMALLINT(std::size(completed)), &length, SQL_DRIVER_NOPROMPT);
  // The completed text holds the password as well.
  std::fill(text.begin(), text.end(), u' ');
  std::fill(std::begin(completed), std::end(completed), SQLWCHAR(0));
  if (SQL_SUCCEEDED(r)) {
    out.connected = true;
    // A connected handle must be disconnected before it can be freed, so this comes before done().
    SQLDisconnect(dbc);
    done();
    return out;
  }
  // Read before done(), because the records go with the handle. No connection was established, so
  // the dead flag is passed as false and the note carries states alone.
  const Diagnostics d = readDiagnostics(SQL_HANDLE_DBC, dbc);
  done();
  out.states = d.states;
  out.text = WithoutPassword(diagnosticsText(d, false), password);
  return out;
}

// What a parameter is bound with: the buffer lives as long as the statement.
struct OdbcStatement::Bound {
  std::u16string text;
  SQL_DATE_STRUCT date{};
  SQL_TIMESTAMP_STRUCT stamp{};
  SQLBIGINT integer = 0;
  double real = 0;
  // The length in bytes for a text, or SQL_NULL_DATA for a NULL; the driver reads it at execution,
  // together with the buffer.
  SQLLEN indicator = 0;
};

bool OdbcStatement::Usable(const QSqlDatabase& db) {
  return connectionHandle(db) != nullptr;
}

OdbcStatement::OdbcStatement(const QSqlDatabase& db, const QString& text,
                             const QVariantList& values) {
  SQLHANDLE connection = connectionHandle(db);
  if (!connection) throw EDatabaseError(QStringLiteral("A conexão ODBC não está aberta."));
  SQLHANDLE statement = nullptr;
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, connection, &statement)))
    throw EDatabaseError(QStringLiteral("A consulta não pôde ser criada na conexão ODBC: ") +
                         diagnostics(SQL_HANDLE_DBC, connection, connection));
  m_statement = statement;
  // Borrowed from Qt's driver and kept for diagnostics; the destructor does not free it.
  m_connection = connection;
  const std::u16string sql(reinterpret_cast<const char16_t*>(text.utf16()),
                           std::size_t(text.size()));
  if (!SQL_SUCCEEDED(SQLPrepareW(statement,
                                 reinterpret_cast<SQLWCHAR*>(const_cast<char16_t*>(sql.c_str())),
                                 SQLINTEGER(sql.size()))))
    fail("A consulta do relatório não pôde ser preparada: ", statement, connection);

  SQLUSMALLINT number = 0;
  for (const QVariant& v : values) {
    ++number;
    // The driver keeps the addresses of these fields until SQLExecute reads them. Each Bound is on
    // the heap so that growth of m_bound moves the pointers and not the buffers.
    auto b = std::make_unique<Bound>();
    SQLSMALLINT cType = SQL_C_WCHAR, sqlType = SQL_WVARCHAR, digits = 0;
    SQLULEN size = 1;
    void* buffer = nullptr;
    SQLLEN bufferLength = 0;
    const int id = v.metaType().id();
    const bool isDate = id == QMetaType::QDate, isStamp = id == QMetaType::QDateTime;
    // Dates are tested before the general null test so that a null or invalid QDate keeps its SQL
    // type and is sent as a NULL date, not as a NULL text.
    if (isDate || isStamp) {
      cType = isDate ? SQL_C_TYPE_DATE : SQL_C_TYPE_TIMESTAMP;
      sqlType = isDate ? SQL_TYPE_DATE : SQL_TYPE_TIMESTAMP;
      // Column sizes are counted in characters: 10 for yyyy-mm-dd, 19 for yyyy-mm-dd hh:mm:ss. The
      // fraction of a second is sent as 0.
      size = isDate ? 10 : 19;
      if (isDate && v.toDate().isValid()) {
        const QDate d = v.toDate();
        b->date = {SQLSMALLINT(d.year()), SQLUSMALLINT(d.month()), SQLUSMALLINT(d.day())};
      } else if (isStamp && v.toDateTime().isValid()) {
        const QDateTime t = v.toDateTime();
        b->stamp = {SQLSMALLINT(t.date().year()),
                    SQLUSMALLINT(t.date().month()),
                    SQLUSMALLINT(t.date().day()),
                    SQLUSMALLINT(t.time().hour()),
                    SQLUSMALLINT(t.time().minute()),
                    SQLUSMALLINT(t.time().second()),
                    0};
      } else {
        b->indicator = SQL_NULL_DATA;
      }
      buffer = isDate ? static_cast<void*>(&b->date) : static_cast<void*>(&b->stamp);
    } else if (v.isNull()) {
      b->indicator = SQL_NULL_DATA;
    } else if (id == QMetaType::Int || id == QMetaType::LongLong || id == QMetaType::UInt) {
      cType = SQL_C_SBIGINT;
      sqlType = SQL_BIGINT;
      size = 19;
      b->integer = v.toLongLong();
      buffer = &b->integer;
    } else if (id == QMetaType::Double) {
      cType = SQL_C_DOUBLE;
      sqlType = SQL_DOUBLE;
      size = 15;
      b->real = v.toDouble();
      buffer = &b->real;
    } else {
      const QString s = v.toString();
      b->text.assign(reinterpret_cast<const char16_t*>(s.utf16()), std::size_t(s.size()));
      // An empty text is still sent as a text, with indicator 0, not as NULL. The declared size is
      // kept at 1 or more because drivers may refuse a size of 0.
      size = std::max<SQLULEN>(1, b->text.size());
      buffer = b->text.data();
      bufferLength = SQLLEN(b->text.size() * sizeof(char16_t));
      b->indicator = bufferLength;
    }
    if (!SQL_SUCCEEDED(SQLBindParameter(statement, number, SQL_PARAM_INPUT, cType, sqlType, size,
                                        digits, buffer, bufferLength, &b->indicator)))
      fail("Um parâmetro da consulta do relatório não pôde ser passado: ", statement, connection);
    m_bound.push_back(std::move(b));
  }
  const SQLRETURN run = SQLExecute(statement);
  // SQL_NO_DATA is not an error here: it is how ODBC reports a statement that ran but affected no
  // rows.
  if (!SQL_SUCCEEDED(run) && run != SQL_NO_DATA)
    fail("A consulta do relatório falhou: ", statement, connection);

  SQLSMALLINT count = 0;
  if (!SQL_SUCCEEDED(SQLNumResultCols(statement, &count)))
    fail("A consulta do relatório falhou: ", statement, connection);
  for (SQLUSMALLINT c = 1; c <= SQLUSMALLINT(count); ++c) {
    SQLWCHAR name[256] = {};
    SQLSMALLINT length = 0, type = 0, decimals = 0, nullable = 0;
    SQLULEN size = 0;
    if (!SQL_SUCCEEDED(SQLDescribeColW(statement, c, name, SQLSMALLINT(std::size(name)), &length,
                                       &type, &size, &decimals, &nullable)))
      fail("A consulta do relatório falhou: ", statement, connection);
    m_columns << QString::fromUtf16(reinterpret_cast<const char16_t*>(name),
                                    std::min<qsizetype>(length, qsizetype(std::size(name)) - 1));
    // Adds one entry to m_reads for each name in m_columns, so the same index serves both and
    // m_row. Next treats IntegerText and Text alike; Double is the one it reads differently.
    switch (type) {
      case SQL_INTEGER:
      case SQL_SMALLINT:
      case SQL_TINYINT:
      case SQL_BIGINT:
        m_reads.push_back(Read::IntegerText);
        break;
      case SQL_DECIMAL:
      case SQL_NUMERIC:
      case SQL_FLOAT:
      case SQL_REAL:
      case SQL_DOUBLE:
        m_reads.push_back(Read::Double);
        break;
      default:
        m_reads.push_back(Read::Text);
    }
  }
  m_row.resize(m_columns.size());
}

// The handle is freed in the body, before the members are destroyed, so the buffers in m_bound
// outlive the statement that points at them.
OdbcStatement::~OdbcStatement() {
  if (m_statement) {
    SQLFreeStmt(m_statement, SQL_CLOSE);
    SQLFreeHandle(SQL_HANDLE_STMT, m_statement);
  }
}

// Reads the whole row at once, in ascending column order, because many drivers allow SQLGetData
// only in that order; Value then works from m_row in whatever order the caller likes. At the end
// of the rows m_row keeps the last row's values.
bool OdbcStatement::Next() {
  const SQLRETURN r = SQLFetch(m_statement);
  if (r == SQL_NO_DATA) return false;
  if (!SQL_SUCCEEDED(r))
    fail("A leitura dos registros do relatório falhou: ", m_statement, m_connection);
  for (std::size_t i = 0; i < m_row.size(); ++i) {
    const SQLUSMALLINT c = SQLUSMALLINT(i + 1);
    SQLLEN indicator = 0;
    if (m_reads[i] == Read::Double) {
      double d = 0;
      if (!SQL_SUCCEEDED(SQLGetData(m_statement, c, SQL_C_DOUBLE, &d, 0, &indicator)))
        fail("A leitura dos registros do relatório falhou: ", m_statement, m_connection);
      m_row[i] = indicator == SQL_NULL_DATA ? QVariant() : QVariant(d);
      continue;
    }
    // A text in pieces: a piece that fills the buffer says there is more.
    QString text;
    bool null = false;
    for (;;) {
      char16_t piece[512];
      const SQLRETURN got =
          SQLGetData(m_statement, c, SQL_C_WCHAR, piece, sizeof piece, &indicator);
      if (got == SQL_NO_DATA) break;
      if (!SQL_SUCCEEDED(got))
        fail("A leitura dos registros do relatório falhou: ", m_statement, m_connection);
      if (indicator == SQL_NULL_DATA) {
        null = true;
        break;
      }
      // One unit of the buffer goes to the terminator, leaving 511 characters. A text of 600
      // characters first reports 1200 bytes, so 511 are taken; the next call reports the remaining
      // 178 bytes, so 89 are taken and SQL_SUCCESS ends the loop. SQL_NO_TOTAL means the driver
      // does not know the rest, so the piece is taken as full.
      const qsizetype room = qsizetype(std::size(piece)) - 1;
      const qsizetype length =
          indicator == SQL_NO_TOTAL || indicator / 2 > room ? room : qsizetype(indicator / 2);
      text.append(QStringView(piece, length));
      if (got == SQL_SUCCESS) break;
    }
    m_row[i] = null ? QVariant() : QVariant(text);
  }
  return true;
}
