// lrc-appserver under what an operator meets: the database file emptied, restored or replaced
// under it, texts longer than their columns, a flood of connections, a writer holding the
// lock, a lowered limit of open files, and its command line. Built once per engine, like the
// methods' tests: what differs by engine runs on each (a replaced file where the database is
// a local file), the rest on SQLite only.

#include "appserver/dispatch.h"
#include "modules/lrc47300/datasources/server_calls.h"
#include "platform/base/exceptions.h"
#include "platform/db/connection.h"
#include "platform/db/sqlite.h"
#include "platform/kit/environment.h"
#include "support.h"
#include "tests/engines/database_servers.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

namespace {

using namespace testsupport;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

#if defined(LRC_TEST_FIREBIRD_SERVER)
constexpr auto kEngine = DatabaseSettings::Engine::Firebird;
constexpr bool kOnServer = true;
#elif defined(LRC_TEST_FIREBIRD)
constexpr auto kEngine = DatabaseSettings::Engine::Firebird;
constexpr bool kOnServer = false;
#elif defined(LRC_TEST_ODBC)
constexpr auto kEngine = DatabaseSettings::Engine::Odbc;
constexpr bool kOnServer = false;
#else
#define LRC_TEST_SQLITE 1
constexpr auto kEngine = DatabaseSettings::Engine::SQLite;
constexpr bool kOnServer = false;
#endif

// A database that did not open fails the test where its engine is installed.
#define REQUIRE_DATABASE(db)                                                \
  do {                                                                      \
    if (!(db).Available()) {                                                \
      if (kEngine != DatabaseSettings::Engine::SQLite &&                    \
          DemoDatabase::EngineInstalled(kEngine, kOnServer))                \
        FAIL() << "the engine is installed but the database did not open: " \
               << (db).why.toStdString();                                   \
      GTEST_SKIP() << "no demo database: " << (db).why.toStdString();       \
    }                                                                       \
  } while (false)

const std::string kTarget = "/rpc/LRC47300.rdmRegApurContrib";

std::string rpc(const std::string& method, const std::string& params) {
  return R"({"jsonrpc":"2.0","id":1,"method":")" + method + R"(","params":)" + params + "}";
}

const std::string kBookOne = rpc("GetLivroMag", R"(["0000000001"])");

QJsonObject call(RawClient& c, const std::string& body, int timeoutMs = 10000) {
  if (!c.Send(PostRequest(kTarget, body))) return {};
  return QJsonDocument::fromJson(QByteArray::fromStdString(BodyOf(c.ReadResponse(timeoutMs))))
      .object();
}

int errorCode(const QJsonObject& reply) {
  return reply.value("error").toObject().value("code").toInt();
}

QJsonArray rows(const QJsonObject& reply) {
  return reply.value("result").toObject().value("rows").toArray();
}

// The one row of book 0000000001 and nothing else.
bool bookOne(const QJsonObject& reply) {
  const QJsonArray r = rows(reply);
  return r.size() == 1 && r[0].toArray()[1].toString() == QString::fromUtf8("EFD Contribuições");
}

// Calls until the reply is as wanted, for at most 10 s.
template <class Wanted>
[[maybe_unused]] bool soon(RawClient& c, const std::string& body, Wanted wanted) {
  const auto deadline = Clock::now() + 10s;
  while (Clock::now() < deadline) {
    if (wanted(call(c, body))) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

[[maybe_unused]] int occurrences(const QString& text, const QString& what) {
  return static_cast<int>(text.count(what));
}

#ifdef LRC_TEST_SQLITE

QJsonObject replyOf(const std::string& response) {
  return QJsonDocument::fromJson(QByteArray::fromStdString(BodyOf(response))).object();
}

QByteArray readAll(const QString& path) {
  QFile f(path);
  f.open(QIODevice::ReadOnly);
  return f.readAll();
}

// Rewrites the file in place, as cp does: the same file, truncated, then written.
void overwrite(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(bytes);
}

// A writer killed inside its transaction (pages of it already in the file) left a hot
// journal that the server's read-only connection could not roll back: every call answered
// -32002 until another program opened the file to write.
TEST(DatabaseFileFaults, AWriterKilledMidTransactionIsRolledBackAndTheNextCallIsRight) {
  DemoDatabase db(kEngine);
  ASSERT_TRUE(db.Available()) << db.why.toStdString();
  ServerProcess server(QStringList{"--listen", "127.0.0.1:0", "--database", db.settings.path});
  ASSERT_TRUE(server.Started());
  RawClient client(server.Port());
  ASSERT_TRUE(bookOne(call(client, kBookOne)));

  ASSERT_TRUE(testservers::KillWriterMidTransaction(
      db.settings.path,
      "UPDATE LIVROMAG SET NMLIVROMAG = 'gravação pela metade';"
      " UPDATE ITEMDOCFISCAL SET VLITEM = VLITEM + 1;"))
      << "the writer's transaction did not start";
  ASSERT_GT(QFileInfo(db.settings.path + QStringLiteral("-journal")).size(), 0)
      << "the writer left its journal";

  EXPECT_TRUE(bookOne(call(client, kBookOne))) << "the next call is right";
  RawClient other(server.Port());  // the server's other thread
  EXPECT_TRUE(bookOne(call(other, kBookOne)));
  EXPECT_FALSE(QFileInfo::exists(db.settings.path + QStringLiteral("-journal")));
}

TEST(DatabaseFileFaults, EmptiedFileFailsCallsUntilItIsRestoredThenEveryCallIsAnswered) {
  DemoDatabase db(kEngine);
  ASSERT_TRUE(db.Available()) << db.why.toStdString();
  const QByteArray backup = readAll(db.settings.path);
  ServerProcess server(QStringList{"--listen", "127.0.0.1:0", "--database", db.settings.path});
  ASSERT_TRUE(server.Started());
  RawClient a(server.Port()), b(server.Port());  // one on each thread
  ASSERT_TRUE(bookOne(call(a, kBookOne)));
  ASSERT_TRUE(bookOne(call(b, kBookOne)));

  overwrite(db.settings.path, {});
  EXPECT_EQ(errorCode(call(a, kBookOne)), -32002);
  EXPECT_EQ(errorCode(call(a, kBookOne)), -32002);
  EXPECT_EQ(errorCode(call(b, kBookOne)), -32002);
  overwrite(db.settings.path, backup);
  EXPECT_TRUE(bookOne(call(a, kBookOne)));
  EXPECT_TRUE(bookOne(call(b, kBookOne)));

  // The backup restored twenty times while four clients call: each reply is the book or the
  // database failure, never another answer, and afterwards every call is answered.
  std::atomic<bool> stop{false};
  std::atomic<int> wrong{0};
  std::vector<std::thread> clients;
  for (int i = 0; i < 4; ++i) {
    clients.emplace_back([&] {
      RawClient c(server.Port());
      while (!stop) {
        const QJsonObject r = call(c, kBookOne);
        if (!bookOne(r) && errorCode(r) != -32002) ++wrong;
      }
    });
  }
  for (int i = 0; i < 20; ++i) {
    overwrite(db.settings.path, backup);
    std::this_thread::sleep_for(20ms);
  }
  stop = true;
  for (auto& t : clients) t.join();
  EXPECT_EQ(wrong, 0);
  for (int i = 0; i < 4; ++i) {
    RawClient c(server.Port());
    EXPECT_TRUE(bookOne(call(c, kBookOne))) << "connection " << i;
    EXPECT_TRUE(bookOne(call(c, kBookOne))) << "connection " << i;
  }
}

// Replies are kept while the database is unchanged: what another process commits is in the
// very next reply, in either journal mode, and a kept reply is the one computed anew with the
// call's own id.
TEST(UnchangedDatabase, CommitOfAnotherProcessIsInTheNextReplyInEitherJournalMode) {
  for (const char* mode : {"DELETE", "WAL"}) {
    SCOPED_TRACE(mode);
    DemoDatabase db(kEngine);
    ASSERT_TRUE(db.Available()) << db.why.toStdString();
    db.Exec({QStringLiteral("PRAGMA journal_mode = ") + mode});
    ServerProcess server(
        QStringList{"--listen", "127.0.0.1:0", "--database", db.settings.path, "--threads", "1"});
    ASSERT_TRUE(server.Started()) << server.Stderr().toStdString();
    RawClient c(server.Port());
    const std::string book = rpc("GetLivroMag", R"(["0000000077"])");
    const auto nameOf = [&] {
      const QJsonArray r = rows(call(c, book));
      return r.size() == 1 ? r[0].toArray()[1].toString() : QString::number(r.size()) + " rows";
    };
    EXPECT_EQ(nameOf(), "0 rows");
    EXPECT_EQ(nameOf(), "0 rows");
    db.Exec({"INSERT INTO LIVROMAG (CDLIVROMAG, NMLIVROMAG) VALUES ('0000000077', 'Novo')"});
    EXPECT_EQ(nameOf(), "Novo");
    EXPECT_EQ(nameOf(), "Novo");
    db.Exec({"UPDATE LIVROMAG SET NMLIVROMAG = 'Renomeado' WHERE CDLIVROMAG = '0000000077'"});
    EXPECT_EQ(nameOf(), "Renomeado");
    db.Exec({"DELETE FROM LIVROMAG WHERE CDLIVROMAG = '0000000077'"});
    EXPECT_EQ(nameOf(), "0 rows");

    const auto reply = [&c](int id) {
      c.Send(PostRequest(kTarget, R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
                                      R"(,"method":"GetLivroMag","params":["T"]})"));
      return BodyOf(c.ReadResponse());
    };
    std::string first = reply(41);
    const std::string again = reply(42);
    ASSERT_NE(first.find(R"("id":41)"), std::string::npos) << first;
    first.replace(first.find(R"("id":41)"), 7, R"("id":42)");
    EXPECT_EQ(again, first);
  }
}

// A reply is kept only where the file's header tells every commit (a rollback journal), never
// with a write-ahead log, and never an error.
TEST(UnchangedDatabase, RepliesAreKeptOnlyWhereTheFileTellsEveryCommit) {
  const appserver::Registry registry = appserver::BuiltinModules();
  for (const char* mode : {"DELETE", "WAL"}) {
    SCOPED_TRACE(mode);
    DemoDatabase db(kEngine);
    ASSERT_TRUE(db.Available()) << db.why.toStdString();
    db.Exec({QStringLiteral("PRAGMA journal_mode = ") + mode,
             "UPDATE MAPAAPUR SET DTFIMPERIODO = 'quebrada' WHERE CDLIVROIMP = '60'"});
    appserver::StoreShared shared;
    const auto store = appserver::OpenSqliteStore(db.settings.path.toStdString(), shared);
    appserver::ReplyCache cache;
    rapidjson::StringBuffer out;
    std::string replies[2];
    for (std::string& r : replies) {
      appserver::Dispatch(registry, kTarget, kBookOne, *store, out, {}, &cache);
      r = out.GetString();
    }
    EXPECT_EQ(replies[0], replies[1]);
    EXPECT_EQ(cache.Size(), std::string(mode) == "DELETE" ? 1u : 0u);
    const std::string broken = rpc("GetDtInicial", R"(["60","01"])");
    appserver::Dispatch(registry, kTarget, broken, *store, out, {}, &cache);
    EXPECT_NE(std::string(out.GetString()).find("-32002"), std::string::npos);
    EXPECT_EQ(cache.Size(), std::string(mode) == "DELETE" ? 1u : 0u);
  }
}

#endif

#if defined(LRC_TEST_SQLITE) || (defined(LRC_TEST_FIREBIRD) && !defined(LRC_TEST_FIREBIRD_SERVER))

TEST(DatabaseFileFaults, FileReplacedUnderTheServerIsOpenedAnewAndLoggedOnce) {
  DemoDatabase db(kEngine);
  DemoDatabase other(kEngine);
  REQUIRE_DATABASE(db);
  REQUIRE_DATABASE(other);
  other.Exec({"INSERT INTO LIVROMAG (CDLIVROMAG, NMLIVROMAG) VALUES ('0000000099', 'Livro Novo')"});
  ServerProcess server(QStringList{"--listen", "127.0.0.1:0", "--settings", db.SettingsFile()});
  ASSERT_TRUE(server.Started()) << server.Stderr().toStdString();
  const std::string newBook = rpc("GetLivroMag", R"(["0000000099"])");
  RawClient a(server.Port()), b(server.Port());
  EXPECT_TRUE(rows(call(a, newBook)).isEmpty());
  EXPECT_TRUE(rows(call(b, newBook)).isEmpty());

  ASSERT_EQ(std::rename(QFile::encodeName(other.settings.path).constData(),
                        QFile::encodeName(db.settings.path).constData()),
            0);
  // The path is looked at now and then, not at every call: the new file within a moment on
  // each connection, and from then on.
  const auto newFile = [](const QJsonObject& r) {
    const QJsonArray found = rows(r);
    return found.size() == 1 && found[0].toArray()[1].toString() == "Livro Novo";
  };
  for (RawClient* c : {&a, &b}) {
    EXPECT_TRUE(soon(*c, newBook, newFile));
    EXPECT_TRUE(newFile(call(*c, newBook)));
  }

  // Deleted and not replaced: nothing is served from the deleted file.
  const auto failure = [](const QJsonObject& r) { return errorCode(r) == -32002; };
  ASSERT_TRUE(QFile::remove(db.settings.path));
  EXPECT_TRUE(soon(a, newBook, failure));
  EXPECT_TRUE(soon(b, newBook, failure));

  server.Terminate();
  const QString log = server.Stderr();
  EXPECT_EQ(occurrences(log, "foi substituído por outro"), 1) << log.toStdString();
  EXPECT_EQ(occurrences(log, "não existe mais"), 1) << log.toStdString();
}

#endif

#if defined(LRC_TEST_SQLITE) || (defined(LRC_TEST_FIREBIRD) && !defined(LRC_TEST_FIREBIRD_SERVER))

// The connection a call finds has failed since the last one (on SQLite, its file emptied and
// a good copy put in its place before the path was looked at again; on embedded Firebird, the
// attachment ended by the database): the call runs once more on a new connection and is
// answered, logged; only a connection opened by the call itself failing again fails it.
TEST(LostConnection, ACallOnAConnectionThatFailedSinceRunsOnceMoreOnANewOne) {
  DemoDatabase db(kEngine);
  REQUIRE_DATABASE(db);
  std::vector<std::string> log;
  appserver::StoreShared shared([&log](std::string_view line) { log.emplace_back(line); });
  const auto store = appserver::OpenStore(db.settings, "lost-connection", shared);
  const appserver::Registry registry = appserver::BuiltinModules();
  const auto dispatch = [&] {
    rapidjson::StringBuffer out;
    appserver::Dispatch(registry, kTarget, kBookOne, *store, out, {}, nullptr);
    return QJsonDocument::fromJson(QByteArray(out.GetString())).object();
  };
  const auto retries = [&log] {
    return std::count_if(log.begin(), log.end(), [](const std::string& l) {
      return l.find("a chamada é feita de novo") != std::string::npos;
    });
  };
  ASSERT_TRUE(bookOne(dispatch()));
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    const auto lost = Clock::now();
    if (kEngine == DatabaseSettings::Engine::SQLite) {
      const QString copy = db.settings.path + QStringLiteral(".copia");
      ASSERT_TRUE(QFile::copy(db.settings.path, copy));
      QFile(db.settings.path).resize(0);
      ASSERT_EQ(std::rename(QFile::encodeName(copy).constData(),
                            QFile::encodeName(db.settings.path).constData()),
                0);
    } else {
      // The embedded engine serves one process: the attachment is ended from this one.
      QSqlDatabase admin = OpenNamedConnection(QStringLiteral("admin"), db.settings);
      {
        QSqlQuery kill(admin);
        ASSERT_TRUE(
            kill.exec("DELETE FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID <> CURRENT_CONNECTION"
                      " AND MON$SYSTEM_FLAG = 0"));
      }
      admin.commit();
      admin = QSqlDatabase();
      CloseConnection(QStringLiteral("admin"));
    }
    EXPECT_TRUE(bookOne(dispatch()));
    // Past the file check's interval the server may have seen the new file before the call.
    if (kEngine != DatabaseSettings::Engine::SQLite ||
        Clock::now() - lost < appserver::kFileCheckInterval) {
      EXPECT_EQ(retries(), round + 1);
    }
    EXPECT_TRUE(bookOne(dispatch()));
  }
}

#endif

#if defined(LRC_TEST_ODBC)

// A database server behind ODBC (a site's SQL Server or Oracle; here PostgreSQL behind
// psqlODBC) restarted between two calls: the next call meets the connection the server ended,
// which the driver tells by its SQLSTATE or by holding it dead, and runs once more on a new one,
// logged. A failure of the call's own (a table taken away) is answered as it is, not run again.
TEST(LostConnection, AnOdbcServerRestartedBetweenCallsIsReconnectedOnceAndLogged) {
  testservers::PostgresServer& pg = testservers::PostgresServer::Shared();
  if (!pg.Running()) {
    if (testservers::PostgresServer::Installed()) FAIL() << pg.Why().toStdString();
    GTEST_SKIP() << pg.Why().toStdString();
  }
  const DatabaseSettings settings = pg.OdbcSettings();
  const auto exec = [&settings](std::initializer_list<const char*> statements) {
    QSqlDatabase admin = OpenNamedConnection(QStringLiteral("pg-esquema"), settings);
    {
      QSqlQuery q(admin);
      for (const char* sql : statements)
        EXPECT_TRUE(q.exec(QString::fromUtf8(sql)))
            << sql << ": " << q.lastError().text().toStdString();
    }
    admin = QSqlDatabase();
    CloseConnection(QStringLiteral("pg-esquema"));
  };
  const char* const kBooks[] = {
      "CREATE TABLE LIVROMAG (CDLIVROMAG VARCHAR(10) PRIMARY KEY, NMLIVROMAG VARCHAR(60))",
      "INSERT INTO LIVROMAG VALUES ('0000000001', 'EFD Contribuições')"};
  exec({"DROP TABLE IF EXISTS LIVROMAG", "DROP TABLE IF EXISTS MAPAAPUR", kBooks[0], kBooks[1],
        "CREATE TABLE MAPAAPUR (CDLIVROIMP VARCHAR(10), CDEMPRESA VARCHAR(2), DTINIPERIODO DATE,"
        " DTFIMPERIODO DATE, NMMAPAAPUR VARCHAR(60))"});

  std::vector<std::string> log;
  appserver::StoreShared shared([&log](std::string_view line) { log.emplace_back(line); });
  const auto store = appserver::OpenStore(settings, "odbc-lost-connection", shared);
  const appserver::Registry registry = appserver::BuiltinModules();
  const auto dispatch = [&] {
    rapidjson::StringBuffer out;
    appserver::Dispatch(registry, kTarget, kBookOne, *store, out, {}, nullptr);
    return QJsonDocument::fromJson(QByteArray(out.GetString())).object();
  };
  const auto retries = [&log] {
    return std::count_if(log.begin(), log.end(), [](const std::string& l) {
      return l.find("a chamada é feita de novo") != std::string::npos;
    });
  };
  ASSERT_TRUE(bookOne(dispatch()));
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(pg.Restart()) << pg.Why().toStdString();
    EXPECT_TRUE(bookOne(dispatch()));
    EXPECT_EQ(retries(), round + 1);
    EXPECT_TRUE(bookOne(dispatch()));
  }

  exec({"DROP TABLE LIVROMAG"});
  const QJsonObject gone = dispatch();
  EXPECT_EQ(errorCode(gone), -32002) << QJsonDocument(gone).toJson().toStdString();
  EXPECT_EQ(retries(), 2) << "a table taken away is not a lost connection";
  exec({kBooks[0], kBooks[1]});
  EXPECT_TRUE(bookOne(dispatch()));
}

#endif

TEST(OverLongTexts, TextLongerThanItsColumnFindsNothingAndTheConnectionIsKept) {
  DemoDatabase db(kEngine, kOnServer);
  REQUIRE_DATABASE(db);
  // Ten characters of two bytes each: as long as the column allows.
  db.Exec({"INSERT INTO LIVROMAG (CDLIVROMAG, NMLIVROMAG) VALUES ('ÇÇÇÇÇÇÇÇÇÇ', 'Livro Ç')"});
  ServerProcess server(
      QStringList{"--listen", "127.0.0.1:0", "--settings", db.SettingsFile(), "--threads", "1"});
  ASSERT_TRUE(server.Started()) << server.Stderr().toStdString();
  struct Case {
    const char* what;
    std::string body;
  } cases[] = {
      {"a book code of 11 characters", rpc("GetLivroMag", R"(["00000000011"])")},
      {"a book code of 11 two-byte characters", rpc("GetLivroMag", R"(["ÇÇÇÇÇÇÇÇÇÇÇ"])")},
      {"a book code of 1,000 characters",
       rpc("GetLivroMag", "[\"" + std::string(1000, '9') + "\"]")},
      {"a code of 11 characters for the maps", rpc("GetDtInicial", R"(["00000000050","01"])")},
      {"a company of 3 characters", rpc("GetDtInicial", R"(["50","011"])")},
      {"a company of 3 characters before a date",
       rpc("GetDtFinal", R"(["50","011",{"$date":45658}])")},
      {"a code of 11 characters before a date",
       rpc("GetVdDtInicial", R"(["00000000050","01",{"$date":45658}])")},
      {"a company of 3 characters before two dates",
       rpc("GetVdDtFinal", R"(["50","011",{"$date":45658},{"$date":45688}])")},
  };
  RawClient c(server.Port());
  for (int round = 0; round < 2; ++round) {
    for (const auto& k : cases) {
      const QJsonObject r = call(c, k.body);
      EXPECT_TRUE(r.value("result").isObject()) << k.what << ": " << errorCode(r);
      EXPECT_TRUE(rows(r).isEmpty()) << k.what;
    }
  }
  const QJsonArray cedilla = rows(call(c, rpc("GetLivroMag", R"(["ÇÇÇÇÇÇÇÇÇÇ"])")));
  ASSERT_EQ(cedilla.size(), 1);
  EXPECT_EQ(cedilla[0].toArray()[1].toString(), QString::fromUtf8("Livro Ç"));
  EXPECT_TRUE(bookOne(call(c, kBookOne)));
  server.Terminate();
  // No query failed, so no connection was dropped.
  EXPECT_FALSE(server.Stderr().contains("rdmRegApurContrib")) << server.Stderr().toStdString();
}

#if defined(LRC_TEST_FIREBIRD_SERVER)

// A connection keeps its transaction open from one call to the next: what other connections
// commit meanwhile must be in the next reply.
TEST(FirebirdServerConnection, CommitsOfOtherConnectionsAreInTheNextReply) {
  DemoDatabase db(kEngine, kOnServer);
  REQUIRE_DATABASE(db);
  ServerProcess server(
      QStringList{"--listen", "127.0.0.1:0", "--settings", db.SettingsFile(), "--threads", "1"});
  ASSERT_TRUE(server.Started()) << server.Stderr().toStdString();
  RawClient c(server.Port());
  const std::string book = rpc("GetLivroMag", R"(["0000000077"])");
  const auto nameOf = [&] {
    const QJsonArray r = rows(call(c, book));
    return r.size() == 1 ? r[0].toArray()[1].toString() : QString::number(r.size()) + " rows";
  };
  EXPECT_EQ(nameOf(), "0 rows");
  db.Exec({"INSERT INTO LIVROMAG (CDLIVROMAG, NMLIVROMAG) VALUES ('0000000077', 'Novo')"});
  EXPECT_EQ(nameOf(), "Novo");
  db.Exec({"UPDATE LIVROMAG SET NMLIVROMAG = 'Renomeado' WHERE CDLIVROMAG = '0000000077'"});
  EXPECT_EQ(nameOf(), "Renomeado");
  db.Exec({"DELETE FROM LIVROMAG WHERE CDLIVROMAG = '0000000077'"});
  EXPECT_EQ(nameOf(), "0 rows");
}

// Qt's InterBase driver would serve the first snapshot of the database for good: on a server
// it is refused at start, with the reason.
TEST(FirebirdServerConnection, QtSqlStoreIsRefusedForAServer) {
  DemoDatabase db(kEngine, kOnServer);
  REQUIRE_DATABASE(db);
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("LRC_APPSERVER_QTSQL", "1");
  ServerProcess server(QStringList{"--listen", "127.0.0.1:0", "--settings", db.SettingsFile()},
                       env);
  EXPECT_FALSE(server.Started());
  EXPECT_EQ(server.WaitExit(10000), 1);
  EXPECT_TRUE(server.Stderr().contains("LRC_APPSERVER_QTSQL não serve um servidor Firebird"));
}

// The database ends the server's attachment (an administrator, a restart of the engine): the
// call that finds it gone is run once more on a new attachment and answered right, and so
// is every call after it.
TEST(FirebirdServerConnection, AttachmentEndedByTheDatabaseIsOpenedAnewWithinTheCall) {
  DemoDatabase db(kEngine, kOnServer);
  REQUIRE_DATABASE(db);
  ServerProcess server(
      QStringList{"--listen", "127.0.0.1:0", "--settings", db.SettingsFile(), "--threads", "1"});
  ASSERT_TRUE(server.Started()) << server.Stderr().toStdString();
  RawClient c(server.Port());
  ASSERT_TRUE(bookOne(call(c, kBookOne)));
  for (int round = 0; round < 2; ++round) {
    db.Exec(
        {"DELETE FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID <> CURRENT_CONNECTION"
         " AND MON$SYSTEM_FLAG = 0"});
    EXPECT_TRUE(bookOne(call(c, kBookOne))) << "round " << round;
    EXPECT_TRUE(bookOne(call(c, rpc("GetLivroMag", R"(["0000000001"])")))) << "round " << round;
  }
  server.Terminate();
  const QString log = server.Stderr();
  EXPECT_EQ(occurrences(log, "rdmRegApurContrib.GetLivroMag"), 0) << log.toStdString();
  EXPECT_EQ(occurrences(log, "a chamada é feita de novo"), 2) << log.toStdString();
}

// The balancer's health check asks the database server: 503 with the reason while the
// company database cannot be opened, 200 again once it can; the detail stays in the log.
TEST(FirebirdServerConnection, HealthIsDownWhileTheDatabaseCannotBeRead) {
  DemoDatabase db(kEngine, kOnServer);
  REQUIRE_DATABASE(db);
  ServerProcess server(
      QStringList{"--listen", "127.0.0.1:0", "--settings", db.SettingsFile(), "--threads", "1"});
  ASSERT_TRUE(server.Started()) << server.Stderr().toStdString();
  const auto health = [&] {
    RawClient c(server.Port());
    if (!c.Send("GET /health HTTP/1.1\r\nHost: x\r\n\r\n")) return std::string("no send");
    return c.ReadResponse();
  };
  EXPECT_EQ(health().rfind("HTTP/1.1 200", 0), 0u);
  const QString moved = db.settings.path + ".fora";
  db.Exec(
      {"DELETE FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID <> CURRENT_CONNECTION"
       " AND MON$SYSTEM_FLAG = 0"});
  ASSERT_TRUE(QFile::rename(db.settings.path, moved));
  const std::string down = health();
  EXPECT_EQ(down.rfind("HTTP/1.1 503", 0), 0u) << down;
  EXPECT_NE(down.find("O banco de dados da empresa não pode ser lido."), std::string::npos) << down;
  EXPECT_EQ(down.find(db.settings.path.toStdString()), std::string::npos) << down;
  ASSERT_TRUE(QFile::rename(moved, db.settings.path));
  const std::string up = health();
  EXPECT_EQ(up.rfind("HTTP/1.1 200", 0), 0u) << up;
  RawClient c(server.Port());
  EXPECT_TRUE(bookOne(call(c, kBookOne)));
}

#endif

#ifdef LRC_TEST_SQLITE

// Keep-alive connections driven from one thread: each sends its call again as soon as the
// reply is in.
class Load {
public:
  Load(int port, std::string request) : m_port(port), m_request(std::move(request)) {}
  ~Load() {
    for (const Conn& c : m_conns) ::close(c.fd);
  }

