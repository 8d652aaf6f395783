/*
 * Reads report definitions from JSON, checks them and writes them back. FromJson fills a
 * ReportDefinition query by query, turning absent keys into empty values or defaults, and ends
 * with Validate, so faults in the content surface there as one kind of exception naming the
 * origin. ToJson is the reverse path and runs no checks, so a definition changed in memory needs
 * its own Validate call first. The conditions parsed here are tested later against the bound
 * parameters, and each query holds its SQL once per dialect.
 */
#include "platform/reportpack/reportdefinition.h"

#include "platform/base/exceptions.h"
#include "platform/data/dataset.h"
#include "platform/reportpack/reportparams.h"
#include "platform/reportpack/reportsql.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

// The two-argument arg() fills both places in one pass, so a "%1" inside a file name or a quoted
// text is left as it is.
[[noreturn]] void invalid(const QString& origin, const QString& what) {
  throw Exception(QStringLiteral("A definição de relatório '%1' é inválida: %2").arg(origin, what));
}

// Enum values are held as int so that one valueOf/nameOf pair serves the alignments and the
// formats alike.
struct Named {
  const char* name;
  int value;
};

// These names are the stored file format: a definition using a name that is no longer listed is
// refused when read. A new enum value needs an entry too, or nameOf writes an empty name, which
// reads back as the default.
constexpr Named kAligns[] = {{"left", int(ReportAlign::Left)},
                             {"right", int(ReportAlign::Right)},
                             {"center", int(ReportAlign::Center)}};
constexpr Named kFormats[] = {
    {"text", int(ReportFormat::Text)},         {"date", int(ReportFormat::Date)},
    {"money", int(ReportFormat::Money)},       {"rate", int(ReportFormat::Rate)},
    {"quantity", int(ReportFormat::Quantity)}, {"integer", int(ReportFormat::Integer)},
    {"product", int(ReportFormat::Product)},   {"document", int(ReportFormat::Document)}};

// An empty text, which is also what a missing key gives, selects the fallback; a name outside the
// table throws. Matching is case-sensitive, so "Left" is refused. No return follows the last line
// because invalid() never returns.
template <std::size_t N>
int valueOf(const Named (&table)[N], const QString& text, int fallback, const QString& origin,
            const QString& what) {
  if (text.isEmpty()) return fallback;
  for (const Named& n : table)
    if (text == QLatin1String(n.name)) return n.value;
  invalid(origin, QStringLiteral("%1 desconhecido: '%2'.").arg(what, text));
}

template <std::size_t N>
QString nameOf(const Named (&table)[N], int value) {
  for (const Named& n : table)
    if (n.value == value) return QLatin1String(n.name);
  return {};
}

// Accepts SQL as one string with line breaks or as an array of lines. Another JSON type gives an
// empty list, which Validate then reports as a missing text. ToJson writes the array form in both
// cases.
QStringList linesOf(const QJsonValue& v) {
  QStringList out;
  if (v.isString()) return v.toString().split(QLatin1Char('\n'));
  for (const QJsonValue& line : v.toArray()) out << line.toString();
  return out;
}

QJsonArray arrayOf(const QStringList& lines) {
  QJsonArray a;
  for (const QString& l : lines) a.append(l);
  return a;
}

// Lines are joined before the test, so an empty list and a list of nothing but spaces both count
// as blank.
bool blank(const QStringList& lines) {
  return lines.join(QString()).trimmed().isEmpty();
}

void checkCondition(const ReportCondition& c, const QString& code, const QString& origin) {
  if (!c.IsAlways() && !IsReportParam(code, c.param))
    invalid(origin, QStringLiteral("a condição usa o parâmetro '%1', que não é um dos "
                                   "parâmetros dos relatórios.")
                        .arg(c.param));
}

}  // namespace

// A parameter that is not bound counts as empty: "P_NVTOT<>" fails without it, and "P_NVTOT="
// holds. The bound value is trimmed because Parse trims the value it is compared with; case
// matters.
bool ReportCondition::Holds(const TParams& params) const {
  if (IsAlways()) return true;
  const TParam* p = params.FindParam(param);
  const QString actual = p ? p->AsString().trimmed() : QString();
  return (actual == value) != negate;
}

