#include "platform/reportpack/reportengine.h"

#include "platform/base/exceptions.h"
#include "platform/db/connection.h"
#include "platform/db/sqlite.h"
#include "platform/reportpack/reportdesignerdialog.h"
#include "platform/reportpack/reportparams.h"
#include "platform/reportpack/reportsink.h"
#include "platform/reportpack/reportsql.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QSqlDriver>

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <memory>
#include <vector>

ReportProgress::~ReportProgress() = default;

namespace {

constexpr int kStep = 250;  // rows between progress reports

// Units of 10^-decimals: what a figure of a column holds once read, and what totals sum.
using Units = qint64;
constexpr qint64 kPowers[] = {1, 10, 100, 1000, 10000, 100000, 1000000};
// Figures up to this size in units are kept exact; beyond, a figure goes on as a double.
constexpr Units kUnitsLimit = Units(1) << 62;

// The decimal text "[-]digits[.digits]" in units, rounded half away from zero as the figures
// are shown; false when the text is not such a figure or is too large.
bool unitsOfText(std::string_view text, int decimals, Units& out) {
  std::size_t i = 0;
  const bool negative = i < text.size() && text[i] == '-';
  if (negative || (i < text.size() && text[i] == '+')) ++i;
  Units units = 0;
  int fraction = -1;  // digits after the point, -1 before it
  bool digits = false, roundUp = false;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '.' && fraction < 0) {
      fraction = 0;
      continue;
    }
    if (c < '0' || c > '9') return false;
    digits = true;
    if (fraction >= decimals) {
      if (fraction == decimals) roundUp = c >= '5';
      ++fraction;
      continue;
    }
    if (units > (kUnitsLimit - 9) / 10) return false;
    units = units * 10 + (c - '0');
    if (fraction >= 0) ++fraction;
  }
  if (!digits) return false;
  for (int f = std::max(fraction, 0); f < decimals; ++f) {
    if (units > kUnitsLimit / 10) return false;
    units *= 10;
  }
  if (roundUp) ++units;
  out = negative ? -units : units;
  return true;
}

bool unitsOfDouble(double d, int decimals, Units& out) {
  if (!std::isfinite(d)) return false;
  // A figure with no more decimals than its column's (the usual case) is its units at
  // once: the product misses the whole number by an ulp at most.
  const double scaled = d * double(kPowers[decimals]);
  if (std::fabs(scaled) < 1e15) {
    const double nearest = std::nearbyint(scaled);
    if (std::fabs(scaled - nearest) <= std::fabs(scaled) * 1e-15) {
      out = Units(nearest);
      return true;
    }
  }
  char text[64];
  const auto r = std::to_chars(text, text + sizeof text, d, std::chars_format::fixed);
  return r.ec == std::errc() &&
         unitsOfText(std::string_view(text, std::size_t(r.ptr - text)), decimals, out);
}

bool unitsOfInteger(qint64 v, int decimals, Units& out) {
  if (std::llabs(v) > kUnitsLimit / kPowers[decimals]) return false;
  out = v * kPowers[decimals];
  return true;
}

// A figure as the engine or the driver hands it (an integer, a double, a decimal text) in
// units: a double through its shortest text, so 262.08 stays 262.08 and 1.005 rounds to
// 1.01 as written, whatever bits the engine's arithmetic left.
bool unitsOf(const QVariant& value, int decimals, Units& out) {
  switch (value.metaType().id()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
      return unitsOfInteger(value.toLongLong(), decimals, out);
    case QMetaType::Double:
    case QMetaType::Float:
      return unitsOfDouble(value.toDouble(), decimals, out);
    default: {
      const QString s = value.toString().trimmed();
      const QByteArray text = s.toLatin1();
      if (unitsOfText(std::string_view(text.constData(), std::size_t(text.size())), decimals, out))
        return true;
      bool ok = false;  // "1.5e-05", as some drivers write a double
      const double d = s.toDouble(&ok);
      return ok && unitsOf(QVariant(d), decimals, out);
    }
  }
}