  // Opens n more connections; each sends its first call at once.
  bool Open(int n) {
    for (int i = 0; i < n; ++i) {
      RawClient raw(m_port);
      if (!raw.Connected()) return false;
      const int fd = ::dup(raw.Fd());
      m_conns.push_back({fd, {}, 0});
      if (!send(m_conns.back())) return false;
    }
    return true;
  }

  void Pump(std::chrono::milliseconds duration) {
    const auto end = Clock::now() + duration;
    std::vector<pollfd> fds(m_conns.size());
    while (Clock::now() < end) {
      for (std::size_t i = 0; i < m_conns.size(); ++i) fds[i] = {m_conns[i].fd, POLLIN, 0};
      if (::poll(fds.data(), fds.size(), 10) <= 0) continue;
      for (std::size_t i = 0; i < m_conns.size(); ++i) {
        if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        Conn& c = m_conns[i];
        char buf[16384];
        const auto n = ::recv(c.fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n <= 0) continue;
        c.in.append(buf, static_cast<std::size_t>(n));
        const auto head = c.in.find("\r\n\r\n");
        if (head == std::string::npos) continue;
        const auto cl = c.in.find("Content-Length: ");
        const std::size_t length = cl < head ? std::stoul(c.in.substr(cl + 16)) : 0;
        if (c.in.size() < head + 4 + length) continue;
        if (c.in.find("\"result\"", head) != std::string::npos) ++c.answered;
        c.in.erase(0, head + 4 + length);
        send(c);
      }
    }
  }