// Gives the form Parse reads, so a parsed condition survives being saved and loaded again.
QString ReportCondition::ToString() const {
  if (IsAlways()) return {};
  return param + (negate ? QStringLiteral("<>") : QStringLiteral("=")) + value;
}

ReportCondition ReportCondition::Parse(const QString& text) {
  ReportCondition c;
  const QString t = text.trimmed();
  if (t.isEmpty()) return c;
  // "<>" is looked for first and "=" only when it is absent. For "P_NVTOT<>", at is 7 and len 2,
  // which leaves the name "P_NVTOT", an empty value and negate set.
  int at = t.indexOf(QStringLiteral("<>"));
  int len = 2;
  if (at < 0) {
    at = t.indexOf(QLatin1Char('='));
    len = 1;
  } else {
    c.negate = true;
  }
  // Refuses both a text without an operator (-1) and one that starts with it (0). A condition with
  // an empty name would otherwise pass for one that always holds.
  if (at <= 0)
    throw Exception(
        QStringLiteral("Condição inválida: '%1' (use NOME=VALOR ou NOME<>VALOR).").arg(text));
  c.param = t.left(at).trimmed();
  c.value = t.mid(at + len).trimmed();
  return c;
}

// Oracle is also the answer for a dialect not named in the switch; Lines must choose the same way,
// or the text edited would not be the text run.
QString ReportQuery::Text(TSqlDialect dialect) const {
  switch (dialect) {
    case TSqlDialect::MsSql:
      return mssql.join(QLatin1Char('\n'));
    case TSqlDialect::InterBase:
      return ib.join(QLatin1Char('\n'));
    case TSqlDialect::Oracle:
      break;
  }
  return oracle.join(QLatin1Char('\n'));
}

// Returns the stored list itself, so changes go straight into the query and are not checked until
// Validate runs.
QStringList& ReportQuery::Lines(TSqlDialect dialect) {
  switch (dialect) {
    case TSqlDialect::MsSql:
      return mssql;
    case TSqlDialect::InterBase:
      return ib;
    case TSqlDialect::Oracle:
      break;
  }
  return oracle;
}

// With duplicate fields the first column wins.
int ReportQuery::ColumnIndex(const QString& field) const {
  for (std::size_t i = 0; i < columns.size(); ++i)
    if (columns[i].field.compare(field, Qt::CaseInsensitive) == 0) return int(i);
  return -1;
}

// The kind follows from the title's exact ending alone, so renaming a report can change the file
// it is saved as.
ReportOutputKind ReportDefinition::OutputKind() const {
  if (title.endsWith(QStringLiteral("(Excel)"))) return ReportOutputKind::Xlsx;
  if (title.endsWith(QStringLiteral("(txt)"))) return ReportOutputKind::Txt;
  return ReportOutputKind::Paginated;
}

