#include "platform/kit/environment.h"

#include "platform/base/exceptions.h"
#include "platform/db/connection.h"
#include "platform/db/odbc.h"

#include <QHash>
#include <QSqlError>
#include <QSqlQuery>

EnvironmentSettings& Environment() {
  static EnvironmentSettings settings;
  return settings;
}

namespace {
QHash<int, QString>& pictureCache() {
  static QHash<int, QString> cache;
  return cache;
}
// The picture of the demo database, for code that runs before any database is open.
const QString kDemoProductPicture = QStringLiteral("9.99.999;0; ");
}  // namespace

// Read once per database: the picture and the stored tree codes must not disagree, so the
// text comes from the database itself. With no database open the demo picture answers (and
// is not cached); an open database without the row is an error.
QString DBPict(TPictType type) {
  const int key = static_cast<int>(type);
  auto& cache = pictureCache();
  if (auto it = cache.constFind(key); it != cache.constEnd()) return *it;
  RefreshConnection(SharedConnectionName());
  if (!SharedConnection().isOpen())
    return type == TPictType::Produto ? kDemoProductPicture : QString();
  QSqlQuery q;
  QString error;
  const auto read = [&] {
    q = QSqlQuery(SharedConnection());
    q.setForwardOnly(true);
    if (q.prepare(QStringLiteral("SELECT DSPICTURE FROM PICTURE WHERE TPPICTURE = ?"))) {
      q.addBindValue(key);
      if (q.exec()) return true;
    }
    error = q.lastError().databaseText().trimmed();
    if (const QString note = OdbcFailureNote(q); !note.isEmpty()) error += QLatin1Char(' ') + note;
    q = QSqlQuery();
    return false;
  };
  bool done = read();
  // A database server that restarted left the connection dead: opened anew, read once more.
  if (!done && ConnectionLost(error) && ReopenConnection(SharedConnectionName())) done = read();
  if (!done)
    throw EDatabaseError(QStringLiteral("Não foi possível ler a máscara de código do tipo %1: %2")
                             .arg(key)
                             .arg(error));
  if (!q.next())
    throw EDatabaseError(
        QStringLiteral("A máscara de código do tipo %1 não está cadastrada (tabela PICTURE).")
            .arg(key));
  const QString picture = q.value(0).toString();
  cache.insert(key, picture);
  return picture;
}

void ResetPictures() {
  pictureCache().clear();
}
QString WebURL() {
  return Environment().webUrl;
}
int WebPort() {
  return Environment().webPort;
}