  int WithoutAnswer() const {
    int n = 0;
    for (const Conn& c : m_conns) n += c.answered == 0;
    return n;
  }

private:
  struct Conn {
    int fd;
    std::string in;
    int answered;
  };
  bool send(Conn& c) {
    return ::send(c.fd, m_request.data(), m_request.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(m_request.size());
  }
  int m_port;
  std::string m_request;
  std::vector<Conn> m_conns;
};

// Connections waiting in the kernel's accept queue of a listening loopback port.
int acceptQueue(int port) {
  std::ifstream tcp("/proc/net/tcp");
  std::string line;
  char local[32];
  std::snprintf(local, sizeof local, "0100007F:%04X", port);
  while (std::getline(tcp, line)) {
    std::istringstream in(line);
    std::string sl, address, remote, state, queues;
    in >> sl >> address >> remote >> state >> queues;
    if (address == local && state == "0A")
      return std::stoi(queues.substr(queues.find(':') + 1), nullptr, 16);
  }
  return -1;
}

TEST(ConnectionFlood, ThousandAndTwentyFourConnectionsAreTakenAtOnceAndAllAnswered) {
  if (RaiseOwnFileLimit() < 1200) GTEST_SKIP() << "this process may not open 1,200 files";
  DemoDatabase db(kEngine);
  ASSERT_TRUE(db.Available()) << db.why.toStdString();
  ServerProcess server(
      QStringList{"--listen", "127.0.0.1:0", "--database", db.settings.path, "--threads", "2"});
  ASSERT_TRUE(server.Started());
  ASSERT_EQ(acceptQueue(server.Port()), 0);

  // Half of the connections keep both threads busy while the other half connects.
  Load load(server.Port(), PostRequest(kTarget, kBookOne));
  ASSERT_TRUE(load.Open(512));
  load.Pump(500ms);
  ASSERT_TRUE(load.Open(512));
  int waiting = -1;
  for (int i = 0; i < 30 && waiting != 0; ++i) {
    load.Pump(100ms);
    waiting = acceptQueue(server.Port());
  }
  EXPECT_EQ(waiting, 0) << "connections left in the accept queue";
  const auto start = Clock::now();
  while (load.WithoutAnswer() > 0 && Clock::now() - start < 60s) load.Pump(100ms);
  EXPECT_EQ(load.WithoutAnswer(), 0);

  // A new client under the same load is answered like the others.
  std::thread pump([&] { load.Pump(2s); });
  RawClient late(server.Port());
  EXPECT_TRUE(bookOne(call(late, kBookOne, 30000)));
  pump.join();
}

const QString kBusyMessage = QString::fromUtf8(
    "O banco de dados da empresa está ocupado com outra gravação. Tente de novo em instantes.");

// A connection of this process holding the exclusive lock of a SQLite file.
class LockingWriter {
public:
  explicit LockingWriter(const QString& path) {
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), kName);
    db.setDatabaseName(path);
    db.open();
  }
  ~LockingWriter() { QSqlDatabase::removeDatabase(kName); }
  bool Lock() { return QSqlQuery(QSqlDatabase::database(kName)).exec("BEGIN EXCLUSIVE"); }
  bool Release() { return QSqlQuery(QSqlDatabase::database(kName)).exec("ROLLBACK"); }

private:
  static inline const QString kName = QStringLiteral("locking-writer");
};

