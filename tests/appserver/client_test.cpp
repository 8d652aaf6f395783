// TNetConnection and the screen's call wrappers against a scripted stand-in server (what goes
// on the wire) and against lrc-appserver (reconnecting, error replies, access token).

#include "modules/lrc47300/datasources/server_calls.h"
#include "platform/base/exceptions.h"
#include "platform/kit/environment.h"
#include "support.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <chrono>

namespace {

using namespace testsupport;

// Has fields but no rows: the test that uses it looks at the requests sent, not at the data
// returned.
const char* kEmptyMaps =
    R"({"fields":[{"name":"DTINIPERIODO","type":"datetime"},{"name":"DTFIMPERIODO","type":"datetime"},)"
    R"({"name":"NMMAPAAPUR","type":"string","size":30}],"rows":[]})";

// A JSON-RPC reply carrying result for the request in body (its id echoed).
std::string resultFor(const std::string& body, const std::string& result) {
  // The id has to come from the request, because the client refuses a reply that carries another
  // one (the "other id" case below).
  const auto id = QJsonDocument::fromJson(QByteArray::fromStdString(body)).object().value("id");
  return ScriptedServer::JsonReply(R"({"jsonrpc":"2.0","id":)" + std::to_string(id.toInteger()) +
                                   R"(,"result":)" + result + "}");
}

QDateTime day(int y, int m, int d) {
  return QDateTime(QDate(y, m, d), QTime(0, 0));
}

// Prepares a connection to a server on this machine. A test sets webPort once it knows its
// server's port; that is early enough because BeforeConnect reads the settings when a connection
// is made, not in SetUp. The connects counter tells a kept connection from a new one.
class Client : public ::testing::Test {
protected:
  void SetUp() override {
    saved = Environment();
    Environment().webUrl = "127.0.0.1";
    Environment().readTimeoutMs = 10000;
    // Starts without a token whatever the settings held before; a test that needs one sets it.
    Environment().accessToken.clear();
    net.ServerName = kRegApurContribServerName;
    net.BeforeConnect = [this](TNetConnection& c) {
      ++connects;
      c.Host = WebURL();
      c.Port = WebPort();
    };
    DefineCdsMapa(cds);
  }
  // Runs after a failed assertion too, so a changed port, timeout or token does not reach the next
  // test.
  void TearDown() override { Environment() = saved; }

  // What a call raises, or "" when it returned.
  template <class F>
  std::string raised(F&& call) {
    // Only the platform's Exception is turned into text; an exception of another type leaves this
    // helper and fails the test.
    try {
      call();
    } catch (const Exception& e) {
      return e.Message().toStdString();
    }
    return {};
  }