// The same for a cell of the cursor; a text that is not a plain decimal figure goes the way
// of a QString, so every engine's text reads alike.
bool unitsOfCell(const ReportCursor::Cell& c, int decimals, Units& out) {
  switch (c.type) {
    case ReportCursor::Cell::Type::Integer:
      return unitsOfInteger(c.integer, decimals, out);
    case ReportCursor::Cell::Type::Real:
      return unitsOfDouble(c.real, decimals, out);
    case ReportCursor::Cell::Type::Text: {
      std::string_view t = c.text;
      auto blank = [](char ch) { return ch == ' ' || (ch >= '\t' && ch <= '\r'); };
      while (!t.empty() && blank(t.front())) t.remove_prefix(1);
      while (!t.empty() && blank(t.back())) t.remove_suffix(1);
      if (unitsOfText(t, decimals, out)) return true;
      return unitsOf(QString::fromUtf8(c.text.data(), qsizetype(c.text.size())), decimals, out);
    }
    default:
      return false;
  }
}

// A text without the blanks an engine pads a CHAR column with, as valid UTF-8 (what is not
// is read as Qt reads it, each fault a replacement character).
void setText(ReportRow& row, std::size_t i, std::string_view t) {
  while (!t.empty() && t.back() == ' ') t.remove_suffix(1);
  if (ValidUtf8(t))
    row.SetText(i, t);
  else
    row.SetText(i, QString::fromUtf8(t.data(), qsizetype(t.size())).toStdString());
}

// The key of a break: the value's text.
std::string keyOf(const ReportValue& v) {
  switch (v.kind()) {
    case ReportValue::Kind::Null:
      return {};
    case ReportValue::Kind::Text:
      return std::string(v.Text());
    default:
      return v.ToVariant().toString().toStdString();
  }
}

bool sameKey(const ReportValue& v, const std::string& key) {
  if (v.kind() == ReportValue::Kind::Text) return v.Text() == key;
  if (v.kind() == ReportValue::Kind::Null) return key.empty();
  return keyOf(v) == key;
}

double figureOf(Units units, int decimals) {
  // Both exact doubles: the quotient is the double nearest the decimal figure.
  return double(units) / double(kPowers[decimals]);
}

// The decimals a column's figures are kept with; -1 for the formats that are no figures.
int decimalsOf(ReportFormat format) {
  switch (format) {
    case ReportFormat::Money:
      return 2;
    case ReportFormat::Rate:
      return 4;
    case ReportFormat::Quantity:
      return 3;
    case ReportFormat::Integer:
      return 0;
    case ReportFormat::Text:
    case ReportFormat::Date:
    case ReportFormat::Product:
    case ReportFormat::Document:
      break;
  }
  return -1;
}

// A text without the blanks an engine pads a CHAR column with.
QVariant withoutPadding(const QVariant& value) {
  if (value.metaType().id() != QMetaType::QString) return value;
  const QString s = value.toString();
  qsizetype end = s.size();
  while (end > 0 && s[end - 1] == QLatin1Char(' ')) --end;
  return end == s.size() ? value : QVariant(s.left(end));
}

struct ActiveGroup {
  const ReportGroup* group;
  int column;  // in the cursor's row
  std::string key;
  std::vector<Units> sums;
};

