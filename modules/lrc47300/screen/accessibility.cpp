/*
 * Gives the screen's edits, lookup buttons and name displays the names and descriptions that a
 * screen reader speaks. One table ties a label to its edit, button and display, and a loop builds
 * the texts from it; the level, the regime and the two list groups follow one by one. The code
 * reads captions and dereferences controls, so the form's constructor calls it as its last step.
 */
#include "platform/ui/accessibility.h"
#include "modules/lrc47300/screen/Cli_lrc47300.h"

#include <initializer_list>

void TfrmRegApurContrib::DescribeForReaders() {
  struct Field {
    TLabel* label;
    TMaskEdit* edit;
    TBtnPesquisa* button;
    const char* search;  // what the button's name says it looks up
    TEdit* display;      // the name a lookup or a check fills in beside the edit
  };
  const std::initializer_list<Field> fields = {
      {lblEmpresa, medCdEmpresa, btnEmpresa, "empresa", edtNmEmpresa},
      {lblLivroMag, medLivroMag, btnLivroMag, "livro magnético", edtNmLivroMag},
      {lblImposto, medCdImposto, btnImposto, "imposto", edtNmImposto},
      {lblDtIni, depDataIni, btnDataIni, "data inicial", nullptr},
      {lblDtFin, depDataFin, btnDataFin, "data final", nullptr},
      {lblProdIni, medProdIni, btnProdIni, "produto inicial", edtNmProdIni},
      {lblProdFin, medProdFin, btnProdFin, "produto final", edtNmProdFin},
  };
  for (const Field& f : fields) {
    LabelControl(f.label, f.edit);
    const QString search = QString::fromUtf8(f.search);
    f.button->setAccessibleName(QStringLiteral("Pesquisar ") + search);
    QString keys = QStringLiteral("F4: pesquisar ") + search;
    // Only the two date edits pass this cast. For the first, keys ends as "F4: pesquisar data
    // inicial. Alt+Seta para baixo: calendário da data inicial".
    if (auto* date = qobject_cast<TDateEditPlus*>(f.edit)) {
      const QString calendar = QStringLiteral("Calendário da ") + search;
      date->CalendarButton()->setAccessibleName(calendar);
      keys += QStringLiteral(". Alt+Seta para baixo: ") + calendar.toLower();
    }
    if (f.display) {
      // Picks the Portuguese article: "Nome da empresa", but "Nome do imposto". The feminine dates
      // never get here, as their display is null.
      const bool feminine = search.startsWith(QLatin1String("empresa"));
      f.display->setAccessibleName(
          (feminine ? QStringLiteral("Nome da ") : QStringLiteral("Nome do ")) + search);
    }
    DescribeEdit(f.edit, f.label->Caption(), f.display, keys);
  }
  LabelControl(lblNvTot, medNvTot);
  LabelControl(lblRegime, cbbRegime);
  btnTpOper->setAccessibleName(QStringLiteral("Pesquisar tipos de operação"));
  btnFilial->setAccessibleName(QStringLiteral("Pesquisar filiais"));
  // F4 in "Lista" opens the list dialog of its group.
  rdbListaTpOp->setAccessibleDescription(QStringLiteral("F4: pesquisar tipos de operação"));
  rdbListaFili->setAccessibleDescription(QStringLiteral("F4: pesquisar filiais"));
}
