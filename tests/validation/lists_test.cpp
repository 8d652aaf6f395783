// The branch and operation-type lists: the list buttons, the radio buttons and the list
// checks of the output commands.

#include "tests/validation/validation_testing.h"

#include <QTest>

namespace validationtest {
namespace {

using Lists = ScreenTest;

struct ListGroupCase {
  const char* what;
  bool branch;  // the branch group; else the operation-type group
  Command command;
  // GoogleTest prints this text for the parameter in its reports instead of the raw bytes.
  friend void PrintTo(const ListGroupCase& c, std::ostream* os) { *os << c.what; }
};

class EmptyListOnCommand : public ScreenTest,
                           public ::testing::WithParamInterface<ListGroupCase> {};

TEST_P(EmptyListOnCommand, ListChosenWithoutAListIsRefused) {
  const ListGroupCase& c = GetParam();
  FillItemReport();
  // The list text is emptied directly, not through the radio buttons, so "Lista" stays chosen with
  // nothing in the list. One group is emptied per case, so the single message expected below also
  // shows that the other group passes.
  if (c.branch)
    stListaFili.clear();
  else
    stListaTpOper.clear();
  EXPECT_FALSE(Run(c.command)) << c.what;
  ASSERT_EQ(ui.shown.size(), 1u) << c.what;
  const char* radio = c.branch ? "rdbListaFili" : "rdbListaTpOp";
  EXPECT_EQ(ui.shown[0].text, c.branch ? QStringLiteral("Filial deve ser informada.")
                                       : QStringLiteral("Tipo de operação deve ser informado."));
  // shown[0].focus is the focus at the moment of the message and Focused() the one after the
  // command, so the two together show that it moved early and stayed.
  EXPECT_EQ(ui.shown[0].focus, radio) << "the focus moves before the message";
  EXPECT_EQ(Focused(), radio);
}

// Edit report stands among the commands for both groups: the lists are checked there too, although
// that command requires neither the level nor the period.
INSTANTIATE_TEST_SUITE_P(
    Cases, EmptyListOnCommand,
    ::testing::Values(ListGroupCase{"branches, print", true, Command::Print},
                      ListGroupCase{"branches, preview", true, Command::Preview},
                      ListGroupCase{"branches, save as", true, Command::SaveAs},
                      ListGroupCase{"branches, edit report", true, Command::Edit},
                      ListGroupCase{"operation types, print", false, Command::Print},
                      ListGroupCase{"operation types, preview", false, Command::Preview},
                      ListGroupCase{"operation types, save as", false, Command::SaveAs},
                      ListGroupCase{"operation types, edit report", false, Command::Edit}));

TEST_F(Lists, AGroupThatIsOffIsNotChecked) {
  FillItemReport();
  stListaFili.clear();
  stListaTpOper.clear();
  Choose("Vendas (ECF) - Contribuições (Excel)");  // branch on, operation type off
  // Both lists are empty, so a single message about the branch shows that the operation types were
  // passed over.
  EXPECT_FALSE(Run(Command::Edit));
  EXPECT_EQ(ui.Texts(), QStringList{"Filial deve ser informada."});
  ui.shown.clear();
  Choose("Registro de Entradas - Contribuições (Família de Produtos)");  // both off
  Retype(form->medProdIni, QString());                                   // products are no families
  Retype(form->medProdFin, QString());
  FocusOn(form->medCdEmpresa);
  ASSERT_TRUE(form->rdbListaFili->Checked());
  EXPECT_TRUE(Run(Command::Edit));
  EXPECT_TRUE(ui.shown.empty()) << ui.Texts().join('|').toStdString();
}

TEST_F(Lists, BranchButtonListsTheCompanysBranchesAndKeepsTheChoice) {
  Choose("Registro de Entradas por Item - Contribuições (Excel)");
  Type(form->medCdEmpresa, QStringLiteral("01"));
  Tab();
  form->rdbListaFili->Click();
  ASSERT_TRUE(form->btnFilial->Enabled());
  stListaFili = QStringLiteral("0002");
  // The answer is queued before the click, since it is asked for while Click() runs. The old list
  // arrives in the request as the checked keys.
  ui.picks.listPicks.push_back([](const ListRequest& r) {
    EXPECT_EQ(r.title, QStringLiteral("Filial"));
    EXPECT_EQ(r.emptyText, QStringLiteral("Não há filial cadastrada para a empresa."));
    EXPECT_EQ(r.keyField, QStringLiteral("CDFILIAL"));
    EXPECT_EQ(r.checkedKeys, QStringList{"0002"});
    EXPECT_FALSE(r.flag);
    r.dataSet->FetchAll();
    EXPECT_EQ(r.dataSet->FetchedCount(), 4) << "the four branches of company 01";
    // The returned keys replace the old list and are joined with a comma: 0002 gives way to
    // 0001,0003.
    return std::optional<QStringList>({"0001", "0003"});
  });
  Click(form->btnFilial);
  EXPECT_EQ(stListaFili, QStringLiteral("0001,0003"));
  EXPECT_TRUE(ui.shown.empty());

  // Cancelling the dialog keeps the list; changing the company drops it, "Lista" stays.
  ui.picks.listPicks.push_back([](const ListRequest&) { return std::optional<QStringList>(); });
  Click(form->btnFilial);
  EXPECT_EQ(stListaFili, QStringLiteral("0001,0003"));
  // Branches belong to one company, so retyping the code is enough to empty the list, with no Tab
  // after it.
  Retype(form->medCdEmpresa, QStringLiteral("02"));
  EXPECT_TRUE(stListaFili.isEmpty());
  EXPECT_TRUE(form->rdbListaFili->Checked());
}

TEST_F(Lists, BranchesOfNoCompanyShowTheEmptyListText) {
  Choose("Registro de Entradas por Item - Contribuições (Excel)");
  form->rdbListaFili->Click();
  stListaFili = QStringLiteral("0001");
  // No company has been typed, so there is no branch to list. The message takes the place of the
  // dialog, and the earlier list is left as it was.
  Click(form->btnFilial);
  EXPECT_TRUE(ui.picks.lists.empty()) << "no dialog over an empty list";
  EXPECT_EQ(ui.Texts(), QStringList{"Não há filial cadastrada para a empresa."});
  EXPECT_EQ(stListaFili, QStringLiteral("0001"));
}

TEST_F(Lists, TodosEmptiesTheListAndListaBringsNoneBack) {
  Choose("Registro de Entradas por Item - Contribuições (Excel)");
  form->rdbListaTpOp->Click();
  EXPECT_TRUE(form->btnTpOper->Enabled());
  stListaTpOper = QStringLiteral("E01,S02");
  Click(form->rdbTodosTpOp);
  EXPECT_TRUE(stListaTpOper.isEmpty());
  EXPECT_FALSE(form->btnTpOper->Enabled());
  Click(form->rdbListaTpOp);
  EXPECT_TRUE(form->btnTpOper->Enabled());
  EXPECT_TRUE(stListaTpOper.isEmpty());
  EXPECT_TRUE(ui.picks.lists.empty()) << "choosing Lista opens no dialog";
}

TEST_F(Lists, OperationTypesListEntriesFirstWithTheirFlagSpelledOut) {
  Choose("Registro de Entradas por Item - Contribuições (Excel)");
  form->rdbListaTpOp->Click();
  QStringList shown;
  // The lambda holds a reference to shown, which is filled while Click() below runs and read after
  // it.
  ui.picks.listPicks.push_back([&shown](const ListRequest& r) {
    EXPECT_EQ(r.title, QStringLiteral("Tipo de Operação"));
    EXPECT_EQ(r.keyField, QStringLiteral("CHAVE"));
    // Both fields are looked up once, before the loop. key then gives the value of the record that
    // SetRecNo() selected, while flag is handed the row for its display text.
    TField& key = r.dataSet->FieldByName(QStringLiteral("CHAVE"));
    TField& flag = r.dataSet->FieldByName(QStringLiteral("IDENTRSAIDOP"));
    r.dataSet->FetchAll();
    for (int row = 0; row < r.dataSet->FetchedCount(); ++row) {
      r.dataSet->SetRecNo(row);
      shown << key.AsString() + "=" + flag.DisplayText(row);
    }
    return std::optional<QStringList>({"E01", "S01"});
  });
  Click(form->btnTpOper);
  EXPECT_EQ(stListaTpOper, QStringLiteral("E01,S01"));
  // The entries fill rows 0 to 4 and the exits start at row 5. The size is asserted first because
  // at(5) needs that many rows.
  ASSERT_EQ(shown.size(), 10);
  EXPECT_EQ(shown.first(), QStringLiteral("E01=Entrada"));
  EXPECT_EQ(shown.at(4), QStringLiteral("E05=Entrada"));
  EXPECT_EQ(shown.at(5), QStringLiteral("S01=Saída")) << "all entries before the exits";
}

TEST_F(Lists, AFlagOtherThanEOrSLeavesTheTextAsItCame) {
  // The schema admits only "E" and "S"; with no row the flag reads as the empty text.
  QString text = QStringLiteral("as it came");
  // The handler is called directly with a marker text, so any write to it would show.
  form->qryTpOperIDENTRSAIDOPGetText(*form->qryTpOperIDENTRSAIDOP, text, true);
  EXPECT_EQ(text, QStringLiteral("as it came"));
}

}  // namespace
}  // namespace validationtest