class SectionRun {
public:
  SectionRun(const ReportQuery& q, ReportCursor& cursor, ReportSink& sink, const TParams& params)
      : m_q(q), m_cursor(cursor), m_sink(sink) {
    const int ncols = int(cursor.ColumnNames().size());
    for (const ReportColumn& c : q.columns) {
      const int at = cursor.ColumnOf(c.field);
      if (at < 0)
        throw Exception(QStringLiteral("O campo '%1' do relatório não está no resultado da "
                                       "consulta '%2'.")
                            .arg(c.field, q.name));
      m_columnAt.push_back(at);
    }
    for (std::size_t i = 0; i < q.columns.size(); ++i) {
      m_totalled.push_back(q.totals.contains(q.columns[i].field, Qt::CaseInsensitive));
      m_decimals.push_back(decimalsOf(q.columns[i].format));
      // A totalled column that is no figure sums what its values hold, to the cent.
      m_sumDecimals.push_back(m_decimals.back() >= 0 ? m_decimals.back() : 2);
    }
    for (const ReportGroup& g : q.groups) {
      if (!g.when.Holds(params)) continue;
      const int at = cursor.ColumnOf(g.field);
      if (at < 0)
        throw Exception(QStringLiteral("O campo de quebra '%1' não está no resultado da "
                                       "consulta '%2'.")
                            .arg(g.field, q.name));
      m_groups.push_back({&g, at, std::string(), std::vector<Units>(q.columns.size(), 0)});
    }
    m_grand.assign(q.columns.size(), 0);
    m_details = q.detailsWhen.Holds(params);
    m_record.Reset(std::size_t(ncols));
    m_previous.Reset(std::size_t(ncols));
    m_values.Reset(q.columns.size());
    m_units.resize(q.columns.size());
    // Only the breaks read the row beyond its shown columns: their keys and the fields their
    // texts name are kept, and nothing else is copied per row.
    static const QRegularExpression field(QStringLiteral("\\{([A-Za-z_][A-Za-z0-9_]*)\\}"));
    std::vector<bool> kept(std::size_t(ncols), false);
    for (const ActiveGroup& g : m_groups) {
      kept[std::size_t(g.column)] = true;
      for (const QString* t : {&g.group->header, &g.group->footer})
        for (auto it = field.globalMatch(*t); it.hasNext();)
          if (const int at = cursor.ColumnOf(it.next().captured(1)); at >= 0)
            kept[std::size_t(at)] = true;
    }
    for (int c = 0; c < ncols; ++c) {
      if (!kept[std::size_t(c)]) continue;
      const auto shown = std::find(m_columnAt.begin(), m_columnAt.end(), c);
      if (shown == m_columnAt.end())
        m_keptOnly.push_back(c);
      else
        m_keptShown.push_back(int(shown - m_columnAt.begin()));
    }
  }

