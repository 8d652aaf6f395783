// The screen's calls through HAProxy to three application servers on one Firebird server,
// while one server stops and comes back, and while another is killed: every call gets the
// answer a single server gives, and the balancer sends calls to the server that came back.

#include "modules/lrc47300/datasources/server_calls.h"
#include "platform/base/exceptions.h"
#include "platform/data/datapacket.h"
#include "platform/kit/environment.h"
#include "platform/kit/helpers.h"
#include "tests/appserver/support.h"
#include "tests/engines/database_servers.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTextStream>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace {

using namespace testsupport;
using Clock = std::chrono::steady_clock;

const QString kHaproxy = QStringLiteral("/usr/sbin/haproxy");

QDateTime day(int y, int m, int d) {
  return QDateTime(QDate(y, m, d), QTime(0, 0));
}

// The screen's calls, each with what it returns as the packet's JSON.
struct Call {
  const char* what;
  std::function<QVariant(TNetConnection&)> run;
};

std::vector<Call> screenCalls() {
  return {
      {"book list", [](TNetConnection& n) { return GetLivroMag(n, "T"); }},
      {"one book", [](TNetConnection& n) { return GetLivroMag(n, "0000000002"); }},
      {"start dates", [](TNetConnection& n) { return GetDtInicial(n, "50", "01"); }},
      {"end dates", [](TNetConnection& n) { return GetDtFinal(n, "60", "02", day(2025, 6, 15)); }},
      {"start date check",
       [](TNetConnection& n) { return GetVdDtInicial(n, "50", "03", day(2025, 2, 10)); }},
      {"end date check",
       [](TNetConnection& n) {
         return GetVdDtFinal(n, "50", "01", day(2025, 2, 10), day(2025, 5, 20));
       }},
  };
}

QByteArray answerOf(const QVariant& reply) {
  return CheckResultServ(reply, true, 0).ToJson();
}

// HAProxy started on the configuration of deploy/, with its bind and server lines pointed at
// the test's ports and the lines that need root left out.
class Balancer {
public:
  Balancer(const QString& folder, const std::vector<int>& ports) {
    QFile in(QStringLiteral(LRC_SOURCE_DIR "/deploy/haproxy/lrc-appserver.cfg"));
    if (!in.open(QIODevice::ReadOnly | QIODevice::Text)) {
      why = "deploy/haproxy/lrc-appserver.cfg is missing";
      return;
    }
    m_port = FreePort();
    QString out;
    int server = 0;
    static const QRegularExpression rootOnly(QStringLiteral("^\\s*(user|group|log /dev/log)\\b"));
    static const QRegularExpression bind(QStringLiteral("^\\s*bind\\s"));
    static const QRegularExpression stats(QStringLiteral("^\\s*stats socket\\s"));
    m_statsSocket = folder + QStringLiteral("/stats.sock");
    static const QRegularExpression serverLine(QStringLiteral("^\\s*server\\s+(\\S+)\\s"));
    for (const QString& line : QString::fromUtf8(in.readAll()).split(QLatin1Char('\n'))) {
      if (rootOnly.match(line).hasMatch()) continue;
      if (bind.match(line).hasMatch()) {
        // The loopback bind, on the test's port; the network's TLS bind needs the site's
        // certificate and is left out.
        if (!line.contains(QLatin1String(" ssl ")))
          out += QStringLiteral("    bind 127.0.0.1:%1\n").arg(m_port);
        continue;
      }
      if (stats.match(line).hasMatch()) {
        out += QStringLiteral("    stats socket %1 mode 600 level admin\n").arg(m_statsSocket);
        continue;
      }
      const auto m = serverLine.match(line);
      if (m.hasMatch()) {
        if (server < int(ports.size()))
          out +=
              QStringLiteral("    server app%1 127.0.0.1:%2\n").arg(server + 1).arg(ports[server]);
        ++server;
        continue;
      }
      out += line + QLatin1Char('\n');
    }
    m_config = folder + QStringLiteral("/haproxy.cfg");
    QFile cfg(m_config);
    cfg.open(QIODevice::WriteOnly | QIODevice::Truncate);
    cfg.write(out.toUtf8());
    cfg.close();
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    m_process.start(kHaproxy, {QStringLiteral("-db"), QStringLiteral("-f"), m_config});
    if (!m_process.waitForStarted(5000)) {
      why = "haproxy did not start";
      return;
    }
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < deadline && m_process.state() == QProcess::Running) {
      RawClient probe(m_port);
      if (probe.Connected()) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    why = "haproxy does not listen: " + m_process.readAll().toStdString();
    m_port = 0;
  }
  ~Balancer() {
    m_process.terminate();
    if (!m_process.waitForFinished(5000)) m_process.kill();
    m_process.waitForFinished(5000);
  }
  int Port() const { return m_port; }
  // One command on the stats socket; its answer.
  std::string Command(const std::string& command) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const QByteArray path = m_statsSocket.toLocal8Bit();
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.constData());
    std::string answer;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::send(fd, (command + "\n").data(), command.size() + 1, MSG_NOSIGNAL) > 0) {
      char buf[4096];
      for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;)
        answer.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return answer;
  }
  std::string why;

