#pragma once

#include "platform/base/export.h"
#include "platform/kit/periodrule.h"

#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

// The saved parameter sets of a screen, per user: named variants and the last values that
// passed the screen's validation, each for one report title. One JSON file per screen code in
// the user's data folder (variants/<code>.json; the folder can be set with the environment
// variable LRC_USER_VARIANTS_DIR):
//
//   {"version": 2, "screen": "LRC47300",
//    "variants": [{"name": "...", "report": "...", "saved": "2025-02-03T10:00:00",
//                  "values": {"medCdEmpresa": "01", ...},
//                  "period": {"rule": "mes-anterior", "first": "depDataIni",
//                             "last": "depDataFin"}}],
//    "last": [{"report": "...", "saved": "...", "values": {...}}]}
//
// The values are the screen's: control names with what each holds. "period" (version 2) keeps
// the period as a rule (PeriodRuleCode) and names the two date controls it fills; without it
// the dates are in the values as they were saved. A file is written in the lowest version
// that holds what it keeps (1 while no variant has a rule), so an older program still reads it.
struct HOSTKIT_EXPORT ScreenVariant {
  struct Period {
    PeriodRule rule = PeriodRule::Fixed;
    QString firstControl;
    QString lastControl;
  };
  QString name;  // empty for the last values
  QString report;
  QDateTime saved;
  QJsonObject values;
  Period period;

  // The values to fill the screen with on `today`: with a rule, its dates (dd/MM/aaaa) in the
  // period's two controls; otherwise the values as saved.
  QJsonObject ValuesOn(const QDate& today) const;
};

class HOSTKIT_EXPORT VariantStore {
public:
  static constexpr int kVersion = 2;  // the latest this program reads and writes

  // The store of a screen in the user's data folder; nothing is read yet.
  explicit VariantStore(const QString& screenCode);
  // The store in a file of its own.
  static VariantStore AtPath(const QString& screenCode, const QString& path);

  const QString& Path() const { return m_path; }

  // Reads the file (of any version up to kVersion); a file not there yet is an empty store.
  // Raises Exception naming the file and the cause when it cannot be read, is not a variants
  // file, is of a later version or keeps a period rule this program does not know;
  // the store is then empty and Save refuses to write over that file.
  void Load();
  // Writes the whole store at once (the old file stays whole until the new one is complete).
  // Raises Exception naming the file and the cause.
  void Save() const;

  // The names of the report's variants, in the order they were first saved.
  QStringList Names(const QString& report) const;
  std::optional<ScreenVariant> Find(const QString& report, const QString& name) const;
  // Replaces the report's variant of the same name, or adds it.
  void Put(ScreenVariant variant);
  bool Remove(const QString& report, const QString& name);
  std::optional<ScreenVariant> Last(const QString& report) const;
  void PutLast(ScreenVariant values);

private:
  VariantStore(QString screenCode, QString path);
  QString m_screenCode;
  QString m_path;
  std::vector<ScreenVariant> m_variants;
  std::vector<ScreenVariant> m_last;
  bool m_unreadable = false;  // the file there must not be replaced
};
