#include "platform/reportpack/reportsql.h"

#include "platform/base/exceptions.h"

#include <QDate>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlRecord>

namespace {

bool nameStart(QChar c) {
  return c.isLetter() || c == QLatin1Char('_');
}
bool namePart(QChar c) {
  return c.isLetterOrNumber() || c == QLatin1Char('_');
}

// Walks a text and calls onName(start, length) for every ":NAME" outside string literals,
// quoted identifiers and comments.
template <class F>
void scanNames(const QString& t, F onName) {
  const int n = int(t.size());
  int i = 0;
  while (i < n) {
    const QChar c = t[i];
    if (c == QLatin1Char('\'') || c == QLatin1Char('"')) {
      const int close = int(t.indexOf(c, i + 1));
      i = close < 0 ? n : close + 1;  // a doubled quote simply reopens the literal
    } else if (c == QLatin1Char('-') && i + 1 < n && t[i + 1] == QLatin1Char('-')) {
      const int eol = int(t.indexOf(QLatin1Char('\n'), i));
      i = eol < 0 ? n : eol;
    } else if (c == QLatin1Char('/') && i + 1 < n && t[i + 1] == QLatin1Char('*')) {
      const int close = int(t.indexOf(QStringLiteral("*/"), i + 2));
      i = close < 0 ? n : close + 2;
    } else if (c == QLatin1Char(':') && i + 1 < n && nameStart(t[i + 1]) &&
               (i == 0 || t[i - 1] != QLatin1Char(':'))) {
      int j = i + 1;
      while (j < n && namePart(t[j])) ++j;
      onName(i, j - i);
      i = j;
    } else {
      ++i;
    }
  }
}

}  // namespace

PositionalSql ToPositionalSql(const QString& text) {
  PositionalSql out;
  int last = 0;
  scanNames(text, [&](int start, int len) {
    out.text += QStringView(text).mid(last, start - last);
    out.text += QLatin1Char('?');
    out.placeholders << text.mid(start + 1, len - 1);
    last = start + len;
  });
  out.text += QStringView(text).mid(last);
  return out;
}

QStringList DeclaredParamNames(const QString& text) {
  QStringList names;
  scanNames(text, [&](int start, int len) {
    const QString name = text.mid(start + 1, len - 1);
    if (!names.contains(name, Qt::CaseInsensitive)) names << name;
  });
  return names;
}

void DeclareParams(const QString& text, TParams& params) {
  for (const QString& name : DeclaredParamNames(text)) {
    const bool date = name.startsWith(QLatin1String("P_DT"), Qt::CaseInsensitive);
    params.Add(name, date ? TFieldType::DateTime : TFieldType::String);
  }
}

TSqlDialect DialectOfDatabase(const QSqlDatabase& db) {
  return db.driver() ? TADOIBQuery::DialectOf(int(db.driver()->dbmsType())) : TSqlDialect::Oracle;
}

QVariant BindValueFor(const TParam& param, const QSqlDatabase& db) {
  const bool sqlite = db.driver() && db.driver()->dbmsType() == QSqlDriver::SQLite;
  const QVariant& v = param.Value();
  const int id = v.metaType().id();
  if (id == QMetaType::QDate || id == QMetaType::QDateTime) {
    const QDate d = id == QMetaType::QDate ? v.toDate() : v.toDateTime().date();
    if (!d.isValid() || v.isNull())
      return sqlite ? QVariant(QMetaType::fromType<QString>())
                    : QVariant(QMetaType::fromType<QDate>());
    return sqlite ? QVariant(d.toString(Qt::ISODate)) : QVariant(d);
  }
  if (v.isNull()) {
    if (param.DataType == TFieldType::DateTime && !sqlite)
      return QVariant(QMetaType::fromType<QDate>());
    return QVariant(QMetaType::fromType<QString>());
  }
  return v;
}

ReportCursor::ReportCursor(const QSqlDatabase& db, const QString& text, const TParams& params)
    : m_query(db) {
  const PositionalSql sql = ToPositionalSql(text);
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

bool ReportCursor::Next() {
  if (m_query.next()) return true;
  if (m_query.lastError().isValid())
    throw EDatabaseError(QStringLiteral("A leitura dos registros do relatório falhou: %1")
                             .arg(m_query.lastError().text()));
  return false;
}
