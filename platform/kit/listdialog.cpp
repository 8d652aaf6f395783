/*
 * Shows a data set's rows with check boxes and returns the keys of those left checked.
 * ListRowsModel loads the rows once, keeping each row's key and check state in parallel lists
 * indexed by row, while the cell texts are asked of the fields when the grid paints. TListDialog
 * puts the grid and buttons around the model and sends clicks and keys to it. Run ties them
 * together: it builds the dialog, waits for the user and reads the keys from the model.
 */
#include "platform/kit/listdialog.h"

#include "platform/data/dataset.h"
#include "platform/kit/searchdialog.h"
#include "platform/ui/look.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QSet>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>

ListRowsModel::ListRowsModel(const ListRequest& request, QObject* parent)
    : QAbstractTableModel(parent), m_dataSet(request.dataSet), m_single(request.flag) {
  // Without a data set the model stays empty, with no rows and no columns, and the dialog shows
  // its empty text.
  if (!m_dataSet) return;
  // The key field is looked up first, so an unknown name fails before any rows are fetched.
  const TField& key = m_dataSet->FieldByName(request.keyField);
  // Must precede FetchedCount below, or the count could leave out rows not yet fetched.
  m_dataSet->FetchAll();
  m_columns = VisibleFields(*m_dataSet);

  QSet<QString> wanted;
  // Both sides of the comparison are trimmed, so a key handed in as "01 " still finds the row
  // "01".
  for (const QString& k : request.checkedKeys) wanted.insert(k.trimmed());
  const int rows = m_dataSet->FetchedCount();
  m_keys.reserve(rows);
  m_checked.reserve(static_cast<std::size_t>(rows));
  bool oneChecked = false;
  for (int row = 0; row < rows; ++row) {
    const QString k = key.TextOf(m_dataSet->Cell(row, key.Index())).trimmed();
    m_keys << k;
    // In single mode only the first matching row starts checked: with keys "01" and "03" handed
    // in, row "01" is checked and the later "03" is not.
    const bool checked = wanted.contains(k) && !(m_single && oneChecked);
    oneChecked = oneChecked || checked;
    m_checked.push_back(checked);
  }
}

int ListRowsModel::rowCount(const QModelIndex& parent) const {
  // A table's cells have no children, so a valid parent has no rows.
  return parent.isValid() ? 0 : static_cast<int>(m_keys.size());
}

int ListRowsModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(m_columns.size());
}

QVariant ListRowsModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount() || index.column() >= columnCount()) return {};
  if (role == Qt::DisplayRole) {
    try {
      return m_columns[static_cast<std::size_t>(index.column())]->DisplayText(index.row());
    } catch (...) {
      return QString();  // a failing get-text handler shows an empty cell
    }
  }
  if (role == Qt::CheckStateRole && index.column() == 0)
    return IsChecked(index.row()) ? Qt::Checked : Qt::Unchecked;
  return {};
}

bool ListRowsModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  // Only the check box can be changed; false tells the view that nothing was stored.
  if (!index.isValid() || role != Qt::CheckStateRole || index.column() != 0) return false;
  SetChecked(index.row(), value.toInt() == Qt::Checked);
  return true;
}

Qt::ItemFlags ListRowsModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
  if (index.column() == 0) f |= Qt::ItemIsUserCheckable;
  return f;
}

QVariant ListRowsModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  if (section < 0 || section >= columnCount()) return {};
  return m_columns[static_cast<std::size_t>(section)]->Label();
}

// In single mode the other rows are cleared before this one is set, so two rows are not checked at
// once. Unchecking is allowed there too, which can leave no row checked. A row out of range is
// ignored.
void ListRowsModel::SetChecked(int row, bool checked) {
  if (row < 0 || row >= rowCount()) return;
  if (checked && m_single) {
    for (int other = 0; other < rowCount(); ++other)
      if (other != row && IsChecked(other)) {
        m_checked[static_cast<std::size_t>(other)] = false;
        // Each cleared row is announced as well, or the grid could go on painting its old check
        // mark.
        emit dataChanged(index(other, 0), index(other, 0), {Qt::CheckStateRole});
      }
  }
  // Setting the state a row already has sends no signal.
  if (IsChecked(row) == checked) return;
  m_checked[static_cast<std::size_t>(row)] = checked;
  emit dataChanged(index(row, 0), index(row, 0), {Qt::CheckStateRole});
}

