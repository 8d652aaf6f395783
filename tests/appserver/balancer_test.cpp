// What a balancer in front of the servers relies on: the health endpoint of lrc-appserver,
// and the client sending again a call that no server answered.

#include "modules/lrc47300/datasources/server_calls.h"
#include "platform/base/exceptions.h"
#include "platform/kit/environment.h"
#include "support.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <atomic>

namespace {

using namespace testsupport;

const char* kBooks =
    R"({"fields":[{"name":"CDLIVROMAG","type":"string","size":10},)"
    R"({"name":"NMLIVROMAG","type":"string","size":50}],"rows":[["0000000001","EFD"]]})";

std::string resultFor(const std::string& body) {
  const auto id = QJsonDocument::fromJson(QByteArray::fromStdString(body)).object().value("id");
  return ScriptedServer::JsonReply(R"({"jsonrpc":"2.0","id":)" + std::to_string(id.toInteger()) +
                                   R"(,"result":)" + kBooks + "}");
}

std::string status(int code, const char* reason) {
  return "HTTP/1.1 " + std::to_string(code) + " " + reason +
         "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
}

TEST(Health, AnswersWithoutDatabaseWorkOrTokenAndCallsStillNeedTheToken) {
  DemoDatabase db(DatabaseSettings::Engine::SQLite);
  ASSERT_TRUE(db.Available()) << db.why.toStdString();
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("LRC_TEST_TOKEN", "health-check-token");
  ServerProcess server(QStringList{"--listen", "127.0.0.1:0", "--database", db.settings.path,
                                   "--token-env", "LRC_TEST_TOKEN"},
                       env);
  ASSERT_TRUE(server.Started());
  RawClient c(server.Port());
  // HTTP/1.0 without a Host, as HAProxy's check sends it, and HTTP/1.1 kept alive.
  ASSERT_TRUE(c.Send("GET /health HTTP/1.1\r\nHost: x\r\n\r\n"));
  std::string r = c.ReadResponse();
  EXPECT_EQ(StatusOf(r), 200);
  EXPECT_EQ(BodyOf(r), R"({"status":"ok"})");
  ASSERT_TRUE(
      c.Send(PostRequest("/rpc/LRC47300.rdmRegApurContrib",
                         R"({"jsonrpc":"2.0","id":1,"method":"GetLivroMag","params":["T"]})")));
  EXPECT_EQ(StatusOf(c.ReadResponse()), 401) << "the health check opens no other door";
  RawClient old(server.Port());
  ASSERT_TRUE(old.Send("GET /health HTTP/1.0\r\n\r\n"));
  EXPECT_EQ(StatusOf(old.ReadResponse()), 200);
  // Only GET of that path: anything else is a call, refused as before.
  RawClient other(server.Port());
  ASSERT_TRUE(other.Send("GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n"));
  EXPECT_EQ(StatusOf(other.ReadResponse()), 405);
}

class Resend : public ::testing::Test {
protected:
  void SetUp() override {
    saved = Environment();
    Environment().webUrl = "127.0.0.1";
    Environment().readTimeoutMs = 5000;
    Environment().accessToken.clear();
    net.ServerName = kRegApurContribServerName;
    net.BeforeConnect = [](TNetConnection& c) {
      c.Host = WebURL();
      c.Port = WebPort();
    };
  }
  void TearDown() override { Environment() = saved; }
  // The error text of a call, or "" when it returned a packet.
  std::string call() {
    try {
      CheckResultServ(GetLivroMag(net, "T"), true, 0);
    } catch (const Exception& e) {
      return e.Message().toStdString();
    }
    return {};
  }
  EnvironmentSettings saved;
  TNetConnection net;
};

TEST_F(Resend, ACallNoServerAnsweredIsSentAgainUpToThreeTimes) {
  // What the balancer or a stopping server does to the first calls, then a good reply.
  struct Case {
    const char* what;
    std::vector<std::string> first;  // replies before the good one; "close": no reply
    bool answered;
    std::size_t sent;
  } cases[] = {
      {"the connection closes before a reply", {"close"}, true, 2},
      {"the balancer's server failed (502)", {status(502, "Bad Gateway")}, true, 2},
      {"no server free (503), twice",
       {status(503, "Service Unavailable"), status(503, "Service Unavailable")},
       true,
       3},
      {"three times unanswered: the error", {"close", "close", "close"}, false, 3},
      {"a server's own error (500) is the answer",
       {status(500, "Internal Server Error")},
       false,
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::atomic<std::size_t> n{0};
    ScriptedServer server([&](const std::string& body) -> std::string {
      const std::size_t k = n++;
      if (k < c.first.size())
        return c.first[k] == "close" ? ScriptedServer::kCloseConnection : c.first[k];
      return resultFor(body);
    });
    Environment().webPort = server.Port();
    net.SetConnected(false);
    const std::string error = call();
    EXPECT_EQ(error.empty(), c.answered) << error;
    EXPECT_EQ(server.Bodies().size(), c.sent);
    const auto bodies = server.Bodies();
    for (const std::string& b : bodies) EXPECT_EQ(b, bodies.front()) << "the same call each time";
  }
}

}  // namespace
