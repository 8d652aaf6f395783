/*
 * Builds the demo databases lazily: the first request for one writes it into a folder of this
 * process, later requests get the remembered outcome. The public functions differ mainly in the
 * SQL they apply after creation; they go through a cache to build, which calls createFor for the
 * file and then runs the changes on dtmDBGeral, the connection the tests share. A failure at any
 * of these steps arrives as an exception and is turned into a stored reason, so a caller sees
 * either settings or an explanation. Because building can open and close the shared connection,
 * ask for a database first and call UseDatabase after.
 */
#include "engines.h"

#include "platform/base/exceptions.h"
#include "platform/db/demodatabase.h"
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
    // Leaves the switch for the return below it, which also serves a value outside the
    // enumeration.
    case TestEngine::SQLite:
      break;
  }
  return "SQLite";
}

QString TestFolder() {
  // Made on the first call and removed with its contents when statics are destroyed at exit, so a
  // path under it must not be kept for a later run.
  static QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/lrc-data-tests-XXXXXX"));
  return dir.path();
}

bool EngineInstalled(TestEngine e) {
  if (e == TestEngine::SQLite) return QSqlDatabase::isDriverAvailable(QStringLiteral("QSQLITE"));
  if (e == TestEngine::Odbc) return testservers::OdbcSources::Installed();
  // The 2 is the library's major version: on Linux this looks for libfbclient.so.2. Qt's driver
  // being present is not enough, since it needs this client at run time.
  QLibrary client(QStringLiteral("fbclient"), 2);
  const bool firebird = QSqlDatabase::isDriverAvailable(QStringLiteral("QIBASE")) && client.load();
  return e == TestEngine::FirebirdServer ? firebird && testservers::FirebirdServer::Installed()
                                         : firebird;
}

namespace {

// The outcome of one build. settings is set only on full success; otherwise it stays nullopt and
// why holds the exception's message.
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
      // Thrown rather than returned so that build stores the server's own explanation as the
      // reason.
      if (!server.Running()) throw EDatabaseError(server.Why());
      s = server.SettingsFor(file + QStringLiteral(".fdb"));
      CreateDemoDatabase(s);
      return s;
    }
    case TestEngine::Odbc: {
      testservers::OdbcSources& sources = testservers::OdbcSources::Shared();
      if (!sources.Available()) throw EDatabaseError(sources.Why());
      // The file is created through the plain SQLite engine and only then registered as an ODBC
      // source. For "demo" that is odbc-demo.db, reached as lrc_demo; the prefix keeps it apart
      // from the SQLite engine's demo.db in the same folder.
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
      QSqlDatabase db = dtmDBGeral().Database();
      // One transaction for the whole list, so the changes become visible together at the commit.
      // Each QSqlQuery ends with its loop pass, before that commit.
      db.transaction();
      for (const QString& sql : changes) {
        QSqlQuery q(db);
        if (!q.exec(sql)) throw EDatabaseError(QStringLiteral("fixture: ") + sql);
      }
      db.commit();
      // Lets go of this copy of the connection before Close, so that no handle here outlives it.
      db = QSqlDatabase();
      dtmDBGeral().Close();
    }
    // Reached only after creation and every change succeeded.
    b.settings = s;
  } catch (const Exception& ex) {
    b.why = ex.Message();
  }
  return b;
}

// Looks the engine up in the caller's own map and builds on a miss. Failures are kept too, so an
// engine that cannot open is tried once, not by each test. file and changes count only on that
// first call. why may be null; on success it is set to an empty text.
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

