#pragma once

#include "platform/base/export.h"

#include <QString>

class QLabel;
class QLineEdit;
class QWidget;

// What a screen reader (through the desktop's accessibility layer) reads of the controls.
//
// The masked edits and the combo boxes get interfaces of their own: an edit reads the text a
// person sees, and one with nothing filled in reads as empty (not as its mask's literals);
// a combo box is named by its label, not by the item it shows, and its item is its value.
// Installed once, by the first control created.
HOSTKIT_EXPORT void InstallAccessibleControls();

// Names control after label: the label becomes its buddy (the reader's "labelled by") and
// its caption, without a mnemonic mark, the control's accessible name.
HOSTKIT_EXPORT void LabelControl(QLabel* label, QWidget* control);

// The accessible description of an edit, kept up to date: what the display beside it shows
// once a lookup or a check has filled it ("Empresa 01: Comercial Ipiranga Ltda", the caption
// and the edit's text before the display's), then the edit's own hint (a date edit's
// weekday), then keys (the keys that act in it: "F4 pesquisa a empresa"). Every change is
// signalled to the reader as a change of the description; a newly filled display is
// announced where the toolkit can announce. display may be nullptr.
HOSTKIT_EXPORT void DescribeEdit(QLineEdit* edit, const QString& caption, QLineEdit* display,
                                 const QString& keys);

// Puts the children of every container below root in reading order, row by row from the top
// and left to right within a row (controls whose heights overlap by half share a row), so
// that a reader going through the accessible tree meets each label beside its field. Only
// the order among siblings changes (Qt's stacking order, which decides the order of the
// accessible children): positions, sizes and the tab order stay as they are.
HOSTKIT_EXPORT void SetReadingOrder(QWidget* root);
