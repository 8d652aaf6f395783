#pragma once

#include "platform/base/export.h"
#include "platform/kit/interaction.h"
#include "platform/kit/periodmatch.h"
#include "platform/kit/searchfilter.h"

#include <QAbstractTableModel>
#include <QDialog>
#include <QTimer>

#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

class QLabel;
class QLineEdit;
class QTableView;
class SearchWorker;
struct SearchPage;
class TDataSet;
class TField;

// The fields a grid over a data set shows: the visible ones, in declaration order.
HOSTKIT_EXPORT std::vector<TField*> VisibleFields(const TDataSet& dataSet);
// A column's width in characters: DisplayWidth, else Size, else what its mask or type needs;
// never narrower than its label, never wider than 60.
HOSTKIT_EXPORT int ColumnChars(const TField& field);
// The settings the kit's pick grids share: whole rows, one at a time, read-only, no row
// header, Tab leaving the grid, rows one text line high, the last column stretched.
HOSTKIT_EXPORT void SetUpPickGrid(QTableView& grid);

// The rows of a lookup button's data set as the search dialog shows them, filtered by the
// rule of SearchFilter: code prefix (literals ignored) or name part (case and accents
// ignored), in the data set's order.
//
// A lookup query of the kit (TADOIBQuery on the shared connection, its text ordered by the
// code field) is filtered by its engine: each filter runs the lookup's text wrapped in a
// filtered, indexed query for one page at a time (SearchSource, SearchWorker) on a thread and
// a connection of the dialog's own; a newer filter stops the query of an older one. The
// model then holds no more than kHeldPages pages of rows, whatever the filter and however
// far the view scrolls (pages scrolled out of sight are freed and asked again when seen),
// and the data set itself fetches nothing. When the engine cannot run the search (another
// data set, a text of another shape, a failure of the search's own connection or statement)
// the model filters the data set's rows itself:
//
// Rows are taken from the data set as the view scrolls to them (canFetchMore/fetchMore on the
// data set's own lazy fetching), never all at once. Filtering scans the rows already fetched
// and then fetches further, in steps of a few milliseconds run from the event loop, until one
// page of matches is shown or the data set ends; scrolling asks for the next page.
//
// For product buttons (fieldNivel set) the name is indented by level and families (levels
// above the product picture's last) are bold.
//
// An error raised by the data set while fetching stops the model and is kept for the dialog
// (Error()); it never crosses Qt's event delivery.
class HOSTKIT_EXPORT SearchRowsModel : public QAbstractTableModel {
  Q_OBJECT
public:
  static constexpr int kFetchBatch = 256;  // rows asked of the data set at a time
  static constexpr int kPage = 128;        // matches wanted per request of the view
  static constexpr int kStepMs = 8;        // time one filtering step may take
  static constexpr int kHeldPages = 6;     // pages of kPage engine rows held at most

  explicit SearchRowsModel(const SearchRequest& request, QObject* parent = nullptr);
  ~SearchRowsModel() override;

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  bool canFetchMore(const QModelIndex& parent) const override;
  void fetchMore(const QModelIndex& parent) override;

  void SetFilter(const QString& text);
  const QString& Filter() const { return m_filter; }
  // The data set's row shown in a view row, or -1 (always -1 on the engine side).
  int SourceRow(int viewRow) const;
  // The view row that shows a data set row, or -1 when it is not shown (yet).
  int ViewRow(int sourceRow) const;
  // The cells of a view row in the data set's field order; empty when the row is not held.
  std::vector<QVariant> RowCells(int viewRow) const;
  // True while the rows of the filter are being looked for (a scan step to come, or a page
  // asked of the engine and not yet come).
  bool Scanning() const;
  // Whether the engine filters the rows, and how it found them: "client" when the model
  // filters itself, else the engine's path of the last page ("fts", "vocab", "apart",
  // "scan", "range", "all").
  bool EngineSide() const { return m_engine != nullptr; }
  QString Path() const;
  // Engine rows held now.
  int HeldRows() const;
  // Rows of the data set examined against the current filter.
  int Scanned() const { return m_scanned; }
  std::exception_ptr Error() const { return m_error; }
  const std::vector<TField*>& Columns() const { return m_columns; }

signals:
  void ScanFinished();
  void Failed();

private:
  struct Engine;
  void requestMatches(int wanted);
  void step();
  bool matches(int row) const;
  int levelOf(int viewRow) const;
  const QVariant& cell(int viewRow, const TField* field) const;
  void requestPage(int page) const;
  void pageArrived(const SearchPage& page);
  void leaveEngine();

  TDataSet* m_dataSet;
  std::vector<TField*> m_columns;
  std::vector<TField*> m_codeFields;
  TField* m_nameField = nullptr;
  TField* m_levelField = nullptr;
  int m_levelCount = 0;  // levels of the product picture; 0: unknown
  QString m_filter;
  SearchFilter m_rule;
  PeriodFields m_period;
  std::optional<TypedPeriod> m_filterPeriod;
  std::vector<int> m_rows;  // client side: the data set's rows shown
  int m_scanned = 0;
  int m_wanted = 0;
  bool m_failed = false;
  std::exception_ptr m_error;
  QTimer m_continue;
  std::unique_ptr<Engine> m_engine;  // null: the model filters the data set's rows
};

// The modal search dialog of the lookup buttons: a filter line above a grid of the data
// set's visible fields. It opens filtered by the typed text of the request, or, over a list
// of periods, unfiltered and positioned at PeriodRow of that text. Typing filters; Up, Down, Page
// Up and Page Down move in the grid from the filter line; Enter or a double click picks the current
// row; Esc cancels.
class HOSTKIT_EXPORT TSearchDialog : public QDialog {
  Q_OBJECT
public:
  explicit TSearchDialog(const SearchRequest& request);
  ~TSearchDialog() override;

  // The data set row picked, once the dialog was accepted.
  std::optional<int> PickedRow() const { return m_picked; }
  // An error raised by the data set while the dialog fetched rows; the dialog then closed.
  std::exception_ptr Error() const { return m_model->Error(); }

  QLineEdit* FilterEdit() const { return m_filter; }
  QTableView* Grid() const { return m_grid; }
  SearchRowsModel* Model() const { return m_model; }

  // Shows the dialog and returns the picked row, or nothing on cancel. Rethrows an error
  // of the data set after the dialog closed.
  static std::optional<int> Run(const SearchRequest& request);

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  void pick();
  void filterChanged(const QString& text);
  void selectFirst();
  void updateStatus();

  TDataSet* m_dataSet;
  SearchRowsModel* m_model;
  QLineEdit* m_filter;
  QTableView* m_grid;
  QLabel* m_status;
  std::optional<int> m_picked;
};
