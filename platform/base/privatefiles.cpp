/*
 * Creates missing folders with an owner-only mode given to mkdir itself, and narrows files that
 * exist already with chmod.
 */
#include "platform/base/privatefiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

#include <cerrno>

bool MakePrivateFolder(const QString& dir) {
  const QString path = QDir::cleanPath(QFileInfo(dir).absoluteFilePath());
  if (path.isEmpty()) return false;
  // Every folder made here is made 0700 from its start, so nothing reads it meanwhile.
  QString at;
  for (const QString& part : path.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
    at += QLatin1Char('/') + part;
    const QByteArray native = QFile::encodeName(at);
    struct stat st {};
    if (::stat(native.constData(), &st) == 0) continue;
    // EEXIST means the folder appeared between the stat and the mkdir, which is accepted; the stat
    // at the end still decides the result.
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST) return false;
  }
  struct stat st {};
  return ::stat(QFile::encodeName(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool MakePrivateFile(const QString& path) {
  return ::chmod(QFile::encodeName(path).constData(), 0600) == 0;
}
