#include "platform/db/odbc.h"

#include "platform/base/exceptions.h"

#include <QDate>
#include <QDateTime>
#include <QSqlDriver>

#include <sql.h>
#include <sqlext.h>

#include <cstring>

static_assert(sizeof(SQLWCHAR) == sizeof(char16_t), "the driver manager's wide texts are UTF-16");

namespace {

SQLHANDLE connectionHandle(const QSqlDatabase& db) {
  if (!db.isOpen() || !db.driver() || db.driverName() != QLatin1String("QODBC")) return nullptr;
  // The driver hands its SQLHDBC as a SQLHANDLE, which the meta-type system names void*.
  const QVariant h = db.driver()->handle();
  if (!h.isValid() || h.metaType() != QMetaType::fromType<SQLHANDLE>()) return nullptr;
  return *static_cast<const SQLHANDLE*>(h.constData());
}

QString diagnostics(SQLSMALLINT kind, SQLHANDLE handle) {
  QStringList out;
  for (SQLSMALLINT i = 1;; ++i) {
    SQLWCHAR state[6] = {};
    SQLINTEGER native = 0;
    SQLWCHAR text[1024] = {};
    SQLSMALLINT length = 0;
    const SQLRETURN r = SQLGetDiagRecW(kind, handle, i, state, &native, text,
                                       SQLSMALLINT(std::size(text)), &length);
    if (!SQL_SUCCEEDED(r)) break;
    out << QString::fromUtf16(reinterpret_cast<const char16_t*>(text),
                              std::min<qsizetype>(length, qsizetype(std::size(text)) - 1));
  }
  return out.isEmpty() ? QStringLiteral("erro do driver ODBC sem descrição")
                       : out.join(QLatin1Char(' '));
}

[[noreturn]] void fail(const char* what, SQLHANDLE statement) {
  throw EDatabaseError(QString::fromUtf8(what) + diagnostics(SQL_HANDLE_STMT, statement));
}

}  // namespace

// What a parameter is bound with: the buffer lives as long as the statement.
struct OdbcStatement::Bound {
  std::u16string text;
  SQL_DATE_STRUCT date{};
  SQL_TIMESTAMP_STRUCT stamp{};
  SQLBIGINT integer = 0;
  double real = 0;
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
                         diagnostics(SQL_HANDLE_DBC, connection));
  m_statement = statement;
  const std::u16string sql(reinterpret_cast<const char16_t*>(text.utf16()),
                           std::size_t(text.size()));
  if (!SQL_SUCCEEDED(SQLPrepareW(statement,
                                 reinterpret_cast<SQLWCHAR*>(const_cast<char16_t*>(sql.c_str())),
                                 SQLINTEGER(sql.size()))))
    fail("A consulta do relatório não pôde ser preparada: ", statement);

  SQLUSMALLINT number = 0;
  for (const QVariant& v : values) {
    ++number;
    auto b = std::make_unique<Bound>();
    SQLSMALLINT cType = SQL_C_WCHAR, sqlType = SQL_WVARCHAR, digits = 0;
    SQLULEN size = 1;
    void* buffer = nullptr;
    SQLLEN bufferLength = 0;
    const int id = v.metaType().id();
    const bool isDate = id == QMetaType::QDate, isStamp = id == QMetaType::QDateTime;
    if (isDate || isStamp) {
      cType = isDate ? SQL_C_TYPE_DATE : SQL_C_TYPE_TIMESTAMP;
      sqlType = isDate ? SQL_TYPE_DATE : SQL_TYPE_TIMESTAMP;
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
      size = std::max<SQLULEN>(1, b->text.size());
      buffer = b->text.data();
      bufferLength = SQLLEN(b->text.size() * sizeof(char16_t));
      b->indicator = bufferLength;
    }
    if (!SQL_SUCCEEDED(SQLBindParameter(statement, number, SQL_PARAM_INPUT, cType, sqlType, size,
                                        digits, buffer, bufferLength, &b->indicator)))
      fail("Um parâmetro da consulta do relatório não pôde ser passado: ", statement);
    m_bound.push_back(std::move(b));
  }
  const SQLRETURN run = SQLExecute(statement);
  if (!SQL_SUCCEEDED(run) && run != SQL_NO_DATA)
    fail("A consulta do relatório falhou: ", statement);

  SQLSMALLINT count = 0;
  if (!SQL_SUCCEEDED(SQLNumResultCols(statement, &count)))
    fail("A consulta do relatório falhou: ", statement);
  for (SQLUSMALLINT c = 1; c <= SQLUSMALLINT(count); ++c) {
    SQLWCHAR name[256] = {};
    SQLSMALLINT length = 0, type = 0, decimals = 0, nullable = 0;
    SQLULEN size = 0;
    if (!SQL_SUCCEEDED(SQLDescribeColW(statement, c, name, SQLSMALLINT(std::size(name)), &length,
                                       &type, &size, &decimals, &nullable)))
      fail("A consulta do relatório falhou: ", statement);
    m_columns << QString::fromUtf16(reinterpret_cast<const char16_t*>(name),
                                    std::min<qsizetype>(length, qsizetype(std::size(name)) - 1));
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

OdbcStatement::~OdbcStatement() {
  if (m_statement) {
    SQLFreeStmt(m_statement, SQL_CLOSE);
    SQLFreeHandle(SQL_HANDLE_STMT, m_statement);
  }
}

bool OdbcStatement::Next() {
  const SQLRETURN r = SQLFetch(m_statement);
  if (r == SQL_NO_DATA) return false;
  if (!SQL_SUCCEEDED(r)) fail("A leitura dos registros do relatório falhou: ", m_statement);
  for (std::size_t i = 0; i < m_row.size(); ++i) {
    const SQLUSMALLINT c = SQLUSMALLINT(i + 1);
    SQLLEN indicator = 0;
    if (m_reads[i] == Read::Double) {
      double d = 0;
      if (!SQL_SUCCEEDED(SQLGetData(m_statement, c, SQL_C_DOUBLE, &d, 0, &indicator)))
        fail("A leitura dos registros do relatório falhou: ", m_statement);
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
      if (!SQL_SUCCEEDED(got)) fail("A leitura dos registros do relatório falhou: ", m_statement);
      if (indicator == SQL_NULL_DATA) {
        null = true;
        break;
      }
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