const std::vector<TreeRow>& TreeRows() {
  // Built once, with no randomness, so tests can rely on exact rows: 3 families, 30 groups and
  // 1500 products, then 3 special products, 1536 rows in all.
  static const std::vector<TreeRow> rows = [] {
    // Words whose folding the cases below rely on; "x\u0301" is an x with a combining accent.
    const QStringList words{
        QStringLiteral("Ação"),   QStringLiteral("AÇÚCAR"),  QStringLiteral("açúcar"),
        QStringLiteral("Café"),   QStringLiteral("CAFE"),    QStringLiteral("Pão"),
        QStringLiteral("Maçã"),   QStringLiteral("Água"),    QStringLiteral("agua"),
        QStringLiteral("Feijão"), QStringLiteral("Óleo"),    QStringLiteral("Pêssego"),
        QStringLiteral("naïve"),  QStringLiteral("Straße"),  QStringLiteral("Łódź"),
        QStringLiteral("Ørsted"), QStringLiteral("Ærø"),     QStringLiteral("100%"),
        QStringLiteral("gel_50"), QStringLiteral("O'Brien"), QStringLiteral("\"aspas\""),
        QStringLiteral("a*b"),    QStringLiteral("NEAR"),    QStringLiteral("OR"),
        QStringLiteral("Zürich"), QStringLiteral("Ñandú"),   QStringLiteral("x\u0301yz"),
        QStringLiteral("Ǆemal"),  QStringLiteral("İzmir"),   QStringLiteral("ſtar")};
    std::vector<TreeRow> out;
    int seq = 0;
    // Product codes are a running number padded to ten digits, from "0000000001"; they follow the
    // order of the calls, not the tree code.
    auto add = [&](const QString& arv, const QString& name, const char* level) {
      out.push_back({arv, QStringLiteral("%1").arg(++seq, 10, 10, QLatin1Char('0')), name,
                     QString::fromLatin1(level)});
    };
    const auto n = static_cast<int>(words.size());
    for (int fam = 1; fam <= 3; ++fam) {
      add(QString::number(fam), words[fam % n] + QStringLiteral(" família"), "1");
      for (int g = 1; g <= 10; ++g) {
        // The tree code grows by level: family "1", group "101", product "101001".
        const QString grp = QStringLiteral("%1%2").arg(fam).arg(g, 2, 10, QLatin1Char('0'));
        add(grp, QStringLiteral("Grupo ") + words[(fam * 10 + g) % n], "2");
        for (int p = 1; p <= 50; ++p) {
          // k differs for every product (551 to 2050) and ends the name, which keeps names
          // distinct. For 101001, k is 551: word 551 % 30 = 11 and word 3860 % 30 = 20 give
          // Pêssego "aspas" 551. With 30 words the two indexes never coincide, as they differ by
          // 6k + 3, which is odd.
          const int k = (fam * 10 + g) * 50 + p;
          add(grp + QStringLiteral("%1").arg(p, 3, 10, QLatin1Char('0')),
              words[k % n] + QLatin1Char(' ') + words[(k * 7 + 3) % n] + QLatin1Char(' ') +
                  QString::number(k),
              "3");
        }
      }
    }
    // A code the product index cannot number (a letter): it lists the product apart.
    add(QStringLiteral("102A01"), QStringLiteral("Produto de código com letra"), "3");
    // Names too short to have a trigram, which the index lists apart too.
    add(QStringLiteral("310051"), QStringLiteral("Kw"), "3");
    // Codes 310051 and 310052 carry on group 310, whose generated products end at 310050.
    add(QStringLiteral("310052"), QStringLiteral("É"), "3");
    return out;
  }();
  return rows;
}

namespace {
// Turns the tree into SQL: empties PRODUTO, then one INSERT per row, parents ahead of their
// children.
QStringList treeChanges() {
  QStringList sql{QStringLiteral("DELETE FROM PRODUTO")};
  for (const TreeRow& r : TreeRows()) {
    // Quotes a text as an SQL literal, doubling inner quotes: O'Brien becomes 'O''Brien'.
    auto q = [](QString s) {
      return QLatin1Char('\'') + s.replace(QLatin1Char('\''), QLatin1String("''")) +
             QLatin1Char('\'');
    };
    // One arg call with four values fills the markers in a single pass, so a percent sign inside a
    // name is not taken for a marker.
    sql << QStringLiteral(
               "INSERT INTO PRODUTO (CDPRODUTO, CDARVPROD, NMPRODUTO, CDNVPRODUTO) "
               "VALUES (%1, %2, %3, %4)")
               .arg(q(r.cdproduto), q(r.cdarvprod), q(r.nmproduto), q(r.cdnvproduto));
  }
  return sql;
}
}  // namespace

std::optional<DatabaseSettings> TreeDatabase(TestEngine e, QString* why) {
  static std::map<TestEngine, Built> cache;
  return cached(cache, e, e == TestEngine::Firebird ? "tree.fdb" : "tree.db", treeChanges(), why);
}