// Stops at the first fault found. The code is checked early because the parameter checks below
// look names up under it.
void ReportDefinition::Validate(const QString& origin) const {
  if (code.trimmed().isEmpty()) invalid(origin, QStringLiteral("falta o código do relatório."));
  if (title.isEmpty()) invalid(origin, QStringLiteral("falta o título do relatório."));
  if (queries.empty()) invalid(origin, QStringLiteral("o relatório não tem consultas."));
  for (const ReportQuery& q : queries) {
    const QString qn = q.name.isEmpty() ? QStringLiteral("(sem nome)") : q.name;
    if (q.name.trimmed().isEmpty()) invalid(origin, QStringLiteral("uma consulta não tem nome."));
    const std::pair<const QStringList*, const char*> texts[] = {
        {&q.oracle, "Oracle"}, {&q.mssql, "SQL Server"}, {&q.ib, "InterBase"}};
    // All three texts are required and checked, whichever database is in use, so a definition does
    // not load on one and fail on another.
    for (const auto& [lines, dialect] : texts) {
      if (blank(*lines))
        invalid(
            origin,
            QStringLiteral("a consulta '%1' não tem o texto %2.").arg(qn, QLatin1String(dialect)));
      for (const QString& p : DeclaredParamNames(lines->join(QLatin1Char('\n'))))
        if (!IsReportParam(code, p))
          invalid(origin, QStringLiteral("a consulta '%1' (%2) usa o parâmetro '%3', que não é "
                                         "um dos parâmetros dos relatórios.")
                              .arg(qn, QLatin1String(dialect), p));
    }
    if (q.columns.empty())
      invalid(origin, QStringLiteral("a consulta '%1' não tem colunas.").arg(qn));
    for (const ReportColumn& c : q.columns) {
      if (c.field.trimmed().isEmpty())
        invalid(origin, QStringLiteral("uma coluna da consulta '%1' não tem campo.").arg(qn));
      if (c.width < 1 || c.width > 200)
        invalid(
            origin,
            QStringLiteral("a coluna '%1' tem largura %2 (de 1 a 200).").arg(c.field).arg(c.width));
    }
    // A total must name a shown column, in whatever case; a break field below only has to be
    // non-blank.
    for (const QString& t : q.totals)
      if (q.ColumnIndex(t) < 0)
        invalid(origin,
                QStringLiteral("o total '%1' não é uma coluna da consulta '%2'.").arg(t, qn));
    for (const ReportGroup& g : q.groups) {
      if (g.field.trimmed().isEmpty())
        invalid(origin, QStringLiteral("uma quebra da consulta '%1' não tem campo.").arg(qn));
      checkCondition(g.when, code, origin);
    }
    checkCondition(q.detailsWhen, code, origin);
    for (const QString& p : q.headingParams)
      if (!IsReportParam(code, p))
        invalid(origin, QStringLiteral("o parâmetro '%1' do cabeçalho não é um dos "
                                       "parâmetros dos relatórios.")
                            .arg(p));
  }
}

// The origin serves only the error messages; sourcePath and userCopy keep their defaults.
ReportDefinition ReportDefinition::FromJson(const QByteArray& json, const QString& origin) {
  QJsonParseError err{};
  const QJsonDocument doc = QJsonDocument::fromJson(json, &err);
  if (err.error != QJsonParseError::NoError || !doc.isObject())
    invalid(origin, QStringLiteral("o texto não é JSON válido (%1, posição %2).")
                        .arg(err.errorString())
                        .arg(err.offset));
  const QJsonObject o = doc.object();
  ReportDefinition d;
  d.code = o.value(QLatin1String("code")).toString();
  d.order = o.value(QLatin1String("order")).toInt();
  d.title = o.value(QLatin1String("title")).toString();
  d.landscape = o.value(QLatin1String("orientation")).toString() == QLatin1String("landscape");
  for (const QJsonValue& qv : o.value(QLatin1String("queries")).toArray()) {
    const QJsonObject qo = qv.toObject();
    ReportQuery q;
    q.name = qo.value(QLatin1String("name")).toString();
    q.title = qo.value(QLatin1String("title")).toString();
    const QJsonObject sql = qo.value(QLatin1String("sql")).toObject();
    q.oracle = linesOf(sql.value(QLatin1String("oracle")));
    q.mssql = linesOf(sql.value(QLatin1String("mssql")));
    q.ib = linesOf(sql.value(QLatin1String("ib")));
    for (const QJsonValue& cv : qo.value(QLatin1String("columns")).toArray()) {
      const QJsonObject co = cv.toObject();
      ReportColumn c;
      c.field = co.value(QLatin1String("field")).toString();
      c.title = co.value(QLatin1String("title")).toString();
      // A missing width, or one that is not a whole number, becomes 10; a stored 0 stays 0 and is
      // refused by Validate.
      c.width = co.value(QLatin1String("width")).toInt(10);
      c.format = ReportFormat(valueOf(kFormats, co.value(QLatin1String("format")).toString(),
                                      int(ReportFormat::Text), origin, QStringLiteral("formato")));
      // The default alignment depends on the format, which is therefore read first: "money"
      // without an "align" goes right, "product" goes left, and an explicit "align" overrides
      // either.
      const int defAlign = (c.format == ReportFormat::Text || c.format == ReportFormat::Date ||
                            c.format == ReportFormat::Product || c.format == ReportFormat::Document)
                               ? int(ReportAlign::Left)
                               : int(ReportAlign::Right);
      c.align = ReportAlign(valueOf(kAligns, co.value(QLatin1String("align")).toString(), defAlign,
                                    origin, QStringLiteral("alinhamento")));
      q.columns.push_back(std::move(c));
    }
    for (const QJsonValue& t : qo.value(QLatin1String("totals")).toArray())
      q.totals << t.toString();
    q.totalLabel = qo.value(QLatin1String("totalLabel")).toString();
    for (const QJsonValue& p : qo.value(QLatin1String("headingParams")).toArray())
      q.headingParams << p.toString();
    for (const QJsonValue& gv : qo.value(QLatin1String("groups")).toArray()) {
      const QJsonObject go = gv.toObject();
      ReportGroup g;
      g.field = go.value(QLatin1String("field")).toString();
      g.header = go.value(QLatin1String("header")).toString();
      g.footer = go.value(QLatin1String("footer")).toString();
      // Parse knows nothing of the file, so its message is thrown again with the origin in front.
      try {
        g.when = ReportCondition::Parse(go.value(QLatin1String("when")).toString());
      } catch (const Exception& e) {
        invalid(origin, e.Message());
      }
      q.groups.push_back(std::move(g));
    }
    try {
      q.detailsWhen = ReportCondition::Parse(qo.value(QLatin1String("detailsWhen")).toString());
    } catch (const Exception& e) {
      invalid(origin, e.Message());
    }
    d.queries.push_back(std::move(q));
  }
  // Runs last because totals are checked against the columns, and parameters against the code,
  // once everything is filled in.
  d.Validate(origin);
  return d;
}

