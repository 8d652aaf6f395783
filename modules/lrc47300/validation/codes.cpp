// Company, magnetic book and tax codes: their lookup lists, the change and exit events of
// their edits and the checks Vd_Empresa, Vd_LivroMag and Vd_Imposto.

#include "modules/lrc47300/datasources/server_calls.h"
#include "modules/lrc47300/screen/Cli_lrc47300.h"
#include "modules/lrc47300/validation/validation_support.h"
#include "platform/kit/helpers.h"

#include <functional>

using lrc47300::validation::Fail;
using lrc47300::validation::LoadReply;

namespace {

constexpr int kEmpresaWidth = 2;
constexpr int kLivroMagWidth = 10;
constexpr int kImpostoWidth = 2;

// What tells one code check from another: its edit, its width, its keys, how it is looked
// up and where its name goes.
struct CodeCheck {
  TMaskEdit* edit;
  int width;
  const char* missingKey;
  const char* unknownKey;
  // Looks the code up; returns false when nothing was found, else writes the name.
  std::function<bool(const QString& code)> lookUp;
};

// Blank: a failure only on demand. Otherwise the code is brought to its width (written back,
// which runs the edit's change event when the text changes), looked up and its name shown.
// Every failure on the way, the check's own or one of the database or the server, moves the
// focus to the code edit and is raised again; a normalised code stays normalised.
void RunCodeCheck(const TfrmRegApurContrib& form, const CodeCheck& check, bool demand) {
  try {
    if (EmptyString(check.edit->Text())) {
      if (demand) Fail(form, QString::fromLatin1(check.missingKey));
      return;
    }
    check.edit->SetText(Ajusta(check.edit->Text(), check.width));
    if (!check.lookUp(check.edit->Text())) Fail(form, QString::fromLatin1(check.unknownKey));
  } catch (...) {
    check.edit->SetFocus();
    throw;
  }
}

}  // namespace

void TfrmRegApurContrib::Vd_Empresa(bool demand) {
  RunCodeCheck(*this,
               {medCdEmpresa, kEmpresaWidth, "Emp_Inf", "Emp_Inv",
                [this](const QString& code) {
                  qryEmpresa->Close();
                  qryEmpresa->ParamByName(QStringLiteral("P_CDEMPRESA")).SetAsString(code);
                  qryEmpresa->Open();
                  if (qryEmpresa->IsEmpty()) return false;
                  edtNmEmpresa->SetText(qryEmpresaNMEMPRESA->AsString());
                  return true;
                }},
               demand);
}

void TfrmRegApurContrib::Vd_LivroMag(bool demand) {
  RunCodeCheck(*this,
               {medLivroMag, kLivroMagWidth, "Liv_Inf", "Liv_Inv",
                [this](const QString& code) {
                  LoadReply(*cdsLivroMag, GetLivroMag(*netRegApurContrib, code));
                  if (cdsLivroMag->IsEmpty()) return false;
                  edtNmLivroMag->SetText(cdsLivroMagNMLIVROMAG->AsString());
                  return true;
                }},
               demand);
}

void TfrmRegApurContrib::Vd_Imposto(bool demand) {
  RunCodeCheck(*this,
               {medCdImposto, kImpostoWidth, "Imp_Inf", "Imp_Inv",
                [this](const QString& code) {
                  qryImposto->Close();
                  qryImposto->ParamByName(QStringLiteral("P_CDIMPOSTO")).SetAsString(code);
                  qryImposto->Open();
                  if (qryImposto->IsEmpty()) return false;
                  edtNmImposto->SetText(qryImpostoSGIMPOSTONFE->AsString());
                  return true;
                }},
               demand);
}

// A branch list belongs to its company: any change of the company code drops it, and the
// branch group says so in place.
void TfrmRegApurContrib::medCdEmpresaChange(QObject* /*sender*/) {
  edtNmEmpresa->Clear();
  if (!stListaFili.isEmpty()) boFiliEsvaziada = true;
  stListaFili.clear();
  MostraListas();
}

void TfrmRegApurContrib::medCdEmpresaExit(QObject* /*sender*/) {
  Vd_Empresa(false);
}

void TfrmRegApurContrib::medLivroMagChange(QObject* /*sender*/) {
  edtNmLivroMag->Clear();
}

void TfrmRegApurContrib::medLivroMagExit(QObject* /*sender*/) {
  Vd_LivroMag(false);
}

void TfrmRegApurContrib::medCdImpostoChange(QObject* /*sender*/) {
  edtNmImposto->Clear();
}

void TfrmRegApurContrib::medCdImpostoExit(QObject* /*sender*/) {
  Vd_Imposto(false);
}

void TfrmRegApurContrib::btnEmpresaBeforePesq(QObject* /*sender*/, bool& /*flag*/) {
  qryEmpresa->Close();
  qryEmpresa->ParamByName(QStringLiteral("P_CDEMPRESA")).SetAsString(QStringLiteral("T"));
  qryEmpresa->Open();
}

// Code first: a code other than the one shown empties the name (and the branch list) through
// the change event, and the name written next stands.
void TfrmRegApurContrib::btnEmpresaAfterPesq(QObject* /*sender*/) {
  medCdEmpresa->SetText(qryEmpresaCDEMPRESA->AsString());
  edtNmEmpresa->SetText(qryEmpresaNMEMPRESA->AsString());
}

void TfrmRegApurContrib::btnLivroMagBeforePesq(QObject* /*sender*/, bool& /*flag*/) {
  LoadReply(*cdsLivroMag, GetLivroMag(*netRegApurContrib, QStringLiteral("T")));
}

void TfrmRegApurContrib::btnLivroMagAfterPesq(QObject* /*sender*/) {
  medLivroMag->SetText(cdsLivroMagCDLIVROMAG->AsString());
  edtNmLivroMag->SetText(cdsLivroMagNMLIVROMAG->AsString());
}

void TfrmRegApurContrib::btnImpostoBeforePesq(QObject* /*sender*/, bool& /*flag*/) {
  qryImposto->Close();
  qryImposto->ParamByName(QStringLiteral("P_CDIMPOSTO")).Clear();
  qryImposto->Open();
}

void TfrmRegApurContrib::btnImpostoAfterPesq(QObject* /*sender*/) {
  medCdImposto->SetText(qryImpostoCDIMPOSTONFE->AsString());
  edtNmImposto->SetText(qryImpostoSGIMPOSTONFE->AsString());
}
