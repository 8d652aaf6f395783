// The whole-form validation and the four output commands that run it before handing over
// to the report form.

#include "modules/lrc47300/catalogue/catalogue.h"
#include "modules/lrc47300/screen/Cli_lrc47300.h"
#include "modules/lrc47300/validation/validation_support.h"
#include "platform/kit/helpers.h"

using lrc47300::validation::Fail;

namespace {

// Texts compared as unsigned character codes, the longer one greater when one is a prefix of
// the other. For the single-byte texts of this system this is QString's code-unit order.
bool GreaterAsText(const QString& a, const QString& b) {
  return QString::compare(a, b) > 0;
}

}  // namespace

// Stops at the first failure, in this order: company; the code of the page shown; on demand
// the period (both dates, their validity, the maps; for SPED, which skips the maps, that the
// end is not before the start); the product range when it is
// on; the level; the two lists when "Lista" is chosen. Steps after the period run whatever
// the demand; it only reaches the field checks they call.
void TfrmRegApurContrib::Vd_Campos(bool demand) {
  Vd_Empresa(demand);
  if (nbkLivroImp->PageIndex() == 0)
    Vd_LivroMag(demand);
  else
    Vd_Imposto(demand);

  if (demand) {
    if (EmptyString(depDataIni->Text())) {
      depDataIni->SetFocus();
      Fail(*this, QStringLiteral("DtIni_Inf"));
    }
    if (EmptyString(depDataFin->Text())) {
      depDataFin->SetFocus();
      Fail(*this, QStringLiteral("DtFin_Inf"));
    }
    depDataIni->CheckValidDate();
    depDataFin->CheckValidDate();
    if (!catalogue::IsSpedTitle(cbbReportNames->Text())) {
      Vd_Mapa();
    } else if (depDataFin->GetDate().date() < depDataIni->GetDate().date()) {
      // The map check is the only place the order is compared; without it a period that
      // ends before it starts would make an empty report for an impossible period.
      depDataFin->SetFocus();
      lrc47300::validation::FailText(
          QStringLiteral("Data final deve ser igual ou posterior à data inicial."));
    }
  }

  if (medProdIni->Enabled()) {
    Vd_Produto(medProdIni, edtNmProdIni, demand);
    Vd_Produto(medProdFin, edtNmProdFin, demand);
    const QString ini = medProdIni->Text();
    const QString fin = medProdFin->Text();
    if (!EmptyString(ini) && !EmptyString(fin) && GreaterAsText(ini, fin)) {
      medProdIni->SetFocus();
      Fail(*this, QStringLiteral("Prod_Maior"));
    }
  }

  Vd_NvTot(demand);

  if (grbFilial->Enabled() && rdbListaFili->Checked() && EmptyString(stListaFili)) {
    rdbListaFili->SetFocus();
    Fail(*this, QStringLiteral("Fili_Inf"));
  }
  if (grbTpOper->Enabled() && rdbListaTpOp->Checked() && EmptyString(stListaTpOper)) {
    rdbListaTpOp->SetFocus();
    Fail(*this, QStringLiteral("TpOper_Inf"));
  }
}

// What passed is kept as the report's last values before the report form takes over.
void TfrmRegApurContrib::sbtPrintClick(QObject* sender) {
  Vd_Campos(true);
  GuardaUltimosValores();
  TfrmDadosGerRel::sbtPrintClick(sender);
}

void TfrmRegApurContrib::sbtPreviewClick(QObject* sender) {
  Vd_Campos(true);
  GuardaUltimosValores();
  TfrmDadosGerRel::sbtPreviewClick(sender);
}

void TfrmRegApurContrib::sbtSalvarComoClick(QObject* sender) {
  Vd_Campos(true);
  GuardaUltimosValores();
  TfrmDadosGerRel::sbtSalvarComoClick(sender);
}

// Edit report: nothing is required, but whatever is filled in is checked.
void TfrmRegApurContrib::sbtReportEditClick(QObject* sender) {
  Vd_Campos(false);
  GuardaUltimosValores();
  TfrmDadosGerRel::sbtReportEditClick(sender);
}
