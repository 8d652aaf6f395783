#include "platform/kit/adoibquery.h"

#include "platform/host/dtmdbgeral.h"
#include "platform/kit/exceptions.h"

#include <QSqlDriver>
#include <QSqlError>
#include <QSqlField>
#include <QSqlRecord>

namespace {

bool isNameStart(QChar c) { return c.isLetter() || c == QLatin1Char('_'); }
bool isNameChar(QChar c) {
  return c.isLetterOrNumber() || c == QLatin1Char('_') || c == QLatin1Char('$');
}

// Walks a text and reports each parameter occurrence as (position of the colon, name).
// String literals, quoted identifiers and comments are skipped, so a colon inside them is
// text; "::" is a cast in some dialects and no parameter.
template <class F> void scanParams(const QString& s, F&& onParam) {
  const qsizetype n = s.size();
  qsizetype i = 0;
  auto skipQuoted = [&](QChar quote) {
    ++i;
    while (i < n) {
      if (s[i] == quote) {
        if (i + 1 < n && s[i + 1] == quote) {  // doubled quote inside the literal
          i += 2;
          continue;
        }
        ++i;
        return;
      }
      ++i;
    }
  };
  while (i < n) {
    const QChar c = s[i];
    if (c == QLatin1Char('\'') || c == QLatin1Char('"')) {
      skipQuoted(c);
    } else if (c == QLatin1Char('-') && i + 1 < n && s[i + 1] == QLatin1Char('-')) {
      while (i < n && s[i] != QLatin1Char('\n')) ++i;
    } else if (c == QLatin1Char('/') && i + 1 < n && s[i + 1] == QLatin1Char('*')) {
      const qsizetype end = s.indexOf(QLatin1String("*/"), i + 2);
      i = end < 0 ? n : end + 2;
    } else if (c == QLatin1Char(':')) {
      if (i + 1 < n && s[i + 1] == QLatin1Char(':')) {
        i += 2;
      } else if (i + 1 < n && isNameStart(s[i + 1])) {
        qsizetype j = i + 1;
        while (j < n && isNameChar(s[j])) ++j;
        onParam(i, s.mid(i + 1, j - i - 1));
        i = j;
      } else {
        ++i;
      }
    } else {
      ++i;
    }
  }
}

QString sqlErrorText(const QSqlError& e) {
  const QString t = e.databaseText().trimmed();
  return t.isEmpty() ? e.driverText().trimmed() : t;
}

// A NULL of the parameter's declared type; an untyped parameter is bound as a text NULL,
// which every engine here accepts in a comparison and as a procedure argument.
QVariant bindValueOf(const TParam& p) {
  if (!p.IsNull()) return p.Value();
  if (p.Typed && p.Value().metaType().isValid()) return p.Value();
  switch (p.Typed ? p.DataType : TFieldType::String) {
    case TFieldType::DateTime: return QVariant(QMetaType::fromType<QDateTime>());
    case TFieldType::Integer: return QVariant(QMetaType::fromType<int>());
    case TFieldType::Float: return QVariant(QMetaType::fromType<double>());
    case TFieldType::String: break;
  }
  return QVariant(QMetaType::fromType<QString>());
}

TFieldType fieldTypeOf(QMetaType t) {
  switch (t.id()) {
    case QMetaType::QDate:
    case QMetaType::QDateTime: return TFieldType::DateTime;
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong: return TFieldType::Integer;
    case QMetaType::Double:
    case QMetaType::Float: return TFieldType::Float;
    default: return TFieldType::String;
  }
}

}  // namespace

struct TADOIBQuery::Impl {
  TParams params;
  QString parsedFrom;  // the texts the parameter list was parsed from
  QSqlQuery query;
  std::vector<int> columnOf;  // result column of each field, by field index
  bool stringField(int field, const TADOIBQuery& q) const {
    return q.Fields()[static_cast<std::size_t>(field)]->DataType() == TFieldType::String;
  }
};

TADOIBStringField::~TADOIBStringField() = default;
TADOIBQuery::TADOIBQuery() : d(std::make_unique<Impl>()) {}
TADOIBQuery::~TADOIBQuery() = default;

TSqlDialect TADOIBQuery::DialectOf(int dbmsType) {
  // The one place where the engine picks the text. SQLite understands the Oracle text as it
  // stands (standard "||", named parameters); an unknown engine gets the standard text too.
  switch (static_cast<QSqlDriver::DbmsType>(dbmsType)) {
    case QSqlDriver::MSSqlServer:
    case QSqlDriver::Sybase: return TSqlDialect::MsSql;
    case QSqlDriver::Interbase: return TSqlDialect::InterBase;
    case QSqlDriver::Oracle:
    case QSqlDriver::SQLite:
    default: return TSqlDialect::Oracle;
  }
}

namespace {
QSqlDatabase connectionOf(const QString& name) {
  return name.isEmpty() ? dtmDBGeral().Database() : QSqlDatabase::database(name, false);
}
}  // namespace

TSqlDialect TADOIBQuery::Dialect() const {
  const QSqlDatabase db = connectionOf(ConnectionName);
  if (!db.isValid() || !db.driver()) return TSqlDialect::Oracle;
  return DialectOf(db.driver()->dbmsType());
}

QString TADOIBQuery::ActiveText() const {
  switch (Dialect()) {
    case TSqlDialect::MsSql: return SQL_MSSQL.join(QLatin1Char('\n'));
    case TSqlDialect::InterBase: return SQL_IB.join(QLatin1Char('\n'));
    case TSqlDialect::Oracle: break;
  }
  return SQL_ORACLE.join(QLatin1Char('\n'));
}