  EnvironmentSettings saved;
  TNetConnection net;
  TClientDataSet cds;
  int connects = 0;
};

// Makes six calls first, then compares what the server recorded with the table, entry by entry in
// the order of the calls.
TEST_F(Client, WrappersSendMethodAndArgumentsInOrderByValueOverOneKeptConnection) {
  ScriptedServer server([](const std::string& body) { return resultFor(body, kEmptyMaps); });
  Environment().webPort = server.Port();
  Environment().accessToken = "tok-123";

  GetLivroMag(net, "T");
  GetLivroMag(net, "0000000001");
  GetDtInicial(net, "50", "");
  GetDtFinal(net, "0000000001", "01", day(2025, 1, 1));
  GetVdDtInicial(net, "50", "01", day(2025, 1, 31));
  GetVdDtFinal(net, "50", "01", day(2025, 1, 1), QDateTime());

  // A date travels as a day number under $date: 1 January 2025 is 45658, and 31 January, 30 days
  // later, is 45688. A null QDateTime is sent as 0 and not left out, so GetVdDtFinal still has
  // four arguments.
  const char* expected[][2] = {
      {"GetLivroMag", R"(["T"])"},
      {"GetLivroMag", R"(["0000000001"])"},
      {"GetDtInicial", R"(["50",""])"},
      {"GetDtFinal", R"(["0000000001","01",{"$date":45658}])"},
      {"GetVdDtInicial", R"(["50","01",{"$date":45688}])"},
      {"GetVdDtFinal", R"(["50","01",{"$date":45658},{"$date":0}])"},
  };
  const auto bodies = server.Bodies();
  const auto heads = server.Heads();
  // Ends the test on a different count, because the loop uses one index for both the recorded
  // calls and the table.
  ASSERT_EQ(bodies.size(), std::size(expected));
  for (std::size_t i = 0; i < bodies.size(); ++i) {
    const QJsonObject req = QJsonDocument::fromJson(QByteArray::fromStdString(bodies[i])).object();
    EXPECT_EQ(req.value("jsonrpc").toString(), "2.0");
    EXPECT_EQ(req.value("method").toString(), expected[i][0]);
    EXPECT_EQ(QJsonDocument(req.value("params").toArray()).toJson(QJsonDocument::Compact),
              QByteArray(expected[i][1]))
        << expected[i][0];
    // A search that may start only at position 0 finds the text there or not at all, so this
    // checks how the request begins.
    EXPECT_EQ(heads[i].rfind("POST /rpc/LRC47300.rdmRegApurContrib HTTP/1.1\r\n", 0), 0u);
    EXPECT_NE(heads[i].find("Authorization: Bearer tok-123\r\n"), std::string::npos);
  }
  // Six calls over one accepted connection, with BeforeConnect run once: the connection is kept
  // from call to call.
  EXPECT_EQ(server.Connections(), 1);
  EXPECT_EQ(connects, 1);
}

TEST_F(Client, ServerNotRunning) {
  // The test holds only while nothing listens on this port.
  const int port = FreePort();
  Environment().webPort = port;
  const std::string unreachable =
      "Não foi possível conectar ao servidor de aplicação em 127.0.0.1:" + std::to_string(port) +
      ".";

  net.SetConnected(true);  // ThrowException off: no error here
  EXPECT_FALSE(net.Connected());
  EXPECT_EQ(connects, 1);
  EXPECT_EQ(raised([&] { GetLivroMag(net, "T"); }), unreachable);
  EXPECT_EQ(connects, 2) << "every call tries again, with host and port read anew";

  // With ThrowException on, connecting by hand raises the same sentence as a call does.
  net.ThrowException = true;
  EXPECT_EQ(raised([&] { net.SetConnected(true); }), unreachable);
}

TEST_F(Client, ServerStoppedAndStartedAgainIsReachedByTheNextCall) {
  DemoDatabase db(DatabaseSettings::Engine::SQLite);
  ASSERT_TRUE(db.Available()) << db.why.toStdString();
  // Listens on port 0, so the system picks a free port, which is read back below.
  auto server = std::make_unique<ServerProcess>(
      QStringList{"--listen", "127.0.0.1:0", "--database", db.settings.path});
  ASSERT_TRUE(server->Started());
  const int port = server->Port();
  Environment().webPort = port;
  net.SetConnected(true);
  ASSERT_TRUE(net.Connected());
  cds.SetData(CheckResultServ(GetDtInicial(net, "50", "01"), true, 0));
  EXPECT_EQ(cds.FetchedCount(), 24);

  // Stopped: the call fails and leaves the data set as it was.
  ASSERT_EQ(server->Terminate(), 0);
  // GetDtInicial and CheckResultServ run before SetData is entered, so when either raises, the 24
  // rows loaded earlier are not touched.
  EXPECT_NE(raised([&] { cds.SetData(CheckResultServ(GetDtInicial(net, "60", "01"), true, 0)); }),
            "");
  EXPECT_EQ(cds.FetchedCount(), 24);

  // Started again on the same port: the next call connects anew.
  server = std::make_unique<ServerProcess>(QStringList{
      "--listen", "127.0.0.1:" + QString::number(port), "--database", db.settings.path});
  ASSERT_TRUE(server->Started());
  // Taken after the failed call, which may have tried to connect as well, so that only the next
  // call is counted.
  const int before = connects;
  EXPECT_EQ(raised([&] { GetLivroMag(net, "T"); }), "");
  EXPECT_EQ(connects, before + 1);

  // Restarted elsewhere while the connection was kept: BeforeConnect gives the new address.
  ServerProcess moved(QStringList{"--listen", "127.0.0.1:0", "--database", db.settings.path});
  ASSERT_TRUE(moved.Started());
  // The port changes while net still holds its connection to the old server. Only when that server
  // has ended does a call have to connect again, and BeforeConnect then reads the new port.
  Environment().webPort = moved.Port();
  ASSERT_EQ(server->Terminate(), 0);
  EXPECT_EQ(raised([&] { GetLivroMag(net, "T"); }), "");
  EXPECT_EQ(net.Connected(), true);

  // After the screen's close the connection is not connected; a call connects again.
  net.SetConnected(false);
  EXPECT_FALSE(net.Connected());
  EXPECT_EQ(raised([&] { GetLivroMag(net, "T"); }), "");
  EXPECT_TRUE(net.Connected());
}

TEST_F(Client, ServerThatNeverAnswersTimesOutAfterTheSetting) {
  ScriptedServer server([](const std::string&) { return std::string(); });
  Environment().webPort = server.Port();
  Environment().readTimeoutMs = 300;
  // A steady clock is not moved by a change of the system time during the wait.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(raised([&] { GetLivroMag(net, "T"); }),
            "O servidor de aplicação não respondeu em 0,3 segundo.");
  const auto elapsed = std::chrono::steady_clock::now() - start;
  // The lower bound leaves 10 ms for timers that fire a little early; the upper one, ten times the
  // setting, leaves room for a slow machine.
  EXPECT_GE(elapsed, std::chrono::milliseconds(290));
  EXPECT_LT(elapsed, std::chrono::milliseconds(3000));

