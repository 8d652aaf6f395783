// The layout rule through the real screen: switching report titles, activations, and texts
// that are no title.

#include "tests/screen/screen_testing.h"

namespace {

// The titles are UTF-8 text and must match the rows of the report list character for character.
// The cases at LayoutDefault show that a change of case or one trailing space is enough to get the
// default layout instead.
const char* const kApuracao = "Registro de Apuração Contribuições";
const char* const kRegimeCaixa = "Registro de Apuração - Regime de Caixa";
const char* const kEntradasFamilia = "Registro de Entradas - Contribuições (Família de Produtos)";
const char* const kEntradasItemExcel = "Registro de Entradas por Item - Contribuições (Excel)";
const char* const kEntradasItemTxt = "Registro de Entradas por Item - Contribuições (txt)";
const char* const kSaidasNfExcel = "Registro de Saídas por Item (NF's) - Contribuições (Excel)";
const char* const kVendasEcfTxt = "Vendas (ECF) - Contribuições (txt)";

// Helpers for the groups that a title turns on or off. The On and Off checks are not negations of
// each other: a product range with five controls on and one off fails both, so a half-switched
// group cannot pass as either state.
class Layout : public ScreenTest {
protected:
  // Everything the switchable groups hold, filled in as the user would.
  void FillEverything() {
    form->medCdImposto->SetText(QStringLiteral("50"));
    form->medProdIni->SetText(QStringLiteral("101001"));
    form->medProdFin->SetText(QStringLiteral("102001"));
    // The names must be set after the codes, because a change of a code empties the name beside
    // it.
    form->edtNmProdIni->SetText(QStringLiteral("Produto A"));
    form->edtNmProdFin->SetText(QStringLiteral("Produto B"));
    form->medNvTot->SetText(QStringLiteral("2"));
    form->cbbRegime->SetItemIndex(1);
    form->rdbListaFili->setChecked(true);
    form->rdbListaTpOp->setChecked(true);
    // Changing the radio choice is followed by an activation, so that the layout runs again and
    // the list buttons take up the new choice.
    form->RaiseActivate();
    stListaFili = QStringLiteral("0001,0003");
    stListaTpOper = QStringLiteral("E01,S02");
  }

