// The whole-form validation of the output commands: its order, one message per failure, and
// the hand-over to the report form only after it passed.

#include "tests/validation/validation_testing.h"

namespace validationtest {
namespace {

using WholeForm = ScreenTest;

class FilledItemReport : public ScreenTest, public ::testing::WithParamInterface<Command> {};

// The counterpart of the failure tests: it shows that the filled form has no fault of its own, so
// a message in those tests comes from what they spoil. The three names must match the codes on the
// form, for example PIS for tax 50.
TEST_P(FilledItemReport, PassesAndHandsOver) {
  FillItemReport();
  EXPECT_TRUE(Run(GetParam())) << CommandName(GetParam());
  EXPECT_TRUE(ui.shown.empty()) << ui.Texts().join('|').toStdString();
  EXPECT_EQ(form->edtNmEmpresa->Text(), QStringLiteral("Comercial Ipiranga Ltda"));
  EXPECT_EQ(form->edtNmImposto->Text(), QStringLiteral("PIS"));
  EXPECT_EQ(form->edtNmProdFin->Text(), QStringLiteral("Néctar de Pêssego 1L"));
}

INSTANTIATE_TEST_SUITE_P(Commands, FilledItemReport, ::testing::ValuesIn(kAllCommands),
                         [](const auto& info) {
                           std::string n = CommandName(info.param);
                           for (char& ch : n)
                             if (ch == ' ') ch = '_';
                           return n;
                         });

// Two faults at once on a filled item report: only the one checked first is reported. The
// checks of the whole form move the focus before their message; a field check's guard moves
// it after, so its message shows with the focus still where the user left it.
struct OrderCase {
  const char* what;
  // Gets the form by reference, but may also empty the global lists, which do not belong to the
  // form.
  std::function<void(TfrmRegApurContrib&)> spoil;
  const char* message;
  const char* focus;
  const char* focusAtMessage;
  friend void PrintTo(const OrderCase& c, std::ostream* os) { *os << c.what; }
};

class FirstFailureWins : public ScreenTest, public ::testing::WithParamInterface<OrderCase> {};

// Each row starts from a form that passes and adds two faults. With both present, exactly one
// message may appear, so a check that ran on after the first failure, or ran in another order,
// fails the row.
TEST_P(FirstFailureWins, OnlyTheFirstIsReported) {
  const OrderCase& c = GetParam();
  FillItemReport();
  // A neutral starting point, since no row spoils the regime. If the focus is still here when the
  // message shows, the check had not moved it yet.
  FocusOn(form->cbbRegime);
  c.spoil(*form);  // by code: no exit check runs before the command
  ui.shown.clear();
  EXPECT_FALSE(Run(Command::Print)) << c.what;
  EXPECT_EQ(ui.Texts(), QStringList{QString::fromUtf8(c.message)}) << c.what;
  EXPECT_EQ(Focused(), QString::fromUtf8(c.focus)) << c.what;
  // The expectations above do not stop the test when they fail, so the first message is read only
  // if there is one.
  if (!ui.shown.empty()) {
    EXPECT_EQ(ui.shown[0].focus, QString::fromUtf8(c.focusAtMessage)) << c.what;
  }
}

// The date edits go through here too, so they must remain convertible to a TMaskEdit pointer.
void Set(TMaskEdit* edit, const char* text) {
  edit->SetText(QString::fromUtf8(text));
}

// Read downwards, the rows give the order of validation: company, tax, period, maps, products,
// product order, level, branch list, operation types. Moving a check in the screen means changing
// the rows that pair it with its neighbours.
INSTANTIATE_TEST_SUITE_P(
    Cases, FirstFailureWins,
    ::testing::Values(OrderCase{"company before tax",
                                [](TfrmRegApurContrib& f) {
                                  Set(f.medCdEmpresa, "99");
                                  // Tax 10 exists but is no contribution tax, so it would be
                                  // refused by itself if the company were not checked first.
                                  Set(f.medCdImposto, "10");
                                },
                                "Empresa não cadastrada.", "medCdEmpresa", "cbbRegime"},
                      OrderCase{"empty company before anything",
                                [](TfrmRegApurContrib& f) {
                                  Set(f.medCdEmpresa, "");
                                  Set(f.depDataIni, "");
                                },
                                "Empresa deve ser informada.", "medCdEmpresa", "cbbRegime"},
                      OrderCase{"tax before the period",
                                [](TfrmRegApurContrib& f) {
                                  Set(f.medCdImposto, "");
                                  Set(f.depDataFin, "");
                                },
                                "Imposto deve ser informado.", "medCdImposto", "cbbRegime"},
                      OrderCase{"start date before the product order",
                                [](TfrmRegApurContrib& f) {
                                  Set(f.depDataIni, "");
                                  // Both products exist, but 102003 as the first and 101001 as the
                                  // last are in the wrong order, which is the second fault.
                                  Set(f.medProdIni, "102003");
                                  Set(f.medProdFin, "101001");
                                },
                                "Data inicial deve ser informada.", "depDataIni", "depDataIni"},
                      OrderCase{"the maps before the products",
                                [](TfrmRegApurContrib& f) {
                                  // The period itself is in order, as the start stays at
                                  // 01/01/2025; what fails is that no map exists for it. The focus
                                  // goes to the start date although the end date was changed.
                                  Set(f.depDataFin, "01/01/2031");
                                  Set(f.medProdIni, "999999");
                                },
                                "Não existe mapa de apuração para data informada.", "depDataIni",
                                "cbbRegime"},
                      OrderCase{"unknown product before the level",
                                [](TfrmRegApurContrib& f) {
                                  // 909009 lies above the initial product 101001, so the order of
                                  // the two is right and only the lookup can fail.
                                  Set(f.medProdFin, "909009");
                                  Set(f.medNvTot, "0");
                                },
                                "Produto não cadastrado.", "medProdFin", "cbbRegime"},
                      OrderCase{"product order before the level",
                                [](TfrmRegApurContrib& f) {
                                  Set(f.medProdIni, "102003");
                                  Set(f.medProdFin, "101001");
                                  // Level 0 is just below the permitted 1 to 3; the next row takes
                                  // 9 from above the range.
                                  Set(f.medNvTot, "0");
                                },
                                "Produto inicial deve ser menor ou igual ao produto final.",
                                "medProdIni", "medProdIni"},
                      OrderCase{"level before the branch list",
                                [](TfrmRegApurContrib& f) {
                                  Set(f.medNvTot, "9");
                                  stListaFili.clear();
                                },
                                "O Nível de Totalização deve estar entre 1 e 3", "medNvTot",
                                "medNvTot"},
                      OrderCase{"branch list before the operation-type list",
                                [](TfrmRegApurContrib&) {
                                  // With no branch chosen the focus goes to the "Lista" option of
                                  // the group, not to the button that opens the list.
                                  stListaFili.clear();
                                  stListaTpOper.clear();
                                },
                                "Filial deve ser informada.", "rdbListaFili", "rdbListaFili"}));

// The two retyped fields leave the form with one fault, the missing final date. After the refusal
// every other entry must still be there, both lists included, so that the user has to fill in only
// the date.
TEST_F(WholeForm, AFailureLeavesWhatWasTypedInPlace) {
  FillItemReport();
  Retype(form->medCdEmpresa, QStringLiteral("1"));
  Retype(form->depDataFin, QString());   // leaving the company pads it and drops the list
  stListaFili = QStringLiteral("0001");  // chosen again for the padded company
  FocusOn(form->cbbRegime);
  // Leaving the edits above runs their exit checks; what they may have reported is not the
  // command's message.
  ui.shown.clear();
  EXPECT_FALSE(Run(Command::Print));
  EXPECT_EQ(ui.Texts(), QStringList{"Data final deve ser informada."});
  EXPECT_EQ(form->medCdEmpresa->Text(), QStringLiteral("01"));
  EXPECT_EQ(form->medCdImposto->Text(), QStringLiteral("50"));
  EXPECT_EQ(form->depDataIni->Text(), QStringLiteral("01/01/2025"));
  EXPECT_EQ(form->medProdIni->Text(), QStringLiteral("101001"));
  EXPECT_EQ(form->medProdFin->Text(), QStringLiteral("102003"));
  EXPECT_EQ(form->medNvTot->Text(), QStringLiteral("2"));
  EXPECT_EQ(stListaFili, QStringLiteral("0001"));
  EXPECT_EQ(stListaTpOper, QStringLiteral("E01,S01"));
}

// Setting the text by code runs no exit check, so padding and lookup have to come from the command
// itself. Without that step the report would be handed "1" instead of "01".
TEST_F(WholeForm, TheCommandNormalisesACompanyCodeThatWasNeverLeft) {
  FillBookReport();
  form->medCdEmpresa->SetText(QStringLiteral("1"));
  EXPECT_TRUE(Run(Command::Print));
  EXPECT_EQ(form->medCdEmpresa->Text(), QStringLiteral("01"));
  EXPECT_EQ(form->edtNmEmpresa->Text(), QStringLiteral("Comercial Ipiranga Ltda"));
}

// Nothing is required here, but what is filled in is still checked: the keyboard tests have Ctrl+E
// refuse company 99. Print on the same empty form stops at the company, the first check in the
// order.
TEST_F(WholeForm, EditReportRequiresNothing) {
  Choose("Registro de Entradas por Item - Contribuições (Excel)");
  EXPECT_TRUE(Run(Command::Edit));
  EXPECT_TRUE(ui.shown.empty()) << ui.Texts().join('|').toStdString();
  EXPECT_FALSE(Run(Command::Print));
  EXPECT_EQ(ui.Texts(), QStringList{"Empresa deve ser informada."});
  EXPECT_EQ(Focused(), "medCdEmpresa");
}

}  // namespace
}  // namespace validationtest