void ListRowsModel::SetAllChecked(bool checked) {
  // With no rows the last index below would be for row -1, so there is nothing to announce.
  if (rowCount() == 0) return;
  // Checking all would break the one-row rule; clearing all remains possible in single mode.
  if (checked && m_single) return;
  std::fill(m_checked.begin(), m_checked.end(), checked);
  emit dataChanged(index(0, 0), index(rowCount() - 1, 0), {Qt::CheckStateRole});
}

QStringList ListRowsModel::CheckedKeys() const {
  QStringList out;
  // The result follows row order, not the order of the clicks, and a key held by two checked rows
  // appears twice.
  for (int row = 0; row < rowCount(); ++row)
    if (IsChecked(row)) out << m_keys[row];
  return out;
}

TListDialog::TListDialog(const ListRequest& request) : QDialog(request.parent) {
  setWindowTitle(request.title);
  setModal(true);

  m_model = new ListRowsModel(request, this);

  m_grid = new QTableView(this);
  m_grid->setModel(m_model);
  SetUpPickGrid(*m_grid);
  // Column widths are estimated from the width of a "0": at 8 pixels, a 10-character column takes
  // 120 pixels if first and 96 otherwise.
  const int charWidth = m_grid->fontMetrics().horizontalAdvance(QLatin1Char('0'));
  int totalWidth = 0;
  const auto& columns = m_model->Columns();
  for (std::size_t i = 0; i < columns.size(); ++i) {
    // The first column also holds the check box.
    const int width = ColumnChars(*columns[i]) * charWidth + (i == 0 ? 40 : 16);
    m_grid->setColumnWidth(static_cast<int>(i), width);
    totalWidth += width;
  }

  m_empty = new QLabel(request.emptyText, this);
  m_empty->setVisible(m_model->rowCount() == 0);

  m_markAll = new QPushButton(QStringLiteral("&Marcar todos"), this);
  m_unmarkAll = new QPushButton(QStringLiteral("&Desmarcar todos"), this);
  m_markAll->setVisible(!request.flag);
  m_unmarkAll->setVisible(!request.flag);
  connect(m_markAll, &QPushButton::clicked, this, [this] { m_model->SetAllChecked(true); });
  connect(m_unmarkAll, &QPushButton::clicked, this, [this] { m_model->SetAllChecked(false); });

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  m_ok = buttons->button(QDialogButtonBox::Ok);
  m_cancel = buttons->button(QDialogButtonBox::Cancel);
  m_ok->setText(QStringLiteral("OK"));
  m_cancel->setText(QStringLiteral("Cancelar"));
  connect(buttons, &QDialogButtonBox::accepted, this, &TListDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &TListDialog::reject);

  auto* marks = new QHBoxLayout;
  marks->addWidget(m_markAll);
  marks->addWidget(m_unmarkAll);
  marks->addStretch(1);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(m_grid, 1);
  layout->addWidget(m_empty);
  layout->addLayout(marks);
  layout->addWidget(buttons);

  // A double click on any column toggles the row, not only one on the check box.
  connect(m_grid, &QAbstractItemView::doubleClicked, this,
          [this](const QModelIndex& index) { m_model->Toggle(index.row()); });
  // The grid holds the focus and gets the keys first, so the dialog has to filter them there.
  m_grid->installEventFilter(this);

  if (m_model->rowCount() > 0) m_grid->setCurrentIndex(m_model->index(0, 0));
  // The width stays between 360 and 900 before fitting to the screen: columns totalling 200 pixels
  // ask for 360, and 1000 ask for 900.
  ResizeWithinScreen(this, QSize(std::clamp(totalWidth + 40, 360, 900), 380));
  m_grid->setFocus();
}

TListDialog::~TListDialog() = default;

bool TListDialog::eventFilter(QObject* watched, QEvent* event) {
  if (watched == m_grid && event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    switch (key->key()) {
      case Qt::Key_Space: {
        const QModelIndex current = m_grid->currentIndex();
        // Toggle reads the row's state without a range check, so the index must be valid; an empty
        // grid has no current one.
        if (current.isValid()) m_model->Toggle(current.row());
        // Returning true stops the event here; otherwise the view would handle the same Space as
        // well.
        return true;
      }
      case Qt::Key_Return:
      case Qt::Key_Enter:
        accept();
        return true;
      default:
        break;
    }
  }
  return QDialog::eventFilter(watched, event);
}

std::optional<QStringList> TListDialog::Run(const ListRequest& request) {
  TListDialog dialog(request);
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  // OK with nothing checked returns an empty list, not the nothing of a cancel.
  return dialog.Model()->CheckedKeys();
}
