#pragma once

#include "platform/base/export.h"
#include "platform/reportpack/reportdefinition.h"
#include "platform/reportpack/reportlibrary.h"

#include <QDialog>

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;
class QTableWidget;
class TReportDesignerDialog;

// The report designer: the queries of one definition with their text in each dialect, the
// columns and the totals. "Testar" runs the chosen query with the screen's current
// parameters (raising BeforeGetQueryParams through the designer dialog) and shows the first
// rows; "Salvar" writes the definition as the user's own copy, which the reports use from
// then on; "Restaurar original" drops that copy. Nothing typed is lost on a failed test or
// an invalid definition: the fault is shown and the edits stay. Restoring the original and
// closing with unsaved edits ask first (closing: save, discard or cancel).
class HOSTKIT_EXPORT TReportDesignerWindow : public QDialog {
  Q_OBJECT
public:
  static constexpr int kShownRows = 200;

  TReportDesignerWindow(ReportDefinition definition, TReportDesignerDialog& dialog,
                        ReportLibrary library, QWidget* parent = nullptr);
  ~TReportDesignerWindow() override;

  // The definition with the edits of the widgets applied. Throws Exception when a width or
  // a total is not valid (the widgets keep what was typed).
  ReportDefinition EditedDefinition();
  // Runs the query shown; returns the number of rows it gave (the grid shows the first
  // kShownRows). Errors go to the caller as exceptions.
  qint64 TryQuery();
  // Validates and saves the user's copy; returns its path.
  QString SaveUserCopy();
  bool RestoreOriginal();
  // Whether the widgets hold edits not saved (an edit that does not validate counts).
  bool IsModified();
  // "Fechar", Esc and the window's close: asks first when there are unsaved edits.
  void reject() override;

  QComboBox* cbbQuery;
  QTabWidget* tabSql;
  QPlainTextEdit* edtOracle;
  QPlainTextEdit* edtMsSql;
  QPlainTextEdit* edtIb;
  QTableWidget* tblColumns;
  QLineEdit* edtTotals;
  QTableWidget* tblResult;
  QLabel* lblStatus;
  QPushButton* btnAddColumn;
  QPushButton* btnRemoveColumn;
  QPushButton* btnTry;
  QPushButton* btnSave;
  QPushButton* btnRestore;
  QPushButton* btnClose;

private:
  void showQuery(int index);
  void keepQuery(int index);  // widgets -> m_definition.queries[index]
  void addColumnRow(const ReportColumn& column);
  void refreshOrigin();
  void markSaved();

  ReportDefinition m_definition;
  TReportDesignerDialog& m_dialog;
  ReportLibrary m_library;
  int m_shown = -1;
  QByteArray m_saved;  // the definition as last loaded or saved
  QLabel* m_origin;
};
