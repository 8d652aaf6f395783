// The five methods of LRC47300.rdmRegApurContrib against lrc-appserver on the demo database,
// called the way the screen calls them: wrapper, CheckResultServ, SetData. Built once per
// engine: SQLite; embedded Firebird (label firebird); a Firebird server the test starts
// (firebird-server); the SQLite ODBC driver through Qt's ODBC driver (odbc).

#include "modules/lrc47300/datasources/server_calls.h"
#include "platform/kit/environment.h"
#include "support.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using namespace testsupport;

#if defined(LRC_TEST_FIREBIRD_SERVER)
// Both Firebird builds share this engine value and differ only in kOnServer, so code that must
// tell them apart has to look at both constants.
constexpr auto kEngine = DatabaseSettings::Engine::Firebird;
constexpr bool kOnServer = true;
#elif defined(LRC_TEST_FIREBIRD)
constexpr auto kEngine = DatabaseSettings::Engine::Firebird;
constexpr bool kOnServer = false;
#elif defined(LRC_TEST_ODBC)
constexpr auto kEngine = DatabaseSettings::Engine::Odbc;
constexpr bool kOnServer = false;
#else
constexpr auto kEngine = DatabaseSettings::Engine::SQLite;
constexpr bool kOnServer = false;
#endif

// Without the last two arguments the result is midnight, which makes it a whole-day date.
QDateTime day(int y, int m, int d, int h = 0, int min = 0) {
  return QDateTime(QDate(y, m, d), QTime(h, min));
}

// The database and the server process are created once and shared by the tests, which only call
// Get methods and so do not depend on each other's order. The connection and data sets are
// ordinary members, fresh for each test.
class Methods : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    db = std::make_unique<DemoDatabase>(kEngine, kOnServer);
    // Leaves server null when there is no database, so SetUp has to check Available() before it
    // touches server.
    if (!db->Available()) return;
    // True for the embedded and the server build alike; the SQL below then uses typed literals
    // such as DATE '2027-01-01', while SQLite and ODBC get the plain quoted string.
    const bool fb = kEngine == DatabaseSettings::Engine::Firebird;
    const QString d = fb ? "DATE " : "";
    // A book inserted last that sorts first, and a map only company 02 has for tax 50.
    db->Exec({"INSERT INTO LIVROMAG (CDLIVROMAG, NMLIVROMAG) VALUES ('0000000000', 'Livro Zero Ç')",
              "INSERT INTO MAPAAPUR (CDEMPRESA, CDLIVROIMP, DTINIPERIODO, DTFIMPERIODO, NMMAPAAPUR)"
              " VALUES ('02', '50', " +
                  d + "'2027-01-01', " + d + "'2027-03-31', 'Trimestre 1/2027')"});
    // Started after the inserts, so the extra rows are in place before the first request. Port 0
    // lets the system pick a free port, which SetUp reads back through Port().
    server = std::make_unique<ServerProcess>(
        QStringList{"--listen", "127.0.0.1:0", "--settings", db->SettingsFile()});
  }
  static void TearDownTestSuite() {
    // The server goes first because it was started on the settings file that belongs to db.
    server.reset();
    db.reset();
  }

  void SetUp() override {
    if (!db->Available()) {
      // A missing engine is a reason to skip, but an installed one whose database does not open is
      // a failure, otherwise a broken setup would pass as skipped tests. FAIL returns, so the skip
      // below is not reached. SQLite is left out of this check and is skipped.
      if (kEngine != DatabaseSettings::Engine::SQLite &&
          DemoDatabase::EngineInstalled(kEngine, kOnServer))
        FAIL() << "the engine is installed but its demo database did not open: "
               << db->why.toStdString();
      GTEST_SKIP() << "no demo database: " << db->why.toStdString();
    }
    ASSERT_TRUE(server->Started()) << server->Stderr().toStdString();
    Environment().webUrl = "127.0.0.1";
    Environment().webPort = server->Port();
    net.ServerName = kRegApurContribServerName;
    // The address is set in this hook, through WebURL() and WebPort(), instead of directly on net.
    net.BeforeConnect = [](TNetConnection& c) {
      c.Host = WebURL();
      c.Port = WebPort();
    };
    DefineCdsLivroMag(cdsLivroMag);
    DefineCdsMapa(cdsMapa);
  }

  // Tests load the same data set several times, and their row counts hold only if each reply
  // replaces the rows of the one before.
  void load(TClientDataSet& cds, const QVariant& reply) {
    cds.SetData(CheckResultServ(reply, true, 0));
  }

  // The rows of a map data set as "first-last name".
  QStringList maps() {
    QStringList out;
    // The walk leaves the cursor at the end, so anything that depends on the current record must
    // be read before maps() is called. An empty data set gives an empty list.
    for (cdsMapa.First(); !cdsMapa.Eof(); cdsMapa.Next())
      out << cdsMapa.FieldByName("DTINIPERIODO").AsString() + "-" +
                 cdsMapa.FieldByName("DTFIMPERIODO").AsString() + " " +
                 cdsMapa.FieldByName("NMMAPAAPUR").AsString();
    return out;
  }

  static inline std::unique_ptr<DemoDatabase> db;
  static inline std::unique_ptr<ServerProcess> server;
  TNetConnection net;
  TClientDataSet cdsLivroMag;
  TClientDataSet cdsMapa;
};

