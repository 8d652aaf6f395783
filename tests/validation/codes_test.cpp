// Company, book and tax codes typed, left and picked in the real edits.

#include "tests/validation/scripted_rpc.h"
#include "tests/validation/validation_testing.h"

#include <QTest>

namespace validationtest {
namespace {

using Codes = ScreenTest;

// One row of the exit test: what is typed, the branch list set before the edit is left, and the
// state expected afterwards. An empty name or list means it must be empty, so each row checks that
// nothing stale stays beside the code.
struct CompanyExitCase {
  const char* what;
  const char* typed;
  const char* listAfterTyping;  // a branch list chosen after typing, before leaving
  const char* text;             // the edit after leaving
  const char* name;             // the name display after leaving
  const char* list;             // stListaFili after leaving
  const char* message;          // "" when none
  friend void PrintTo(const CompanyExitCase& c, std::ostream* os) { *os << c.what; }
};

class CompanyExit : public ScreenTest, public ::testing::WithParamInterface<CompanyExitCase> {};

// The row decides through its message whether the exit is accepted. Typed "1" becomes "01" on Tab,
// and because that padding changes the text, the list "0001" is dropped. Typed "02" is already
// full width, the exit changes nothing and the list "0001" survives.
TEST_P(CompanyExit, NormalisesLooksUpAndShows) {
  const CompanyExitCase& c = GetParam();
  Type(form->medCdEmpresa, QString::fromUtf8(c.typed));
  // Typing into the company empties the branch list, so the list is set only now. Whatever is left
  // of it after the Tab is then the work of the exit alone.
  stListaFili = QString::fromUtf8(c.listAfterTyping);
  Tab();
  EXPECT_EQ(form->medCdEmpresa->Text(), QString::fromUtf8(c.text)) << c.what;
  EXPECT_EQ(form->edtNmEmpresa->Text(), QString::fromUtf8(c.name)) << c.what;
  EXPECT_EQ(stListaFili, QString::fromUtf8(c.list)) << c.what;
  if (*c.message) {
    ASSERT_EQ(ui.Texts(), QStringList{QString::fromUtf8(c.message)}) << c.what;
    // A refused exit must bring the focus back to the company, while an accepted one must let it
    // go on.
    EXPECT_EQ(Focused(), "medCdEmpresa") << c.what;
  } else {
    EXPECT_TRUE(ui.shown.empty()) << c.what << ": " << ui.Texts().join('|').toStdString();
    EXPECT_NE(Focused(), "medCdEmpresa") << c.what;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CompanyExit,
    ::testing::Values(CompanyExitCase{"one digit is padded, the change drops the branch list", "1",
                                      "0001", "01", "Comercial Ipiranga Ltda", "", ""},
                      CompanyExitCase{"a full-width code left again keeps the branch list", "02",
                                      "0001", "02", "Distribuidora Serra Azul S.A.", "0001", ""},
                      CompanyExitCase{"an unknown code shows no name and keeps the focus", "99", "",
                                      "99", "", "", "Empresa não cadastrada."},
                      CompanyExitCase{"an empty edit is left without a lookup", "", "0001", "", "",
                                      "0001", ""}));

// The query is checked rather than the messages, because a lookup that ran and stayed silent would
// also leave no message.
TEST_F(Codes, LeavingAnEmptyCompanyLooksNothingUp) {
  FocusOn(form->medCdEmpresa);
  Tab();
  EXPECT_FALSE(form->qryEmpresa->Active());
}

TEST_F(Codes, TypingIntoTheCompanyEmptiesNameAndBranchList) {
  Type(form->medCdEmpresa, QStringLiteral("01"));
  Tab();
  ASSERT_EQ(form->edtNmEmpresa->Text(), QStringLiteral("Comercial Ipiranga Ltda"));
  stListaFili = QStringLiteral("0001,0002");
  // No Tab follows, so name and list must go on the change of text itself and not wait for the
  // exit. Otherwise the name and branches of company 01 would stand beside another code.
  Retype(form->medCdEmpresa, QStringLiteral("0"));
  EXPECT_TRUE(form->edtNmEmpresa->Text().isEmpty());
  EXPECT_TRUE(stListaFili.isEmpty());
}

struct CompanyPickCase {
  const char* what;
  // Counted from 0: row 0 is company 01 and row 1 is company 02.
  int row;  // row of the lookup list picked (companies in code order)
  const char* code;
  const char* name;
  const char* list;
  friend void PrintTo(const CompanyPickCase& c, std::ostream* os) { *os << c.what; }
};

class CompanyPick : public ScreenTest, public ::testing::WithParamInterface<CompanyPickCase> {};

// Company 01 is on screen with two branches chosen before the lookup opens. Picking row 0 writes
// the same code again, which is no change, so "0001,0003" stays. Picking row 1 writes 02 over 01
// and the list is emptied, as it is when the code is typed.
TEST_P(CompanyPick, WritesCodeThenName) {
  const CompanyPickCase& c = GetParam();
  Type(form->medCdEmpresa, QStringLiteral("01"));
  Tab();
  stListaFili = QStringLiteral("0001,0003");
  // The answer is queued before the click, because the lookup asks for it while the click is still
  // being handled.
  ui.picks.PickRowAt(c.row);
  Click(form->btnEmpresa);
  // An assertion that stops the test, since the next line reads the first element and an empty
  // vector has none.
  ASSERT_EQ(ui.picks.searches.size(), 1u);
  EXPECT_EQ(ui.picks.searches[0].title, QStringLiteral("Empresa"));
  EXPECT_EQ(form->medCdEmpresa->Text(), QString::fromUtf8(c.code)) << c.what;
  EXPECT_EQ(form->edtNmEmpresa->Text(), QString::fromUtf8(c.name)) << c.what;
  EXPECT_EQ(stListaFili, QString::fromUtf8(c.list)) << c.what;
  EXPECT_TRUE(ui.shown.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CompanyPick,
    ::testing::Values(CompanyPickCase{"the company shown keeps the branch list", 0, "01",
                                      "Comercial Ipiranga Ltda", "0001,0003"},
                      CompanyPickCase{"another company drops the branch list", 1, "02",
                                      "Distribuidora Serra Azul S.A.", ""}));

// The callback stands in for the user: it reads the rows offered and then gives up. The code stays
// "3" and not "03", so neither opening the lookup nor cancelling it may normalise what was typed.
TEST_F(Codes, CompanyLookupListsEveryCompanyAndCancelChangesNothing) {
  Type(form->medCdEmpresa, QStringLiteral("3"));
  ui.picks.rowPicks.push_back([](const SearchRequest& r) {
    QStringList codes;
    // The rows are fetched in full first, so that the loop below runs over the whole list and not
    // just over a part loaded so far.
    r.dataSet->FetchAll();
    for (int row = 0; row < r.dataSet->FetchedCount(); ++row) {
      r.dataSet->SetRecNo(row);
      codes << r.dataSet->FieldByName(QStringLiteral("CDEMPRESA")).AsString();
    }
    EXPECT_EQ(codes.size(), 40) << "01 to 03 and the 37 companies of the month close";
    EXPECT_EQ(codes.mid(0, 4), (QStringList{"01", "02", "03", "04"}));
    EXPECT_EQ(codes.last(), QStringLiteral("40"));
    // An optional without a value is the cancel; a row number would be a pick.
    return std::optional<int>();
  });
  // The expectations inside the callback run only if the lookup opens, so the count of searches
  // below guards against a test that passes without checking any row.
  Click(form->btnEmpresa);
  EXPECT_EQ(ui.picks.searches.size(), 1u);
  EXPECT_EQ(form->medCdEmpresa->Text(), QStringLiteral("3"));
}

// Code and short name are joined per row, so one comparison covers content, number and order of
// the rows. The order matters for the pick as well: row 1 is the second entry, "60 COFINS", and
// its two parts must land in the code edit and the name display.
TEST_F(Codes, TaxLookupOffersOnlyTheContributionTaxes) {
  Choose("Registro de Entradas por Item - Contribuições (Excel)");
  ui.picks.rowPicks.push_back([](const SearchRequest& r) {
    QStringList rows;
    r.dataSet->FetchAll();
    for (int row = 0; row < r.dataSet->FetchedCount(); ++row) {
      r.dataSet->SetRecNo(row);
      rows << r.dataSet->FieldByName(QStringLiteral("CDIMPOSTONFE")).AsString() + " " +
                  r.dataSet->FieldByName(QStringLiteral("SGIMPOSTONFE")).AsString();
    }
    EXPECT_EQ(rows, (QStringList{"50 PIS", "60 COFINS"}));
    EXPECT_EQ(r.title, QStringLiteral("Imposto"));
    return std::optional<int>(1);
  });
  Click(form->btnImposto);
  EXPECT_EQ(form->medCdImposto->Text(), QStringLiteral("60"));
  EXPECT_EQ(form->edtNmImposto->Text(), QStringLiteral("COFINS"));
}

struct TaxExitCase {
  const char* what;
  const char* typed;
  const char* text;
  const char* name;
  bool refused;
  friend void PrintTo(const TaxExitCase& c, std::ostream* os) { *os << c.what; }
};

class TaxExit : public ScreenTest, public ::testing::WithParamInterface<TaxExitCase> {};

// An existing tax of another kind and a code that is unknown get the same message: "10" is ICMS
// and is refused just as "5" is, which is first padded to "05". In both cases the name stays empty
// and the focus returns to the tax.
TEST_P(TaxExit, OnlyFiftyAndSixtyAreContributionTaxes) {
  const TaxExitCase& c = GetParam();
  Choose("Registro de Entradas por Item - Contribuições (Excel)");
  Type(form->medCdImposto, QString::fromUtf8(c.typed));
  Tab();
  EXPECT_EQ(form->medCdImposto->Text(), QString::fromUtf8(c.text)) << c.what;
  EXPECT_EQ(form->edtNmImposto->Text(), QString::fromUtf8(c.name)) << c.what;
  if (c.refused) {
    EXPECT_EQ(ui.Texts(), QStringList{"Imposto não cadastrado para contribuições."}) << c.what;
    EXPECT_EQ(Focused(), "medCdImposto") << c.what;
  } else {
    EXPECT_TRUE(ui.shown.empty()) << c.what;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TaxExit,
    ::testing::Values(TaxExitCase{"PIS", "50", "50", "PIS", false},
                      TaxExitCase{"COFINS", "60", "60", "COFINS", false},
                      TaxExitCase{"ICMS exists but is no contribution tax", "10", "10", "", true},
                      TaxExitCase{"one digit is padded and unknown", "5", "05", "", true}));

// The "5" typed beforehand must be replaced as a whole by the code picked. Row 1 is the second of
// the two books, and its code arrives at the full ten digits.
TEST_F(Codes, BookLookupAsksForEveryBookAndPicksCodeThenName) {
  Choose("Registro de Apuração Contribuições");
  Type(form->medLivroMag, QStringLiteral("5"));
  ui.picks.rowPicks.push_back([](const SearchRequest& r) {
    r.dataSet->FetchAll();
    EXPECT_EQ(r.dataSet->FetchedCount(), 2) << "GetLivroMag(\"T\") lists both books";
    EXPECT_EQ(r.title, QStringLiteral("Livro Magnético"));
    return std::optional<int>(1);
  });
  Click(form->btnLivroMag);
  EXPECT_EQ(form->medLivroMag->Text(), QStringLiteral("0000000002"));
  EXPECT_EQ(form->edtNmLivroMag->Text(), QStringLiteral("Livro de Apuração PIS/COFINS"));
}

// The name has to follow the code through three states: found on leaving, emptied as soon as the
// code changes, and still empty after the refusal. The padding to ten digits happens for the
// unknown code too, so "3" is shown as "0000000003" beside the message.
TEST_F(Codes, BookCodeIsCheckedOnLeavingAndItsNameGoesWithAChange) {
  Choose("Registro de Apuração Contribuições");
  Type(form->medLivroMag, QStringLiteral("1"));
  Tab();
  EXPECT_EQ(form->medLivroMag->Text(), QStringLiteral("0000000001"));
  EXPECT_EQ(form->edtNmLivroMag->Text(), QStringLiteral("EFD Contribuições"));
  Type(form->medLivroMag, QStringLiteral("9"));  // an eleventh digit is refused by the mask
  Retype(form->medLivroMag, QStringLiteral("3"));
  EXPECT_TRUE(form->edtNmLivroMag->Text().isEmpty()) << "a changed code shows no old name";
  Tab();
  EXPECT_EQ(form->medLivroMag->Text(), QStringLiteral("0000000003"));
  EXPECT_EQ(ui.Texts(), QStringList{"Livro magnético não cadastrado."});
  EXPECT_EQ(Focused(), "medLivroMag");
}

class BookOnEveryCommand : public ScreenTest, public ::testing::WithParamInterface<Command> {};

TEST_P(BookOnEveryCommand, UnknownBookIsRefused) {
  FillBookReport();
  Retype(form->medLivroMag, QStringLiteral("0000000009"));
  // Moving to the company leaves the book edit, whose own exit check may already report the
  // unknown book. Clearing the messages afterwards makes the one expected below the command's own.
  FocusOn(form->medCdEmpresa);
  ui.shown.clear();
  EXPECT_FALSE(Run(GetParam())) << CommandName(GetParam());
  EXPECT_EQ(ui.Texts(), QStringList{"Livro magnético não cadastrado."}) << CommandName(GetParam());
  EXPECT_EQ(Focused(), "medLivroMag");
}

INSTANTIATE_TEST_SUITE_P(Commands, BookOnEveryCommand, ::testing::ValuesIn(kAllCommands),
                         [](const auto& info) {
                           std::string n = CommandName(info.param);
                           // GoogleTest accepts only letters, digits and underscores in a
                           // parameter name, so the spaces of the command names are replaced.
                           for (char& ch : n)
                             if (ch == ' ') ch = '_';
                           return n;
                         });

// Each half plants an unknown code in the edit of the other page, by code because the user cannot
// reach it there. If the command checked it, the user would get a message about a field that is
// not on the screen.
TEST_F(Codes, CodeOfThePageNotShownIsNeverChecked) {
  FillBookReport();
  form->medCdImposto->SetText(QStringLiteral("99"));  // hidden on the book page
  EXPECT_TRUE(Run(Command::Print));
  EXPECT_TRUE(ui.shown.empty()) << ui.Texts().join('|').toStdString();

  FillItemReport();
  form->medLivroMag->SetText(QStringLiteral("0000000009"));  // hidden on the tax page
  EXPECT_TRUE(Run(Command::Edit));
  EXPECT_TRUE(ui.shown.empty()) << ui.Texts().join('|').toStdString();
}

// The scripted server answers every call with an error, so the lookup fails instead of finding no
// book. The user must see the server's text, not the message for an unknown book. The code is
// padded before the call, so the failure does not undo it.
TEST_F(Codes, ServerFailureDuringTheBookCheckReachesTheUserWithTheFocusOnTheBook) {
  ScriptedRpcServer scripted([](const ScriptedRpcServer::Call&) {
    return ScriptedRpcServer::Error(-32002, QStringLiteral("Falha no banco de dados da empresa."));
  });
  Choose("Registro de Apuração Contribuições");
  Environment().webPort = scripted.Port();
  // The port is only used for a new connection, so the existing one is closed to make the book
  // check reach the scripted server.
  form->netRegApurContrib->SetConnected(false);
  Type(form->medLivroMag, QStringLiteral("1"));
  Tab();
  EXPECT_EQ(ui.Texts(), QStringList{"Falha no banco de dados da empresa."});
  EXPECT_EQ(Focused(), "medLivroMag");
  EXPECT_EQ(form->medLivroMag->Text(), QStringLiteral("0000000001")) << "normalised code stays";
}

}  // namespace
}  // namespace validationtest