// The order of the inserts does not shape the file, since QJsonObject keeps its keys sorted.
QByteArray ReportDefinition::ToJson() const {
  QJsonObject o;
  o.insert(QLatin1String("code"), code);
  o.insert(QLatin1String("order"), order);
  o.insert(QLatin1String("title"), title);
  o.insert(QLatin1String("orientation"),
           landscape ? QStringLiteral("landscape") : QStringLiteral("portrait"));
  QJsonArray qs;
  for (const ReportQuery& q : queries) {
    QJsonObject qo;
    qo.insert(QLatin1String("name"), q.name);
    qo.insert(QLatin1String("title"), q.title);
    QJsonObject sql;
    sql.insert(QLatin1String("oracle"), arrayOf(q.oracle));
    sql.insert(QLatin1String("mssql"), arrayOf(q.mssql));
    sql.insert(QLatin1String("ib"), arrayOf(q.ib));
    qo.insert(QLatin1String("sql"), sql);
    QJsonArray cols;
    for (const ReportColumn& c : q.columns) {
      QJsonObject co;
      co.insert(QLatin1String("field"), c.field);
      co.insert(QLatin1String("title"), c.title);
      co.insert(QLatin1String("width"), c.width);
      // Written even when it equals the format's default, so the alignment does not shift if the
      // format is later changed in the file.
      co.insert(QLatin1String("align"), nameOf(kAligns, int(c.align)));
      co.insert(QLatin1String("format"), nameOf(kFormats, int(c.format)));
      cols.append(co);
    }
    qo.insert(QLatin1String("columns"), cols);
    qo.insert(QLatin1String("totals"), arrayOf(q.totals));
    // Optional keys are left out when empty, here and below; FromJson reads a missing key as the
    // same empty value.
    if (!q.totalLabel.isEmpty()) qo.insert(QLatin1String("totalLabel"), q.totalLabel);
    QJsonArray groups;
    for (const ReportGroup& g : q.groups) {
      QJsonObject go;
      go.insert(QLatin1String("field"), g.field);
      go.insert(QLatin1String("header"), g.header);
      go.insert(QLatin1String("footer"), g.footer);
      if (!g.when.IsAlways()) go.insert(QLatin1String("when"), g.when.ToString());
      groups.append(go);
    }
    if (!groups.isEmpty()) qo.insert(QLatin1String("groups"), groups);
    if (!q.detailsWhen.IsAlways())
      qo.insert(QLatin1String("detailsWhen"), q.detailsWhen.ToString());
    if (!q.headingParams.isEmpty())
      qo.insert(QLatin1String("headingParams"), arrayOf(q.headingParams));
    qs.append(qo);
  }
  o.insert(QLatin1String("queries"), qs);
  return QJsonDocument(o).toJson(QJsonDocument::Indented);
}
