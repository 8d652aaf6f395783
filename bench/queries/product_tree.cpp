/*
 * Builds database files that hold a generated product tree, one per size and engine, and hands
 * back the path or settings to open them. A file already under its final name is returned at once.
 * Otherwise the work goes on in a .tmp file that is renamed as the last step, so a stopped build
 * is not taken for a finished one. Both engines are filled from the same row generator,
 * forEachRow. The copy without the search index starts from the file ProductDatabase makes, and
 * the server copy starts from either of the two.
 */
#include "product_tree.h"

#include "platform/db/connection.h"
#include "platform/db/demodatabase.h"
#include "platform/screenbase/dtmdbgeral.h"
#include "tests/engines/database_servers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <sqlite3.h>

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>

namespace {

// 891 groups. forEachRow's loop bounds and the fixed "999" in LastLeaf rest on the same 9 and 99,
// so the three change together.
constexpr int kGroups = 9 * 99;

// LRC_BENCH_DATA names a folder outside the build (the 10,000,000 trees outlive a rebuild).
QString dataFolder() {
  const QString f = qEnvironmentVariableIsEmpty("LRC_BENCH_DATA")
                        ? QStringLiteral(LRC_BINARY_DIR "/bench-data")
                        : qEnvironmentVariable("LRC_BENCH_DATA");
  QDir().mkpath(f);
  return f;
}

// std::exit does not unwind the stack, so locals of the callers are not destroyed. A .tmp file
// left this way is removed by the next build.
[[noreturn]] void die(const char* what, const QString& why) {
  std::fprintf(stderr, "%s: %s\n", what, why.toLocal8Bit().constData());
  std::exit(1);
}

// Accepts the two success codes of sqlite3_step as well as SQLITE_OK, so one helper serves open,
// exec, prepare and step.
void check(int rc, sqlite3* db, const char* what) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW)
    die(what, QString::fromUtf8(sqlite3_errmsg(db)));
}

// Calls add(tree code, name, level) for every row of the tree, in tree order.
void forEachRow(
    int products,
    const std::function<void(const std::string&, const std::string&, const char*)>& add) {
  // A parent is handed out before its children, and families and groups come on top of the leaves:
  // the total is products + 900 rows.
  for (int fam = 1; fam <= 9; ++fam) {
    add(std::to_string(fam), "Família " + std::to_string(fam), "1");
    for (int g = 1; g <= 99; ++g) {
      const int groupIndex = (fam - 1) * 99 + (g - 1);
      char grp[16];
      std::snprintf(grp, sizeof grp, "%d%02d", fam, g);
      add(grp, std::string("Grupo ") + grp, "2");
      // The remainder is spread one leaf each over the first groups, so the counts add up to
      // products exactly. For 10,000: 10000 / 891 = 11, remainder 199, so groups 101 to 301 get 12
      // leaves and 302 to 999 get 11.
      const int inGroup = products / kGroups + (groupIndex < products % kGroups ? 1 : 0);
      for (int p = 1; p <= inGroup; ++p) {
        char arv[32];
        std::snprintf(arv, sizeof arv, "%s%04d", grp, p);
        add(arv, std::string("Produto ") + arv, "3");
      }
    }
  }
}