TEST(LockedDatabase, WriterHoldingTheLockStallsNoOtherConnectionAndCallersGetTheBusyError) {
  DemoDatabase db(kEngine);
  ASSERT_TRUE(db.Available()) << db.why.toStdString();
  // One thread serves every connection; a locked call is answered busy after 6 s.
  ServerProcess server(QStringList{"--listen", "127.0.0.1:0", "--database", db.settings.path,
                                   "--threads", "1", "--busy-timeout-ms", "6000"});
  ASSERT_TRUE(server.Started());
  std::vector<std::unique_ptr<RawClient>> locked;
  for (int i = 0; i < 8; ++i) {
    locked.push_back(std::make_unique<RawClient>(server.Port()));
    ASSERT_TRUE(bookOne(call(*locked.back(), kBookOne)));
  }
  RawClient other(server.Port());
  LockingWriter writer(db.settings.path);
  ASSERT_TRUE(writer.Lock());

  // Calls not answered before: a reply kept from before the lock is no read of the database.
  const std::string allBooks = rpc("GetLivroMag", R"(["T"])");
  const auto start = Clock::now();
  for (auto& c : locked) ASSERT_TRUE(c->Send(PostRequest(kTarget, allBooks)));
  // A call that reads nothing (an end date before the start date) is answered meanwhile:
  // before any of the locked calls has its answer.
  const QJsonObject quick =
      call(other, rpc("GetVdDtFinal", R"(["50","01",{"$date":45700},{"$date":45600}])"), 30000);
  EXPECT_TRUE(quick.value("result").isObject());
  for (auto& c : locked) EXPECT_FALSE(c->Readable()) << "the other connection waited for the lock";
  for (auto& c : locked) {
    const QJsonObject r = replyOf(c->ReadResponse(20000));
    EXPECT_EQ(errorCode(r), -32004);
    EXPECT_EQ(r.value("error").toObject().value("message").toString(), kBusyMessage);
  }
  // One after the other they would take 48 s; waiting side by side, about 6.
  EXPECT_LT(Clock::now() - start, 15s);
  // The writer has committed nothing: a call answered before the lock gets what is committed.
  EXPECT_TRUE(bookOne(call(*locked[1], kBookOne)));

  // The lock released while a call waits: the call gets its answer.
  ASSERT_TRUE(locked[0]->Send(PostRequest(kTarget, allBooks)));
  std::this_thread::sleep_for(300ms);
  ASSERT_TRUE(writer.Release());
  EXPECT_EQ(rows(replyOf(locked[0]->ReadResponse(10000))).size(), 2);
}