QStringList TADOIBQuery::ParamOccurrences(const QString& text) {
  QStringList names;
  scanParams(text, [&](qsizetype, const QString& name) { names << name; });
  return names;
}

QString TADOIBQuery::PositionalText(const QString& text) {
  QString out;
  out.reserve(text.size());
  qsizetype from = 0;
  scanParams(text, [&](qsizetype at, const QString& name) {
    out += QStringView(text).mid(from, at - from);
    out += QLatin1Char('?');
    from = at + 1 + name.size();
  });
  out += QStringView(text).mid(from);
  return out;
}

TParams& TADOIBQuery::Params() {
  if (!ParamCheck) return d->params;
  const QStringList texts{SQL_ORACLE.join(QLatin1Char('\n')), SQL_MSSQL.join(QLatin1Char('\n')),
                          SQL_IB.join(QLatin1Char('\n')), SQL.join(QLatin1Char('\n'))};
  const QString key = texts.join(QChar(0));
  if (key == d->parsedFrom) return d->params;
  d->parsedFrom = key;

  // Re-parse, keeping the declared type and value of every name that is still written.
  struct Kept {
    TFieldType type;
    bool typed;
    QVariant value;
  };
  std::vector<std::pair<QString, Kept>> kept;
  for (int i = 0; i < d->params.Count(); ++i) {
    const TParam& p = d->params[i];
    kept.push_back({p.Name, {p.DataType, p.Typed, p.Value()}});
  }
  d->params.ClearAll();
  for (const QString& text : texts) {
    for (const QString& name : ParamOccurrences(text)) {
      if (d->params.FindParam(name)) continue;
      TParam& p = d->params.Add(name);
      for (const auto& [oldName, k] : kept) {
        if (oldName.compare(name, Qt::CaseInsensitive) != 0) continue;
        p.DataType = k.type;
        p.Typed = k.typed;
        p.SetValue(k.value);
      }
    }
  }
  return d->params;
}

void TADOIBQuery::DoOpen() {
  const QString label = Name.isEmpty() ? QStringLiteral("consulta") : Name;
  QSqlDatabase db = connectionOf(ConnectionName);
  if (!db.isValid() || !db.isOpen())
    throw EDatabaseError(
        QStringLiteral("Não foi possível abrir %1: o banco de dados não está conectado.")
            .arg(label));

  const QString text = ActiveText();
  const QStringList names = ParamOccurrences(text);
  TParams& params = Params();

  d->query = QSqlQuery(db);
  d->query.setForwardOnly(true);
  if (!d->query.prepare(PositionalText(text))) {
    const QString why = sqlErrorText(d->query.lastError());
    d->query = QSqlQuery();
    throw EDatabaseError(
        QStringLiteral("Não foi possível preparar %1: %2").arg(label, why));
  }
  // One positional value per occurrence: a name written twice takes its one value twice.
  for (int i = 0; i < names.size(); ++i) {
    const TParam* p = params.FindParam(names[i]);
    if (!p) {
      d->query = QSqlQuery();
      throw EDatabaseError(
          QStringLiteral("%1: parâmetro '%2' não declarado.").arg(label, names[i]));
    }
    d->query.bindValue(i, bindValueOf(*p));
  }
  if (!d->query.exec()) {
    const QString why = sqlErrorText(d->query.lastError());
    d->query = QSqlQuery();
    throw EDatabaseError(QStringLiteral("Não foi possível abrir %1: %2").arg(label, why));
  }

  const QSqlRecord rec = d->query.record();
  if (Fields().empty()) {
    for (int c = 0; c < rec.count(); ++c)
      AddField<TField>(rec.fieldName(c), fieldTypeOf(rec.field(c).metaType()));
  }
  d->columnOf.assign(Fields().size(), -1);
  for (std::size_t f = 0; f < Fields().size(); ++f) {
    const QString& want = Fields()[f]->FieldName;
    for (int c = 0; c < rec.count(); ++c) {
      if (rec.fieldName(c).compare(want, Qt::CaseInsensitive) == 0) {
        d->columnOf[f] = c;
        break;
      }
    }
    if (d->columnOf[f] < 0) {
      d->query = QSqlQuery();
      throw EDatabaseError(
          QStringLiteral("%1: o campo '%2' não está no resultado da consulta.").arg(label, want));
    }
  }

  // The first row is read here, so a failure to fetch it is a failure to open.
  try {
    if (!DoFetch(1)) SetAllFetched(true);
  } catch (...) {
    d->query = QSqlQuery();
    throw;
  }
}

bool TADOIBQuery::DoFetch(int count) {
  if (!d->query.isActive()) return false;
  const std::size_t nFields = d->columnOf.size();
  for (int n = 0; n < count; ++n) {
    if (!d->query.next()) {
      const QSqlError e = d->query.lastError();
      d->query.finish();
      if (e.isValid() && e.type() != QSqlError::NoError)
        throw EDatabaseError(QStringLiteral("Erro ao ler as linhas de %1: %2")
                                 .arg(Name.isEmpty() ? QStringLiteral("consulta") : Name,
                                      sqlErrorText(e)));
      return false;
    }
    std::vector<QVariant> row(nFields);
    for (std::size_t f = 0; f < nFields; ++f) {
      QVariant v = d->query.value(d->columnOf[f]);
      // String fields are read as text whatever the engine's column type.
      if (!v.isNull() && v.metaType().id() != QMetaType::QString &&
          d->stringField(static_cast<int>(f), *this))
        v = QVariant(v.toString());
      else if (v.isNull())
        v = QVariant();
      row[f] = std::move(v);
    }
    AppendRow(std::move(row));
  }
  return true;
}

void TADOIBQuery::DoClose() {
  d->query.finish();
  d->query = QSqlQuery();
  d->columnOf.clear();
}