  bool ProductRangeOn() const {
    return form->lblProdIni->Enabled() && form->medProdIni->Enabled() &&
           form->btnProdIni->Enabled() && form->lblProdFin->Enabled() &&
           form->medProdFin->Enabled() && form->btnProdFin->Enabled();
  }
  bool ProductRangeOff() const {
    return !form->lblProdIni->Enabled() && !form->medProdIni->Enabled() &&
           !form->btnProdIni->Enabled() && !form->lblProdFin->Enabled() &&
           !form->medProdFin->Enabled() && !form->btnProdFin->Enabled();
  }
  // Each control is asked for its own state, so turning off the group box alone would not satisfy
  // this.
  bool BranchGroupOff() const {
    return !form->grbFilial->Enabled() && !form->rdbTodosFili->Enabled() &&
           !form->rdbListaFili->Enabled() && !form->btnFilial->Enabled();
  }
  bool OperationTypeGroupOff() const {
    return !form->grbTpOper->Enabled() && !form->rdbTodosTpOp->Enabled() &&
           !form->rdbListaTpOp->Enabled() && !form->btnTpOper->Enabled();
  }
};

TEST_F(Layout, ItemReportToApuracaoDropsTheValuesOfTheGroupsThatGoOff) {
  Choose(kEntradasItemExcel);
  FillEverything();
  // Checked first because the later "off" results would prove nothing if the range had never been
  // on.
  ASSERT_TRUE(ProductRangeOn());
  Choose(kApuracao);

  EXPECT_TRUE(ProductRangeOff());
  EXPECT_EQ(form->medProdIni->Text(), QString());
  EXPECT_EQ(form->medProdFin->Text(), QString());
  // Emptying the codes is a change of their text, which empties the names beside them.
  EXPECT_EQ(form->edtNmProdIni->Text(), QString());
  EXPECT_EQ(form->edtNmProdFin->Text(), QString());
  EXPECT_FALSE(form->lblNvTot->Enabled());
  EXPECT_FALSE(form->medNvTot->Enabled());
  EXPECT_EQ(form->medNvTot->Text(), QString());
  EXPECT_FALSE(form->lblRegime->Enabled());
  EXPECT_FALSE(form->cbbRegime->Enabled());
  // -1 means that no row is selected, so the earlier choice of row 1 is really dropped rather than
  // just greyed out.
  EXPECT_EQ(form->cbbRegime->ItemIndex(), -1);
  EXPECT_TRUE(BranchGroupOff());
  EXPECT_TRUE(OperationTypeGroupOff());
  // The lists and the radio choices stay; so does the tax code on its hidden page.
  EXPECT_EQ(stListaFili, QStringLiteral("0001,0003"));
  EXPECT_EQ(stListaTpOper, QStringLiteral("E01,S02"));
  EXPECT_TRUE(form->rdbListaFili->Checked());
  EXPECT_TRUE(form->rdbListaTpOp->Checked());
  EXPECT_EQ(form->nbkLivroImp->PageIndex(), 0);
  // The tax code survives because its page is only hidden, while the values emptied above sit in
  // groups that were turned off.
  EXPECT_EQ(form->medCdImposto->Text(), QStringLiteral("50"));
}

TEST_F(Layout, EmptyingAProductEditIsAChangeRunWhileTheEditIsStillEnabled) {
  Choose(kEntradasItemExcel);
  form->medProdIni->SetText(QStringLiteral("101001"));
  QStringList seen;
  // The handler records the text and the enabled state at the moment of the change, which shows
  // the order of the two steps inside the layout switch.
  form->medProdIni->OnChange = [&](QObject*) {
    seen << QStringLiteral("%1 enabled=%2")
                .arg(form->medProdIni->Text())
                .arg(form->medProdIni->Enabled());
  };
  Choose(kApuracao);
  // The single entry starts with a space because the text put in for %1 is already empty, and 1 is
  // the enabled flag. The edit is therefore emptied first and disabled afterwards. With the order
  // reversed the entry would read " enabled=0".
  EXPECT_EQ(seen, QStringList{QStringLiteral(" enabled=1")});
  Choose(kRegimeCaixa);  // already empty: no change
  EXPECT_EQ(seen.size(), 1);
}

// Both titles use the product range, level, regime and branch groups, so their values must pass
// through the switch untouched. Only the operation type group differs, and even there the stored
// list stays.
TEST_F(Layout, ItemTxtToEcfTxtOnlyTurnsTheOperationTypeGroupOff) {
  Choose(kEntradasItemTxt);
  FillEverything();
  Choose(kVendasEcfTxt);
  EXPECT_TRUE(ProductRangeOn());
  EXPECT_EQ(form->medProdIni->Text(), QStringLiteral("101001"));
  EXPECT_EQ(form->medProdFin->Text(), QStringLiteral("102001"));
  EXPECT_EQ(form->edtNmProdIni->Text(), QStringLiteral("Produto A"));
  EXPECT_EQ(form->medNvTot->Text(), QStringLiteral("2"));
  EXPECT_EQ(form->cbbRegime->ItemIndex(), 1);
  EXPECT_TRUE(form->grbFilial->Enabled());
  EXPECT_TRUE(form->btnFilial->Enabled());
  EXPECT_TRUE(OperationTypeGroupOff());
  EXPECT_EQ(stListaTpOper, QStringLiteral("E01,S02"));
  EXPECT_EQ(form->nbkLivroImp->PageIndex(), 1);
}

TEST_F(Layout, FamilyToNfExcelUnchecksTheListingBoxAndShowsTheTaxPage) {
  Choose(kEntradasFamilia);
  EXPECT_EQ(form->nbkLivroImp->PageIndex(), 0);
  ASSERT_TRUE(form->chkListaProd->Enabled());
  // The box is ticked so that the switch has something to undo: a group that goes off loses its
  // tick as well as its enabled state.
  form->chkListaProd->SetChecked(true);
  form->medProdIni->SetText(QStringLiteral("101"));
  Choose(kSaidasNfExcel);
  EXPECT_FALSE(form->chkListaProd->Checked());
  EXPECT_FALSE(form->chkListaProd->Enabled());
  // The product range is on under both titles, so the code entered under the first one stays.
  EXPECT_EQ(form->medProdIni->Text(), QStringLiteral("101"));
  EXPECT_EQ(form->nbkLivroImp->PageIndex(), 1);
}

// The page and the groups are chosen independently: this title shows page 1 like the item reports
// do, yet has the groups off like the first title.
TEST_F(Layout, RegimeDeCaixaShowsTheTaxPageWithEverySwitchableGroupOff) {
  Choose(kRegimeCaixa);
  EXPECT_EQ(form->nbkLivroImp->PageIndex(), 1);
  EXPECT_TRUE(ProductRangeOff());
  EXPECT_FALSE(form->medNvTot->Enabled());
  EXPECT_FALSE(form->chkListaProd->Enabled());
  EXPECT_FALSE(form->cbbRegime->Enabled());
  EXPECT_TRUE(BranchGroupOff());
  EXPECT_TRUE(OperationTypeGroupOff());
}

TEST_F(Layout, ListButtonsFollowTheRadioChoiceWhenTheirGroupIsOn) {
  Choose(kEntradasItemExcel);
  EXPECT_TRUE(form->rdbTodosFili->Checked());
  // The group is on, but with "all" chosen there is no list to pick, so the button stays off until
  // the list radio is checked.
  EXPECT_FALSE(form->btnFilial->Enabled());
  EXPECT_FALSE(form->btnTpOper->Enabled());
  form->rdbListaFili->setChecked(true);
  form->rdbListaTpOp->setChecked(true);
  form->RaiseActivate();
  EXPECT_TRUE(form->btnFilial->Enabled());
  EXPECT_TRUE(form->btnTpOper->Enabled());
  EXPECT_TRUE(form->rdbTodosFili->Enabled() && form->rdbListaFili->Enabled());
}

TEST_F(Layout, FirstActivationReplacesTheCreationLayoutByTheTitlesOne) {
  ASSERT_EQ(form->cbbReportNames->Text(), QString::fromUtf8(kApuracao));
  // The form is created on page 1 although the layout of its selected title calls for page 0. The
  // two agree only after the first activation.
  ASSERT_EQ(form->nbkLivroImp->PageIndex(), 1);
  form->RaiseActivate();
  EXPECT_EQ(form->nbkLivroImp->PageIndex(), 0);
  EXPECT_TRUE(ProductRangeOff());
}

TEST_F(Layout, AnotherActivationReappliesTheLayoutAndEmptiesNothingThatIsOn) {
  Choose(kEntradasItemExcel);
  FillEverything();
  // Counting changes is stricter than comparing the text at the end: emptying the edit and writing
  // 101001 back would leave the same text but count 2.
  int productChanges = 0;
  form->medProdIni->OnChange = [&](QObject*) { ++productChanges; };
  form->RaiseActivate();
  form->RaiseActivate();
  EXPECT_EQ(productChanges, 0);
  EXPECT_EQ(form->medProdIni->Text(), QStringLiteral("101001"));
  EXPECT_EQ(form->medNvTot->Text(), QStringLiteral("2"));
  EXPECT_EQ(form->cbbRegime->ItemIndex(), 1);
  EXPECT_EQ(stListaFili, QStringLiteral("0001,0003"));
  EXPECT_TRUE(form->btnTpOper->Enabled());
}

TEST_F(Layout, ActivationReadsTheTitleAgainAndOverridesAChangedLayout) {
  Choose(kEntradasItemExcel);
  // The page and the group are altered by hand while the title stays the same, so only a layout
  // worked out again from the title can restore them.
  form->nbkLivroImp->SetPageIndex(0);
  form->grbFilial->SetEnabled(false);
  form->RaiseActivate();
  EXPECT_EQ(form->nbkLivroImp->PageIndex(), 1);
  EXPECT_TRUE(form->grbFilial->Enabled());
}

// One case: the text to enter and a label that names it in failure messages.
struct NotATitle {
  const char* what;
  const char* text;
};

// Adds the parameter to the Layout fixture, so that the cases can use its range and group checks.
class LayoutDefault : public Layout, public ::testing::WithParamInterface<NotATitle> {};

TEST_P(LayoutDefault, TextOfNoTitleGetsRangeAndRegimeOnBookPage) {
  // A report list that offers the text as a title.
  Choose(kEntradasItemExcel);
  const QString text = QString::fromUtf8(GetParam().text);
  QStringList items = form->cbbReportNames->Items();
  items << text;
  form->cbbReportNames->SetItems(items);
  // The item report is selected again after the rows are replaced, so that the text set below is a
  // change away from a known title.
  form->cbbReportNames->SetItemIndex(items.indexOf(QString::fromUtf8(kEntradasItemExcel)));
  // Ticked beforehand, so that the default layout is seen to clear the box and not just to find it
  // clear.
  form->chkListaProd->SetChecked(true);
  form->cbbReportNames->SetText(text);

  EXPECT_TRUE(ProductRangeOn()) << GetParam().what;
  EXPECT_FALSE(form->medNvTot->Enabled()) << GetParam().what;
  EXPECT_FALSE(form->chkListaProd->Enabled()) << GetParam().what;
  EXPECT_FALSE(form->chkListaProd->Checked()) << GetParam().what;
  EXPECT_TRUE(form->cbbRegime->Enabled()) << GetParam().what;
  EXPECT_TRUE(BranchGroupOff()) << GetParam().what;
  EXPECT_TRUE(OperationTypeGroupOff()) << GetParam().what;
  // The item report was on page 1, so page 0 here comes from the default layout and is not left
  // over.
  EXPECT_EQ(form->nbkLivroImp->PageIndex(), 0) << GetParam().what;
}

// Both texts are near misses of the first title. A lookup that ignored case or trimmed blanks
// would give them that title's layout, with the product range off.
INSTANTIATE_TEST_SUITE_P(Cases, LayoutDefault,
                         ::testing::Values(NotATitle{"title 1 in lower case",
                                                     "registro de apuração contribuições"},
                                           NotATitle{"title 1 with a trailing space",
                                                     "Registro de Apuração Contribuições "}));

TEST_F(Layout, EmptyReportListGetsTheDefaultRow) {
  // This title has the range and the regime off and shows page 1, so each of the three results
  // below must come from the change to empty text.
  Choose(kRegimeCaixa);
  form->cbbReportNames->SetText(QString());
  ASSERT_EQ(form->cbbReportNames->Text(), QString());
  EXPECT_TRUE(ProductRangeOn());
  EXPECT_TRUE(form->cbbRegime->Enabled());
  EXPECT_EQ(form->nbkLivroImp->PageIndex(), 0);
}

}  // namespace
