#include "platform/reportpack/reportlibrary.h"

#include "platform/base/exceptions.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

#include <algorithm>

ReportLibrary::ReportLibrary(QStringList searchRoots, QString userRoot)
    : m_roots(std::move(searchRoots)), m_userRoot(std::move(userRoot)) {}

ReportLibrary ReportLibrary::FromEnvironment() {
  QStringList roots;
  const QString env = qEnvironmentVariable("LRC_REPORTS_DIR");
  if (!env.isEmpty()) roots << env;
  if (QCoreApplication::instance()) {
    const QString app = QCoreApplication::applicationDirPath();
    roots << app + QStringLiteral("/reports") << app + QStringLiteral("/../share/lrc47300/reports");
  }
  QString user = qEnvironmentVariable("LRC_USER_REPORTS_DIR");
  if (user.isEmpty())
    user = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) +
           QStringLiteral("/reports");
  return ReportLibrary(roots, user);
}

QString ReportLibrary::ShippedDir(const QString& code) const {
  for (const QString& root : m_roots) {
    const QString dir = QDir(root).filePath(code);
    if (QFileInfo(dir).isDir()) return QDir::cleanPath(dir);
  }
  return {};
}

QString ReportLibrary::DescribeSearch(const QString& code) const {
  QStringList dirs;
  for (const QString& root : m_roots) dirs << QDir::cleanPath(QDir(root).filePath(code));
  return dirs.join(QStringLiteral("; "));
}

QString ReportLibrary::UserDir(const QString& code) const {
  return QDir::cleanPath(QDir(m_userRoot).filePath(code));
}

std::vector<ReportDefinition> ReportLibrary::readDir(const QString& dir, bool user,
                                                     QStringList* faults) const {
  std::vector<ReportDefinition> out;
  if (dir.isEmpty()) return out;
  const QFileInfoList files =
      QDir(dir).entryInfoList({QStringLiteral("*.json")}, QDir::Files, QDir::Name);
  for (const QFileInfo& fi : files) {
    try {
      QFile f(fi.filePath());
      if (!f.open(QIODevice::ReadOnly))
        throw Exception(QStringLiteral("Não foi possível ler a definição de relatório '%1'.")
                            .arg(fi.filePath()));
      ReportDefinition d = ReportDefinition::FromJson(f.readAll(), fi.filePath());
      d.sourcePath = fi.filePath();
      d.userCopy = user;
      out.push_back(std::move(d));
    } catch (const Exception& e) {
      if (!faults) throw;
      *faults << e.Message();
    }
  }
  return out;
}

std::vector<ReportDefinition> ReportLibrary::Load(const QString& code, QStringList* faults) const {
  std::vector<ReportDefinition> defs = readDir(ShippedDir(code), false, faults);
  const QString userDir = UserDir(code);
  if (QFileInfo(userDir).isDir()) {
    for (ReportDefinition& u : readDir(userDir, true, faults)) {
      auto same = std::find_if(defs.begin(), defs.end(),
                               [&](const ReportDefinition& d) { return d.title == u.title; });
      if (same != defs.end())
        *same = std::move(u);
      else
        defs.push_back(std::move(u));
    }
  }
  std::stable_sort(defs.begin(), defs.end(),
                   [](const ReportDefinition& a, const ReportDefinition& b) {
                     return a.order != b.order ? a.order < b.order : a.title < b.title;
                   });
  return defs;
}

std::optional<ReportDefinition> ReportLibrary::Find(const QString& code,
                                                    const QString& title) const {
  // A broken file of another title does not stop this one; it is reported only when the
  // title asked for is not found (the broken file may be that title's).
  QStringList faults;
  for (ReportDefinition& d : Load(code, &faults))
    if (d.title == title) return std::move(d);
  if (!faults.isEmpty()) throw Exception(faults.join(QLatin1Char('\n')));
  return std::nullopt;
}

QString ReportLibrary::SaveUserCopy(ReportDefinition& definition) const {
  definition.Validate(definition.title);
  const QString dir = UserDir(definition.code);
  if (!QDir().mkpath(dir))
    throw Exception(QStringLiteral("Não foi possível criar a pasta '%1'.").arg(dir));
  QString name = QFileInfo(definition.sourcePath).fileName();
  if (name.isEmpty())
    name = QStringLiteral("%1.json").arg(definition.order, 2, 10, QLatin1Char('0'));
  const QString path = QDir(dir).filePath(name);
  QSaveFile f(path);
  if (!f.open(QIODevice::WriteOnly) || f.write(definition.ToJson()) < 0 || !f.commit())
    throw Exception(QStringLiteral("Não foi possível gravar a definição em '%1': %2")
                        .arg(path, f.errorString()));
  definition.sourcePath = path;
  definition.userCopy = true;
  return path;
}

bool ReportLibrary::RemoveUserCopy(const ReportDefinition& definition) const {
  if (!definition.userCopy) return false;
  return QFile::remove(definition.sourcePath);
}
