// The period: the date lookups over the calculation maps and the map check of the output
// commands.

#include "platform/kit/periodmatch.h"
#include "tests/validation/scripted_rpc.h"
#include "tests/validation/validation_testing.h"

namespace validationtest {
namespace {

using Period = ScreenTest;

// The demo maps are the months of 2025 for company 01, book 1 and tax 50.
struct PeriodCase {
  const char* what;
  const char* title;
  const char* start;  // typed into depDataIni ("" leaves it empty)
  const char* end;
  bool passes;
  // Message and focus are left empty in the passing cases, where the test does not read them.
  const char* message;  // when it does not pass
  const char* focus;
  friend void PrintTo(const PeriodCase& c, std::ostream* os) { *os << c.what; }
};

class PeriodOnPrint : public ScreenTest, public ::testing::WithParamInterface<PeriodCase> {};

// The form is first filled so that it would pass, then the title and the two dates of the case
// replace what was there. Whatever the command refuses is therefore due to the period.
TEST_P(PeriodOnPrint, ChecksDatesAndMaps) {
  const PeriodCase& c = GetParam();
  FillBookReport();
  Choose(c.title);
  Retype(form->depDataIni, QString::fromUtf8(c.start));
  Retype(form->depDataFin, QString::fromUtf8(c.end));
  // The date edits are left before the command runs, and the messages are cleared after that, so
  // the list compared below holds only what Print itself showed.
  FocusOn(form->medCdEmpresa);
  ui.shown.clear();
  EXPECT_EQ(Run(Command::Print), c.passes) << c.what;
  if (c.passes) {
    EXPECT_TRUE(ui.shown.empty()) << c.what << ": " << ui.Texts().join('|').toStdString();
  } else {
    EXPECT_EQ(ui.Texts(), QStringList{QString::fromUtf8(c.message)}) << c.what;
    EXPECT_EQ(Focused(), QString::fromUtf8(c.focus)) << c.what;
  }
  // What was typed stays as typed.
  EXPECT_EQ(form->depDataIni->Text().remove('/').trimmed(), QString::fromUtf8(c.start)) << c.what;
  // The slashes and outer blanks of the date edit are taken out before comparing: 10/01/2030
  // becomes 10012030, and an edit without digits becomes the empty text.
  EXPECT_EQ(form->depDataFin->Text().remove('/').trimmed(), QString::fromUtf8(c.end)) << c.what;
}

constexpr const char* kApuracao = "Registro de Apuração Contribuições";
constexpr const char* kSped = "Pré-validação - SPED Contribuições";

// Dates are typed as day, month and year: 05012025 is 5 January 2025. The demo maps cover 2025
// alone, so 15122024 and 10012030 have no map. In the inverted period both dates have one, but the
// start map begins on 1 March and the end map on 1 January, which the map check refuses with the
// same text and the focus on the start. 31022025 fails earlier, as February has no 31st.
INSTANTIATE_TEST_SUITE_P(
    Cases, PeriodOnPrint,
    ::testing::Values(
        PeriodCase{"both dates in one map", kApuracao, "05012025", "20012025", true, "", ""},
        PeriodCase{"dates in consecutive maps", kApuracao, "15012025", "10022025", true, "", ""},
        PeriodCase{"no map for the start date", kApuracao, "15122024", "20012025", false,
                   "Não existe mapa de apuração para data informada.", "depDataIni"},
        PeriodCase{"no map for the end date: the focus still goes to the start", kApuracao,
                   "10012025", "10012030", false,
                   "Não existe mapa de apuração para data informada.", "depDataIni"},
        PeriodCase{"no map for either date", kApuracao, "10012020", "10012030", false,
                   "Não existe mapa de apuração para data informada.", "depDataIni"},
        PeriodCase{"the SPED title skips the map check", kSped, "10012020", "10012030", true, "",
                   ""},
        PeriodCase{"the SPED title refuses a period that ends before it starts", kSped, "31032025",
                   "01012025", false, "Data final deve ser igual ou posterior à data inicial.",
                   "depDataFin"},
        PeriodCase{"a period of one day passes on SPED", kSped, "31032025", "31032025", true, "",
                   ""},
        PeriodCase{"other titles keep the map check's refusal of an inverted period", kApuracao,
                   "31032025", "01012025", false,
                   "Não existe mapa de apuração para data informada.", "depDataIni"},
        PeriodCase{"empty start date", kApuracao, "", "31012025", false,
                   "Data inicial deve ser informada.", "depDataIni"},
        PeriodCase{"empty end date", kApuracao, "01012025", "", false,
                   "Data final deve ser informada.", "depDataFin"},
        PeriodCase{"the SPED title still needs both dates", kSped, "", "", false,
                   "Data inicial deve ser informada.", "depDataIni"},
        PeriodCase{"a start date that is no date", kApuracao, "31022025", "31032025", false,
                   "Data inválida.", "depDataIni"},
        PeriodCase{"an end date that is no date", kApuracao, "01012025", "99", false,
                   "Data inválida.", "depDataFin"}));

TEST_F(Period, EditReportNeitherRequiresNorChecksThePeriod) {
  FillBookReport();
  Retype(form->depDataIni, QString());
  // Print would refuse both edits, the start for being empty and the end for lying outside the
  // maps, so passing here shows that neither check runs.
  Retype(form->depDataFin, QStringLiteral("10012030"));
  FocusOn(form->medCdEmpresa);
  ui.shown.clear();
  EXPECT_TRUE(Run(Command::Edit));
  EXPECT_TRUE(ui.shown.empty()) << ui.Texts().join('|').toStdString();
}

// Replies the real server never gives, and what the screen sent.
class ScriptedPeriod : public ScreenTest {
protected:
  // The server's callback reads these when a call arrives, so a test can change them between
  // commands. They are declared before the server, and members are destroyed in reverse order, so
  // they outlive it.
  std::vector<ScriptedRpcServer::Map> startMaps, endMaps;
  bool mapsFail = false;  // the map check's calls get an error reply
  // Replies are chosen by method name. The check and the lookup of the start date share startMaps,
  // and whatever is not named here falls through to endMaps, which serves both end-date methods.
  ScriptedRpcServer server{[this](const ScriptedRpcServer::Call& call) {
    ScriptedRpcServer::Answer a;
    // Only the calls of the map check begin with GetVd, so with mapsFail set the book and the two
    // date lookups still get normal replies.
    if (mapsFail && call.method.startsWith("GetVd"))
      return ScriptedRpcServer::Error(-32002, "Falha no banco de dados da empresa.");
    if (call.method == "GetLivroMag")
      a.result = ScriptedRpcServer::BookPacket({{"0000000001", "EFD Contribuições"}});
    else if (call.method == "GetVdDtInicial" || call.method == "GetDtInicial")
      a.result = ScriptedRpcServer::MapPacket(startMaps);
    else
      a.result = ScriptedRpcServer::MapPacket(endMaps);
    return a;
  }};