TEST_F(Methods, BookListHasEveryBookInCodeOrderAndACodeGivesThatBookOnly) {
  // "T" in place of a code asks for the whole list; the loop below shows that a lower-case "t" is
  // looked up as a code and finds nothing.
  load(cdsLivroMag, GetLivroMag(net, "T"));
  QStringList rows;
  for (cdsLivroMag.First(); !cdsLivroMag.Eof(); cdsLivroMag.Next())
    rows << cdsLivroMag.FieldByName("CDLIVROMAG").AsString() + " " +
                cdsLivroMag.FieldByName("NMLIVROMAG").AsString();
  EXPECT_EQ(rows, QStringList({"0000000000 Livro Zero Ç", "0000000001 EFD Contribuições",
                               "0000000002 Livro de Apuração PIS/COFINS"}));

  load(cdsLivroMag, GetLivroMag(net, "0000000002"));
  EXPECT_EQ(cdsLivroMag.FetchedCount(), 1);
  EXPECT_EQ(cdsLivroMag.FieldByName("NMLIVROMAG").AsString(), "Livro de Apuração PIS/COFINS");

  // The server takes codes as sent: a code not brought to its width is not registered.
  for (const char* code : {"2", "", "9999999999", "t"}) {
    load(cdsLivroMag, GetLivroMag(net, code));
    EXPECT_TRUE(cdsLivroMag.IsEmpty()) << code;
  }
}

TEST_F(Methods, StartDateListHoldsTheMapsOfThatCodeAndCompanyByFirstDate) {
  load(cdsMapa, GetDtInicial(net, "50", "02"));
  const QStringList all = maps();
  // 24 monthly maps plus the quarter inserted in SetUpTestSuite. An assertion that stops the test
  // is needed here, since first() and last() must not be called on an empty list.
  ASSERT_EQ(all.size(), 25);
  EXPECT_EQ(all.first(), "01/01/2025-31/01/2025 Janeiro/2025");
  EXPECT_EQ(all.last(), "01/01/2027-31/03/2027 Trimestre 1/2027");

  load(cdsMapa, GetDtInicial(net, "60", "02"));
  EXPECT_EQ(maps().size(), 24) << "the other tax of the same company";
  load(cdsMapa, GetDtInicial(net, "0000000001", "01"));
  // Checked before maps() moves the cursor.
  EXPECT_EQ(cdsMapa.RecNo(), 0);
  EXPECT_EQ(maps().size(), 24);
  load(cdsMapa, GetDtInicial(net, "50", "99"));
  EXPECT_TRUE(cdsMapa.IsEmpty()) << "a company without maps";
  load(cdsMapa, GetDtInicial(net, "", ""));
  EXPECT_TRUE(cdsMapa.IsEmpty()) << "empty edits are sent and find nothing";
}

// The counts follow from maps running monthly to December 2026: from 15 June 2025 there remain 7
// in 2025 and 12 in 2026, so 19, and from 1 July one fewer. The quarter of 2027 belongs to company
// 02 and code 50, so a start of 1 January 2027 finds nothing here.
TEST_F(Methods, EndDateListHoldsTheMapsEndingOnOrAfterTheStartDate) {
  struct Case {
    const char* what;
    QDateTime start;
    int count;
    const char* first;
  } cases[] = {
      {"start inside June", day(2025, 6, 15), 19, "01/06/2025-30/06/2025 Junho/2025"},
      {"start on the last day of June", day(2025, 6, 30), 19, "01/06/2025-30/06/2025 Junho/2025"},
      {"start on the first day of July", day(2025, 7, 1), 18, "01/07/2025-31/07/2025 Julho/2025"},
      {"an empty start date", QDateTime(), 24, "01/01/2025-31/01/2025 Janeiro/2025"},
      {"after the last map", day(2027, 1, 1), 0, ""},
  };
  for (const auto& c : cases) {
    load(cdsMapa, GetDtFinal(net, "0000000001", "01", c.start));
    const QStringList rows = maps();
    ASSERT_EQ(rows.size(), c.count) << c.what;
    // The case without rows has no first element to compare.
    if (c.count) {
      EXPECT_EQ(rows.first(), c.first) << c.what;
    }
  }
}

