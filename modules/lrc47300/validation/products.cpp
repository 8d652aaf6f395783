// The product range: lookups of products or, for the two family reports, product families;
// the edits' change and exit events and the check Vd_Produto.

#include "modules/lrc47300/catalogue/catalogue.h"
#include "modules/lrc47300/screen/Cli_lrc47300.h"
#include "modules/lrc47300/validation/validation_support.h"
#include "platform/kit/helpers.h"

using lrc47300::validation::Fail;
using lrc47300::validation::FailText;
using lrc47300::validation::FormatMessage;

namespace {

// Family mode is worked out anew at every use from the chosen title; P_CDNVPRODUTO selects
// the band of the tree by its nullness alone ("1": families, NULL: products proper).
void SetBand(TADOIBQuery& query, bool family) {
  TParam& band = query.ParamByName(QStringLiteral("P_CDNVPRODUTO"));
  if (family)
    band.SetAsString(QStringLiteral("1"));
  else
    band.Clear();
}

}  // namespace

void TfrmRegApurContrib::Vd_Produto(TMaskEdit* edit, TEdit* nameDisplay, bool demand) {
  try {
    if (EmptyString(edit->Text())) {
      if (!demand) return;
      // The table holds no text under the edit's name; Prod_Inf has no placeholder anyway.
      FailText(
          FormatMessage(msgPadrao->Msg(QStringLiteral("Prod_Inf")), {msgPadrao->Msg(edit->Name)}));
    }
    QString code = edit->Text();
    ValidEx(dtsProduto, TPictType::Produto, code, 0, QString(), true);

    const bool family = catalogue::IsFamilyTitle(cbbReportNames->Text());
    qryProduto->Close();
    qryProduto->ParamByName(QStringLiteral("P_CDARVPROD")).SetAsString(edit->Text());
    SetBand(*qryProduto, family);
    qryProduto->Open();
    if (qryProduto->IsEmpty())
      Fail(*this, family ? QStringLiteral("GProd_Inv") : QStringLiteral("Prod_Inv"));
    nameDisplay->SetText(qryProdutoNMPRODUTO->AsString());
  } catch (...) {
    edit->SetFocus();
    throw;
  }
}

void TfrmRegApurContrib::btnProdIniBeforePesq(QObject* /*sender*/, bool& /*flag*/) {
  const bool family = catalogue::IsFamilyTitle(cbbReportNames->Text());
  qryProduto->Close();
  qryProduto->ParamByName(QStringLiteral("P_CDARVPROD")).Clear();
  SetBand(*qryProduto, family);
  qryProduto->Open();
}

void TfrmRegApurContrib::btnProdFinBeforePesq(QObject* sender, bool& flag) {
  btnProdIniBeforePesq(sender, flag);
}

// Code first: its change event empties the name display, then the picked name is written.
void TfrmRegApurContrib::btnProdIniAfterPesq(QObject* /*sender*/) {
  medProdIni->SetText(qryProdutoCDARVPROD->AsString());
  edtNmProdIni->SetText(qryProdutoNMPRODUTO->AsString());
}

void TfrmRegApurContrib::btnProdFinAfterPesq(QObject* /*sender*/) {
  medProdFin->SetText(qryProdutoCDARVPROD->AsString());
  edtNmProdFin->SetText(qryProdutoNMPRODUTO->AsString());
}

void TfrmRegApurContrib::medProdIniChange(QObject* /*sender*/) {
  edtNmProdIni->Clear();
}
void TfrmRegApurContrib::medProdFinChange(QObject* /*sender*/) {
  edtNmProdFin->Clear();
}

void TfrmRegApurContrib::medProdIniExit(QObject* /*sender*/) {
  Vd_Produto(medProdIni, edtNmProdIni, false);
}

void TfrmRegApurContrib::medProdFinExit(QObject* /*sender*/) {
  Vd_Produto(medProdFin, edtNmProdFin, false);
}