private:
  QProcess m_process;
  QString m_config;
  QString m_statsSocket;
  int m_port = 0;
};

// The server named in the balancer's X-Lrc-Server header of one call's reply.
std::string lastResponse;
std::string servedBy(int balancerPort) {
  RawClient c(balancerPort);
  if (!c.Connected()) return {};
  c.Send(PostRequest("/rpc/LRC47300.rdmRegApurContrib",
                     R"({"jsonrpc":"2.0","id":1,"method":"GetLivroMag","params":["T"]})"));
  const std::string r = c.ReadResponse();
  lastResponse = r;
  const auto at = r.find("x-lrc-server: ");
  const auto atUpper = r.find("X-Lrc-Server: ");
  const auto pos = at != std::string::npos ? at : atUpper;
  if (pos == std::string::npos) return {};
  return r.substr(pos + 14, r.find("\r\n", pos) - pos - 14);
}

class Cluster : public ::testing::Test {
protected:
  void SetUp() override {
    const bool installed =
        QFileInfo(kHaproxy).isExecutable() && testservers::FirebirdServer::Installed();
    if (!installed) GTEST_SKIP() << "HAProxy or the Firebird server is not installed here";
    db = std::make_unique<DemoDatabase>(DatabaseSettings::Engine::Firebird, true);
    ASSERT_TRUE(db->Available()) << db->why.toStdString();
    settingsFile = db->SettingsFile();
    for (int i = 0; i < 3; ++i) {
      ports.push_back(FreePort());
      startServer(i);
      ASSERT_TRUE(servers[i]->Started()) << servers[i]->Stderr().toStdString();
    }
    balancer = std::make_unique<Balancer>(db->dir.path(), ports);
    ASSERT_NE(balancer->Port(), 0) << balancer->why;
    saved = Environment();
    Environment().webUrl = "127.0.0.1";
    Environment().readTimeoutMs = 10000;
    Environment().accessToken.clear();
  }
  void TearDown() override {
    if (balancer) Environment() = saved;
    balancer.reset();
    servers.clear();
    db.reset();
  }

  void startServer(int i) {
    if (int(servers.size()) <= i) servers.resize(std::size_t(i) + 1);
    servers[std::size_t(i)].reset();
    servers[std::size_t(i)] = std::make_unique<ServerProcess>(
        QStringList{"--listen", QStringLiteral("127.0.0.1:%1").arg(ports[std::size_t(i)]),
                    "--settings", settingsFile});
  }

