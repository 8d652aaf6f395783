// lrc-appserver under faulty and hostile clients: every bad call gets its JSON-RPC error,
// oversized and slow requests are cut off, and other clients keep being served meanwhile.

#include "support.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

namespace {

using namespace testsupport;
using namespace std::chrono_literals;

// The path names the module; the method is named in the body.
const std::string kTarget = "/rpc/LRC47300.rdmRegApurContrib";
// A date argument is wrapped as {"$date": n} with an OLE day number, here 1 January 2025. A bare
// text in its place is refused.
const std::string kGoodCall =
    R"({"jsonrpc":"2.0","id":1,"method":"GetVdDtInicial","params":["50","01",{"$date":45658}]})";

// A body that is not JSON gives an empty object, so the lookups that follow fail their checks
// instead of crashing.
QJsonObject json(const std::string& response) {
  return QJsonDocument::fromJson(QByteArray::fromStdString(BodyOf(response))).object();
}

// The probe for a healthy connection. Status 200 alone proves little, as JSON-RPC errors also come
// with 200, so the result has to be there too. A timeout gives an empty response, whose status
// reads as 0.
bool servedGoodCall(RawClient& c) {
  if (!c.Send(PostRequest(kTarget, kGoodCall))) return false;
  const std::string r = c.ReadResponse();
  return StatusOf(r) == 200 && json(r).value("result").isObject();
}

// One database and one server process serve the whole suite, so damage done to the server by one
// test would surface in the ones after it.
class Robustness : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    // The database comes first because the server is started with its path. Port 0 lets the system
    // choose a free port, which ServerProcess reads back from the server's first line. The read
    // time is cut to 500 ms to keep the slow-request test short.
    db = std::make_unique<DemoDatabase>(DatabaseSettings::Engine::SQLite);
    server = std::make_unique<ServerProcess>(QStringList{
        "--listen", "127.0.0.1:0", "--database", db->settings.path, "--read-timeout-ms", "500"});
  }
  static void TearDownTestSuite() {
    // The server goes first, so that no process still has the database open when its directory is
    // removed.
    server.reset();
    db.reset();
  }
  void SetUp() override {
    // Checked here and not in the suite's set-up, because a fatal failure in SetUp keeps the test
    // body from running and names the reason for that test.
    ASSERT_TRUE(db->Available()) << db->why.toStdString();
    ASSERT_TRUE(server->Started());
  }
  static inline std::unique_ptr<DemoDatabase> db;
  static inline std::unique_ptr<ServerProcess> server;
};

