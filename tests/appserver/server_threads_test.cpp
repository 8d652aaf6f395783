// The server's threads in this process (where the ThreadSanitizer build watches them): the
// accepting thread, the serving threads, and the thread that stops the server while clients
// connect and call, a file replaced and a lock held meanwhile.

#include "appserver/embedded.h"
#include "support.h"

#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

using namespace testsupport;
using namespace std::chrono_literals;

const std::string kTarget = "/rpc/LRC47300.rdmRegApurContrib";
const std::string kBookOne =
    R"({"jsonrpc":"2.0","id":1,"method":"GetLivroMag","params":["0000000001"]})";

// Clients on their own threads calling until told to stop, each on a few calls per connection.
class Callers {
public:
  Callers(int port, int count) {
    for (int i = 0; i < count; ++i) {
      m_threads.emplace_back([this, port] {
        while (!m_stop) {
          RawClient c(port);
          if (!c.Connected()) continue;
          for (int k = 0; k < 3 && !m_stop; ++k) {
            if (!c.Send(PostRequest(kTarget, kBookOne))) break;
            const std::string r = c.ReadResponse(10000);
            if (StatusOf(r) != 200) break;
            const std::string body = BodyOf(r);
            if (body.find("EFD Contribui") != std::string::npos)
              ++m_answered;
            else if (body.find("\"code\":-32002") == std::string::npos &&
                     body.find("\"code\":-32004") == std::string::npos)
              ++m_wrong;
          }
        }
      });
    }
  }
  ~Callers() { Join(); }
  void Join() {
    m_stop = true;
    for (auto& t : m_threads)
      if (t.joinable()) t.join();
  }
  int Answered() const { return m_answered; }
  // Waits until at least count calls have been answered (a minute at most).
  bool WaitAnswered(int count) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (m_answered < count && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return m_answered >= count;
  }
  int Wrong() const { return m_wrong; }

private:
  std::atomic<bool> m_stop{false};
  std::atomic<int> m_answered{0};
  std::atomic<int> m_wrong{0};
  std::vector<std::thread> m_threads;
};

TEST(ServerThreads, StopWhileClientsConnectAndCallEndsCleanly) {
  DemoDatabase db(DatabaseSettings::Engine::SQLite);
  ASSERT_TRUE(db.Available()) << db.why.toStdString();
  for (int round = 0; round < 5; ++round) {
    appserver::ServerOptions options;
    options.database = db.settings;
    auto server = appserver::Server::Start(options);
    Callers callers(server->Port(), 4);
    // Stopped as soon as calls are being answered, others connecting and calling.
    ASSERT_TRUE(callers.WaitAnswered(1)) << "round " << round;
    server->Stop();
    callers.Join();
    EXPECT_GT(callers.Answered(), 0) << "round " << round;
    EXPECT_EQ(callers.Wrong(), 0) << "round " << round;
  }
}

TEST(ServerThreads, FileReplacedAndDatabaseLockedWhileBothThreadsCall) {
  DemoDatabase db(DatabaseSettings::Engine::SQLite);
  ASSERT_TRUE(db.Available()) << db.why.toStdString();
  const QString copy = db.dir.filePath("copy.db");
  appserver::ServerOptions options;
  options.database = db.settings;
  options.busyTimeoutMs = 200;
  auto server = appserver::Server::Start(options);
  Callers callers(server->Port(), 4);
  for (int i = 0; i < 3; ++i) {
    // Calls answered before each replacement.
    ASSERT_TRUE(callers.WaitAnswered(callers.Answered() + 1)) << "replacement " << i;
    ASSERT_TRUE(QFile::copy(db.settings.path, copy));
    ASSERT_EQ(std::rename(QFile::encodeName(copy).constData(),
                          QFile::encodeName(db.settings.path).constData()),
              0);
  }
  {
    QSqlDatabase writer = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), "writer");
    writer.setDatabaseName(db.settings.path);
    ASSERT_TRUE(writer.open());
    ASSERT_TRUE(QSqlQuery(writer).exec("BEGIN EXCLUSIVE"));
    std::this_thread::sleep_for(300ms);  // how long the lock is held
    ASSERT_TRUE(QSqlQuery(writer).exec("ROLLBACK"));
  }
  QSqlDatabase::removeDatabase("writer");
  // Calls answered after the lock, then the stop.
  ASSERT_TRUE(callers.WaitAnswered(callers.Answered() + 1));
  server->Stop();
  callers.Join();
  EXPECT_GT(callers.Answered(), 0);
  EXPECT_EQ(callers.Wrong(), 0);
}

}  // namespace
