#include "platform/kit/environment.h"

#include "platform/base/exceptions.h"
#include "platform/db/connection.h"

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
  QSqlDatabase db = SharedConnection();
  if (!db.isValid() || !db.isOpen())
    return type == TPictType::Produto ? kDemoProductPicture : QString();
  QSqlQuery q(db);
  q.setForwardOnly(true);
  q.prepare(QStringLiteral("SELECT DSPICTURE FROM PICTURE WHERE TPPICTURE = ?"));
  q.addBindValue(key);
  if (!q.exec())
    throw EDatabaseError(QStringLiteral("Não foi possível ler a máscara de código do tipo %1: %2")
                             .arg(key)
                             .arg(q.lastError().databaseText().trimmed()));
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
