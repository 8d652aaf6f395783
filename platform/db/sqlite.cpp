#include "platform/db/sqlite.h"

#include <QHash>
#include <QMutex>
#include <QSqlDriver>
#include <QSqlQuery>

sqlite3* NativeSqliteHandle(const QSqlDatabase& db) {
  if (!db.driver() || db.driver()->dbmsType() != QSqlDriver::SQLite) return nullptr;
  const QVariant h = db.driver()->handle();
  if (!h.isValid() || qstrcmp(h.typeName(), "sqlite3*") != 0) return nullptr;
  sqlite3* handle = *static_cast<sqlite3* const*>(h.constData());
  if (!handle) return nullptr;
  // Checked once per connection: a driver built with its own copy of SQLite would hand out
  // handles that this library must not touch.
  static QMutex mutex;
  static QHash<const void*, bool> checked;
  QMutexLocker lock(&mutex);
  auto it = checked.constFind(handle);
  if (it == checked.constEnd()) {
    QSqlQuery v(db);
    const bool same = v.exec(QStringLiteral("SELECT sqlite_version()")) && v.next() &&
                      v.value(0).toString() == QString::fromLatin1(sqlite3_libversion());
    it = checked.insert(handle, same);
  }
  return *it ? handle : nullptr;
}
