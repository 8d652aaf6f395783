#pragma once

#include <QString>

// One command-line option that a screen accepts in a run without windows (erp-host --batch),
// and the control it fills. The screen declares its options; the host knows the controls
// only by the names given here and finds them with TForm::FindControl. A message of a run
// names the control with the focus and the field's label ("medCdEmpresa (Empresa)").
enum class TBatchKind {
  Text,    // a value typed into the mask edit `control`
  Date,    // a date dd/mm/aaaa typed into the date edit `control`
  Flag,    // no value: the check box `control` is checked
  Choice,  // a number 1..length: that item of the combo box `control`
  List,    // codes A,B: `control` (the "list" radio button), then `button` picks the codes;
           // an empty list checks `allControl`
};

struct TBatchOption {
  QString option{};   // "--empresa"
  QString control{};  // the control's name
  TBatchKind kind = TBatchKind::Text;
  int length = 0;   // Text, Date: the characters the field holds; Choice: the items offered
  QString mask{};   // Text, Date: the edit mask (three-field syntax); empty: none
  QString label{};  // the field's caption on the screen ("Empresa"), named beside the control
  // List only.
  QString allControl{};             // the radio button of every code
  QString button{};                 // the list button (a TBtnPesquisa)
  QString keyField{};               // the field of the list dialog's rows that holds the code
  QString valueKey{};               // the key of the chosen codes in a saved variant
  const QString* chosen = nullptr;  // the codes the screen holds, joined by commas
  QString what{};                   // what the codes are, for messages ("filiais")
};
