/*
 * Keeps a screen's parameter sets in memory and exchanges them with one JSON file. Load replaces
 * both lists, the named variants and the last values, and Save writes both back whole; lookups and
 * edits in between touch only memory, so a change is lost unless Save follows. A failed Load
 * leaves a flag that blocks Save until a later Load succeeds. Period rules are stored as rules and
 * become dates only when ValuesOn is asked for a given day.
 */
#include "platform/kit/variantstore.h"

#include "platform/base/checkedfile.h"
#include "platform/base/exceptions.h"
#include "platform/base/privatefiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QStandardPaths>

#include <algorithm>

namespace {

// An empty variable counts as unset and falls back to the application's data folder.
QString variantsFolder() {
  const QString set = qEnvironmentVariable("LRC_USER_VARIANTS_DIR");
  if (!set.isEmpty()) return set;
  return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) +
         QStringLiteral("/variants");
}

// Decides both whether a variant gets a "period" object and which version number the file carries.
bool hasRule(const ScreenVariant& v) {
  return v.period.rule != PeriodRule::Fixed;
}

// A missing "period" is how a fixed period is stored, and a missing "name" reads back as empty, so
// fromJson restores both without a marker.
QJsonObject toJson(const ScreenVariant& v) {
  QJsonObject o;
  if (!v.name.isEmpty()) o[QStringLiteral("name")] = v.name;
  o[QStringLiteral("report")] = v.report;
  o[QStringLiteral("saved")] = v.saved.toString(Qt::ISODate);
  o[QStringLiteral("values")] = v.values;
  if (hasRule(v))
    o[QStringLiteral("period")] =
        QJsonObject{{QStringLiteral("rule"), PeriodRuleCode(v.period.rule)},
                    {QStringLiteral("first"), v.period.firstControl},
                    {QStringLiteral("last"), v.period.lastControl}};
  return o;
}

// Nothing when the variant keeps a rule this program does not know.
std::optional<ScreenVariant> fromJson(const QJsonObject& o, QString* unknownRule) {
  // Absent keys are not errors: they leave empty texts, an invalid date or no values, and the rule
  // stays Fixed without a "period".
  ScreenVariant v;
  v.name = o.value(QStringLiteral("name")).toString();
  v.report = o.value(QStringLiteral("report")).toString();
  v.saved = QDateTime::fromString(o.value(QStringLiteral("saved")).toString(), Qt::ISODate);
  v.values = o.value(QStringLiteral("values")).toObject();
  const QJsonObject period = o.value(QStringLiteral("period")).toObject();
  if (!period.isEmpty()) {
    const QString code = period.value(QStringLiteral("rule")).toString();
    const std::optional<PeriodRule> rule = PeriodRuleFrom(code);
    v.period.firstControl = period.value(QStringLiteral("first")).toString();
    v.period.lastControl = period.value(QStringLiteral("last")).toString();
    // The rule and both control names are needed together, since ValuesOn would otherwise write a
    // date under an empty control name.
    if (!rule || v.period.firstControl.isEmpty() || v.period.lastControl.isEmpty()) {
      *unknownRule = code;
      return std::nullopt;
    }
    v.period.rule = *rule;
  }
  return v;
}

}  // namespace

// Works on a copy, so the stored values stay as saved and the same variant can give other dates on
// another day. The resolved dates replace whatever the two controls held; day 5 of month 3 is
// written as 05/03 and the year.
QJsonObject ScreenVariant::ValuesOn(const QDate& today) const {
  if (period.rule == PeriodRule::Fixed) return values;
  const DateRange dates = ResolvePeriod(period.rule, today);
  QJsonObject resolved = values;
  resolved[period.firstControl] = dates.first.toString(QStringLiteral("dd/MM/yyyy"));
  resolved[period.lastControl] = dates.last.toString(QStringLiteral("dd/MM/yyyy"));
  return resolved;
}

VariantStore::VariantStore(const QString& screenCode)
    : VariantStore(screenCode,
                   QDir(variantsFolder()).filePath(screenCode + QStringLiteral(".json"))) {}

VariantStore::VariantStore(QString screenCode, QString path)
    : m_screenCode(std::move(screenCode)), m_path(std::move(path)) {}

// The screen code no longer shapes the path here, but Save still writes it into the file.
VariantStore VariantStore::AtPath(const QString& screenCode, const QString& path) {
  return VariantStore(screenCode, path);
}

