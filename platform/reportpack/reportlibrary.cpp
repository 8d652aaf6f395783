/*
 * Finds a report code's JSON definitions on disk, merges the user's copies over the shipped ones,
 * and saves or removes those copies. Load drives the reading: it takes the folders from ShippedDir
 * and UserDir, has readDir parse them, then merges by title and sorts; Find searches its result.
 * The object holds only its root folders, so a saved or removed copy shows up at the next Load.
 * sourcePath and userCopy, set by readDir and SaveUserCopy, tell RemoveUserCopy which file to
 * delete.
 */
#include "platform/reportpack/reportlibrary.h"

#include "platform/base/checkedfile.h"
#include "platform/base/exceptions.h"
#include "platform/base/privatefiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <algorithm>
#include <atomic>
#include <exception>
#include <system_error>
#include <thread>

ReportLibrary::ReportLibrary(QStringList searchRoots, QString userRoot)
    : m_roots(std::move(searchRoots)), m_userRoot(std::move(userRoot)) {}

ReportLibrary ReportLibrary::FromEnvironment() {
  QStringList roots;
  const QString env = qEnvironmentVariable("LRC_REPORTS_DIR");
  if (!env.isEmpty()) roots << env;
  // applicationDirPath needs an application object; without one only the environment's folder is
  // searched.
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
    // The first folder found wins whole, even with no JSON in it: folders of the same code under
    // later roots are not merged in.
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
  // ShippedDir gives an empty text when no root has the code, and QDir would take that for the
  // working directory.
  if (dir.isEmpty()) return out;
  const QFileInfoList files =
      QDir(dir).entryInfoList({QStringLiteral("*.json")}, QDir::Files, QDir::Name);
  // The files are read here and parsed side by side (the screen lists its reports as it
  // opens); what each gave is then taken in file order, as one after the other would.
  const std::size_t n = static_cast<std::size_t>(files.size());
  std::vector<QString> paths(n);
  std::vector<QByteArray> texts(n);
  std::vector<std::optional<ReportDefinition>> defs(n);
  std::vector<QString> errors(n);
  std::vector<std::exception_ptr> failures(n);  // anything but a definition's own fault
  for (std::size_t i = 0; i < n; ++i) {
    paths[i] = files[static_cast<qsizetype>(i)].filePath();
    QFile f(paths[i]);
    if (f.open(QIODevice::ReadOnly))
      texts[i] = f.readAll();
    else
      errors[i] =
          QStringLiteral("Não foi possível ler a definição de relatório '%1'.").arg(paths[i]);
  }
  std::atomic<std::size_t> next{0};
  auto parse = [&] {
    // The atomic counter hands each index to one thread only, and the vectors keep their size, so
    // the slots need no lock.
    for (std::size_t i; (i = next++) < n;) {
      if (!errors[i].isEmpty()) continue;
      try {
        defs[i] = ReportDefinition::FromJson(texts[i], paths[i]);
      } catch (const Exception& e) {
        errors[i] = e.Message();
      } catch (...) {
        // An exception leaving a thread's function would end the process, so it is kept here and
        // rethrown by the caller's thread after the join.
        failures[i] = std::current_exception();
      }
    }
  };
  // One helper per four files, at most three, leaving a core for this thread: 3 files give none, 8
  // files on 4 cores give 2. hardware_concurrency may return 0, hence the floor of 1 before
  // subtracting.
  const std::size_t helpers =
      std::min<std::size_t>({n / 4, std::max(1u, std::thread::hardware_concurrency()) - 1, 3});
  std::vector<std::thread> threads;
  try {
    for (std::size_t t = 0; t < helpers; ++t) threads.emplace_back(parse);
  } catch (const std::system_error&) {
    // No thread to be had: this one parses them all.
  }
  parse();
  // Joined before anything below can throw: the helpers use this function's locals, and destroying
  // a joinable thread ends the process.
  for (std::thread& t : threads) t.join();
  for (std::size_t i = 0; i < n; ++i) {
    if (failures[i]) std::rethrow_exception(failures[i]);
    if (!defs[i]) {
      // Without faults, the first bad file by name is the one reported, whichever thread failed
      // first.
      if (!faults) throw Exception(errors[i]);
      *faults << errors[i];
      continue;
    }
    ReportDefinition& d = *defs[i];
    d.sourcePath = paths[i];
    d.userCopy = user;
    out.push_back(std::move(d));
  }
  return out;
}

std::vector<ReportDefinition> ReportLibrary::Load(const QString& code, QStringList* faults) const {
  std::vector<ReportDefinition> defs = readDir(ShippedDir(code), false, faults);
  const QString userDir = UserDir(code);
  if (QFileInfo(userDir).isDir()) {
    for (ReportDefinition& u : readDir(userDir, true, faults)) {
      // The search covers user copies already merged, so of two user files with one title the
      // later by file name stays.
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
  // Checked before the folder is made, so an invalid definition leaves nothing on disk.
  definition.Validate(definition.title);
  const QString dir = UserDir(definition.code);
  if (!MakePrivateFolder(dir))
    throw Exception(QStringLiteral("Não foi possível criar a pasta '%1'.").arg(dir));
  QString name = QFileInfo(definition.sourcePath).fileName();
  // A definition that came from no file is named by its order: 7 gives "07.json".
  if (name.isEmpty())
    name = QStringLiteral("%1.json").arg(definition.order, 2, 10, QLatin1Char('0'));
  const QString path = QDir(dir).filePath(name);
  CheckedFile::WriteWhole(path, definition.ToJson(), CheckedFile::Access::Private);
  // Changed only once the write has succeeded; after a failure the definition still points at its
  // former file.
  definition.sourcePath = path;
  definition.userCopy = true;
  return path;
}

bool ReportLibrary::RemoveUserCopy(const ReportDefinition& definition) const {
  // Keeps a shipped file from being deleted through this call.
  if (!definition.userCopy) return false;
  return QFile::remove(definition.sourcePath);
}