  // The new value applies to the next call without any reset of net. The sentence follows it in
  // number as well: 300 ms reads "0,3 segundo", 2000 ms reads "2 segundos".
  Environment().readTimeoutMs = 2000;
  EXPECT_EQ(raised([&] { GetLivroMag(net, "T"); }),
            "O servidor de aplicação não respondeu em 2 segundos.");
  // Two calls, two connections: a call that timed out is not tried again over a new connection. On
  // a kept one, a late reply would arrive ahead of the next call's answer.
  EXPECT_EQ(server.Connections(), 2) << "a timed-out connection is not used again";
  EXPECT_EQ(connects, 2);
}

TEST_F(Client, BrokenRepliesAreErrorsAndLoadNothing) {
  // Loads one good row first, so that the checks at the end can tell a data set left alone from
  // one that was emptied or filled again.
  cds.SetData(DataPacket::FromJson(
      R"({"fields":[{"name":"DTINIPERIODO","type":"datetime"},{"name":"DTFIMPERIODO","type":"datetime"},)"
      R"({"name":"NMMAPAAPUR","type":"string","size":30}],"rows":[[45658,45688,"Janeiro/2025"]]})"));
  // The handler holds this by reference and reads it at each request, so one server gives all the
  // broken replies. It is changed only between calls.
  std::string next;
  ScriptedServer server([&](const std::string& body) {
    if (next == "lacking")
      return resultFor(body, R"({"fields":[{"name":"DTINIPERIODO","type":"datetime"},)"
                             R"({"name":"NMMAPAAPUR","type":"string","size":30}],"rows":[]})");
    if (next == "not json") return ScriptedServer::JsonReply("<html>");
    if (next == "other id")
      return ScriptedServer::JsonReply(R"({"jsonrpc":"2.0","id":999,"result":{}})");
    // Reached for "status", which has no branch of its own.
    return std::string("HTTP/1.1 500 Internal Server Error\r\nContent-Length: 4\r\n\r\noops");
  });
  Environment().webPort = server.Port();
  const auto load = [&] {
    cds.SetData(CheckResultServ(GetVdDtInicial(net, "50", "01", day(2025, 1, 1)), true, 0));
  };

  // The reply is well formed but lacks a field that the data set defines; the error names that
  // field.
  next = "lacking";
  EXPECT_EQ(raised(load), "O campo 'DTFIMPERIODO' não veio na resposta do servidor de aplicação.");
  next = "not json";
  EXPECT_EQ(raised(load), "O servidor de aplicação devolveu uma resposta inválida.");
  // Valid JSON-RPC with an id that is not the request's: it is refused with the same sentence as a
  // body that is not JSON.
  next = "other id";
  EXPECT_EQ(raised(load), "O servidor de aplicação devolveu uma resposta inválida.");
  next = "status";
  EXPECT_EQ(raised(load), "O servidor de aplicação respondeu com o status HTTP 500.");
  // After four failed loads the row from the start is still there, with its text unchanged.
  EXPECT_EQ(cds.FetchedCount(), 1);
  EXPECT_EQ(cds.FieldByName("NMMAPAAPUR").AsString(), "Janeiro/2025");
}

