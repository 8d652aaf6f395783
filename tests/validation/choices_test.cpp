// What the list groups have chosen, shown beside them: the count and the codes, nothing chosen
// while "Lista" is on, and a branch list that a change of company emptied.

#include "modules/lrc47300/screen/list_summary.h"
#include "tests/validation/validation_testing.h"

#include <QTest>

namespace validationtest {
namespace {

struct SummaryCase {
  const char* what;
  bool groupOn, lista;
  const char* list;
  bool emptied;
  const char* shown;
  friend void PrintTo(const SummaryCase& c, std::ostream* os) { *os << c.what; }
};

class ListSummaryText : public ::testing::TestWithParam<SummaryCase> {};

TEST_P(ListSummaryText, SaysWhatIsChosen) {
  const SummaryCase& c = GetParam();
  const lrc47300::ListWords words{QStringLiteral("Filiais"), QStringLiteral("todas"),
                                  QStringLiteral("nenhuma escolhida")};
  EXPECT_EQ(lrc47300::ListSummary(words, c.groupOn, c.lista, QString::fromUtf8(c.list), c.emptied),
            QString::fromUtf8(c.shown))
      << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ListSummaryText,
    ::testing::Values(
        SummaryCase{"group off: nothing", false, true, "0001", false, ""},
        SummaryCase{"Todos", true, false, "", false, "Filiais: todas"},
        SummaryCase{"Lista without a list", true, true, "", false, "Filiais: nenhuma escolhida"},
        SummaryCase{"Lista with codes", true, true, "0001,0003", false, "Filiais (2): 0001, 0003"},
        SummaryCase{"emptied by a change of company", true, true, "", true,
                    "Filiais: lista esvaziada porque a empresa mudou"},
        SummaryCase{"a new list after the notice", true, true, "0002", true, "Filiais (1): 0002"}));

using Choices = ScreenTest;

TEST_F(Choices, ListsChosenShowBesideTheirGroups) {
  Choose("Registro de Entradas por Item - Contribuições (Excel)");
  Retype(form->medCdEmpresa, QStringLiteral("01"));
  Tab();
  EXPECT_EQ(form->lblResumoFili->Caption(), QStringLiteral("Filiais: todas"));
  EXPECT_EQ(form->lblResumoTpOp->Caption(), QStringLiteral("Tipos de operação: todos"));

  Click(form->rdbListaFili);
  EXPECT_EQ(form->lblResumoFili->Caption(), QStringLiteral("Filiais: nenhuma escolhida"));
  ui.picks.PickKeys({QStringLiteral("0001"), QStringLiteral("0003")});
  Click(form->btnFilial);
  EXPECT_EQ(form->lblResumoFili->Caption(), QStringLiteral("Filiais (2): 0001, 0003"));

  Click(form->rdbListaTpOp);
  ui.picks.PickKeys({QStringLiteral("E01"), QStringLiteral("E02"), QStringLiteral("S01")});
  Click(form->btnTpOper);
  // Longer than the room beside the groups: cut with an ellipsis, whole in the tooltip.
  EXPECT_TRUE(
      form->lblResumoTpOp->Caption().startsWith(QStringLiteral("Tipos de operação (3): E01")))
      << form->lblResumoTpOp->Caption().toStdString();
  EXPECT_TRUE(form->lblResumoTpOp->Caption().endsWith(QChar(0x2026)));
  EXPECT_EQ(form->lblResumoTpOp->toolTip(), QStringLiteral("Tipos de operação (3): E01, E02, S01"));
  EXPECT_TRUE(ui.shown.empty()) << ui.Texts().join('|').toStdString();

  // A report without the groups shows nothing beside them; the choices come back with it.
  Choose("Registro de Entradas - Contribuições (Família de Produtos)");
  EXPECT_TRUE(form->lblResumoFili->Caption().isEmpty());
  EXPECT_TRUE(form->lblResumoTpOp->Caption().isEmpty());
  Choose("Registro de Entradas por Item - Contribuições (Excel)");
  EXPECT_EQ(form->lblResumoFili->Caption(), QStringLiteral("Filiais (2): 0001, 0003"));
}

TEST_F(Choices, AChangeOfCompanyThatEmptiesTheBranchListSaysSoInPlace) {
  FillItemReport();
  form->MostraListas();  // the fixture set the lists by code
  ASSERT_EQ(form->lblResumoFili->Caption(), QStringLiteral("Filiais (2): 0001, 0003"));
  Retype(form->medCdEmpresa, QStringLiteral("02"));
  Tab();
  EXPECT_EQ(form->lblResumoFili->Caption(),
            QStringLiteral("Filiais: lista esvaziada porque a empresa mudou"));
  EXPECT_TRUE(ui.shown.empty()) << "no message of its own: " << ui.Texts().join('|').toStdString();
  EXPECT_TRUE(form->rdbListaFili->Checked());
  EXPECT_TRUE(stListaFili.isEmpty());

  // The flow is as before: the command is refused until branches are chosen again.
  EXPECT_FALSE(Run(Command::Print));
  EXPECT_EQ(ui.Texts(), QStringList{QStringLiteral("Filial deve ser informada.")});
  ui.picks.PickKeys({QStringLiteral("0002")});
  Click(form->btnFilial);
  EXPECT_EQ(form->lblResumoFili->Caption(), QStringLiteral("Filiais (1): 0002"));
}

}  // namespace
}  // namespace validationtest