// Expects the PRODUTO table to exist already. With the journal off there is no rollback, which is
// acceptable because path is a .tmp file that a later build deletes. The negative cache_size
// counts KiB, about 4 GB, not pages.
void fillSqlite(const QString& path, int products) {
  sqlite3* db = nullptr;
  check(sqlite3_open(path.toUtf8().constData(), &db), db, "open");
  // A page cache that holds the tables and indexes being written (the product search index's
  // merges reread its segments): the 10,000,000 tree is built in minutes, not hours.
  check(sqlite3_exec(db,
                     "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; PRAGMA cache_size=-4000000; "
                     "BEGIN; DELETE FROM PRODUTO;",
                     nullptr, nullptr, nullptr),
        db, "begin");
  sqlite3_stmt* ins = nullptr;
  check(sqlite3_prepare_v2(db,
                           "INSERT INTO PRODUTO (CDPRODUTO, CDARVPROD, NMPRODUTO, "
                           "CDNVPRODUTO) VALUES (?, ?, ?, ?)",
                           -1, &ins, nullptr),
        db, "prepare insert");
  // Numbers the rows of all three levels in one run, so CDPRODUTO is unique but is not the tree
  // code: "0000000001" is family 1 and "0000000002" is group 101.
  long seq = 0;
  forEachRow(products, [&](const std::string& arv, const std::string& name, const char* level) {
    char code[24];
    std::snprintf(code, sizeof code, "%010ld", ++seq);
    // SQLITE_TRANSIENT makes SQLite copy the text, so the binding does not depend on buffers that
    // die with this call. The level is a string literal and needs no copy.
    sqlite3_bind_text(ins, 1, code, -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(ins, 2, arv.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(ins, 3, name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(ins, 4, level, -1, SQLITE_STATIC);
    check(sqlite3_step(ins), db, "insert");
    // A stepped statement must be reset before its parameters can be bound again for the next row.
    sqlite3_reset(ins);
  });
  // Finalized before the close, because sqlite3_close refuses a connection that still has open
  // statements.
  sqlite3_finalize(ins);
  check(sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr), db, "commit");
  sqlite3_close(db);
}

void fillFirebird(const DatabaseSettings& s, int products) {
  const QString name = QStringLiteral("bench-tree");
  {
    // The inner block ends the life of db and its queries before removeDatabase, which needs the
    // connection name to be no longer in use.
    QSqlDatabase db = OpenNamedConnection(name, s);
    QSqlQuery q(db);
    db.transaction();
    if (!q.exec(QStringLiteral("DELETE FROM PRODUTO"))) die("delete", q.lastError().text());
    // The demo names' trigrams go with them (the vocabulary keeps what it is not told to drop).
    q.exec(QStringLiteral("DELETE FROM PRODUTO_BUSCA_TRIGRAMA"));
    // A statement of Qt's InterBase driver belongs to the transaction it was prepared in.
    std::unique_ptr<QSqlQuery> ins;
    // Makes a new statement each time. It is called once at the start and again after each
    // intermediate commit.
    auto prepare = [&] {
      ins = std::make_unique<QSqlQuery>(db);
      if (!ins->prepare(QStringLiteral("INSERT INTO PRODUTO (CDPRODUTO, CDARVPROD, NMPRODUTO, "
                                       "CDNVPRODUTO) VALUES (?, ?, ?, ?)")))
        die("prepare insert", ins->lastError().text());
    };
    prepare();
    long seq = 0;
    forEachRow(products, [&](const std::string& arv, const std::string& nm, const char* level) {
      // Qt numbers placeholders from 0, where SQLite's bind calls above start at 1. The code has
      // the same ten digits as in fillSqlite.
      ins->bindValue(0, QStringLiteral("%1").arg(++seq, 10, 10, QLatin1Char('0')));
      ins->bindValue(1, QString::fromStdString(arv));
      ins->bindValue(2, QString::fromStdString(nm));
      ins->bindValue(3, QString::fromLatin1(level));
      if (!ins->exec()) die("insert", ins->lastError().text());
      // Commit now and then: one transaction of millions of rows keeps an undo log of each.
      if (seq % 500000 == 0) {
        // The order matters: drop the statement, commit, open the next transaction, then prepare
        // within it. The 10,000,000 tree has 10,000,900 rows and passes here 20 times.
        ins.reset();
        db.commit();
        db.transaction();
        prepare();
      }
    });
    ins.reset();
    db.commit();
    // Index statistics as of the new contents (they were taken on the empty table).
    for (const char* ix : {"UX_PRODUTO_CDARVPROD", "IX_PRODUTO_CDNVPRODUTO"})
      q.exec(QStringLiteral("SET STATISTICS INDEX %1").arg(QLatin1String(ix)));
    db.close();
  }
  QSqlDatabase::removeDatabase(name);
}

}  // namespace

QString ProductDatabase(int products, BenchEngine engine) {
  const bool firebird = engine == BenchEngine::Firebird;
  const QString path =
      dataFolder() + QStringLiteral("/produtos_%1.%2")
                         .arg(products)
                         .arg(firebird ? QStringLiteral("fdb") : QStringLiteral("db"));
  // Needs no lock, since the final name appears only through the rename at the end of a build.
  if (QFileInfo::exists(path)) return path;
  // One builder at a time: two benchmarks started together would both write the one file.
  QLockFile lock(path + QStringLiteral(".lock"));
  // Zero turns off expiry by age. A large build can outlast the default of 30 seconds, and a
  // waiting process would then take over a lock still in use.
  lock.setStaleLockTime(0);
  if (!lock.lock()) die("lock", path);
  // Looks again under the lock: another process may have finished this file while this one waited.
  if (QFileInfo::exists(path)) return path;
  DatabaseSettings s;
  s.engine = firebird ? DatabaseSettings::Engine::Firebird : DatabaseSettings::Engine::SQLite;
  s.path = path + QStringLiteral(".tmp");
  QFile::remove(s.path);  // left by a build that was stopped
  std::fprintf(stderr, "building %s ...\n", path.toLocal8Bit().constData());
  CreateDemoDatabase(s);
  if (firebird)
    fillFirebird(s, products);
  else
    fillSqlite(s.path, products);
  QDir().rename(s.path, path);
  return path;
}

DatabaseSettings ProductDatabaseOnServer(int products, bool indexed) {
  const QString source = indexed ? ProductDatabase(products, BenchEngine::Firebird)
                                 : ProductDatabaseWithoutIndex(products, BenchEngine::Firebird);
  testservers::FirebirdServer& server = testservers::FirebirdServer::Shared();
  if (!server.Running()) die("firebird server", server.Why());
  DatabaseSettings s = server.SettingsFor(QFileInfo(source).fileName());
  // The server's copy keeps the source's file name, so each size, with or without the vocabulary,
  // is copied once and found here afterwards.
  if (QFileInfo::exists(s.path)) return s;
  std::fprintf(stderr, "copying %s to the server ...\n", source.toLocal8Bit().constData());
  const QString tmp = s.path + QStringLiteral(".tmp");
  // QFile::copy does not overwrite, so a leftover target would make it fail.
  QFile::remove(tmp);
  if (!QFile::copy(source, tmp)) die("copy", tmp);
  {
    // The file belongs to the embedded engine's user: the server's user gets to read it.
    DatabaseSettings owner;
    owner.engine = DatabaseSettings::Engine::Firebird;
    owner.path = tmp;
    QSqlDatabase db = OpenNamedConnection(QStringLiteral("bench-grant"), owner);
    // The statements are collected first and run afterwards, because the same query object reads
    // the catalogue and executes the grants; running one inside the loop would discard the result
    // being read.
    QStringList grants;
    QSqlQuery q(db);
    // System flag 0 or null marks user objects. TRIM removes the padding of the catalogue's
    // fixed-width names, and views are listed here along with tables.
    q.exec(
        QStringLiteral("SELECT TRIM(RDB$RELATION_NAME) FROM RDB$RELATIONS "
                       "WHERE COALESCE(RDB$SYSTEM_FLAG, 0) = 0"));
    while (q.next())
      grants << QStringLiteral("GRANT SELECT ON %1 TO PUBLIC").arg(q.value(0).toString());
    q.exec(
        QStringLiteral("SELECT TRIM(RDB$PROCEDURE_NAME) FROM RDB$PROCEDURES "
                       "WHERE COALESCE(RDB$SYSTEM_FLAG, 0) = 0"));
    while (q.next())
      grants
          << QStringLiteral("GRANT EXECUTE ON PROCEDURE %1 TO PUBLIC").arg(q.value(0).toString());
    q.finish();
    for (const QString& g : grants)
      if (!q.exec(g)) die("grant", q.lastError().text());
    q.finish();
    db.close();
  }
  QSqlDatabase::removeDatabase(QStringLiteral("bench-grant"));
  QDir().rename(tmp, s.path);
  return s;
}

QString ProductDatabaseWithoutIndex(int products, BenchEngine engine) {
  // FirebirdServer counts as Firebird here, since the server works on a copy of the embedded file.
  const bool firebird = engine != BenchEngine::SQLite;
  const QString path =
      dataFolder() + QStringLiteral("/produtos_%1_sem_indice.%2")
                         .arg(products)
                         .arg(firebird ? QStringLiteral("fdb") : QStringLiteral("db"));
  if (QFileInfo::exists(path)) return path;
  // Called before this file's lock is taken. ProductDatabase releases its own lock on return, so
  // the two are not held together. It picks the Firebird file only for BenchEngine::Firebird,
  // hence the mapping.
  const QString source = ProductDatabase(products, firebird ? BenchEngine::Firebird : engine);
  QLockFile lock(path + QStringLiteral(".lock"));
  lock.setStaleLockTime(0);
  if (!lock.lock()) die("lock", path);
  if (QFileInfo::exists(path)) return path;
  const QString tmp = path + QStringLiteral(".tmp");
  QFile::remove(tmp);
  if (!QFile::copy(source, tmp)) die("copy", tmp);
  if (firebird) {
    DatabaseSettings s;
    s.engine = DatabaseSettings::Engine::Firebird;
    s.path = tmp;
    {
      QSqlDatabase db = OpenNamedConnection(QStringLiteral("bench-drop"), s);
      QSqlQuery q(db);
      // Triggers go first, then procedures, then tables, because Firebird refuses to drop an
      // object that others depend on. A failed drop is reported with its own statement as the
      // label.
      for (const char* drop :
           {"DROP TRIGGER PRODUTO_BUSCA_AIU", "DROP TRIGGER PRODUTO_BUSCA_AD",
            "DROP PROCEDURE PRODUTO_BUSCA_REFAZ", "DROP PROCEDURE PRODUTO_BUSCA_NOVO",
            "DROP TABLE PRODUTO_BUSCA_TRIGRAMA", "DROP TABLE PRODUTO_BUSCA_RESTO"})
        if (!q.exec(QLatin1String(drop))) die(drop, q.lastError().text());
      db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("bench-drop"));
    QDir().rename(tmp, path);
    return path;
  }
  sqlite3* db = nullptr;
  check(sqlite3_open(tmp.toUtf8().constData(), &db), db, "open");
  // VACUUM comes last and rewrites the file, so pages freed by the dropped tables do not remain in
  // it.
  check(sqlite3_exec(db,
                     "DROP TRIGGER PRODUTO_BUSCA_AI; DROP TRIGGER PRODUTO_BUSCA_AD; "
                     "DROP TRIGGER PRODUTO_BUSCA_AU; DROP TABLE PRODUTO_BUSCA; "
                     "DROP TABLE PRODUTO_BUSCA_ID; VACUUM;",
                     nullptr, nullptr, nullptr),
        db, "drop index");
  sqlite3_close(db);
  QDir().rename(tmp, path);
  return path;
}

// The last group has index 890 and a remainder is at most 890, so it never gets an extra leaf and
// the plain quotient is its count. LastLeaf(10000) is "9990011".
std::string LastLeaf(int products) {
  const int lastGroupCount = std::max(products / kGroups, 1);  // the last group's share
  char b[32];
  std::snprintf(b, sizeof b, "999%04d", lastGroupCount);
  return b;
}

long long CurrentRss() {
  malloc_trim(0);
  std::ifstream statm("/proc/self/statm");
  // The first two fields of statm are total and resident size, both in pages, hence the factor of
  // the page size. If the file cannot be read the result is 0.
  long long size = 0, resident = 0;
  statm >> size >> resident;
  return resident * sysconf(_SC_PAGESIZE);
}
