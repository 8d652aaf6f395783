/*
 * Keeps a process-wide table of report parameters by report code, and turns a filled parameter
 * list into heading lines and file name parts. Registration stores copies under one mutex;
 * specsFor takes the same mutex and hands a copy back, so values are read and formatted with the
 * lock released. DescribeParams and FileNamePartsOf walk the specs that specsFor picks, look each
 * one up by name in the TParams given, and format it through the shared helpers. An unregistered
 * code falls back there to the merged specs of all codes, whereas ReportParamsOf and IsReportParam
 * look at the exact code.
 */
#include "platform/reportpack/reportparams.h"

#include "platform/base/oledate.h"
#include "platform/data/dataset.h"
#include "platform/reportpack/reportsink.h"

#include <QDate>
#include <QDateTime>
#include <QHash>
#include <QMutex>

namespace {

// Function-local statics are built on first use, so a registration made during static
// initialization finds them ready. The mutex is not recursive: code that holds it must not call
// specsFor or another function that locks it.
QMutex& registryMutex() {
  static QMutex m;
  return m;
}
// Report code -> its parameters; the order of first registration is kept for the names.
QHash<QString, std::vector<ReportParamSpec>>& registry() {
  static QHash<QString, std::vector<ReportParamSpec>> r;
  return r;
}
// QHash iterates in no fixed order, so walks over all codes go through this list.
QStringList& codesInOrder() {
  static QStringList c;
  return c;
}

// A copy that owns its characters: a screen module's literals leave with the module.
QString owned(const QString& s) {
  // The constructor from pointer and length allocates, where a plain copy would go on sharing the
  // literal's memory. A null string stays null.
  return s.isNull() ? QString() : QString(s.constData(), s.size());
}

// The result points into the vector passed and is valid only while that vector lives unchanged.
// Names match without regard to case, and the first match wins.
const ReportParamSpec* findIn(const std::vector<ReportParamSpec>& specs, const QString& name) {
  for (const ReportParamSpec& s : specs)
    if (s.name.compare(name, Qt::CaseInsensitive) == 0) return &s;
  return nullptr;
}

// A missing parameter and a blank one both give an empty string; callers that must tell them apart
// ask declares first.
QString textOf(const TParams& params, const QString& name) {
  const TParam* p = params.FindParam(name);
  return p ? p->AsString().trimmed() : QString();
}

// A date parameter in the format; empty when NULL or the zero date of an empty date edit.
QString dateOf(const TParams& params, const QString& name, const QString& format) {
  const TParam* p = params.FindParam(name);
  if (!p || p->IsNull()) return {};
  const QVariant& v = p->Value();
  const QDate d = v.metaType().id() == QMetaType::QDateTime ? v.toDateTime().date() : v.toDate();
  return d.isValid() && !IsZeroDate(d) ? d.toString(format) : QString();
}

QString shown(const TParams& params, const QString& name, ReportFormat format) {
  switch (format) {
    case ReportFormat::Date:
      return dateOf(params, name, QStringLiteral("dd/MM/yyyy"));
    case ReportFormat::Product: {
      const QString t = textOf(params, name);
      // Blank text is returned before formatting, so that an unset product still counts as empty
      // for WhenSet and Range.
      return t.isEmpty() ? t : FormatProductCode(t);
    }
    default:
      return textOf(params, name);
  }
}

// An empty name, such as the `to` of a spec that has no end parameter, counts as not declared.
bool declares(const TParams& params, const QString& name) {
  return !name.isEmpty() && params.FindParam(name) != nullptr;
}

QString periodOf(const QString& from, const QString& to) {
  if (from.isEmpty() && to.isEmpty()) return QStringLiteral("não informado");
  if (to.isEmpty()) return QStringLiteral("a partir de %1").arg(from);
  if (from.isEmpty()) return QStringLiteral("até %1").arg(to);
  return QStringLiteral("%1 a %2").arg(from, to);
}

// Compares the value, case included, with what stands before the first '=' of each text. With
// "S=sim" and "N=não", "S" gives "sim", while "X" or an empty value falls to the last text and
// gives "não".
QString choiceOf(const QStringList& texts, const QString& value) {
  for (const QString& t : texts) {
    const qsizetype eq = t.indexOf(QLatin1Char('='));
    if (eq >= 0 && QStringView(t).left(eq) == value) return t.mid(eq + 1);
  }
  // Without texts the raw value is shown; the test also keeps last() from being called on an empty
  // list.
  if (texts.isEmpty()) return value;
  const QString& last = texts.last();
  const qsizetype eq = last.indexOf(QLatin1Char('='));
  return eq >= 0 ? last.mid(eq + 1) : last;
}

// The parameters of the code; for a code no screen registered (a definition made in code),
// those registered for any code, the first registration of a name first.
std::vector<ReportParamSpec> specsFor(const QString& reportCode) {
  QMutexLocker lock(&registryMutex());
  // A code registered with an empty list is found here and yields no specs; only a code absent
  // from the table reaches the merge below.
  if (auto it = registry().constFind(reportCode); it != registry().constEnd()) return *it;
  std::vector<ReportParamSpec> all;
  for (const QString& code : std::as_const(codesInOrder()))
    for (const ReportParamSpec& s : registry().value(code))
      if (!findIn(all, s.name)) all.push_back(s);
  return all;
}

}  // namespace

