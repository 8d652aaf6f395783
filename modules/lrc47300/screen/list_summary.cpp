// The summaries beside the branch and operation-type groups.

#include "modules/lrc47300/screen/list_summary.h"

#include "modules/lrc47300/screen/Cli_lrc47300.h"
#include "platform/kit/pesquisalista.h"

#include <QApplication>
#include <QFontMetrics>

namespace lrc47300 {

QString ListSummary(const ListWords& words, bool groupOn, bool lista, const QString& list,
                    bool emptiedByCompany) {
  if (!groupOn) return {};
  if (!lista) return QStringLiteral("%1: %2").arg(words.noun, words.all);
  const QStringList codes = SplitListString(list);
  if (codes.isEmpty()) {
    if (emptiedByCompany)
      return QStringLiteral("%1: lista esvaziada porque a empresa mudou").arg(words.noun);
    return QStringLiteral("%1: %2").arg(words.noun, words.none);
  }
  return QStringLiteral("%1 (%2): %3")
      .arg(words.noun)
      .arg(codes.size())
      .arg(codes.join(QStringLiteral(", ")));
}

}  // namespace lrc47300

namespace {

// One line, cut with an ellipsis where it does not fit; a notice may take the label's lines.
// What blocks the commands (no list while "Lista" is on) shows in red; the whole text is the
// tooltip.
void ShowSummary(TLabel* label, const QString& text, bool blocking) {
  const QFontMetrics fm(label->font());
  const bool fits = fm.horizontalAdvance(text) <= label->width();
  label->setWordWrap(!fits && blocking);
  label->SetCaption(fits || blocking ? text : fm.elidedText(text, Qt::ElideRight, label->width()));
  label->setToolTip(fits ? QString() : text);
  QPalette p = label->palette();
  p.setColor(QPalette::WindowText,
             blocking ? QColor(170, 0, 0) : QApplication::palette().color(QPalette::WindowText));
  label->setPalette(p);
}

}  // namespace

void TfrmRegApurContrib::MostraListas() {
  using lrc47300::ListSummary;
  using lrc47300::ListWords;
  const bool fili = grbFilial->Enabled();
  const bool filiLista = rdbListaFili->Checked();
  ShowSummary(lblResumoFili,
              ListSummary({QStringLiteral("Filiais"), QStringLiteral("todas"),
                           QStringLiteral("nenhuma escolhida")},
                          fili, filiLista, stListaFili, boFiliEsvaziada),
              fili && filiLista && SplitListString(stListaFili).isEmpty());
  const bool tpOper = grbTpOper->Enabled();
  const bool tpOperLista = rdbListaTpOp->Checked();
  ShowSummary(lblResumoTpOp,
              ListSummary({QStringLiteral("Tipos de operação"), QStringLiteral("todos"),
                           QStringLiteral("nenhum escolhido")},
                          tpOper, tpOperLista, stListaTpOper, false),
              tpOper && tpOperLista && SplitListString(stListaTpOper).isEmpty());
}