// The error travels in the body of a normal 200 reply. The expected id is the caller's own, or
// null where the body could not be parsed or where the id itself is of a type not allowed, as with
// {}.
TEST_F(Robustness, EachFaultyCallGetsItsJsonRpcErrorOnAConnectionThatStaysUsable) {
  struct Case {
    const char* what;
    std::string target;
    std::string body;
    int code;
    QJsonValue id;
  } cases[] = {
      {"malformed JSON", kTarget, R"({"jsonrpc":"2.0","id":1,)", -32700, QJsonValue::Null},
      {"invalid UTF-8", kTarget, "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"\xff\"}", -32700,
       QJsonValue::Null},
      {"empty body", kTarget, "", -32700, QJsonValue::Null},
      {"not an object", kTarget, R"("GetLivroMag")", -32600, QJsonValue::Null},
      {"a batch", kTarget, R"([{"jsonrpc":"2.0","id":1,"method":"GetLivroMag","params":["T"]}])",
       -32600, QJsonValue::Null},
      {"no version", kTarget, R"({"id":2,"method":"GetLivroMag","params":["T"]})", -32600, 2},
      {"another version", kTarget,
       R"({"jsonrpc":"1.0","id":3,"method":"GetLivroMag","params":["T"]})", -32600, 3},
      {"method not a text", kTarget, R"({"jsonrpc":"2.0","id":4,"method":7})", -32600, 4},
      {"an object as id", kTarget, R"({"jsonrpc":"2.0","id":{},"method":"GetLivroMag"})", -32600,
       QJsonValue::Null},
      {"params not a list", kTarget,
       R"({"jsonrpc":"2.0","id":5,"method":"GetLivroMag","params":"T"})", -32600, 5},
      {"named params", kTarget,
       R"({"jsonrpc":"2.0","id":6,"method":"GetLivroMag","params":{"code":"T"}})", -32602, 6},
      {"too few arguments", kTarget,
       R"({"jsonrpc":"2.0","id":7,"method":"GetDtFinal","params":["50","01"]})", -32602, 7},
      {"too many arguments", kTarget,
       R"({"jsonrpc":"2.0","id":8,"method":"GetLivroMag","params":["T","01"]})", -32602, 8},
      {"no params for a method with some", kTarget,
       R"({"jsonrpc":"2.0","id":9,"method":"GetLivroMag"})", -32602, 9},
      {"a number for a text", kTarget,
       R"({"jsonrpc":"2.0","id":10,"method":"GetLivroMag","params":[1]})", -32602, 10},
      {"a text for a date", kTarget,
       R"({"jsonrpc":"2.0","id":11,"method":"GetDtFinal","params":["50","01","2025-01-01"]})",
       -32602, 11},
      {"a date that is no number", kTarget,
       R"({"jsonrpc":"2.0","id":12,"method":"GetDtFinal","params":["50","01",{"$date":"x"}]})",
       -32602, 12},
      {"a date out of range", kTarget,
       R"({"jsonrpc":"2.0","id":13,"method":"GetDtFinal","params":["50","01",{"$date":1e300}]})",
       -32602, 13},
      {"a date with a member more", kTarget,
       R"({"jsonrpc":"2.0","id":14,"method":"GetDtFinal","params":["50","01",{"$date":1,"tz":0}]})",
       -32602, 14},
      {"an unknown method", kTarget,
       R"({"jsonrpc":"2.0","id":"a","method":"DropTables","params":[]})", -32601, "a"},
      {"an unknown module", "/rpc/LRC99999.rdmOutro", kGoodCall, -32001, 1},
      {"an empty module name", "/rpc/", kGoodCall, -32001, 1},
  };
  // The cases share one connection, so an answered call also shows that the previous one was read
  // to its exact end.
  RawClient client(server->Port());
  ASSERT_TRUE(client.Connected());
  for (const auto& c : cases) {
    ASSERT_TRUE(client.Send(PostRequest(c.target, c.body))) << c.what;
    const std::string response = client.ReadResponse();
    // Fatal, since after a lost reply the next read could return the answer to an earlier case.
    ASSERT_EQ(StatusOf(response), 200) << c.what << ": " << response;
    const QJsonObject reply = json(response);
    EXPECT_EQ(reply.value("jsonrpc").toString(), "2.0") << c.what;
    // The id keeps its type as well as its value: 2 comes back as a number, "a" as a text.
    EXPECT_EQ(reply.value("id"), c.id) << c.what;
    const QJsonObject error = reply.value("error").toObject();
    EXPECT_EQ(error.value("code").toInt(), c.code) << c.what;
    const QString message = error.value("message").toString();
    // The message is meant for a person: a sentence with its full stop, longer than a bare code
    // word.
    EXPECT_TRUE(message.endsWith('.') && message.size() > 20)
        << c.what << ": " << message.toStdString();
    // Where the database lies is no business of the caller.
    EXPECT_FALSE(message.contains(db->settings.path)) << c.what;
  }
  EXPECT_TRUE(servedGoodCall(client));

  // HTTP faults: other methods and addresses are refused with an error reply too.
  client.Send("GET " + kTarget + " HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(StatusOf(client.ReadResponse()), 405);
  client.Send(PostRequest("/other", kGoodCall));
  const std::string notFound = client.ReadResponse();
  // An address outside /rpc/ is an HTTP 404, whereas an unknown module under /rpc/ gets status 200
  // with code -32001.
  EXPECT_EQ(StatusOf(notFound), 404);
  EXPECT_EQ(json(notFound).value("error").toObject().value("code").toInt(), -32600);
  // A notification (no id) gets no reply body.
  client.Send(PostRequest(kTarget, R"({"jsonrpc":"2.0","method":"GetLivroMag","params":["T"]})"));
  EXPECT_EQ(StatusOf(client.ReadResponse()), 204);
  EXPECT_TRUE(servedGoodCall(client));

  // Malformed HTTP ends the connection after a 400.
  client.Send("POST " + kTarget + " HTTP/1.1\r\nContent-Length: abc\r\n\r\n");
  // Without a readable length the end of the body is unknown, so nothing after it on this
  // connection could be told apart as a new request.
  EXPECT_EQ(StatusOf(client.ReadResponse()), 400);
  EXPECT_TRUE(client.WaitClosed(30000));
}

// RapidJSON 1.1 reads an escaped lone low surrogate as bytes that are not UTF-8 and a number
// just above the largest double as infinity; an id echoed from either broke the reply's JSON.
TEST_F(Robustness, LoneSurrogateOrNumberRoundedToInfinityIsAParseErrorInAValidReply) {
  // No code or id per case: they share one outcome, -32700 with a null id.
  struct Case {
    const char* what;
    std::string body;
  } cases[] = {
      {"lone low surrogate in the id (fuzzer find)",
       R"({"jsonrpc":"2.0","id":"DDDD(@DDDDDDDDD#DD5\uDDDD0a","method":"GetLivroMag","params":[]})"},
      {"lone low surrogate in the method",
       R"({"jsonrpc":"2.0","id":1,"method":"GetLivroMag\uDC00","params":["T"]})"},
      {"lone low surrogate in an argument",
       R"({"jsonrpc":"2.0","id":1,"method":"GetLivroMag","params":["\uDFFF"]})"},
      {"lone low surrogate in a member name",
       R"({"jsonrpc":"2.0","id":1,"method":"GetLivroMag","params":["T"],"\uDC00":0})"},
      {"lone high surrogate",
       R"({"jsonrpc":"2.0","id":"\uD800","method":"GetLivroMag","params":["T"]})"},
      {"reversed pair",
       R"({"jsonrpc":"2.0","id":"\uDC00\uD800","method":"GetLivroMag","params":["T"]})"},
      {"id rounded to infinity",
       R"({"jsonrpc":"2.0","id":1.7976931348623158e308,"method":"GetLivroMag","params":["T"]})"},
      {"date rounded to infinity", R"({"jsonrpc":"2.0","id":1,"method":"GetDtFinal",)"
                                   R"("params":["50","01",{"$date":-1.7976931348623159e308}]})"},
  };
  RawClient client(server->Port());
  ASSERT_TRUE(client.Connected());
  for (const auto& c : cases) {
    ASSERT_TRUE(client.Send(PostRequest(kTarget, c.body))) << c.what;
    const std::string response = client.ReadResponse();
    ASSERT_EQ(StatusOf(response), 200) << c.what << ": " << response;
    // Parsed here and not through json(), which would turn a broken reply into an empty object and
    // hide the parse error.
    QJsonParseError parse{};
    const QJsonObject reply =
        QJsonDocument::fromJson(QByteArray::fromStdString(BodyOf(response)), &parse).object();
    ASSERT_EQ(parse.error, QJsonParseError::NoError) << c.what << ": " << BodyOf(response);
    // Null even where the id was a plain 1, because the text is refused as a whole. A reply
    // without an id would fail too: Qt reads a missing member as undefined, which is not equal to
    // null.
    EXPECT_EQ(reply.value("id"), QJsonValue::Null) << c.what;
    EXPECT_EQ(reply.value("error").toObject().value("code").toInt(), -32700) << c.what;
  }

  // A proper pair is one character: echoed in the id, and a code like any other.
  ASSERT_TRUE(client.Send(PostRequest(
      kTarget,
      R"({"jsonrpc":"2.0","id":"\uD83D\uDE00","method":"GetLivroMag","params":["\uD83D\uDE00"]})")));
  const QJsonObject reply = json(client.ReadResponse());
  // D83D and DE00 combine to 0x10000 + 0x3D * 0x400 + 0x200 = U+1F600, which is F0 9F 98 80 in
  // UTF-8.
  EXPECT_EQ(reply.value("id").toString(), QString::fromUtf8("\xF0\x9F\x98\x80"));
  EXPECT_TRUE(reply.value("result").toObject().value("rows").toArray().isEmpty());
  EXPECT_TRUE(servedGoodCall(client));
}

TEST_F(Robustness, BodyOverTheLimitIsRefusedAndTheConnectionClosedWhileOthersAreServed) {
  RawClient other(server->Port());
  // Served once beforehand, so that the later check concerns a connection that was open during the
  // refusal.
  ASSERT_TRUE(servedGoodCall(other));
  RawClient big(server->Port());
  // 102,400 bytes, more than the limit the server runs with here. They are spaces because the size
  // alone has to decide, before any parsing.
  const std::string body(100 * 1024, ' ');
  // The result of Send is not checked: the server may refuse and close before it has taken the
  // whole body, which makes a later part of the send fail.
  big.Send(PostRequest(kTarget, body));
  const std::string response = big.ReadResponse();
  EXPECT_EQ(StatusOf(response), 413);
  EXPECT_EQ(json(response).value("error").toObject().value("code").toInt(), -32600);
  EXPECT_NE(response.find("Connection: close"), std::string::npos);
  EXPECT_TRUE(big.WaitClosed(30000));
  EXPECT_TRUE(servedGoodCall(other));
}

TEST_F(Robustness, SlowRequestIsCutOffAfterTheReadTimeWhileOthersAreServed) {
  // Headers trickling in a byte every 50 ms never complete; the server gives up at 500 ms, its
  // read time, long before its next shorter wait (a new connection's 10 s for its request).
  RawClient slow(server->Port());
  // Calls on this connection alternate with the trickled bytes, which shows that the slow client
  // does not hold up the server.
  RawClient other(server->Port());
  const std::string head = "POST " + kTarget + " HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Padding: ";
  const auto start = std::chrono::steady_clock::now();
  bool cut = false;
  int calls = 0, served = 0;
  // The limit of 9 s stays under the 10 s wait, so a cut by that other timer cannot pass for the
  // read time.
  for (std::size_t i = 0; !cut && std::chrono::steady_clock::now() - start < 9s; ++i) {
    // Past the end of head the letter 'a' goes on lengthening the X-Padding value, so the blank
    // line that ends the headers never comes.
    cut = !slow.Send(std::string(1, i < head.size() ? head[i] : 'a'));
    ++calls;
    if (servedGoodCall(other)) ++served;
    std::this_thread::sleep_for(50ms);  // the pace of the trickle
    // A send can still succeed just after the server has closed, as the bytes only go into the
    // local buffer. Looking for the close itself, for 1 ms, catches it sooner.
    if (!cut) cut = slow.WaitClosed(1);
  }
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(cut);
  // Cut, but not early: the clock was started before the first byte, so less than the read time
  // would mean another cause.
  EXPECT_GE(elapsed, 500ms);
  EXPECT_LT(elapsed, 9s);
  // Without this, zero served out of zero calls would satisfy the next check.
  EXPECT_GT(calls, 0);
  EXPECT_EQ(served, calls) << "a call of another connection failed meanwhile";

  // An idle keep-alive connection is not a slow request: it may wait longer than that.
  RawClient idle(server->Port());
  ASSERT_TRUE(servedGoodCall(idle));
  // Longer than the 500 ms read time, which must count from the start of a request and not from
  // the last reply.
  std::this_thread::sleep_for(800ms);
  EXPECT_TRUE(servedGoodCall(idle));
}

// Uses a server of its own, as stopping the suite's shared one would fail the other tests.
TEST(ServerProcessLife, StopFinishesTheCallUnderWayThenExits) {
  DemoDatabase db(DatabaseSettings::Engine::SQLite);
  ASSERT_TRUE(db.Available()) << db.why.toStdString();
  ServerProcess server(QStringList{"--listen", "127.0.0.1:0", "--database", db.settings.path});
  ASSERT_TRUE(server.Started());
  RawClient idle(server.Port());
  ASSERT_TRUE(servedGoodCall(idle));
  // Inside a call: its head read, the server waiting for its body.
  RawClient busy(server.Port());
  // Only the head goes out, with a request for a 100 reply. That reply proves that the server is
  // inside the call, so the signal can follow at a known moment without a sleep.
  ASSERT_TRUE(busy.Send(ExpectHead(kTarget, kGoodCall.size())));
  ASSERT_EQ(StatusOf(busy.ReadResponse(30000)), 100);
  // SignalTerm returns at once, where Terminate would wait for an exit that cannot come before the
  // body is sent.
  server.SignalTerm();
  // Closed at once, where a kept connection waits five minutes: the server is stopping.
  EXPECT_TRUE(idle.WaitClosed(30000)) << "an idle connection is closed at once";
  // The body follows after the stop has begun, and the call must still get its full result.
  ASSERT_TRUE(busy.Send(kGoodCall));
  const std::string response = busy.ReadResponse(30000);
  EXPECT_EQ(StatusOf(response), 200);
  EXPECT_NE(response.find("Connection: close"), std::string::npos);
  EXPECT_TRUE(json(response).value("result").isObject());
  // 0 stands for a normal exit; a crash or a timeout would come back as -1.
  EXPECT_EQ(server.WaitExit(30000), 0);
}

TEST(ServerProcessLife, DatabaseFailureIsAnsweredWithoutItsDetail) {
  DemoDatabase db(DatabaseSettings::Engine::SQLite);
  ASSERT_TRUE(db.Available()) << db.why.toStdString();
  // SQLite accepts a text in a date column, so the row is stored and fails only when read. It
  // belongs to book 60, which leaves the good call, on book 50, unharmed.
  db.Exec({"UPDATE MAPAAPUR SET DTFIMPERIODO = 'quebrada' WHERE CDLIVROIMP = '60'"});
  ServerProcess server(QStringList{"--listen", "127.0.0.1:0", "--database", db.settings.path});
  ASSERT_TRUE(server.Started());
  RawClient c(server.Port());
  c.Send(PostRequest(kTarget,
                     R"({"jsonrpc":"2.0","id":1,"method":"GetDtInicial","params":["60","01"]})"));
  const QJsonObject error = json(c.ReadResponse()).value("error").toObject();
  EXPECT_EQ(error.value("code").toInt(), -32002);
  EXPECT_EQ(error.value("message").toString(), "Não foi possível ler o banco de dados da empresa.");
  EXPECT_TRUE(servedGoodCall(c)) << "other calls still work";
  // Ended before its stderr is read, so that the log line has arrived. The detail withheld from
  // the caller belongs there, under the name of the method.
  server.Terminate();
  EXPECT_TRUE(server.Stderr().contains("GetDtInicial"));
}

TEST(ServerProcessLife, StartFailuresAreSentencesAndAnExitCode) {
  ServerProcess missing(QStringList{"--listen", "127.0.0.1:0", "--database", "/nonexistent/x.db"});
  EXPECT_FALSE(missing.Started());
  // 1 means that the start failed on something outside, the database or the port; 2, further down,
  // means that the arguments or the settings file were wrong.
  EXPECT_EQ(missing.WaitExit(5000), 1);
  EXPECT_TRUE(missing.Stderr().contains("Não foi possível abrir o banco de dados da empresa"));

  DemoDatabase db(DatabaseSettings::Engine::SQLite);
  ASSERT_TRUE(db.Available());
  ServerProcess first(QStringList{"--listen", "127.0.0.1:0", "--database", db.settings.path});
  ASSERT_TRUE(first.Started());
  // Takes the port that the first server reported, which is certainly in use while that server
  // lives.
  ServerProcess second(QStringList{"--listen", "127.0.0.1:" + QString::number(first.Port()),
                                   "--database", db.settings.path});
  EXPECT_FALSE(second.Started());
  EXPECT_EQ(second.WaitExit(5000), 1);
  EXPECT_TRUE(second.Stderr().contains("Não foi possível escutar em 127.0.0.1:"));

  // An address without a port is a usage error, found without any database being named.
  ServerProcess usage(QStringList{"--listen", "127.0.0.1"});
  EXPECT_EQ(usage.WaitExit(5000), 2);

  // A settings file that is not there, or names no database, is said so: it is never served
  // as an empty SQLite database.
  QTemporaryDir dir;
  // This file exists and can be read but has only a [server] group, which tells it apart from the
  // missing file in the table.
  const QString noDatabase = dir.filePath("sem-banco.ini");
  {
    QFile f(noDatabase);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("[server]\nport=8211\n");
  }
  const struct {
    QString file;
    const char* said;
  } settings[] = {{dir.filePath("nada.ini"), "não foi encontrado ou não pode ser lido"},
                  {noDatabase, "não tem o grupo [database]"}};
  for (const auto& c : settings) {
    ServerProcess server(QStringList{"--listen", "127.0.0.1:0", "--settings", c.file});
    EXPECT_FALSE(server.Started());
    // The same code as for wrong arguments: the fault is in what the server was told, not in
    // opening a database.
    EXPECT_EQ(server.WaitExit(5000), 2);
    EXPECT_TRUE(server.Stderr().contains(c.said)) << server.Stderr().toStdString();
  }
}

}  // namespace