void RegisterReportParams(const QString& reportCode, const std::vector<ReportParamSpec>& specs) {
  // The copy is built before the lock is taken, so other threads wait only for the insertion.
  std::vector<ReportParamSpec> copy;
  copy.reserve(specs.size());
  for (const ReportParamSpec& s : specs) {
    ReportParamSpec c = s;
    c.name = owned(s.name);
    c.caption = owned(s.caption);
    c.to = owned(s.to);
    // The copied list still shares its strings with the caller, so it is emptied and refilled with
    // owned ones.
    c.texts.clear();
    for (const QString& t : s.texts) c.texts << owned(t);
    copy.push_back(std::move(c));
  }
  QMutexLocker lock(&registryMutex());
  const QString code = owned(reportCode);
  // Registering a code again replaces its specs but keeps its place in the order.
  if (!registry().contains(code)) codesInOrder() << code;
  registry().insert(code, std::move(copy));
}

std::vector<ReportParamSpec> ReportParamsOf(const QString& reportCode) {
  QMutexLocker lock(&registryMutex());
  return registry().value(reportCode);
}

QStringList ReportParamNames() {
  QMutexLocker lock(&registryMutex());
  QStringList names;
  for (const QString& code : std::as_const(codesInOrder()))
    for (const ReportParamSpec& s : registry().value(code))
      if (!names.contains(s.name)) names << s.name;
  return names;
}

bool IsReportParam(const QString& reportCode, const QString& name) {
  // Looked up in place: the definitions of a folder are checked side by side, several names
  // of each, and a copy of the code's parameters per name held the others at the lock.
  QMutexLocker lock(&registryMutex());
  const auto it = registry().constFind(reportCode);
  // An empty list counts as nothing registered, so it lets any name through.
  return it == registry().constEnd() || it->empty() || findIn(*it, name);
}

bool IsDateParam(const QString& reportCode, const QString& name) {
  const std::vector<ReportParamSpec> specs = specsFor(reportCode);
  if (const ReportParamSpec* s = findIn(specs, name)) return s->date;
  return name.startsWith(QLatin1String("P_DT"), Qt::CaseInsensitive);
}

// Within the switch, `continue` drops the parameter and goes on to the next spec, while `break`
// leads to the line that adds "Caption: value".
QStringList DescribeParams(const QString& reportCode, const TParams& params) {
  QStringList out;
  for (const ReportParamSpec& s : specsFor(reportCode)) {
    QString value;
    switch (s.show) {
      case ReportParamShow::Always:
        if (!declares(params, s.name)) continue;
        value = shown(params, s.name, s.format);
        break;
      case ReportParamShow::WhenSet:
        value = shown(params, s.name, s.format);
        if (value.isEmpty()) continue;
        break;
      case ReportParamShow::Period:
        if (!declares(params, s.name) && !declares(params, s.to)) continue;
        value = periodOf(dateOf(params, s.name, QStringLiteral("dd/MM/yyyy")),
                         dateOf(params, s.to, QStringLiteral("dd/MM/yyyy")));
        break;
      case ReportParamShow::Range: {
        const QString from = shown(params, s.name, s.format), to = shown(params, s.to, s.format);
        // One end is enough: "10" with no end gives "10 a fim".
        if (from.isEmpty() && to.isEmpty()) continue;
        value = QStringLiteral("%1 a %2").arg(from.isEmpty() ? QStringLiteral("início") : from,
                                              to.isEmpty() ? QStringLiteral("fim") : to);
        break;
      }
      case ReportParamShow::Choice:
        if (!declares(params, s.name)) continue;
        value = choiceOf(s.texts, textOf(params, s.name));
        break;
      case ReportParamShow::List:
        if (!declares(params, s.name)) continue;
        value = textOf(params, s.name);
        if (value.isEmpty() && !s.texts.isEmpty()) value = s.texts.first();
        break;
      case ReportParamShow::Hidden:
        continue;
    }
    // Both strings go in with one arg call, which substitutes in a single pass, so a "%2" inside a
    // caption stays plain text.
    out << QStringLiteral("%1: %2").arg(s.caption, value);
  }
  return out;
}

// The first company spec with a value wins, and Period specs are tried until one gives a date.
// That matters for the merged specs of an unregistered code, where several may be present. The
// dates use dashes because a slash cannot stand in a file name.
ReportFileNameParts FileNamePartsOf(const QString& reportCode, const TParams& params) {
  ReportFileNameParts parts;
  for (const ReportParamSpec& s : specsFor(reportCode)) {
    if (s.company && parts.company.isEmpty()) parts.company = textOf(params, s.name);
    if (s.show == ReportParamShow::Period && parts.from.isEmpty() && parts.to.isEmpty()) {
      parts.from = dateOf(params, s.name, QStringLiteral("dd-MM-yyyy"));
      parts.to = dateOf(params, s.to, QStringLiteral("dd-MM-yyyy"));
    }
  }
  return parts;
}
