#include "engines.h"

#include "platform/kit/exceptions.h"

#include <QDir>
#include <QLibrary>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <map>

const char* EngineName(TestEngine e) {
  return e == TestEngine::Firebird ? "Firebird" : "SQLite";
}

QString TestFolder() {
  static QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/lrc-data-tests-XXXXXX"));
  return dir.path();
}

bool EngineInstalled(TestEngine e) {
  if (e == TestEngine::SQLite) return QSqlDatabase::isDriverAvailable(QStringLiteral("QSQLITE"));
  QLibrary client(QStringLiteral("fbclient"), 2);
  return QSqlDatabase::isDriverAvailable(QStringLiteral("QIBASE")) && client.load();
}

namespace {

struct Built {
  std::optional<DatabaseSettings> settings;
  QString why;
};

DatabaseSettings settingsFor(TestEngine e, const QString& file) {
  DatabaseSettings s;
  s.engine = e == TestEngine::Firebird ? DatabaseSettings::Engine::Firebird
                                       : DatabaseSettings::Engine::SQLite;
  s.path = TestFolder() + QLatin1Char('/') + file;
  return s;
}

Built build(TestEngine e, const QString& file, const QStringList& changes) {
  Built b;
  try {
    DatabaseSettings s = settingsFor(e, file);
    CreateDemoDatabase(s);
    if (!changes.isEmpty()) {
      dtmDBGeral().Open(s);
      for (const QString& sql : changes) {
        QSqlQuery q(dtmDBGeral().Database());
        if (!q.exec(sql)) throw EDatabaseError(QStringLiteral("fixture: ") + sql);
      }
      dtmDBGeral().Close();
    }
    b.settings = s;
  } catch (const Exception& ex) {
    b.why = ex.Message();
  }
  return b;
}

std::optional<DatabaseSettings> cached(std::map<TestEngine, Built>& cache, TestEngine e,
                                       const QString& file, const QStringList& changes,
                                       QString* why) {
  auto it = cache.find(e);
  if (it == cache.end()) it = cache.emplace(e, build(e, file, changes)).first;
  if (why) *why = it->second.why;
  return it->second.settings;
}

}  // namespace

std::optional<DatabaseSettings> DemoDatabase(TestEngine e, QString* why) {
  static std::map<TestEngine, Built> cache;
  return cached(cache, e, e == TestEngine::Firebird ? "demo.fdb" : "demo.db", {}, why);
}

std::optional<DatabaseSettings> SparseDatabase(TestEngine e, QString* why) {
  static std::map<TestEngine, Built> cache;
  return cached(cache, e, e == TestEngine::Firebird ? "sparse.fdb" : "sparse.db",
                {QStringLiteral("DELETE FROM PRODUTO"),
                 QStringLiteral("DELETE FROM IMPOSTO WHERE CDIMPOSTONFE = '60'")},
                why);
}

void UseDatabase(const DatabaseSettings& s) {
  const DatabaseSettings& cur = dtmDBGeral().Settings();
  if (dtmDBGeral().IsOpen() && cur.engine == s.engine && cur.path == s.path) return;
  dtmDBGeral().Open(s);
}
