#include "modules/lrc47300/screen/Cli_lrc47300.h"

#include "modules/lrc47300/binding/report_param_table.h"
#include "platform/kit/helpers.h"
#include "platform/reportpack/reportdesignerdialog.h"
#include "platform/reportpack/reportparams.h"

namespace {

// A list string the blank test accepts goes to the reports as the empty text.
QString listText(const QString& list) {
  return EmptyString(list) ? QStringLiteral("") : list;
}

// "S" non-cumulative, "N" cumulative; the third item (both) and no selection give "".
QString regimeText(int itemIndex) {
  switch (itemIndex) {
    case 0:
      return QStringLiteral("S");
    case 1:
      return QStringLiteral("N");
    default:
      return QStringLiteral("");
  }
}

}  // namespace

// Fills each of the twelve parameters the query declares, in this order, from the screen as
// it stands; other parameters and the flag are left as they are. Texts are never NULL: an
// empty control gives the empty text. What a date edit or the list raises goes on to the
// report pack.
void TfrmRegApurContrib::rpddPadraoBeforeGetQueryParams(TParams& params, bool& /*handled*/) {
  auto text = [&](const char* name, const std::function<QString()>& value) {
    const QString n = QLatin1String(name);
    if (ExistParam(params, n)) params.ParamByName(n).SetAsString(value());
  };
  auto date = [&](const char* name, TDateEditPlus* edit) {
    const QString n = QLatin1String(name);
    if (ExistParam(params, n)) params.ParamByName(n).SetAsDate(edit->GetDate().date());
  };
  text("P_CDEMPRESA", [&] { return medCdEmpresa->Text(); });
  text("P_CDLIVROMAG", [&] { return medLivroMag->Text(); });
  text("P_CDIMPOSTO", [&] { return medCdImposto->Text(); });
  date("P_DTINICIO", depDataIni);
  date("P_DTFINAL", depDataFin);
  text("P_PRODUTOINI", [&] { return medProdIni->Text(); });
  text("P_PRODUTOFIN", [&] { return medProdFin->Text(); });
  text("P_NVTOT", [&] { return medNvTot->Text(); });
  text("P_LISTAPROD",
       [&] { return chkListaProd->Checked() ? QStringLiteral("S") : QStringLiteral("N"); });
  text("P_REGIME", [&] { return regimeText(cbbRegime->ItemIndex()); });
  text("P_CDFILIAL", [&] { return listText(stListaFili); });
  text("P_CDTIPOOPER", [&] { return listText(stListaTpOper); });
}

void TfrmRegApurContrib::DeclareReportParams() {
  RegisterReportParams(ReportCode(), lrc47300::ReportParamTable());
}
