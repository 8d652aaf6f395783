/*
 * Gives the form's event handlers and checks bodies, so that the class links and its screen can be
 * created. Most of them do nothing and leave their reference arguments as the caller set them. The
 * four output commands do pass control on: each calls Vd_Campos first and then the TfrmDadosGerRel
 * handler of the same name.
 */
#include "screen/Cli_lrc47300.h"

// Placeholders: the lookups and checks of the parameters replace this file. The output
// commands already validate the form before handing over to the report form.

void TfrmRegApurContrib::medCdEmpresaChange(QObject*) {}
void TfrmRegApurContrib::medCdEmpresaExit(QObject*) {}
void TfrmRegApurContrib::medLivroMagChange(QObject*) {}
void TfrmRegApurContrib::medLivroMagExit(QObject*) {}
void TfrmRegApurContrib::medCdImpostoChange(QObject*) {}
void TfrmRegApurContrib::medCdImpostoExit(QObject*) {}
// The bool reference is not written, so the value the caller put there decides what happens next.
// The same holds for the other BeforePesq handlers.
void TfrmRegApurContrib::btnEmpresaBeforePesq(QObject*, bool&) {}
void TfrmRegApurContrib::btnEmpresaAfterPesq(QObject*) {}
void TfrmRegApurContrib::btnLivroMagBeforePesq(QObject*, bool&) {}
void TfrmRegApurContrib::btnLivroMagAfterPesq(QObject*) {}
void TfrmRegApurContrib::btnImpostoBeforePesq(QObject*, bool&) {}
void TfrmRegApurContrib::btnImpostoAfterPesq(QObject*) {}
void TfrmRegApurContrib::Vd_Empresa(bool) {}
void TfrmRegApurContrib::Vd_LivroMag(bool) {}
void TfrmRegApurContrib::Vd_Imposto(bool) {}

void TfrmRegApurContrib::btnDataIniBeforePesq(QObject*, bool&) {}
void TfrmRegApurContrib::btnDataIniAfterPesq(QObject*) {}
void TfrmRegApurContrib::btnDataFinBeforePesq(QObject*, bool&) {}
void TfrmRegApurContrib::btnDataFinAfterPesq(QObject*) {}
void TfrmRegApurContrib::depDataIniExit(QObject*) {}
void TfrmRegApurContrib::depDataFinExit(QObject*) {}
void TfrmRegApurContrib::Vd_Mapa() {}

void TfrmRegApurContrib::btnProdIniBeforePesq(QObject*, bool&) {}
void TfrmRegApurContrib::btnProdIniAfterPesq(QObject*) {}
void TfrmRegApurContrib::btnProdFinBeforePesq(QObject*, bool&) {}
void TfrmRegApurContrib::btnProdFinAfterPesq(QObject*) {}
void TfrmRegApurContrib::medProdIniChange(QObject*) {}
void TfrmRegApurContrib::medProdIniExit(QObject*) {}
void TfrmRegApurContrib::medProdFinChange(QObject*) {}
void TfrmRegApurContrib::medProdFinExit(QObject*) {}
void TfrmRegApurContrib::Vd_Produto(TMaskEdit*, TEdit*, bool) {}

void TfrmRegApurContrib::medNvTotExit(QObject*) {}
// The key is passed by reference and stays unchanged, so this handler filters nothing.
void TfrmRegApurContrib::medNvTotKeyPress(QObject*, QChar&) {}
void TfrmRegApurContrib::Vd_NvTot(bool) {}

void TfrmRegApurContrib::btnFilialClick(QObject*) {}
void TfrmRegApurContrib::btnTpOperClick(QObject*) {}
void TfrmRegApurContrib::rdbTodosFiliClick(QObject*) {}
void TfrmRegApurContrib::rdbListaFiliClick(QObject*) {}
void TfrmRegApurContrib::rdbTodosTpOpClick(QObject*) {}
void TfrmRegApurContrib::rdbListaTpOpClick(QObject*) {}
// The text reference keeps whatever the caller passed in.
void TfrmRegApurContrib::qryTpOperIDENTRSAIDOPGetText(TField&, QString&, bool) {}

void TfrmRegApurContrib::Vd_Campos(bool) {}

// The order is what lets a check stop the output: the base handler is reached only if Vd_Campos
// returns normally, and an exception from it skips the base call.
void TfrmRegApurContrib::sbtPrintClick(QObject* sender) {
  Vd_Campos(true);
  // The class name in front is needed: without it the call would come back to this same handler
  // and recurse without end.
  TfrmDadosGerRel::sbtPrintClick(sender);
}
void TfrmRegApurContrib::sbtPreviewClick(QObject* sender) {
  Vd_Campos(true);
  TfrmDadosGerRel::sbtPreviewClick(sender);
}
void TfrmRegApurContrib::sbtSalvarComoClick(QObject* sender) {
  Vd_Campos(true);
  TfrmDadosGerRel::sbtSalvarComoClick(sender);
}
// Passes false where the other three commands pass true, so Vd_Campos can tell editing the report
// from producing it.
void TfrmRegApurContrib::sbtReportEditClick(QObject* sender) {
  Vd_Campos(false);
  TfrmDadosGerRel::sbtReportEditClick(sender);
}