  qint64 Run(ReportProgress* progress, qint64 rowsBefore) {
    m_sink.BeginSection(m_q);
    qint64 rows = 0;
    while (m_cursor.Next()) {
      readValues();
      if (!m_groups.empty()) {
        m_record.swap(m_previous);
        m_record.Reset(m_previous.size());
        for (int c : m_keptOnly)
          m_record.SetVariant(std::size_t(c), withoutPadding(m_cursor.Value(c)));
        for (int i : m_keptShown)
          m_record.Set(std::size_t(m_columnAt[std::size_t(i)]), m_values[std::size_t(i)]);
        breakGroups(rows == 0);
      }
      for (std::size_t i = 0; i < m_values.size(); ++i) {
        if (!m_totalled[i]) continue;
        const Units v = m_units[i];
        m_grand[i] += v;
        for (ActiveGroup& g : m_groups) g.sums[i] += v;
      }
      if (m_details) {
        m_sink.Row(m_values);  // what comes back is reset with the next record
      }
      ++rows;
      if (progress && rows % kStep == 0) progress->Step(rowsBefore + rows);
    }
    if (rows == 0) {
      m_sink.NoRows(QStringLiteral("Nenhum registro encontrado para os parâmetros informados."));
    } else {
      closeGroups(0);  // the last row read is the last row of every open group
      if (!m_q.totals.isEmpty())
        m_sink.TotalRow(-1,
                        m_q.totalLabel.isEmpty() ? QStringLiteral("Total geral") : m_q.totalLabel,
                        totalsOf(m_grand));
    }
    m_sink.EndSection();
    return rows;
  }

private:
  // The row's shown values in the kinds their columns give them, whatever the engine or the
  // driver typed them as: a figure rounded once to its column's decimals (its units kept for
  // the totals), a text without CHAR padding. A value that is no figure in a figure's column
  // is shown as it comes.
  //
  // The cells are read as the engine holds them (on SQLite without any conversion): texts
  // stay the engine's UTF-8 and figures are read straight into units.
  void readValues() {
    using Type = ReportCursor::Cell::Type;
    m_values.Reset(m_q.columns.size());
    for (std::size_t i = 0; i < m_values.size(); ++i) {
      const int at = m_columnAt[i];
      const ReportCursor::Cell c = m_cursor.CellAt(at);
      Units units = 0;
      const int decimals = m_decimals[i];
      if (c.type == Type::Null) {
        m_values.SetNull(i);
      } else if (c.type == Type::Other) {
        readOther(i, m_cursor.Value(at), units);
      } else if (decimals >= 0) {
        if (unitsOfCell(c, decimals, units)) {
          m_values.SetNumber(i, figureOf(units, decimals));
        } else {
          units = 0;
          if (c.type == Type::Integer)
            m_values.SetVariant(i, QVariant(qlonglong(c.integer)));
          else if (c.type == Type::Real)
            m_values.SetNumber(i, c.real);
          else
            setText(m_values, i, c.text);
        }
      } else {
        if (c.type == Type::Integer) {
          char digits[24];
          const auto r = std::to_chars(digits, digits + sizeof digits, c.integer);
          m_values.SetText(i, std::string_view(digits, std::size_t(r.ptr - digits)));
        } else if (c.type == Type::Real) {
          m_values.SetVariant(i, QVariant(c.real));
        } else {
          setText(m_values, i, c.text);
        }
        if (m_totalled[i] && !unitsOfCell(c, m_sumDecimals[i], units)) units = 0;
      }
      m_units[i] = units;
    }
  }

  // A value the cursor has no cell type for (a date, a time, bytes) as the engine's driver
  // gives it.
  void readOther(std::size_t i, QVariant v, Units& units) {
    const int decimals = m_decimals[i];
    if (decimals >= 0) {
      if (unitsOf(v, decimals, units)) {
        m_values.SetNumber(i, figureOf(units, decimals));
        return;
      }
      units = 0;
      m_values.SetFrom(i, withoutPadding(v));
      return;
    }
    v = withoutPadding(v);
    if (m_totalled[i] && !unitsOf(v, m_sumDecimals[i], units)) units = 0;
    m_values.SetFrom(i, v);
  }

  void breakGroups(bool first) {
    std::size_t from = m_groups.size();
    for (std::size_t i = 0; i < m_groups.size(); ++i) {
      if (first || !sameKey(m_record[std::size_t(m_groups[i].column)], m_groups[i].key)) {
        from = i;
        break;
      }
    }
    if (from == m_groups.size()) return;
    if (!first) {
      // The footers of the groups that end belong to the row before.
      m_record.swap(m_previous);
      closeGroups(from);
      m_record.swap(m_previous);
    }
    for (std::size_t i = from; i < m_groups.size(); ++i) {
      ActiveGroup& g = m_groups[i];
      g.key = keyOf(m_record[std::size_t(g.column)]);
      std::fill(g.sums.begin(), g.sums.end(), 0);
      // Without detail rows the innermost group is its footer line alone.
      if (!m_details && i + 1 == m_groups.size() && !m_q.totals.isEmpty()) continue;
      const QString header =
          g.group->header.isEmpty() ? QStringLiteral("{%1}").arg(g.group->field) : g.group->header;
      m_sink.GroupHeader(int(i), expand(header));
    }
  }

  void closeGroups(std::size_t from) {
    for (std::size_t i = m_groups.size(); i-- > from;) {
      const ActiveGroup& g = m_groups[i];
      const QString footer = g.group->footer.isEmpty() ? QStringLiteral("Total") : g.group->footer;
      if (!m_q.totals.isEmpty()) m_sink.TotalRow(int(i), expand(footer), totalsOf(g.sums));
    }
  }

