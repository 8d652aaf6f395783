// The options the screen accepts in a run without windows, in one table.

#include "modules/lrc47300/screen/Cli_lrc47300.h"
#include "platform/base/editmask.h"

namespace {

// A typed option: the edit's own mask, and as many characters as it holds.
TBatchOption typed(const char* option, const TMaskEdit& edit, TBatchKind kind) {
  const EditMask mask = EditMask::Parse(edit.EditMask());
  return {.option = QLatin1String(option),
          .control = edit.Name,
          .kind = kind,
          .length = mask.isEmpty() ? edit.MaxLength() : mask.inputCount(),
          .mask = edit.EditMask()};
}

}  // namespace

std::vector<TBatchOption> TfrmRegApurContrib::BatchOptions() const {
  using K = TBatchKind;
  return {
      typed("--empresa", *medCdEmpresa, K::Text),
      typed("--livro", *medLivroMag, K::Text),
      typed("--imposto", *medCdImposto, K::Text),
      typed("--inicio", *depDataIni, K::Date),
      typed("--fim", *depDataFin, K::Date),
      typed("--prodini", *medProdIni, K::Text),
      typed("--prodfin", *medProdFin, K::Text),
      typed("--nivel", *medNvTot, K::Text),
      {.option = QStringLiteral("--listar"), .control = chkListaProd->Name, .kind = K::Flag},
      {.option = QStringLiteral("--regime"),
       .control = cbbRegime->Name,
       .kind = K::Choice,
       .length = int(cbbRegime->Items().size())},
      {.option = QStringLiteral("--filiais"),
       .control = rdbListaFili->Name,
       .kind = K::List,
       .allControl = rdbTodosFili->Name,
       .button = btnFilial->Name,
       .keyField = QStringLiteral("CDFILIAL"),
       .valueKey = QStringLiteral("stListaFili"),
       .chosen = &stListaFili,
       .what = QStringLiteral("filiais")},
      {.option = QStringLiteral("--tpoper"),
       .control = rdbListaTpOp->Name,
       .kind = K::List,
       .allControl = rdbTodosTpOp->Name,
       .button = btnTpOper->Name,
       .keyField = QStringLiteral("CHAVE"),
       .valueKey = QStringLiteral("stListaTpOper"),
       .chosen = &stListaTpOper,
       .what = QStringLiteral("tipos de operação")},
  };
}
