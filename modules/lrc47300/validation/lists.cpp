// The branch and operation-type lists: the list buttons, the "Todos" and "Lista" radio
// buttons, and the entry/exit flag shown in the operation-type list.

#include "modules/lrc47300/screen/Cli_lrc47300.h"
#include "platform/kit/pesquisalista.h"

namespace {

// The list dialog's one text: its title, a bar, and what it shows when there is nothing.
QString DialogText(const TMessages& messages, const char* titleKey, const char* emptyKey) {
  return messages.Msg(QString::fromLatin1(titleKey)) + QLatin1Char('|') +
         messages.Msg(QString::fromLatin1(emptyKey));
}

}  // namespace

// The company code goes to the query as typed: an empty or unknown company lists nothing.
void TfrmRegApurContrib::btnFilialClick(QObject* /*sender*/) {
  qryFilial->Close();
  qryFilial->ParamByName(QStringLiteral("CDEMPRESA")).SetAsString(medCdEmpresa->Text());
  qryFilial->Open();
  PesquisaLista(dtsFilial, QStringLiteral("CDFILIAL"),
                DialogText(*msgPadrao, "Filial", "nao_ha_filial"), false, stListaFili);
  if (!stListaFili.isEmpty()) boFiliEsvaziada = false;
  MostraListas();
}

void TfrmRegApurContrib::btnTpOperClick(QObject* /*sender*/) {
  qryTpOper->Close();
  qryTpOper->Open();
  PesquisaLista(dtsTpOper, QStringLiteral("CHAVE"),
                DialogText(*msgPadrao, "TpOper", "nao_ha_tpoper"), false, stListaTpOper);
  MostraListas();
}

void TfrmRegApurContrib::rdbTodosFiliClick(QObject* /*sender*/) {
  btnFilial->SetEnabled(!rdbTodosFili->Checked());
  if (rdbTodosFili->Checked()) {
    stListaFili.clear();
    boFiliEsvaziada = false;
  }
  MostraListas();
}

// Choosing "Lista" only enables the button; it neither opens the dialog nor brings a list back.
void TfrmRegApurContrib::rdbListaFiliClick(QObject* /*sender*/) {
  btnFilial->SetEnabled(rdbListaFili->Checked());
  MostraListas();
}

void TfrmRegApurContrib::rdbTodosTpOpClick(QObject* /*sender*/) {
  btnTpOper->SetEnabled(!rdbTodosTpOp->Checked());
  if (rdbTodosTpOp->Checked()) stListaTpOper.clear();
  MostraListas();
}

void TfrmRegApurContrib::rdbListaTpOpClick(QObject* /*sender*/) {
  btnTpOper->SetEnabled(rdbListaTpOp->Checked());
  MostraListas();
}

// Exactly "E" and "S" get a text; any other flag leaves the (empty) text as it came.
void TfrmRegApurContrib::qryTpOperIDENTRSAIDOPGetText(TField& /*sender*/, QString& text,
                                                      bool /*displayText*/) {
  const QString flag = qryTpOperIDENTRSAIDOP->AsString();
  if (flag == QLatin1String("E"))
    text = msgPadrao->Msg(QStringLiteral("Entrada"));
  else if (flag == QLatin1String("S"))
    text = msgPadrao->Msg(QStringLiteral("Saida"));
}