  std::vector<QVariant> totalsOf(const std::vector<Units>& sums) const {
    std::vector<QVariant> out(sums.size());
    for (std::size_t i = 0; i < sums.size(); ++i)
      if (m_totalled[i]) out[i] = figureOf(sums[i], m_sumDecimals[i]);
    return out;
  }

  // "{FIELD}" -> the value of that result column in the current row, formatted as its column.
  QString expand(const QString& tpl) const {
    static const QRegularExpression field(QStringLiteral("\\{([A-Za-z_][A-Za-z0-9_]*)\\}"));
    QString out;
    qsizetype last = 0;
    for (auto it = field.globalMatch(tpl); it.hasNext();) {
      const QRegularExpressionMatch m = it.next();
      out += QStringView(tpl).mid(last, m.capturedStart() - last);
      const QString name = m.captured(1);
      const int at = m_cursor.ColumnOf(name);
      if (at < 0) {
        out += m.captured(0);
      } else {
        // A field that is not a column is written by its name: DT... is a date, the codes
        // of the product tree (CDARVPROD, CDFAMILIA) are product codes.
        const int col = m_q.ColumnIndex(name);
        const ReportFormat f =
            col >= 0 ? m_q.columns[std::size_t(col)].format
            : name.startsWith(QLatin1String("DT"), Qt::CaseInsensitive) ? ReportFormat::Date
            : name.compare(QLatin1String("CDARVPROD"), Qt::CaseInsensitive) == 0 ||
                    name.compare(QLatin1String("CDFAMILIA"), Qt::CaseInsensitive) == 0
                ? ReportFormat::Product
                : ReportFormat::Text;
        out += FormatCell(m_record[std::size_t(at)], f).trimmed();
      }
      last = m.capturedEnd();
    }
    out += QStringView(tpl).mid(last);
    return out;
  }

  const ReportQuery& m_q;
  ReportCursor& m_cursor;
  ReportSink& m_sink;
  std::vector<int> m_columnAt;
  std::vector<bool> m_totalled;
  std::vector<int> m_decimals;     // of each shown column; -1: no figure
  std::vector<int> m_sumDecimals;  // of each totalled column
  std::vector<ActiveGroup> m_groups;
  std::vector<Units> m_grand;
  bool m_details = true;
  ReportRow m_record, m_previous;  // the cursor's columns the breaks read
  ReportRow m_values;
  std::vector<Units> m_units;    // the figures of m_values
  std::vector<int> m_keptOnly;   // cursor columns the breaks read that are not shown
  std::vector<int> m_keptShown;  // shown columns (by position) the breaks read
};

}  // namespace

QString ReportIssuer() {
  const QString user = qEnvironmentVariable("USER");
  if (!user.isEmpty()) return user;
  passwd entry{};
  passwd* found = nullptr;
  std::vector<char> buffer(16384);
  if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found)
    return QString::fromLocal8Bit(found->pw_name);
  return {};
}

ReportHeading HeadingOf(const ReportDefinition& definition, const TParams& params,
                        const ReportRunContext& context) {
  ReportHeading h;
  h.code = definition.code;
  h.title = definition.title;
  h.params = DescribeParams(definition.code, params);
  h.issued = QDateTime::currentDateTime();
  h.issuedBy = ReportIssuer();
  h.pages = context.pages;
  if (context.dialog && context.dialog->DescribeParams) {
    const ReportParamBlock b = context.dialog->DescribeParams(params);
    h.block = b.lines;
    h.company = b.company;
    h.period = b.period;
  }
  return h;
}

