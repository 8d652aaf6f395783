// The options the screen accepts in a run without windows, in one table.

#include "modules/lrc47300/screen/Cli_lrc47300.h"
#include "platform/base/editmask.h"

#include <QRegularExpression>

namespace {

// A caption as the screen shows it, without its mnemonic mark.
QString shown(const QString& caption) {
  QString text = caption;
  // Removes an ampersand that no other follows: "V&ariantes" becomes "Variantes", and a doubled
  // "&&" keeps one.
  return text.remove(QRegularExpression(QStringLiteral("&(?!&)")));
}

// A typed option: the edit's own mask, and as many characters as it holds.
TBatchOption typed(const char* option, const TMaskEdit& edit, TBatchKind kind,
                   const QString& label) {
  // A mask decides the length by its input positions, and MaxLength counts only where there is
  // none, as for the level with its limit of 1. The product edits get their mask in FormCreate, so
  // their entries are complete only after that has run.
  const EditMask mask = EditMask::Parse(edit.EditMask());
  return {.option = QLatin1String(option),
          .control = edit.Name,
          .kind = kind,
          .length = mask.isEmpty() ? edit.MaxLength() : mask.inputCount(),
          .mask = edit.EditMask(),
          .label = shown(label)};
}

}  // namespace

// Reads the controls afresh on each call, so captions, masks and lengths are those of that moment.
// The chosen pointers lead to the module-wide lists themselves, not to copies, so a write through
// them changes what the screen works with.
std::vector<TBatchOption> TfrmRegApurContrib::BatchOptions() const {
  using K = TBatchKind;
  return {
      typed("--empresa", *medCdEmpresa, K::Text, lblEmpresa->Caption()),
      typed("--livro", *medLivroMag, K::Text, lblLivroMag->Caption()),
      typed("--imposto", *medCdImposto, K::Text, lblImposto->Caption()),
      typed("--inicio", *depDataIni, K::Date, lblDtIni->Caption()),
      typed("--fim", *depDataFin, K::Date, lblDtFin->Caption()),
      typed("--prodini", *medProdIni, K::Text, lblProdIni->Caption()),
      typed("--prodfin", *medProdFin, K::Text, lblProdFin->Caption()),
      typed("--nivel", *medNvTot, K::Text, lblNvTot->Caption()),
      {.option = QStringLiteral("--listar"),
       .control = chkListaProd->Name,
       .kind = K::Flag,
       .label = shown(chkListaProd->Caption())},
      {.option = QStringLiteral("--regime"),
       .control = cbbRegime->Name,
       .kind = K::Choice,
       .length = int(cbbRegime->Items().size()),
       .label = shown(lblRegime->Caption())},
      {.option = QStringLiteral("--filiais"),
       .control = rdbListaFili->Name,
       .kind = K::List,
       .label = shown(grbFilial->Caption()),
       .allControl = rdbTodosFili->Name,
       .button = btnFilial->Name,
       .keyField = QStringLiteral("CDFILIAL"),
       .valueKey = QStringLiteral("stListaFili"),
       .chosen = &stListaFili,
       .what = QStringLiteral("filiais")},
      {.option = QStringLiteral("--tpoper"),
       .control = rdbListaTpOp->Name,
       .kind = K::List,
       .label = shown(grbTpOper->Caption()),
       .allControl = rdbTodosTpOp->Name,
       .button = btnTpOper->Name,
       .keyField = QStringLiteral("CHAVE"),
       .valueKey = QStringLiteral("stListaTpOper"),
       .chosen = &stListaTpOper,
       .what = QStringLiteral("tipos de operação")},
  };
}