std::optional<DatabaseSettings> TreeDatabaseWithoutIndex(TestEngine e, QString* why) {
  static std::map<TestEngine, Built> cache;
  QStringList changes;
  if (e == TestEngine::SQLite) {
    // Triggers go before the tables, so that none is left on PRODUTO when the rows are replaced.
    changes = QStringList{QStringLiteral("DROP TRIGGER PRODUTO_BUSCA_AI"),
                          QStringLiteral("DROP TRIGGER PRODUTO_BUSCA_AD"),
                          QStringLiteral("DROP TRIGGER PRODUTO_BUSCA_AU"),
                          QStringLiteral("DROP TABLE PRODUTO_BUSCA"),
                          QStringLiteral("DROP TABLE PRODUTO_BUSCA_ID")};
  } else {
    // Firebird refuses to drop an object others depend on, hence triggers first, then procedures,
    // then tables.
    changes = QStringList{QStringLiteral("DROP TRIGGER PRODUTO_BUSCA_AIU"),
                          QStringLiteral("DROP TRIGGER PRODUTO_BUSCA_AD"),
                          QStringLiteral("DROP PROCEDURE PRODUTO_BUSCA_REFAZ"),
                          QStringLiteral("DROP PROCEDURE PRODUTO_BUSCA_NOVO"),
                          QStringLiteral("DROP TABLE PRODUTO_BUSCA_TRIGRAMA"),
                          QStringLiteral("DROP TABLE PRODUTO_BUSCA_RESTO")};
  }
  // The rows come after the drops, so they are inserted with the index already gone.
  changes += treeChanges();
  return cached(cache, e, QStringLiteral("tree-without-index"), changes, why);
}

std::optional<DatabaseSettings> ChangedDemoDatabase(TestEngine e, const QString& file,
                                                    const QStringList& changes, QString* why) {
  // Keyed by file name as well: a second call with the same name gets the first database, whatever
  // its changes. The name also makes the path, so "demo" or "sparse" would write over those
  // databases' files.
  static std::map<std::pair<TestEngine, QString>, Built> cache;
  auto it = cache.find({e, file});
  if (it == cache.end()) it = cache.emplace(std::make_pair(e, file), build(e, file, changes)).first;
  if (why) *why = it->second.why;
  return it->second.settings;
}

std::optional<DatabaseSettings> ForeignProductTable(QString* why) {
  static std::map<TestEngine, Built> cache;
  // The rows are parked in PRODUTO_DEMO, because SQLite drops a table's indexes and triggers with
  // it. They return in descending code order, so a query that forgets its ORDER BY is unlikely to
  // look sorted. The INSERT with SELECT * needs PRODUTO to have exactly these four columns, in
  // this order.
  const QStringList changes{
      QStringLiteral("CREATE TABLE PRODUTO_DEMO AS SELECT * FROM PRODUTO"),
      QStringLiteral("DROP TABLE PRODUTO"),
      QStringLiteral("CREATE TABLE PRODUTO (CDPRODUTO VARCHAR(10), CDARVPROD VARCHAR(10), "
                     "NMPRODUTO VARCHAR(50), CDNVPRODUTO VARCHAR(1))"),
      QStringLiteral("INSERT INTO PRODUTO SELECT * FROM PRODUTO_DEMO ORDER BY CDPRODUTO DESC"),
      QStringLiteral("INSERT INTO PRODUTO VALUES ('0000000901', NULL, 'Sem código', '3')"),
      QStringLiteral("INSERT INTO PRODUTO VALUES ('0000000902', NULL, 'Família sem código', '1')"),
      QStringLiteral("INSERT INTO PRODUTO VALUES ('0000000903', '499', 'Sem nível', NULL)"),
      QStringLiteral("INSERT INTO PRODUTO VALUES ('0000000904', '', 'Código vazio', '3')")};
  return cached(cache, TestEngine::SQLite, "foreign-product.db", changes, why);
}

void UseDatabase(const DatabaseSettings& s) {
  const DatabaseSettings& cur = dtmDBGeral().Settings();
  // Settings are compared by their description, so two that describe themselves alike count as the
  // same database.
  if (dtmDBGeral().IsOpen() && cur.Describe() == s.Describe()) return;
  dtmDBGeral().Open(s);
}