TEST_F(Client, ErrorRepliesRaiseTheServerSentence) {
  DemoDatabase db(DatabaseSettings::Engine::SQLite);
  ASSERT_TRUE(db.Available()) << db.why.toStdString();
  ServerProcess server(QStringList{"--listen", "127.0.0.1:0", "--database", db.settings.path});
  ASSERT_TRUE(server.Started());
  Environment().webPort = server.Port();

  // An error reply does not raise here: Invoke returns it as a ServerErrorReply inside the
  // QVariant, and CheckResultServ turns it into an exception with the server's sentence. A caller
  // that leaves out CheckResultServ must look at the type itself.
  const QVariant unknownMethod = net.AppServer().Invoke("GetNada", {});
  ASSERT_EQ(unknownMethod.metaType(), QMetaType::fromType<ServerErrorReply>());
  EXPECT_EQ(unknownMethod.value<ServerErrorReply>().code, -32601);
  EXPECT_EQ(raised([&] { CheckResultServ(unknownMethod, true, 0); }),
            "O método 'GetNada' não existe no módulo LRC47300.rdmRegApurContrib.");

  // Two arguments where GetDtFinal takes three.
  const QVariant wrongCount = net.AppServer().Invoke("GetDtFinal", {QString("50"), QString("01")});
  EXPECT_EQ(wrongCount.value<ServerErrorReply>().code, -32602);
  // The count is right but the third argument is text, not a date; the sentence counts arguments
  // from 1.
  const QVariant wrongType =
      net.AppServer().Invoke("GetDtFinal", {QString("50"), QString("01"), QString("x")});
  EXPECT_EQ(raised([&] { CheckResultServ(wrongType, true, 0); }),
            "O argumento 3 do método GetDtFinal deve ser uma data válida.");

  TNetConnection other;
  other.ServerName = "LRC47300.rdmOutro";
  // The copied function still refers to this fixture, so connections made by other add to connects
  // too.
  other.BeforeConnect = net.BeforeConnect;
  const QVariant unknownModule = GetLivroMag(other, "T");
  EXPECT_EQ(unknownModule.value<ServerErrorReply>().code, -32001);
  EXPECT_EQ(raised([&] { CheckResultServ(unknownModule, true, 0); }),
            "O módulo remoto 'LRC47300.rdmOutro' não está registrado no servidor de aplicação.");
}

TEST_F(Client, AccessTokenIsRequiredWhenTheServerHasOne) {
  DemoDatabase db(DatabaseSettings::Engine::SQLite);
  ASSERT_TRUE(db.Available()) << db.why.toStdString();
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  // The command line gives only the name of the variable; the token itself reaches the server
  // through its environment.
  env.insert("LRC_TEST_TOKEN", "the-right-token-16");
  ServerProcess server(QStringList{"--listen", "127.0.0.1:0", "--database", db.settings.path,
                                   "--token-env", "LRC_TEST_TOKEN"},
                       env);
  ASSERT_TRUE(server.Started());
  Environment().webPort = server.Port();
  const std::string denied =
      "Acesso negado ao servidor de aplicação: token de acesso ausente ou inválido.";
  // Among these are a wrong token of the right length, the right one cut by a character and the
  // right one with a character added, so neither a matching length nor a matching beginning is
  // enough.
  for (const char* token : {"", "the-wrong-token-16", "the-right-token-1", "the-right-token-16-"}) {
    Environment().accessToken = token;
    // A refused token raises from the call itself, with no CheckResultServ around it, unlike the
    // error replies of the test above.
    EXPECT_EQ(raised([&] { GetLivroMag(net, "T"); }), denied) << token;
  }
  // The same net goes on after the refusals; the token is read from the settings for the new call.
  Environment().accessToken = "the-right-token-16";
  EXPECT_EQ(raised([&] { CheckResultServ(GetLivroMag(net, "T"), true, 0); }), "");

  // A token variable named but empty is a mistake of the set-up, not "no token".
  env.insert("LRC_TEST_TOKEN", "");
  ServerProcess refused(QStringList{"--listen", "127.0.0.1:0", "--database", db.settings.path,
                                    "--token-env", "LRC_TEST_TOKEN"},
                        env);
  EXPECT_FALSE(refused.Started());
  // The process ends by itself with exit code 2 instead of serving without a token.
  EXPECT_EQ(refused.WaitExit(5000), 2);
}

}  // namespace
