#include "modules/lrc47300/catalogue/catalogue.h"
#include "modules/lrc47300/screen/Cli_lrc47300.h"

// The layout rule: the groups of the chosen report are usable, the others are switched off
// and their values dropped so that the report does not receive them. Runs on every change of
// the report title and on every activation of the screen.
void TfrmRegApurContrib::cbbReportNamesChange(QObject* /*sender*/) {
  const catalogue::ReportLayout layout = catalogue::LayoutFor(cbbReportNames->Text());

  // 1. Product range.
  if (layout.productRange) {
    lblProdIni->SetEnabled(true);
    medProdIni->SetEnabled(true);
    btnProdIni->SetEnabled(true);
    lblProdFin->SetEnabled(true);
    medProdFin->SetEnabled(true);
    btnProdFin->SetEnabled(true);
  } else {
    lblProdIni->SetEnabled(false);
    medProdIni->Clear();
    medProdIni->SetEnabled(false);
    btnProdIni->SetEnabled(false);
    lblProdFin->SetEnabled(false);
    medProdFin->Clear();
    medProdFin->SetEnabled(false);
    btnProdFin->SetEnabled(false);
  }

  // 2. Level.
  if (layout.level) {
    lblNvTot->SetEnabled(true);
    medNvTot->SetEnabled(true);
  } else {
    lblNvTot->SetEnabled(false);
    medNvTot->Clear();
    medNvTot->SetEnabled(false);
  }

  // 3. Product listing box.
  if (layout.listingBox) {
    chkListaProd->SetEnabled(true);
  } else {
    chkListaProd->SetChecked(false);
    chkListaProd->SetEnabled(false);
  }

  // 4. Regime.
  if (layout.regime) {
    lblRegime->SetEnabled(true);
    cbbRegime->SetEnabled(true);
  } else {
    lblRegime->SetEnabled(false);
    cbbRegime->SetEnabled(false);
    cbbRegime->SetItemIndex(-1);
  }

  // 5. Branch group: the radio choice and the list stay as they are either way.
  if (layout.branch) {
    grbFilial->SetEnabled(true);
    rdbTodosFili->SetEnabled(true);
    rdbListaFili->SetEnabled(true);
    btnFilial->SetEnabled(rdbListaFili->Checked());
  } else {
    grbFilial->SetEnabled(false);
    rdbTodosFili->SetEnabled(false);
    rdbListaFili->SetEnabled(false);
    btnFilial->SetEnabled(false);
  }

  // 6. Book/tax page.
  nbkLivroImp->SetPageIndex(layout.page == catalogue::BookTaxPage::Tax ? 1 : 0);

  // 7. Operation-type group.
  if (layout.operationType) {
    grbTpOper->SetEnabled(true);
    rdbTodosTpOp->SetEnabled(true);
    rdbListaTpOp->SetEnabled(true);
    btnTpOper->SetEnabled(rdbListaTpOp->Checked());
  } else {
    grbTpOper->SetEnabled(false);
    rdbTodosTpOp->SetEnabled(false);
    rdbListaTpOp->SetEnabled(false);
    btnTpOper->SetEnabled(false);
  }

  // What the list groups have chosen, as they now stand.
  MostraListas();
}