TEST(LockedDatabase, ClientShowsTheBusyErrorInPortuguese) {
  DemoDatabase db(kEngine);
  ASSERT_TRUE(db.Available()) << db.why.toStdString();
  ServerProcess server(QStringList{"--listen", "127.0.0.1:0", "--database", db.settings.path,
                                   "--busy-timeout-ms", "100"});
  ASSERT_TRUE(server.Started());
  const EnvironmentSettings saved = Environment();
  Environment().webUrl = "127.0.0.1";
  Environment().webPort = server.Port();
  TNetConnection net;
  net.ServerName = kRegApurContribServerName;
  net.BeforeConnect = [](TNetConnection& c) {
    c.Host = WebURL();
    c.Port = WebPort();
  };
  LockingWriter writer(db.settings.path);
  ASSERT_TRUE(writer.Lock());
  try {
    CheckResultServ(GetLivroMag(net, "T"), true, 0);
    ADD_FAILURE() << "no error while the database was locked";
  } catch (const EServerError& e) {
    EXPECT_EQ(e.Code(), -32004);
    EXPECT_EQ(e.Message(), kBusyMessage);
  }
  ASSERT_TRUE(writer.Release());
  TClientDataSet cds;
  DefineCdsLivroMag(cds);
  cds.SetData(CheckResultServ(GetLivroMag(net, "T"), true, 0));
  EXPECT_EQ(cds.FetchedCount(), 2);
  Environment() = saved;
}

// Soft and hard limit of open files of a process.
std::pair<long, long> fileLimits(qint64 pid) {
  std::ifstream limits("/proc/" + std::to_string(pid) + "/limits");
  std::string line;
  while (std::getline(limits, line)) {
    if (line.rfind("Max open files", 0) != 0) continue;
    std::istringstream in(line.substr(14));
    long soft = 0, hard = 0;
    in >> soft >> hard;
    return {soft, hard};
  }
  return {0, 0};
}