  // Waits until the balancer sends a call to the named server.
  bool balancerReaches(const std::string& name, int seconds) {
    const auto deadline = Clock::now() + std::chrono::seconds(seconds);
    while (Clock::now() < deadline) {
      for (int k = 0; k < 6; ++k)
        if (servedBy(balancer->Port()) == name) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return false;
  }

  std::unique_ptr<DemoDatabase> db;
  QString settingsFile;
  std::vector<int> ports;
  std::vector<std::unique_ptr<ServerProcess>> servers;
  std::unique_ptr<Balancer> balancer;
  EnvironmentSettings saved;
};

TEST_F(Cluster, EveryCallIsAnsweredRightWhileAServerStopsAndComesBack) {
  // What one server alone answers.
  std::map<std::string, QByteArray> expected;
  {
    Environment().webPort = ports[0];
    TNetConnection direct;
    direct.ServerName = kRegApurContribServerName;
    direct.BeforeConnect = [](TNetConnection& c) {
      c.Host = WebURL();
      c.Port = WebPort();
    };
    for (const Call& c : screenCalls()) expected[c.what] = answerOf(c.run(direct));
  }
  ASSERT_TRUE(balancerReaches("app1", 10))
      << "the balancer does not reach the servers: " << lastResponse;
  Environment().webPort = balancer->Port();

  // Four clients call in a loop through the balancer, each with its own kept connection.
  std::atomic<bool> stop{false};
  std::atomic<int> calls{0};
  std::mutex mutex;
  std::vector<std::string> wrong;
  std::vector<std::thread> clients;
  for (int t = 0; t < 4; ++t) {
    clients.emplace_back([&] {
      TNetConnection net;
      net.ServerName = kRegApurContribServerName;
      net.BeforeConnect = [](TNetConnection& c) {
        c.Host = WebURL();
        c.Port = WebPort();
      };
      const std::vector<Call> all = screenCalls();
      while (!stop) {
        for (const Call& c : all) {
          std::string problem;
          try {
            const QByteArray got = answerOf(c.run(net));
            if (got != expected.at(c.what)) problem = std::string(c.what) + ": another answer";
          } catch (const Exception& e) {
            problem = std::string(c.what) + ": " + e.Message().toStdString();
          }
          ++calls;
          if (!problem.empty()) {
            std::lock_guard lock(mutex);
            wrong.push_back(problem);
          }
        }
      }
    });
  }
  // Whether the clients go on: two rounds of calls more for each of them (a minute at most). A
  // call that failed is in wrong, however soon it came.
  auto callsGoOn = [&] {
    const int wanted = calls + 2 * 4 * int(screenCalls().size());
    const auto deadline = Clock::now() + std::chrono::minutes(1);
    while (calls < wanted && Clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return calls >= wanted;
  };

  EXPECT_TRUE(callsGoOn());
  // A server stopped as an operator stops it (SIGTERM), under the calls.
  EXPECT_EQ(servers[1]->Terminate(), 0);
  EXPECT_TRUE(callsGoOn()) << "the other servers go on answering";
  // Back on its port: the health check brings it into the rotation again.
  startServer(1);
  ASSERT_TRUE(servers[1]->Started()) << servers[1]->Stderr().toStdString();
  EXPECT_TRUE(balancerReaches("app2", 15)) << "the server that came back gets no calls";
  // Another one killed outright, with calls under way on it.
  EXPECT_TRUE(callsGoOn());
  servers[2].reset();
  EXPECT_TRUE(callsGoOn());

  stop = true;
  for (auto& t : clients) t.join();
  EXPECT_GT(calls.load(), 100);
  std::lock_guard lock(mutex);
  EXPECT_TRUE(wrong.empty()) << wrong.size() << " calls failed or answered wrong, first: "
                             << (wrong.empty() ? "" : wrong.front());
}

// Slowloris at the balancer: a new socket every 100 ms, each sending a byte of a request head
// now and then. The balancer cuts each one at its request time (5 s), and a real client is
// served all along.
TEST_F(Cluster, TricklingSocketsAreCutByTheBalancerWhileARealClientIsServed) {
  ASSERT_TRUE(balancerReaches("app1", 10)) << lastResponse;
  std::atomic<bool> stop{false};
  std::atomic<int> served{0}, failed{0};
  std::atomic<long long> slowestMs{0};
  std::thread client([&] {
    while (!stop) {
      const auto start = Clock::now();
      const bool ok = !servedBy(balancer->Port()).empty();
      const auto ms =
          std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
      (ok ? served : failed)++;
      if (ms > slowestMs) slowestMs = ms;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });

  struct Trickler {
    int fd;
    Clock::time_point opened, nextByte;
    std::size_t sent = 0;
    std::optional<Clock::duration> cut;
  };
  const std::string head = "POST /rpc/LRC47300.rdmRegApurContrib HTTP/1.1\r\nHost: x\r\nX-Pad: ";
  std::vector<Trickler> tricklers;
  const auto begin = Clock::now();
  auto nextOpen = begin;
  while (Clock::now() - begin < std::chrono::seconds(12)) {
    const auto now = Clock::now();
    if (now >= nextOpen && now - begin < std::chrono::seconds(3)) {
      RawClient raw(balancer->Port());
      ASSERT_TRUE(raw.Connected());
      tricklers.push_back({::dup(raw.Fd()), now, now, 0, std::nullopt});
      nextOpen += std::chrono::milliseconds(100);
    }
    bool open = false;
    for (Trickler& t : tricklers) {
      if (t.cut) continue;
      open = true;
      char buf[512];
      const auto n = ::recv(t.fd, buf, sizeof buf, MSG_DONTWAIT);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
        t.cut = now - t.opened;
        continue;
      }
      if (now < t.nextByte) continue;
      const char c = t.sent < head.size() ? head[t.sent] : 'a';
      ++t.sent;
      t.nextByte = now + std::chrono::milliseconds(500);
      if (::send(t.fd, &c, 1, MSG_NOSIGNAL) != 1) t.cut = now - t.opened;
    }
    if (!open && now - begin >= std::chrono::seconds(3)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  stop = true;
  client.join();

  EXPECT_GE(tricklers.size(), 25u);
  for (std::size_t i = 0; i < tricklers.size(); ++i) {
    const Trickler& t = tricklers[i];
    ::close(t.fd);
    ASSERT_TRUE(t.cut.has_value()) << "trickling socket " << i << " is never cut";
    const auto s = std::chrono::duration_cast<std::chrono::milliseconds>(*t.cut).count();
    EXPECT_GE(s, 4000) << "socket " << i;
    EXPECT_LE(s, 7000) << "socket " << i;
  }
  EXPECT_GT(served.load(), 20);
  EXPECT_EQ(failed.load(), 0);
  EXPECT_LT(slowestMs.load(), 1000);
}

// The operator's stats socket takes a server out of the rotation and brings it back.
TEST_F(Cluster, StatsSocketDrainsAServerAndMakesItReadyAgain) {
  ASSERT_TRUE(balancerReaches("app1", 10)) << lastResponse;
  EXPECT_EQ(balancer->Command("set server lrc_appservers/app1 state drain"), "\n");
  for (int i = 0; i < 12; ++i) {
    const std::string name = servedBy(balancer->Port());
    EXPECT_FALSE(name.empty()) << lastResponse;
    EXPECT_NE(name, "app1") << "call " << i << " went to the drained server";
  }
  EXPECT_EQ(balancer->Command("set server lrc_appservers/app1 state ready"), "\n");
  EXPECT_TRUE(balancerReaches("app1", 10));
}

}  // namespace