void VariantStore::Load() {
  // Clearing first means that a failed reload leaves no old entries behind, and resetting the flag
  // lets Save work again once the file can be read.
  m_variants.clear();
  m_last.clear();
  m_unreadable = false;
  QFile file(m_path);
  if (!file.exists()) return;
  // This always throws, and the code after each call relies on it: nothing below a failed check
  // runs.
  auto unreadable = [this](const QString& cause) {
    m_unreadable = true;
    throw Exception(QStringLiteral("O arquivo de variantes '%1' não pôde ser lido: %2")
                        .arg(QDir::toNativeSeparators(m_path), cause));
  };
  if (!file.open(QIODevice::ReadOnly)) unreadable(QStringLiteral("sem permissão de leitura."));
  QJsonParseError error{};
  const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &error);
  if (error.error != QJsonParseError::NoError || !doc.isObject())
    unreadable(QStringLiteral("o conteúdo não é um arquivo de variantes (JSON inválido)."));
  const QJsonObject root = doc.object();
  // A missing or non-numeric version becomes 0 and is refused below; with kVersion at 2, versions
  // 1 and 2 pass and 3 is refused.
  const int version = root.value(QStringLiteral("version")).toInt(0);
  if (version < 1) unreadable(QStringLiteral("falta a versão do arquivo."));
  if (version > kVersion)
    unreadable(QStringLiteral("o arquivo é da versão %1, mais nova que a deste programa (%2).")
                   .arg(version)
                   .arg(kVersion));
  QString unknownRule;
  auto read = [&](const QString& key, std::vector<ScreenVariant>& into) {
    for (const QJsonValue& v : root.value(key).toArray()) {
      if (!v.isObject()) continue;
      std::optional<ScreenVariant> variant = fromJson(v.toObject(), &unknownRule);
      if (!variant) {
        // Entries may already have been read, even the whole "variants" list when the fault is in
        // "last"; they are dropped so that the store is empty rather than partly filled.
        m_variants.clear();
        m_last.clear();
        unreadable(QStringLiteral("a regra de período '%1' não é conhecida deste programa.")
                       .arg(unknownRule));
      }
      into.push_back(std::move(*variant));
    }
  };
  read(QStringLiteral("variants"), m_variants);
  read(QStringLiteral("last"), m_last);
}

void VariantStore::Save() const {
  const QString shown = QDir::toNativeSeparators(m_path);
  // Checked before the folder or the file is touched: the lists are empty after a failed Load, and
  // writing them would erase what the file holds.
  if (m_unreadable)
    throw Exception(
        QStringLiteral("O arquivo de variantes '%1' não foi alterado: ele não pôde ser lido e "
                       "seria perdido.")
            .arg(shown));
  QJsonArray variants;
  for (const ScreenVariant& v : m_variants) variants.append(toJson(v));
  QJsonArray last;
  for (const ScreenVariant& v : m_last) last.append(toJson(v));
  // Both lists count: a single rule among the last values is enough to raise the file from version
  // 1 to 2.
  const bool rules = std::any_of(m_variants.begin(), m_variants.end(), hasRule) ||
                     std::any_of(m_last.begin(), m_last.end(), hasRule);
  const QJsonObject root{{QStringLiteral("version"), rules ? kVersion : 1},
                         {QStringLiteral("screen"), m_screenCode},
                         {QStringLiteral("variants"), variants},
                         {QStringLiteral("last"), last}};
  // The folder may not exist at the first save, so it is made before the file is written.
  if (!MakePrivateFolder(QFileInfo(m_path).absolutePath()))
    throw Exception(QStringLiteral("A pasta das variantes '%1' não pôde ser criada.")
                        .arg(QDir::toNativeSeparators(QFileInfo(m_path).absolutePath())));
  try {
    CheckedFile::WriteWhole(m_path, QJsonDocument(root).toJson(QJsonDocument::Indented),
                            CheckedFile::Access::Private);
  } catch (const Exception& e) {
    // Keeps the cause from the inner message and puts before it that the old file is unchanged.
    throw Exception(QStringLiteral("O arquivo de variantes não foi alterado. %1").arg(e.Message()));
  }
}

QStringList VariantStore::Names(const QString& report) const {
  QStringList names;
  for (const ScreenVariant& v : m_variants)
    if (v.report == report) names << v.name;
  return names;
}

// Returns a copy, so changes to it reach the store only through Put. Report and name are compared
// exactly, including case.
std::optional<ScreenVariant> VariantStore::Find(const QString& report, const QString& name) const {
  for (const ScreenVariant& v : m_variants)
    if (v.report == report && v.name == name) return v;
  return std::nullopt;
}

// The report and the name together are the key, so two reports may each have a variant of the same
// name. Replacing in place keeps the variant's position, and so the order that Names gives.
void VariantStore::Put(ScreenVariant variant) {
  for (ScreenVariant& v : m_variants) {
    if (v.report == variant.report && v.name == variant.name) {
      v = std::move(variant);
      return;
    }
  }
  m_variants.push_back(std::move(variant));
}

// Returns false and changes nothing when there is no match. The removal is in memory until Save.
bool VariantStore::Remove(const QString& report, const QString& name) {
  const auto it = std::find_if(m_variants.begin(), m_variants.end(), [&](const ScreenVariant& v) {
    return v.report == report && v.name == name;
  });
  if (it == m_variants.end()) return false;
  m_variants.erase(it);
  return true;
}

std::optional<ScreenVariant> VariantStore::Last(const QString& report) const {
  for (const ScreenVariant& v : m_last)
    if (v.report == report) return v;
  return std::nullopt;
}

// Keeps one entry per report. The name is cleared because the caller may pass a named variant, and
// entries in this list are found by report alone.
void VariantStore::PutLast(ScreenVariant values) {
  values.name.clear();
  for (ScreenVariant& v : m_last) {
    if (v.report == values.report) {
      v = std::move(values);
      return;
    }
  }
  m_last.push_back(std::move(values));
}