// CPU seconds a process has used.
double cpuSeconds(qint64 pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  std::istringstream in(text.substr(text.rfind(')') + 2));
  std::string field;
  long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && in >> field; ++i) {
    if (i == 14) utime = std::stol(field);
    if (i == 15) stime = std::stol(field);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

std::function<void()> fileLimit(rlim_t soft, rlim_t hard) {
  return [soft, hard] {
    const rlimit limit{soft, hard};
    ::setrlimit(RLIMIT_NOFILE, &limit);
  };
}

TEST(FileLimit, SoftLimitIsRaisedAndSilentConnectionsMakeRoomForCallers) {
  RaiseOwnFileLimit();
  DemoDatabase db(kEngine);
  ASSERT_TRUE(db.Available()) << db.why.toStdString();
  // Silent connections never time out here: a caller gets in only in the place of one.
  ServerProcess server(
      QStringList{"--listen", "127.0.0.1:0", "--database", db.settings.path,
                  "--first-byte-timeout-ms", "600000", "--idle-timeout-under-load-ms", "600000"},
      {}, fileLimit(200, 256));
  ASSERT_TRUE(server.Started()) << server.Stderr().toStdString();
  EXPECT_EQ(fileLimits(server.Pid()), std::make_pair(256L, 256L));

  // More silent connections than the server may keep (by default below 256 files): a caller
  // still gets in, in the place of the oldest of them.
  std::vector<std::unique_ptr<RawClient>> silent;
  for (int i = 0; i < 400; ++i) silent.push_back(std::make_unique<RawClient>(server.Port()));
  for (int i = 0; i < 3; ++i) {
    RawClient caller(server.Port());
    EXPECT_TRUE(bookOne(call(caller, kBookOne, 60000))) << "caller " << i;
  }
  EXPECT_TRUE(silent.front()->WaitClosed(60000)) << "the oldest silent connection is closed";
  server.Terminate();
  const QString log = server.Stderr();
  EXPECT_FALSE(log.contains("accept:")) << log.toStdString();
}

TEST(FileLimit, CapAboveTheFileLimitIsLoweredWithAWarning) {
  RaiseOwnFileLimit();
  DemoDatabase db(kEngine);
  ASSERT_TRUE(db.Available()) << db.why.toStdString();
  ServerProcess server(QStringList{"--listen", "127.0.0.1:0", "--database", db.settings.path,
                                   "--max-connections", "1000", "--first-byte-timeout-ms", "600000",
                                   "--idle-timeout-under-load-ms", "600000"},
                       {}, fileLimit(256, 256));
  ASSERT_TRUE(server.Started()) << server.Stderr().toStdString();
  // More silent connections than 256 files hold: the lowered cap makes room for a caller by
  // closing one of them, where the cap asked for ran out of files and left callers waiting
  // (here for good: the silent ones never time out).
  std::vector<std::unique_ptr<RawClient>> silent;
  for (int i = 0; i < 300; ++i) silent.push_back(std::make_unique<RawClient>(server.Port()));
  RawClient caller(server.Port());
  EXPECT_TRUE(bookOne(call(caller, kBookOne, 60000)));
  server.Terminate();
  const QString log = server.Stderr();
  EXPECT_TRUE(
      log.contains("aviso: o limite de 1000 conexões passa do que o limite de arquivos "
                   "abertos do processo (256) permite; o servidor atende até 192"))
      << log.toStdString();
  EXPECT_FALSE(log.contains("accept:")) << log.toStdString();
}

TEST(FileLimit, OutOfFilesIsLoggedRarelyWithoutSpinningAndSilentConnectionsTimeOut) {
  RaiseOwnFileLimit();
  DemoDatabase db(kEngine);
  ASSERT_TRUE(db.Available()) << db.why.toStdString();
  ServerProcess server(
      QStringList{"--listen", "127.0.0.1:0", "--database", db.settings.path, "--max-connections",
                  "800", "--first-byte-timeout-ms", "1500", "--log-interval-ms", "600000"},
      {}, fileLimit(1024, 1024));
  ASSERT_TRUE(server.Started()) << server.Stderr().toStdString();
  // The file limit lowered under the running server, below its cap: accept runs out of files.
  const rlimit lowered{64, 64};
  ASSERT_EQ(::prlimit(static_cast<pid_t>(server.Pid()), RLIMIT_NOFILE, &lowered, nullptr), 0);
  std::vector<std::unique_ptr<RawClient>> silent;
  for (int i = 0; i < 100; ++i) silent.push_back(std::make_unique<RawClient>(server.Port()));
  std::this_thread::sleep_for(200ms);
  const double cpuBefore = cpuSeconds(server.Pid());
  std::this_thread::sleep_for(1000ms);
  EXPECT_LT(cpuSeconds(server.Pid()) - cpuBefore, 0.5) << "accept spins";

  // The silent connections are closed at their first-byte time; then callers get in again.
  EXPECT_TRUE(silent.front()->WaitClosed(60000));
  silent.clear();
  RawClient caller(server.Port());
  EXPECT_TRUE(bookOne(call(caller, kBookOne, 60000)));
  // A connection that spoke may stay idle longer than that.
  std::this_thread::sleep_for(2000ms);
  EXPECT_TRUE(bookOne(call(caller, kBookOne)));
  server.Terminate();
  const QString log = server.Stderr();
  EXPECT_GE(occurrences(log, "accept: "), 1) << log.toStdString();
  EXPECT_LE(occurrences(log, "accept: "), 2) << log.toStdString();
}

TEST(FileLimit, AtTheCapWithEveryConnectionInsideACallANewOneIsRefusedWith503) {
  DemoDatabase db(kEngine);
  ASSERT_TRUE(db.Available()) << db.why.toStdString();
  // One thread serves them all: what it has done before an answer is told by the answer.
  ServerProcess server(QStringList{"--listen", "127.0.0.1:0", "--database", db.settings.path,
                                   "--max-connections", "4", "--max-connections-per-address", "4",
                                   "--threads", "1"});
  ASSERT_TRUE(server.Started());
  // Each one inside a call: its head read, the server waiting for the body.
  const std::string request = PostRequest(kTarget, kBookOne);
  const auto insideACall = [](RawClient& c) {
    return c.Send(ExpectHead(kTarget, kBookOne.size())) && StatusOf(c.ReadResponse(30000)) == 100;
  };
  std::vector<std::unique_ptr<RawClient>> users;
  for (int i = 0; i < 4; ++i) {
    users.push_back(std::make_unique<RawClient>(server.Port()));
    ASSERT_TRUE(insideACall(*users.back())) << "user " << i;
  }
  RawClient fifth(server.Port());
  fifth.Send(request);
  const std::string refused = fifth.ReadResponse(30000);
  EXPECT_EQ(StatusOf(refused), 503);
  EXPECT_EQ(errorCode(replyOf(refused)), -32005);
  EXPECT_TRUE(fifth.WaitClosed(30000));

  // A call that ends leaves its connection idle: it makes room for the next one.
  ASSERT_TRUE(users[0]->Send(kBookOne));
  EXPECT_TRUE(bookOne(replyOf(users[0]->ReadResponse())));
  // The thread has ended that write and begun the wait once it has answered another call
  // after it; that one goes back inside a call.
  ASSERT_TRUE(users[1]->Send(kBookOne));
  EXPECT_TRUE(bookOne(replyOf(users[1]->ReadResponse())));
  ASSERT_TRUE(insideACall(*users[1]));
  RawClient next(server.Port());
  EXPECT_TRUE(bookOne(call(next, kBookOne)));
  EXPECT_TRUE(users[0]->WaitClosed(30000));
}

// A kept connection that asked for /health once and then says nothing, as an attacker's.
std::unique_ptr<RawClient> keptIdle(int port, const char* from = nullptr) {
  auto c = std::make_unique<RawClient>(port, "127.0.0.1", from);
  if (!c->Connected() || !c->Send("GET /health HTTP/1.1\r\nHost: x\r\n\r\n") ||
      StatusOf(c->ReadResponse()) != 200)
    return nullptr;
  return c;
}

// Whether a new client (from another source address, when one is given) gets its answer.
bool served(int port, const char* from = nullptr, int timeoutMs = 2000) {
  RawClient c(port, "127.0.0.1", from);
  return c.Connected() && bookOne(call(c, kBookOne, timeoutMs));
}

TEST(IdleConnections, CapFilledByIdleKeptConnectionsOfOneAddressServesANewClientAtOnce) {
  DemoDatabase db(kEngine);
  ASSERT_TRUE(db.Available()) << db.why.toStdString();
  constexpr int kCap = 64;
  ServerProcess server(QStringList{"--listen", "127.0.0.1:0", "--database", db.settings.path,
                                   "--max-connections", QString::number(kCap),
                                   "--max-connections-per-address", QString::number(kCap),
                                   "--idle-timeout-under-load-ms", "600000"});
  ASSERT_TRUE(server.Started());
  std::vector<std::unique_ptr<RawClient>> idle;
  for (int i = 0; i < kCap; ++i) {
    idle.push_back(keptIdle(server.Port()));
    ASSERT_TRUE(idle.back()) << "connection " << i;
  }
  // The first one used again: now it is the one idle for the shortest time.
  ASSERT_TRUE(idle[0]->Send("GET /health HTTP/1.1\r\nHost: x\r\n\r\n"));
  ASSERT_EQ(StatusOf(idle[0]->ReadResponse()), 200);

  // The idle ones would wait ten minutes: a client served during the test is served at once,
  // in the place of one of them.
  std::vector<std::unique_ptr<RawClient>> clients;  // kept: the cap stays full
  for (int i = 1; i <= 3; ++i) {
    clients.push_back(std::make_unique<RawClient>(server.Port()));
    EXPECT_TRUE(bookOne(call(*clients.back(), kBookOne, 30000))) << "client " << i;
    EXPECT_TRUE(idle[static_cast<std::size_t>(i)]->WaitClosed(30000))
        << "the connection idle longest makes room, client " << i;
  }
  EXPECT_TRUE(bookOne(call(*idle[0], kBookOne))) << "one used lately is kept";
}

// A connection taken while its thread is inside another call is chosen to make room before
// that thread has first run it: it is closed all the same once the thread is free (it used to
// stay, the server past its cap, and once the slack was spent nothing more was accepted).
TEST(IdleConnections, ConnectionChosenBeforeItsThreadRanItIsClosedAllTheSame) {
  DemoDatabase db(kEngine);
  ASSERT_TRUE(db.Available()) << db.why.toStdString();
  // The book list made to keep its thread a second or so.
  db.Exec(
      {"ALTER TABLE LIVROMAG RENAME TO LIVROMAG_LIDO",
       "CREATE VIEW LIVROMAG AS SELECT * FROM LIVROMAG_LIDO WHERE (WITH RECURSIVE n(i) AS "
       "(SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10000000) SELECT count(*) FROM n) > 0"});
  ServerProcess server(QStringList{"--listen", "127.0.0.1:0", "--database", db.settings.path,
                                   "--threads", "1", "--max-connections", "4",
                                   "--max-connections-per-address", "4", "--first-byte-timeout-ms",
                                   "600000", "--idle-timeout-under-load-ms", "600000"});
  ASSERT_TRUE(server.Started());
  // The call's head answered first: its connection is no longer idle when the others come.
  const std::string books = rpc("GetLivroMag", R"(["T"])");
  RawClient slow(server.Port());
  ASSERT_TRUE(slow.Send(ExpectHead(kTarget, books.size())));
  ASSERT_EQ(StatusOf(slow.ReadResponse(30000)), 100);
  ASSERT_TRUE(slow.Send(books));
  // Taken while the one thread runs the call: three fill the cap, the fourth takes the place
  // of the first.
  std::vector<std::unique_ptr<RawClient>> silent;
  for (int i = 0; i < 4; ++i) silent.push_back(std::make_unique<RawClient>(server.Port()));
  EXPECT_EQ(rows(replyOf(slow.ReadResponse(60000))).size(), 2);
  EXPECT_TRUE(silent[0]->WaitClosed(30000)) << "the connection chosen to make room stays";
}

TEST(IdleConnections, OneAddressHoldsAtMostItsShareWhileOthersAreServed) {
  DemoDatabase db(kEngine);
  ASSERT_TRUE(db.Available()) << db.why.toStdString();
  // A cap of 40: one address holds 20 at most. No connection ends by a wait of the server
  // during the test, and one thread serves them all: what it has done before an answer is
  // told by the answer.
  ServerProcess server(QStringList{"--listen", "127.0.0.1:0", "--database", db.settings.path,
                                   "--max-connections", "40", "--log-interval-ms", "60000",
                                   "--idle-timeout-under-load-ms", "600000", "--read-timeout-ms",
                                   "600000", "--threads", "1"});
  ASSERT_TRUE(server.Started());

  // Idle ones beyond its share close its own oldest, never another address's connection.
  auto other = keptIdle(server.Port(), "127.0.0.3");
  ASSERT_TRUE(other);
  std::vector<std::unique_ptr<RawClient>> idle;
  for (int i = 0; i < 30; ++i) {
    idle.push_back(keptIdle(server.Port(), "127.0.0.2"));
    ASSERT_TRUE(idle.back()) << "idle connection " << i;
  }
  EXPECT_TRUE(idle[9]->WaitClosed(30000));
  EXPECT_TRUE(bookOne(call(*other, kBookOne)));
  // The others end: the server closes each, and has let go of them once it answers after.
  for (std::size_t i = 10; i < idle.size(); ++i) {
    idle[i]->EndSending();
    EXPECT_TRUE(idle[i]->WaitClosed(30000)) << "idle connection " << i;
  }
  idle.clear();
  EXPECT_TRUE(bookOne(call(*other, kBookOne)));

  // Connections inside a call (the head of a request read, the body awaited) are not taken:
  // past its share the address is refused, while another gets in at once (none of those
  // inside a call can end meanwhile).
  std::vector<std::unique_ptr<RawClient>> held;
  for (int i = 0; i < 30; ++i) {
    held.push_back(std::make_unique<RawClient>(server.Port(), "127.0.0.1", "127.0.0.2"));
    ASSERT_TRUE(held.back()->Connected());
    held.back()->Send(ExpectHead(kTarget, kBookOne.size()));
    const std::string r = held.back()->ReadResponse(30000);
    if (i < 20) {
      ASSERT_EQ(StatusOf(r), 100) << "connection " << i;
      continue;
    }
    EXPECT_EQ(StatusOf(r), 503) << "connection " << i;
    EXPECT_EQ(errorCode(replyOf(r)), -32005) << "connection " << i;
  }
  EXPECT_TRUE(served(server.Port(), "127.0.0.4", 30000));
  EXPECT_TRUE(bookOne(call(*other, kBookOne)));

  held.clear();  // else the server's stop waits for their calls
  server.Terminate();
  const QString log = server.Stderr();
  EXPECT_EQ(occurrences(log, "conexão recusada: o endereço 127.0.0.2 já tem 20 conexões"), 2)
      << log.toStdString();
  EXPECT_TRUE(log.contains("(9 vezes nos últimos")) << log.toStdString();
}

TEST(IdleConnections, KeptConnectionsWaitLessOnceHalfTheCapIsInUse) {
  DemoDatabase db(kEngine);
  ASSERT_TRUE(db.Available()) << db.why.toStdString();
  ServerProcess server(QStringList{"--listen", "127.0.0.1:0", "--database", db.settings.path,
                                   "--max-connections", "8", "--max-connections-per-address", "8",
                                   "--idle-timeout-under-load-ms", "300"});
  ASSERT_TRUE(server.Started());
  std::vector<std::unique_ptr<RawClient>> kept;
  for (int i = 0; i < 2; ++i) kept.push_back(keptIdle(server.Port()));
  std::this_thread::sleep_for(700ms);
  for (auto& c : kept) EXPECT_TRUE(bookOne(call(*c, kBookOne))) << "a light load keeps them";
  for (int i = 0; i < 2; ++i) kept.push_back(keptIdle(server.Port()));
  // The last one's wait begins after its call was sent: it is closed 300 ms after that at the
  // soonest.
  const auto start = Clock::now();
  kept.push_back(keptIdle(server.Port()));
  EXPECT_TRUE(kept.back()->WaitClosed(30000));
  EXPECT_GE(Clock::now() - start, 300ms);
}

// The sum of the times a counted log line tells: one for a line as it came, N for a line
// that ends "(N vezes nos últimos S s)"; lines counts the lines.
int countedTimes(const QString& log, const QString& what, int* lines = nullptr) {
  static const QRegularExpression times(
      QStringLiteral("\\((\\d+) vez(es)? nos últimos \\d+ s\\)$"));
  int total = 0, seen = 0;
  for (const QString& line : log.split(QLatin1Char('\n'))) {
    if (!line.contains(what)) continue;
    ++seen;
    const auto m = times.match(line);
    total += m.hasMatch() ? m.captured(1).toInt() : 1;
  }
  if (lines) *lines = seen;
  return total;
}

TEST(AccessToken, ShortOrExampleTokenStopsTheServerAndTheSchemeIsReadInAnyCase) {
  DemoDatabase db(kEngine);
  ASSERT_TRUE(db.Available()) << db.why.toStdString();
  const QStringList args{"--listen",       "127.0.0.1:0", "--database",
                         db.settings.path, "--token-env", "LRC_TEST_TOKEN"};
  const struct {
    const char* what;
    const char* token;
  } refused[] = {
      {"one character", "x"},
      {"15 bytes", "0123456789abcde"},
      {"the placeholder of the example appserver.env", "change-me-to-a-long-random-token"},
  };
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  for (const auto& c : refused) {
    env.insert("LRC_TEST_TOKEN", c.token);
    ServerProcess server(args, env);
    EXPECT_FALSE(server.Started()) << c.what;
    EXPECT_EQ(server.WaitExit(5000), 2) << c.what;
    EXPECT_TRUE(server.Stderr().contains("token de acesso")) << c.what;
  }

  const std::string token = "0123456789abcdef";  // 16 bytes: the least accepted
  env.insert("LRC_TEST_TOKEN", QString::fromStdString(token));
  ServerProcess server(args + QStringList{"--log-interval-ms", "200"}, env);
  ASSERT_TRUE(server.Started()) << server.Stderr().toStdString();
  const struct {
    const char* what;
    std::string authorization;
    int status;
  } calls[] = {
      {"the scheme as written", "Bearer " + token, 200},
      {"lower case", "bearer " + token, 200},
      {"upper case", "BEARER " + token, 200},
      {"mixed case, two spaces", "bEaReR  " + token, 200},
      {"no space", "Bearer" + token, 401},
      {"another scheme", "Basic " + token, 401},
      {"a byte more", "Bearer " + token + "0", 401},
      {"a byte less", "Bearer " + token.substr(1), 401},
  };
  int denied = 0;
  for (const auto& c : calls) {
    RawClient client(server.Port());
    ASSERT_TRUE(
        client.Send(PostRequest(kTarget, kBookOne, "Authorization: " + c.authorization + "\r\n")));
    EXPECT_EQ(StatusOf(client.ReadResponse()), c.status) << c.what;
    denied += c.status == 401;
  }

  // Wrong tokens in bursts: counted, a line per interval, never a line per call.
  const auto start = Clock::now();
  for (int burst = 0; burst < 4; ++burst) {
    for (int i = 0; i < 50; ++i, ++denied) {
      RawClient client(server.Port());
      client.Send(PostRequest(kTarget, kBookOne, "Authorization: Bearer wrong-token-of-16b\r\n"));
      ASSERT_EQ(StatusOf(client.ReadResponse()), 401);
    }
    std::this_thread::sleep_for(250ms);
  }
  const auto tookMs = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  server.Terminate();
  const QString log = server.Stderr();
  int lines = 0;
  EXPECT_EQ(countedTimes(log, "acesso negado: token de acesso ausente ou inválido (de 127.0.0.1)",
                         &lines),
            denied)
      << log.toStdString();
  EXPECT_GE(lines, 2);
  EXPECT_LE(lines, tookMs.count() / 200 + 3) << log.toStdString();
  EXPECT_FALSE(log.contains("wrong-token")) << "the token offered is never logged";
}

TEST(DatabaseErrors, AreCountedNotLoggedOncePerCall) {
  DemoDatabase db(kEngine);
  ASSERT_TRUE(db.Available()) << db.why.toStdString();
  db.Exec({"UPDATE MAPAAPUR SET DTFIMPERIODO = 'quebrada' WHERE CDLIVROIMP = '60'"});
  ServerProcess server(QStringList{"--listen", "127.0.0.1:0", "--database", db.settings.path});
  ASSERT_TRUE(server.Started());
  RawClient c(server.Port());
  const std::string broken = rpc("GetDtInicial", R"(["60","01"])");
  for (int i = 0; i < 100; ++i) ASSERT_EQ(errorCode(call(c, broken)), -32002);
  server.Terminate();
  const QString log = server.Stderr();
  int lines = 0;
  EXPECT_EQ(countedTimes(log, "rdmRegApurContrib.GetDtInicial", &lines), 100) << log.toStdString();
  EXPECT_EQ(lines, 2) << log.toStdString();
}

TEST(ExpectContinue, BodyAnnouncedWithExpectIsAskedForAtOnce) {
  DemoDatabase db(kEngine);
  ASSERT_TRUE(db.Available()) << db.why.toStdString();
  ServerProcess server(QStringList{"--listen", "127.0.0.1:0", "--database", db.settings.path});
  ASSERT_TRUE(server.Started());
  const std::string head = "POST " + kTarget +
                           " HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
                           "Expect: 100-continue\r\nContent-Length: " +
                           std::to_string(kBookOne.size()) + "\r\n\r\n";
  RawClient c(server.Port());
  ASSERT_TRUE(c.Send(head));
  const auto start = Clock::now();
  EXPECT_EQ(StatusOf(c.ReadResponse(900)), 100);
  EXPECT_LT(Clock::now() - start, 500ms);
  ASSERT_TRUE(c.Send(kBookOne));
  EXPECT_TRUE(bookOne(replyOf(c.ReadResponse())));
  // With its body already sent it needs no interim answer: the reply comes alone.
  ASSERT_TRUE(c.Send(head + kBookOne));
  const std::string r = c.ReadResponse();
  EXPECT_EQ(StatusOf(r), 200);
  EXPECT_TRUE(bookOne(replyOf(r)));
}

TEST(ServerCommandLine, HelpListenAddressesAndTheWarningWithoutToken) {
  QProcess help;
  help.start(ServerProcess::Binary(), {"--help"});
  ASSERT_TRUE(help.waitForFinished(5000));
  EXPECT_EQ(help.exitCode(), 0);
  EXPECT_TRUE(help.readAllStandardOutput().startsWith("uso: lrc-appserver"));
  EXPECT_TRUE(help.readAllStandardError().isEmpty());

  DemoDatabase db(kEngine);
  ASSERT_TRUE(db.Available()) << db.why.toStdString();
  const QStringList database{"--database", db.settings.path};

  ServerProcess byName(QStringList{"--listen", "localhost:0"} + database);
  ASSERT_TRUE(byName.Started()) << byName.Stderr().toStdString();
  EXPECT_EQ(byName.Address(), "127.0.0.1");
  RawClient viaName(byName.Port());
  EXPECT_TRUE(bookOne(call(viaName, kBookOne)));
  byName.Terminate();
  EXPECT_FALSE(byName.Stderr().contains("aviso"));

  // Where the machine has no IPv6 loopback, the server says so.
  ServerProcess onV6(QStringList{"--listen", "[::1]:0"} + database);
  if (onV6.Started()) {
    EXPECT_EQ(onV6.Address(), "[::1]");
    RawClient viaV6(onV6.Port(), "::1");
    EXPECT_TRUE(bookOne(call(viaV6, kBookOne)));
  } else {
    EXPECT_TRUE(onV6.Stderr().contains("Não foi possível escutar em ::1:0"))
        << onV6.Stderr().toStdString();
  }

  ServerProcess wide(QStringList{"--listen", "0.0.0.0:0"} + database);
  ASSERT_TRUE(wide.Started());
  wide.Terminate();
  EXPECT_TRUE(wide.Stderr().contains("sem token de acesso")) << wide.Stderr().toStdString();
  QProcessEnvironment withToken = QProcessEnvironment::systemEnvironment();
  withToken.insert("LRC_SERVER_TOKEN", "segredo-de-teste");
  ServerProcess guarded(QStringList{"--listen", "0.0.0.0:0"} + database, withToken);
  ASSERT_TRUE(guarded.Started());
  guarded.Terminate();
  EXPECT_FALSE(guarded.Stderr().contains("sem token de acesso"));

  ServerProcess unbracketed(QStringList{"--listen", "::1:0"} + database);
  EXPECT_EQ(unbracketed.WaitExit(5000), 2);
}

#endif

}  // namespace