TParams BindQueryParams(const QString& reportCode, const ReportQuery& query,
                        const ReportRunContext& context) {
  TParams params;
  for (const QString& name : DeclaredParamNames(query.Text(DialectOfDatabase(context.db))))
    params.Add(name, IsDateParam(reportCode, name) ? TFieldType::DateTime : TFieldType::String);
  // The layout's conditions read parameters too (P_LISTAPROD shows the detail rows), and the
  // heading shows some no text reads, so they are asked for with the query's own.
  std::vector<const ReportCondition*> conditions{&query.detailsWhen};
  for (const ReportGroup& g : query.groups) conditions.push_back(&g.when);
  QStringList extra = query.headingParams;
  for (const ReportCondition* c : conditions)
    if (!c->IsAlways()) extra << c->param;
  for (const QString& name : extra)
    if (!params.FindParam(name))
      params.Add(name, IsDateParam(reportCode, name) ? TFieldType::DateTime : TFieldType::String);
  if (context.dialog) context.dialog->RaiseBeforeGetQueryParams(params);
  if (context.paramsBound) context.paramsBound(query.name, params);
  return params;
}

namespace {

// Asks the progress whether to stop while SQLite works on a statement, and stops it there.
class EngineCancel {
public:
  EngineCancel(const QSqlDatabase& db, ReportProgress* progress) : m_progress(progress) {
    if (!progress) return;
    m_handle = NativeSqliteHandle(db);
    // About every ten thousand virtual machine steps: a few milliseconds.
    SetSqliteProgressHandler(m_handle, 10000, &EngineCancel::ask, this);
  }
  ~EngineCancel() { SetSqliteProgressHandler(m_handle, 0, nullptr, nullptr); }
  EngineCancel(const EngineCancel&) = delete;
  EngineCancel& operator=(const EngineCancel&) = delete;

  bool Stopped() const { return m_stopped; }

private:
  static int ask(void* self) {
    auto* c = static_cast<EngineCancel*>(self);
    try {
      c->m_stopped = c->m_stopped || c->m_progress->Cancelled();
    } catch (...) {
      c->m_stopped = true;
    }
    return c->m_stopped ? 1 : 0;
  }

  ReportProgress* m_progress;
  sqlite3* m_handle = nullptr;
  bool m_stopped = false;
};

// A section's statement on the report connection. One the database ended since the last
// report (its server restarted) fails before giving a row: the connection is opened again and
// the statement run once more. Reports only read, so running one again is harmless.
std::unique_ptr<ReportCursor> openCursor(const ReportRunContext& context, const QString& text,
                                         const TParams& params) {
  try {
    return std::make_unique<ReportCursor>(context.db, text, params);
  } catch (const EDatabaseError& e) {
    QSqlDatabase db = context.db;
    if (!ConnectionLost(e.Message()) || db.connectionName() != ReportConnectionName() ||
        !ReconnectInPlace(db))
      throw;
  }
  return std::make_unique<ReportCursor>(context.db, text, params);
}

}  // namespace

ReportRunResult RunReport(const ReportDefinition& definition, ReportSink& sink,
                          const ReportRunContext& context) {
  ReportRunResult result;
  EngineCancel cancel(context.db, context.progress);
  try {
    const TSqlDialect dialect = DialectOfDatabase(context.db);
    bool begun = false;
    for (const ReportQuery& q : definition.queries) {
      const TParams params = BindQueryParams(definition.code, q, context);
      if (!begun) {
        sink.Begin(HeadingOf(definition, params, context));
        begun = true;
      }
      if (context.progress)
        context.progress->Query(q.Text(dialect), params, context.db, result.rows);
      try {
        const std::unique_ptr<ReportCursor> cursor = openCursor(context, q.Text(dialect), params);
        SectionRun section(q, *cursor, sink, params);
        result.rows += section.Run(context.progress, result.rows);
      } catch (const EDatabaseError&) {
        // The statement the engine stopped fails as interrupted: that is the cancel.
        if (cancel.Stopped()) throw EAbort(QStringLiteral("Geração do relatório cancelada."));
        throw;
      }
      ++result.sections;
    }
    sink.End();
  } catch (...) {
    sink.Abandon();
    throw;
  }
  if (context.progress) context.progress->Done();
  return result;
}