  // The base SetUp() comes first because the form is used here. The connection is closed after the
  // port is changed, so that the calls that follow go to the scripted server.
  void SetUp() override {
    ScreenTest::SetUp();
    Environment().webPort = server.Port();
    form->netRegApurContrib->SetConnected(false);
  }
  // Gives the methods of the map check in the order they arrived. The lookups, GetDtInicial and
  // GetDtFinal, do not match the prefix and are left out.
  QStringList MapCalls() {
    QStringList out;
    for (const auto& c : server.Calls())
      if (c.method.startsWith("GetVd")) out << c.method;
    return out;
  }
};

const ScriptedRpcServer::Map kJanuary{QDate(2025, 1, 1), QDate(2025, 1, 31), "Janeiro/2025"};
const ScriptedRpcServer::Map kFebruary{QDate(2025, 2, 1), QDate(2025, 2, 28), "Fevereiro/2025"};

TEST_F(ScriptedPeriod, MapsInTheWrongOrderAreRefused) {
  const std::vector<std::pair<ScriptedRpcServer::Map, ScriptedRpcServer::Map>> cases{
      {kFebruary, kJanuary},
      // The end map begins earlier though it ends after the start map.
      {kFebruary, {QDate(2025, 1, 1), QDate(2025, 3, 31), "Trimestre"}}};
  for (const auto& [start, end] : cases) {
    // Both maps are set before the form is filled and the command run, as the server answers from
    // whatever they hold at that moment.
    startMaps = {start};
    endMaps = {end};
    FillBookReport();
    EXPECT_FALSE(Run(Command::Preview)) << end.name.toStdString();
    EXPECT_EQ(ui.Texts(), QStringList{"Não existe mapa de apuração para data informada."});
    EXPECT_EQ(Focused(), "depDataIni");
  }
}

TEST_F(ScriptedPeriod, OnlyTheMapsFirstDatesAreCompared) {
  // The end map begins on the same day but ends before the start map: first dates are equal.
  startMaps = {{QDate(2025, 1, 1), QDate(2025, 3, 31), "Trimestre"}};
  // The start map runs to 31 March and the end map just to 31 January, yet the period passes: both
  // begin on 1 January, and equal first dates are in order.
  endMaps = {{QDate(2025, 1, 1), QDate(2025, 1, 31), "Janeiro/2025"}};
  FillBookReport();
  EXPECT_TRUE(Run(Command::SaveAs));
  EXPECT_TRUE(ui.shown.empty()) << ui.Texts().join('|').toStdString();
}

TEST_F(ScriptedPeriod, BothMapCallsAreMadeBeforeEitherReplyIsTested) {
  // The missing start map alone is enough to refuse the period. The call for the end date in the
  // list below shows that the check does not stop after the first reply.
  startMaps = {};
  endMaps = {kJanuary};
  FillBookReport();
  EXPECT_FALSE(Run(Command::Print));
  EXPECT_EQ(MapCalls(), (QStringList{"GetVdDtInicial", "GetVdDtFinal"}));
  EXPECT_EQ(Focused(), "depDataIni");
}

TEST_F(ScriptedPeriod, MapsAreAskedForTheCodeOfThePageShown) {
  startMaps = endMaps = {kJanuary};
  FillItemReport();  // tax page, tax 50
  // Each page is tested with a code also present in the edit of the other page, so a call that
  // took the wrong edit would show up in the list of codes.
  form->medLivroMag->SetText(QStringLiteral("0000000001"));
  ASSERT_TRUE(Run(Command::Print));
  FillBookReport();  // book page, the tax code left in its hidden edit
  form->medCdImposto->SetText(QStringLiteral("60"));
  ASSERT_TRUE(Run(Command::Print));
  QStringList codes;
  for (const auto& c : server.Calls())
    if (c.method.startsWith("GetVd"))
      codes << c.params.at(0).toString() + "/" + c.params.at(1).toString();
  // Each entry is the code and the company of one call. Each Print makes two calls, one per date,
  // so the tax 50 appears twice and then the book twice; the 60 never appears.
  EXPECT_EQ(codes, (QStringList{"50/01", "50/01", "0000000001/01", "0000000001/01"}));
}

TEST_F(ScriptedPeriod, ServerErrorInTheMapCheckGoesToTheStartDate) {
  FillBookReport();
  // The failure is switched on after the form is filled, so it meets the command alone. The
  // server's text is shown as it came, and the focus goes where a missing map would send it.
  mapsFail = true;
  EXPECT_FALSE(Run(Command::Print));
  EXPECT_EQ(ui.Texts(), QStringList{"Falha no banco de dados da empresa."});
  EXPECT_EQ(Focused(), "depDataIni");
}

TEST_F(ScriptedPeriod, PickingMapsSetsTheStartToTheFirstAndTheEndToTheLastDate) {
  startMaps = {kJanuary, kFebruary};
  endMaps = {kFebruary};
  FillBookReport();
  // A pick is queued before its click. Row 1 of the start list is February, which gives its first
  // date, 1 February; row 0 of the end list is February too, which gives its last date, 28
  // February.
  ui.picks.PickRowAt(1);
  Click(form->btnDataIni);
  EXPECT_EQ(form->depDataIni->GetDate().date(), QDate(2025, 2, 1));
  ui.picks.PickRowAt(0);
  Click(form->btnDataFin);
  EXPECT_EQ(form->depDataFin->GetDate().date(), QDate(2025, 2, 28));
  // The end-date list is asked for with the start date.
  const auto calls = server.Calls();
  ASSERT_EQ(calls.back().method, QStringLiteral("GetDtFinal"));
  // A date travels as an object whose $date is the number of days since 30 December 1899, so 1
  // February 2025 is 45689.
  EXPECT_EQ(calls.back().params.at(2).toObject().value("$date").toDouble(),
            QDate(1899, 12, 30).daysTo(QDate(2025, 2, 1)));
  ASSERT_EQ(ui.picks.searches.size(), 2u);
  EXPECT_EQ(ui.picks.searches[0].title, QStringLiteral("Data Inicial"));
}

// The end-date lookup opened on the newest map while the end date was empty: it opens on the
// map of the start date, and on the end date's own once there is one.
TEST_F(ScriptedPeriod, TheEndDateLookupOpensOnTheStartDatesMapWhileTheEndIsEmpty) {
  endMaps = {kJanuary, kFebruary};
  FillBookReport();
  form->depDataIni->SetDate(QDateTime(QDate(2025, 1, 1), QTime(0, 0)));
  form->depDataFin->SetText(QString());
  // Cancelling leaves the end date empty; the test needs just the request that the lookup made.
  // The second lookup is cancelled too, so the date set below stays.
  ui.picks.CancelNextPick();
  Click(form->btnDataFin);
  ui.picks.CancelNextPick();
  form->depDataFin->SetDate(QDateTime(QDate(2025, 2, 28), QTime(0, 0)));
  Click(form->btnDataFin);
  ASSERT_EQ(ui.picks.searches.size(), 2u);
  const SearchRequest& empty = ui.picks.searches[0];
  EXPECT_EQ(empty.typedText, QStringLiteral("01/01/2025"));
  // PeriodRow() finds the row for the text the lookup was opened with: 01/01/2025 gives row 0,
  // January, and 28/02/2025 gives row 1, February. The same data set serves both, as endMaps does
  // not change between the clicks.
  EXPECT_EQ(PeriodRow(*empty.dataSet, empty.typedText), 0) << "January, not the newest map";
  EXPECT_EQ(ui.picks.searches[1].typedText, QStringLiteral("28/02/2025"));
  EXPECT_EQ(PeriodRow(*empty.dataSet, ui.picks.searches[1].typedText), 1);
}

TEST_F(ScriptedPeriod, AMapDateWithATimeOfDayIsNotTaken) {
  ScriptedRpcServer::Map noon = kFebruary;
  // The time is a fraction of a day, so 0.5 is the 12:00:00 in the message. The map is picked, but
  // its date is refused and the edit stays on 1 January.
  noon.firstTime = 0.5;
  startMaps = {noon};
  FillBookReport();
  ui.picks.PickRowAt(0);
  Click(form->btnDataIni);
  EXPECT_EQ(form->depDataIni->GetDate().date(), QDate(2025, 1, 1))
      << "the date edit keeps its date";
  ASSERT_EQ(ui.shown.size(), 1u);
  EXPECT_EQ(ui.shown[0].text, QStringLiteral("'01/02/2025 12:00:00' não é uma data válida."));
}

}  // namespace
}  // namespace validationtest
