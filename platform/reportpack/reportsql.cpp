#include "platform/reportpack/reportsql.h"

#include "platform/base/exceptions.h"
#include "platform/db/odbc.h"

#include <QDate>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlRecord>

void DeclareParams(const QString& text, TParams& params) {
  for (const QString& name : DeclaredParamNames(text)) {
    const bool date = name.startsWith(QLatin1String("P_DT"), Qt::CaseInsensitive);
    params.Add(name, date ? TFieldType::DateTime : TFieldType::String);
  }
}

TSqlDialect DialectOfDatabase(const QSqlDatabase& db) {
  return EngineOfConnection(db).dialect;
}

QVariant BindValueFor(const TParam& param, const QSqlDatabase& db) {
  return BindValueOf(param, EngineOfConnection(db).dbmsType);
}

ReportCursor::ReportCursor(const QSqlDatabase& db, const QString& text, const TParams& params)
    : m_query(db) {
  const PositionalSql sql = ToPositionalSql(text);
  if (OdbcStatement::Usable(db)) {
    QVariantList values;
    for (const QString& name : sql.placeholders) {
      const TParam* p = params.FindParam(name);
      if (!p) throw EDatabaseError(QStringLiteral("Parâmetro '%1' não encontrado.").arg(name));
      values << BindValueFor(*p, db);
    }
    m_odbc = std::make_unique<OdbcStatement>(db, sql.text, values);
    m_columns = m_odbc->ColumnNames();
    return;
  }
  m_query.setForwardOnly(true);
  if (!m_query.prepare(sql.text))
    throw EDatabaseError(QStringLiteral("A consulta do relatório não pôde ser preparada: %1")
                             .arg(m_query.lastError().text()));
  for (const QString& name : sql.placeholders) {
    const TParam* p = params.FindParam(name);
    if (!p) throw EDatabaseError(QStringLiteral("Parâmetro '%1' não encontrado.").arg(name));
    m_query.addBindValue(BindValueFor(*p, db));
  }
  if (!m_query.exec())
    throw EDatabaseError(
        QStringLiteral("A consulta do relatório falhou: %1").arg(m_query.lastError().text()));
  const QSqlRecord rec = m_query.record();
  for (int i = 0; i < rec.count(); ++i) m_columns << rec.fieldName(i);
}

ReportCursor::~ReportCursor() = default;

int ReportCursor::ColumnOf(const QString& name) const {
  for (int i = 0; i < m_columns.size(); ++i)
    if (m_columns[i].compare(name, Qt::CaseInsensitive) == 0) return i;
  return -1;
}

QVariant ReportCursor::Value(int column) const {
  return m_odbc ? m_odbc->Value(column) : m_query.value(column);
}

bool ReportCursor::Next() {
  if (m_odbc) return m_odbc->Next();
  if (m_query.next()) return true;
  if (m_query.lastError().isValid())
    throw EDatabaseError(QStringLiteral("A leitura dos registros do relatório falhou: %1")
                             .arg(m_query.lastError().text()));
  return false;
}
