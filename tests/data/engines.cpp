#include "engines.h"

#include "platform/base/exceptions.h"
#include "tests/engines/database_servers.h"

#include <QDir>
#include <QLibrary>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <map>

const char* EngineName(TestEngine e) {
  switch (e) {
    case TestEngine::Firebird:
      return "Firebird";
    case TestEngine::FirebirdServer:
      return "Firebird server";
    case TestEngine::Odbc:
      return "ODBC (SQLite ODBC driver)";
    case TestEngine::SQLite:
      break;
  }
  return "SQLite";
}

QString TestFolder() {
  static QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/lrc-data-tests-XXXXXX"));
  return dir.path();
}

bool EngineInstalled(TestEngine e) {
  if (e == TestEngine::SQLite) return QSqlDatabase::isDriverAvailable(QStringLiteral("QSQLITE"));
  if (e == TestEngine::Odbc) return testservers::OdbcSources::Installed();
  QLibrary client(QStringLiteral("fbclient"), 2);
  const bool firebird = QSqlDatabase::isDriverAvailable(QStringLiteral("QIBASE")) && client.load();
  return e == TestEngine::FirebirdServer ? firebird && testservers::FirebirdServer::Installed()
                                         : firebird;
}

namespace {

struct Built {
  std::optional<DatabaseSettings> settings;
  QString why;
};

// Writes the demo database of the engine and gives the settings that open it.
DatabaseSettings createFor(TestEngine e, const QString& file) {
  DatabaseSettings s;
  switch (e) {
    case TestEngine::FirebirdServer: {
      testservers::FirebirdServer& server = testservers::FirebirdServer::Shared();
      if (!server.Running()) throw EDatabaseError(server.Why());
      s = server.SettingsFor(file + QStringLiteral(".fdb"));
      CreateDemoDatabase(s);
      return s;
    }
    case TestEngine::Odbc: {
      testservers::OdbcSources& sources = testservers::OdbcSources::Shared();
      if (!sources.Available()) throw EDatabaseError(sources.Why());
      s.engine = DatabaseSettings::Engine::SQLite;
      s.path = TestFolder() + QStringLiteral("/odbc-") + file + QStringLiteral(".db");
      CreateDemoDatabase(s);
      return sources.Add(QStringLiteral("lrc_") + file, s.path);
    }
    case TestEngine::Firebird:
      s.engine = DatabaseSettings::Engine::Firebird;
      s.path = TestFolder() + QLatin1Char('/') + file + QStringLiteral(".fdb");
      break;
    case TestEngine::SQLite:
      s.engine = DatabaseSettings::Engine::SQLite;
      s.path = TestFolder() + QLatin1Char('/') + file + QStringLiteral(".db");
      break;
  }
  CreateDemoDatabase(s);
  return s;
}

Built build(TestEngine e, const QString& file, const QStringList& changes) {
  Built b;
  try {
    DatabaseSettings s = createFor(e, file);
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
  return cached(cache, e, QStringLiteral("demo"), {}, why);
}

std::optional<DatabaseSettings> SparseDatabase(TestEngine e, QString* why) {
  static std::map<TestEngine, Built> cache;
  return cached(cache, e, QStringLiteral("sparse"),
                {QStringLiteral("DELETE FROM PRODUTO"),
                 QStringLiteral("DELETE FROM IMPOSTO WHERE CDIMPOSTONFE = '60'")},
                why);
}

void UseDatabase(const DatabaseSettings& s) {
  const DatabaseSettings& cur = dtmDBGeral().Settings();
  if (dtmDBGeral().IsOpen() && cur.Describe() == s.Describe()) return;
  dtmDBGeral().Open(s);
}
