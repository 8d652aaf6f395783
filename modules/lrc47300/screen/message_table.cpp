/*
 * Builds the screen's message list by splicing its own "key|text" lines into those of the report
 * form, so that the validation checks and list dialogs can fetch their texts by key.
 */
#include "modules/lrc47300/screen/message_table.h"

#include "platform/screenbase/frmdadosgerrel.h"

namespace lrc47300 {

QStringList MessageTable() {
  // The validation code asks for these keys by literal string, so a key renamed here must be
  // renamed there too. "Nv_Inv" ends in an open "e " because Vd_NvTot appends the level count to
  // it.
  const QStringList screen{
      QStringLiteral("Emp_Inf|Empresa deve ser informada."),
      QStringLiteral("Emp_Inv|Empresa não cadastrada."),
      QStringLiteral("Liv_Inf|Livro magnético deve ser informado."),
      QStringLiteral("Liv_Inv|Livro magnético não cadastrado."),
      QStringLiteral("DtIni_Inf|Data inicial deve ser informada."),
      QStringLiteral("Mapa_Inv|Não existe mapa de apuração para data informada."),
      QStringLiteral("DtFin_Inf|Data final deve ser informada."),
      QStringLiteral("Prod_Inf|Produto deve ser informado."),
      QStringLiteral("Prod_Inv|Produto não cadastrado."),
      QStringLiteral("Prod_Maior|Produto inicial deve ser menor ou igual ao produto final."),
      QStringLiteral("GProd_Inv|Família de produtos não cadastrada."),
      QStringLiteral("Nv_Inf|Nível de Totalização deve ser informado."),
      QStringLiteral("Nv_Inv|O Nível de Totalização deve estar entre 1 e "),
      QStringLiteral("Filial|Filial"),
      QStringLiteral("nao_ha_filial|Não há filial cadastrada para a empresa."),
      QStringLiteral("TpOper|Tipo de Operação"),
      QStringLiteral("nao_ha_tpoper|Não há tipo de operação cadastrado."),
      QStringLiteral("Entrada|Entrada"),
      QStringLiteral("Saida|Saída"),
      QStringLiteral("Imp_Inf|Imposto deve ser informado."),
      QStringLiteral("Imp_Inv|Imposto não cadastrado para contribuições."),
  };
  // The report form's own lines stay in the list that takes the place of its own: its four
  // command texts first, its server text last.
  const QStringList form = TfrmDadosGerRel::FormMessages();
  // The split is by position: indices 0 to 3 go first, the 21 screen lines take 4 to 24, and
  // whatever the form has from its index 4 on follows from 25.
  return form.mid(0, 4) + screen + form.mid(4);
}

}  // namespace lrc47300
