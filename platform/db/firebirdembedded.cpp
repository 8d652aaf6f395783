#include "platform/db/firebirdembedded.h"

#include "platform/base/privatefiles.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStandardPaths>
#include <QUuid>

#include <dlfcn.h>
#include <unistd.h>

#include <mutex>

namespace {

// The installation's root: where the client library finds its plugins without FIREBIRD.
QString installedRoot() {
  QStringList candidates;
  for (const QString& arch :
       QDir(QStringLiteral("/usr/lib")).entryList({QStringLiteral("*-linux-*")}, QDir::Dirs))
    candidates << QStringLiteral("/usr/lib/%1/firebird/3.0").arg(arch);
  candidates << QStringLiteral("/usr/lib/firebird/3.0") << QStringLiteral("/opt/firebird");
  for (const QString& root : candidates)
    if (QFileInfo::exists(root + QStringLiteral("/plugins"))) return root;
  return {};
}

bool clientLibraryLoaded() {
  void* lib = ::dlopen("libfbclient.so.2", RTLD_NOW | RTLD_NOLOAD);
  if (!lib) return false;
  ::dlclose(lib);
  return true;
}

// A link at path to target, put in place whole (another process may be making the same).
bool linkTo(const QString& path, const QString& target) {
  if (QFileInfo(path).symLinkTarget() == target) return true;
  const QString made = path + QStringLiteral(".") + QUuid::createUuid().toString(QUuid::Id128);
  if (!QFile::link(target, made)) return false;
  if (::rename(QFile::encodeName(made).constData(), QFile::encodeName(path).constData()) != 0) {
    QFile::remove(made);
    return false;
  }
  return true;
}

// The root of this user's processes over the installation's root; empty when it cannot be made.
// Named by what it holds: another version of the program, or another installation, has a
// root of its own instead of rewriting this one under processes that read it.
QString makeSharedRoot(const QString& installed) {
  const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
  if (cache.isEmpty()) return {};
  const QDir from(installed);
  QByteArray conf =
      "# Written by erp-host: the embedded engine shares database files between processes.\n"
      "ServerMode = SuperClassic\n";
  if (from.exists(QStringLiteral("firebird.conf")))
    conf += "include " + QFile::encodeName(from.filePath(QStringLiteral("firebird.conf"))) + '\n';
  // Each attachment has a cache of its own now: Super's size (where the installation sets none)
  // rather than SuperClassic's 256 pages, with which the family lookup took 1.6 times as long.
  conf += "DefaultDbCachePages = 2048\n";
  const QByteArray id = QCryptographicHash::hash(QFile::encodeName(installed) + '\n' + conf,
                                                 QCryptographicHash::Sha256)
                            .toHex()
                            .left(12);
  const QString root =
      cache + QStringLiteral("/LRC/firebird-superclassic-") + QString::fromLatin1(id);
  if (!MakePrivateFolder(root)) return {};
  // Its firebird.conf says what the engine loads: a folder another user can write is not used.
  const QFileInfo folder(root);
  if (folder.ownerId() != ::getuid() ||
      (folder.permissions() & (QFileDevice::WriteGroup | QFileDevice::WriteOther)))
    return {};
  for (const QString& entry :
       from.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System)) {
    if (entry == QLatin1String("firebird.conf")) continue;
    if (!linkTo(root + QLatin1Char('/') + entry, from.filePath(entry))) return {};
  }
  QFile current(root + QStringLiteral("/firebird.conf"));
  if (!current.open(QIODevice::ReadOnly) || current.readAll() != conf) {
    current.close();
    QSaveFile file(root + QStringLiteral("/firebird.conf"));
    if (!file.open(QIODevice::WriteOnly) || file.write(conf) != conf.size() || !file.commit())
      return {};
  }
  return root;
}

struct State {
  bool shares = false;
  QString root;
};

State& state() {
  static State s;
  return s;
}

}  // namespace

bool ServerModeShares(const QString& firebirdConf) {
  QFile f(firebirdConf);
  if (!f.open(QIODevice::ReadOnly)) return false;
  static const QRegularExpression line(QStringLiteral("^\\s*ServerMode\\s*=\\s*(\\w+)"),
                                       QRegularExpression::CaseInsensitiveOption);
  while (!f.atEnd()) {
    const auto m = line.match(QString::fromUtf8(f.readLine()));
    if (!m.hasMatch()) continue;
    const QString mode = m.captured(1).toLower();
    return mode == QLatin1String("superclassic") || mode == QLatin1String("threadedshared") ||
           mode == QLatin1String("classic") || mode == QLatin1String("multiprocess");
  }
  return false;
}

bool ShareEmbeddedFirebird() {
  static std::once_flag once;
  std::call_once(once, [] {
    State& s = state();
    const QString set = qEnvironmentVariable("FIREBIRD");
    if (!set.isEmpty()) {
      s.root = set;
      s.shares = ServerModeShares(set + QStringLiteral("/firebird.conf"));
      return;
    }
    s.root = installedRoot();
    // Too late for the library, or nothing to build on: the installation's engine as it is.
    if (s.root.isEmpty() || clientLibraryLoaded()) return;
    const QString root = makeSharedRoot(s.root);
    if (root.isEmpty()) return;
    qputenv("FIREBIRD", QFile::encodeName(root));
    s.root = root;
    s.shares = true;
  });
  return state().shares;
}

QString EmbeddedFirebirdRoot() {
  ShareEmbeddedFirebird();
  return state().root;
}
