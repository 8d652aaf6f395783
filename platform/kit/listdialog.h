#pragma once

#include "platform/base/export.h"
#include "platform/kit/interaction.h"

#include <QAbstractTableModel>
#include <QDialog>

#include <optional>
#include <vector>

class QLabel;
class QPushButton;
class QTableView;
class TDataSet;
class TField;

// The rows of a list dialog: every row of the data set, the visible fields as columns and a
// check box in the first column. Rows whose key is one of the keys handed in start checked.
// With single set, checking a row unchecks the others.
class HOSTKIT_EXPORT ListRowsModel : public QAbstractTableModel {
  Q_OBJECT
public:
  // Reads every row of the data set (lists are branches or operation types: a few hundred
  // rows at most, and "Marcar todos" must reach them all). Throws what the data set raises
  // while fetching, and EDatabaseError when keyField is not one of its fields.
  explicit ListRowsModel(const ListRequest& request, QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role) override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

  bool IsChecked(int row) const { return m_checked[static_cast<std::size_t>(row)]; }
  void SetChecked(int row, bool checked);
  void Toggle(int row) { SetChecked(row, !IsChecked(row)); }
  void SetAllChecked(bool checked);
  // The keys of the checked rows, in row order.
  QStringList CheckedKeys() const;
  const std::vector<TField*>& Columns() const { return m_columns; }

private:
  TDataSet* m_dataSet;
  std::vector<TField*> m_columns;
  QStringList m_keys;
  std::vector<bool> m_checked;
  bool m_single;
};

// The modal list dialog behind PesquisaLista: a check box per row over the data set's visible
// fields, "Marcar todos" and "Desmarcar todos", OK and "Cancelar". Space or a double click
// toggles the current row, Enter confirms, Esc cancels. With request.flag true only one row
// can be chosen (the mark-all buttons are then hidden). When the data set has no rows the
// dialog shows request.emptyText.
class HOSTKIT_EXPORT TListDialog : public QDialog {
  Q_OBJECT
public:
  // Throws as ListRowsModel does; nothing is shown then.
  explicit TListDialog(const ListRequest& request);
  ~TListDialog() override;

  ListRowsModel* Model() const { return m_model; }
  QTableView* Grid() const { return m_grid; }
  QPushButton* MarkAllButton() const { return m_markAll; }
  QPushButton* UnmarkAllButton() const { return m_unmarkAll; }
  QPushButton* OkButton() const { return m_ok; }
  QPushButton* CancelButton() const { return m_cancel; }

  // Shows the dialog: the keys of the rows checked at OK in row order, or nothing on cancel.
  static std::optional<QStringList> Run(const ListRequest& request);

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  ListRowsModel* m_model;
  QTableView* m_grid;
  QLabel* m_empty;
  QPushButton* m_markAll;
  QPushButton* m_unmarkAll;
  QPushButton* m_ok;
  QPushButton* m_cancel;
};