TEST_F(Methods, MapCheckFindsTheMapHoldingEachDate) {
  struct Case {
    const char* what;
    QDateTime date;
    const char* map;  // "" when no map holds it
  } starts[] = {
      {"first day of a map", day(2025, 2, 1), "01/02/2025-28/02/2025 Fevereiro/2025"},
      {"last day of a map", day(2025, 2, 28), "01/02/2025-28/02/2025 Fevereiro/2025"},
      {"a time of day counts as its day", day(2025, 2, 28, 23, 59),
       "01/02/2025-28/02/2025 Fevereiro/2025"},
      {"before the first map", day(2024, 12, 31), ""},
      {"an empty date", QDateTime(), ""},
  };
  for (const auto& c : starts) {
    load(cdsMapa, GetVdDtInicial(net, "60", "03", c.date));
    // Joining the rows also catches a surplus map: two matches would give a text with "|" in it,
    // and none gives "".
    EXPECT_EQ(maps().join("|"), c.map) << c.what;
  }

  struct EndCase {
    const char* what;
    QDateTime start, end;
    const char* map;
  } ends[] = {
      {"end in a later map", day(2025, 2, 10), day(2025, 5, 20), "01/05/2025-31/05/2025 Maio/2025"},
      {"end on the start date", day(2025, 2, 10), day(2025, 2, 10),
       "01/02/2025-28/02/2025 Fevereiro/2025"},
      {"end before the start, though a map holds it", day(2025, 2, 10), day(2025, 2, 9), ""},
      {"end after the last map", day(2025, 2, 10), day(2027, 1, 1), ""},
  };
  for (const auto& c : ends) {
    // Both conditions matter: 9 February lies inside the February map, yet with a start of 10
    // February the reply must be empty.
    load(cdsMapa, GetVdDtFinal(net, "60", "03", c.start, c.end));
    EXPECT_EQ(maps().join("|"), c.map) << c.what;
  }
}

TEST_F(Methods, RepliesCarryExactlyTheDeclaredFieldsWithTypesAndSizes) {
  // Compared as raw text, so the order of the fields and of the keys within each one counts, not
  // just their values.
  const std::string books = R"("fields":[{"name":"CDLIVROMAG","type":"string","size":10},)"
                            R"({"name":"NMLIVROMAG","type":"string","size":50}])";
  const std::string mapas =
      R"("fields":[{"name":"DTINIPERIODO","type":"datetime"},{"name":"DTFIMPERIODO","type":"datetime"},)"
      R"({"name":"NMMAPAAPUR","type":"string","size":30}])";
  // OLE dates count days from 30 December 1899: 45658 is 1 January 2025 and 45688 is 31 January
  // 2025, the two ends of the January map.
  const std::string d1 = R"({"$date":45658})", d2 = R"({"$date":45688})";
  const struct {
    std::string call;
    std::string fields;
  } calls[] = {
      {R"("GetLivroMag","params":["T"])", books},
      {R"("GetDtInicial","params":["50","01"])", mapas},
      {R"("GetDtFinal","params":["50","01",)" + d1 + "]", mapas},
      {R"("GetVdDtInicial","params":["50","01",)" + d1 + "]", mapas},
      {R"("GetVdDtFinal","params":["50","01",)" + d1 + "," + d2 + "]", mapas},
  };
  // Reads the reply bytes directly, because going through the data sets would hide how the fields
  // are written.
  RawClient client(server->Port());
  for (const auto& c : calls) {
    // Each call text begins with the method name and ends with its params, so it completes the
    // object opened here and needs only the closing brace.
    client.Send(PostRequest("/rpc/LRC47300.rdmRegApurContrib",
                            R"({"jsonrpc":"2.0","id":1,"method":)" + c.call + "}"));
    const std::string body = BodyOf(client.ReadResponse());
    // Searching backwards from position 0 can match only at the very start, which makes this a
    // prefix test. The text stops after the opening of rows because their content differs per
    // call.
    EXPECT_EQ(body.rfind(R"({"jsonrpc":"2.0","id":1,"result":{)" + c.fields + R"(,"rows":[)", 0),
              0u)
        << c.call << " -> " << body;
  }
  // A whole-day date travels as an integral OLE date.
  client.Send(
      PostRequest("/rpc/LRC47300.rdmRegApurContrib",
                  R"({"jsonrpc":"2.0","id":"x","method":"GetVdDtFinal","params":["50","01",)" + d1 +
                      "," + d2 + "]}"));
  // The closing brackets in the expected text also prove that January is the only row.
  EXPECT_NE(BodyOf(client.ReadResponse()).find(R"("rows":[[45658,45688,"Janeiro/2025"]])"),
            std::string::npos);
}

}  // namespace
