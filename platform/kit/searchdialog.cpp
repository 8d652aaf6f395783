/*
 * Shows a modal list of a data set's rows that narrows as the user types, and hands back the
 * number of the row picked. The rows come in one of two ways: pages that a SearchWorker reads with
 * its own query, or, where no such source exists or a page fails, the data set's own rows matched
 * here in short timed slices. A new filter resets the model and starts the way in use again from
 * its first row. The model tells of progress by signals, from which the dialog keeps its status
 * line and its current row. An exception of a scan is kept rather than thrown through Qt's event
 * loop, and TSearchDialog::Run rethrows it.
 */
#include "platform/kit/searchdialog.h"

#include "platform/base/editmask.h"
#include "platform/data/dataset.h"
#include "platform/kit/adoibquery.h"
#include "platform/kit/dbpicture.h"
#include "platform/kit/environment.h"
#include "platform/kit/searchengine.h"
#include "platform/ui/look.h"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QFont>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>
#include <list>

namespace {

constexpr int kIndentPerLevel = 4;  // blanks before a name per level below the first

// The text a grid shows for a cell of an engine row: its text with the field's mask (engine
// rows are searched only where no shown field has a get-text handler).
QString DisplayTextOf(const TField& field, const QVariant& value) {
  const QString text = field.TextOf(value);
  if (!field.EditMask.isEmpty()) return EditMask::Parse(field.EditMask).format(text);
  return text;
}

// cell() returns a reference, so the blank it gives for a page not held has to outlive the call.
const QVariant kNoCell;

}  // namespace

// The order of the data set's fields is kept, and the model relies on it: the first visible field
// becomes the code column.
std::vector<TField*> VisibleFields(const TDataSet& dataSet) {
  std::vector<TField*> out;
  for (TField* f : dataSet.Fields())
    if (f->Visible) out.push_back(f);
  return out;
}

void SetUpPickGrid(QTableView& grid) {
  grid.setSelectionBehavior(QAbstractItemView::SelectRows);
  grid.setSelectionMode(QAbstractItemView::SingleSelection);
  grid.setEditTriggers(QAbstractItemView::NoEditTriggers);
  // Tab leaves the grid for the next control instead of walking its cells.
  grid.setTabKeyNavigation(false);
  grid.setWordWrap(false);
  grid.verticalHeader()->hide();
  grid.verticalHeader()->setDefaultSectionSize(grid.fontMetrics().height() + 6);
  grid.horizontalHeader()->setStretchLastSection(true);
  grid.horizontalHeader()->setHighlightSections(false);
}

// Takes the display width, else the size, else a guess from the mask or type, then widens it to
// the label and cuts it at 60. A date field with neither width, size nor mask and a label of 14
// letters goes from 10 to 14; a text field of size 200 ends at 60.
int ColumnChars(const TField& field) {
  int chars = field.DisplayWidth > 0 ? field.DisplayWidth : field.Size;
  if (chars <= 0) {
    if (!field.EditMask.isEmpty())
      chars = static_cast<int>(EditMask::Parse(field.EditMask).positions().size());
    else if (field.DataType() == TFieldType::DateTime)
      chars = 10;
    else
      chars = 12;
  }
  chars = std::max(chars, static_cast<int>(field.Label().size()));
  return std::min(chars, 60);
}

// The engine side: pages of rows of the current filter, asked of the worker as the view
// needs them and freed when they have not been looked at for a while.
struct SearchRowsModel::Engine {
  std::unique_ptr<SearchWorker> worker;
  // Raised by each change of filter and sent with each request, so a page asked under an earlier
  // filter is known when it comes and is dropped.
  quint64 generation = 0;
  int rows = 0;        // rows known of the filter (the view's rows)
  bool atEnd = false;  // no row follows the known ones
  QString path;        // how the last page was found
  std::map<int, std::vector<std::vector<QVariant>>> pages;  // held pages by number
  std::list<int> recent;                                    // held pages, last seen first
  // The first entry is empty, meaning from the beginning. An entry is added when the last page
  // with a known start reports what follows it, so a page can be asked only after the one before
  // it has come once.
  std::vector<std::optional<QString>> after;                // after[p]: where page p starts
  std::set<int> pending;                                    // pages asked and not yet come

  void touch(int page) {
    recent.remove(page);
    recent.push_front(page);
  }
};

SearchRowsModel::SearchRowsModel(const SearchRequest& request, QObject* parent)
    : QAbstractTableModel(parent), m_dataSet(request.dataSet) {
  // A single shot of zero length runs the next slice when the event loop is free again, so keys
  // and painting get their turn between slices.
  m_continue.setSingleShot(true);
  m_continue.setInterval(0);
  connect(&m_continue, &QTimer::timeout, this, [this] { step(); });
  if (!m_dataSet) return;

  m_columns = VisibleFields(*m_dataSet);
  m_period = PeriodFields::Of(*m_dataSet);
  TField* code = m_columns.empty() ? nullptr : m_columns.front();
  if (code) m_codeFields.push_back(code);
  if (!request.fieldNome.isEmpty()) m_nameField = m_dataSet->FindField(request.fieldNome);
  if (!m_nameField) {
    // Without a usable name field in the request, the first visible text field other than the code
    // serves as the name.
    for (TField* f : m_columns)
      if (f != code && f->DataType() == TFieldType::String) {
        m_nameField = f;
        break;
      }
  }
  if (!request.fieldNivel.isEmpty()) {
    m_levelField = m_dataSet->FindField(request.fieldNivel);
    if (m_levelField) {
      // Families are the levels above the picture's last; without a picture none is bold.
      try {
        m_levelCount = TDBPicture(DBPict(TPictType::Produto)).GetTtNiveis();
      } catch (...) {
        m_levelCount = 0;
      }
    }
  }
  // The worker's way needs a code field and a source built from the request; lacking either,
  // control falls through to the scan of the data set.
  if (code) {
    if (std::optional<SearchSource> source = SearchSource::Of(
            *m_dataSet, request, code->Index(), m_nameField ? m_nameField->Index() : -1)) {
      m_engine = std::make_unique<Engine>();
      m_engine->worker = std::make_unique<SearchWorker>(std::move(*source));
      m_engine->worker->OnPage = [this](const SearchPage& page) { pageArrived(page); };
      // Must come before requestPage, which refuses a page whose start is not in this list.
      m_engine->after.assign(1, std::nullopt);
      requestPage(0);
      return;
    }
  }
  // Runs a first slice at once, before anyone can have connected to the signals. That is why the
  // dialog sets its status itself and Run looks for an error before showing it.
  requestMatches(kPage);
}

// Defined here because destroying the engine needs its complete type, which only this file has.
SearchRowsModel::~SearchRowsModel() = default;

int SearchRowsModel::rowCount(const QModelIndex& parent) const {
  if (parent.isValid()) return 0;
  return m_engine ? m_engine->rows : static_cast<int>(m_rows.size());
}

int SearchRowsModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(m_columns.size());
}

// On the worker's side a view row splits into page and place: row 2 * kPage + 5 is row 5 of page
// 2. A page not held is asked for and a blank returned meanwhile; pageArrived later has the view
// repaint it. The reference holds only until its page is dropped.
const QVariant& SearchRowsModel::cell(int viewRow, const TField* field) const {
  if (!m_engine) return m_dataSet->Cell(m_rows[static_cast<std::size_t>(viewRow)], field->Index());
  const int page = viewRow / kPage;
  const auto it = m_engine->pages.find(page);
  if (it == m_engine->pages.end()) {
    requestPage(page);
    return kNoCell;
  }
  m_engine->touch(page);
  const auto& row = it->second[static_cast<std::size_t>(viewRow % kPage)];
  // Worker rows are indexed by the field's place in the data set, not by the visible column.
  return row[static_cast<std::size_t>(field->Index())];
}

// Gives 0 without a level field or when the text is no number; 0 means neither indent nor bold.
int SearchRowsModel::levelOf(int viewRow) const {
  if (!m_levelField) return 0;
  return m_levelField->TextOf(cell(viewRow, m_levelField)).trimmed().toInt();
}

QVariant SearchRowsModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount() || index.column() >= columnCount()) return {};
  TField* field = m_columns[static_cast<std::size_t>(index.column())];
  switch (role) {
    case Qt::DisplayRole: {
      QString text;
      if (m_engine) {
        text = DisplayTextOf(*field, cell(index.row(), field));
      } else {
        try {
          text = field->DisplayText(m_rows[static_cast<std::size_t>(index.row())]);
        } catch (...) {
          // A get-text handler that fails shows an empty cell rather than ending the dialog.
        }
      }
      if (field == m_nameField) {
        const int level = levelOf(index.row());
        // Level 3 gets 4 * 2 = 8 blanks; levels 0 and 1 get none.
        if (level > 1) text.prepend(QString(kIndentPerLevel * (level - 1), QLatin1Char(' ')));
      }
      return text;
    }
    case Qt::FontRole: {
      const int level = levelOf(index.row());
      // With a level count of 3, levels 1 and 2 are bold and level 3 is not.
      if (m_levelCount > 0 && level >= 1 && level < m_levelCount) {
        QFont bold;
        bold.setBold(true);
        return bold;
      }
      return {};
    }
    default:
      return {};
  }
}

QVariant SearchRowsModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  if (section < 0 || section >= columnCount()) return {};
  return m_columns[static_cast<std::size_t>(section)]->Label();
}

bool SearchRowsModel::canFetchMore(const QModelIndex& parent) const {
  if (parent.isValid() || !m_dataSet || m_failed) return false;
  if (m_engine) {
    const int next = m_engine->rows / kPage;
    // A row count that is no multiple of kPage means the last page was short, so nothing follows.
    // Otherwise the next page must have a known start and not be on its way already.
    return !m_engine->atEnd && m_engine->rows % kPage == 0 &&
           next < static_cast<int>(m_engine->after.size()) && !m_engine->pending.count(next);
  }
  // There is more to show while fetched rows are still unexamined, even when the data set itself
  // has no more to fetch.
  return m_scanned < m_dataSet->FetchedCount() || m_dataSet->CanFetchMore();
}

void SearchRowsModel::fetchMore(const QModelIndex& parent) {
  if (parent.isValid()) return;
  if (m_engine) {
    if (canFetchMore(parent)) requestPage(m_engine->rows / kPage);
    return;
  }
  // A background scan already fills the next page.
  if (m_continue.isActive()) return;
  requestMatches(kPage);
}

void SearchRowsModel::SetFilter(const QString& text) {
  if (text == m_filter) return;
  beginResetModel();
  // A slice still waiting belongs to the old filter and must not run against the new one as a
  // second scan.
  m_continue.stop();
  m_filter = text;
  m_rule = SearchFilter(text);
  m_filterPeriod = m_period.IsPeriodList() ? TypedPeriod::Parse(text) : std::nullopt;
  m_rows.clear();
  m_scanned = 0;
  m_wanted = 0;
  if (m_engine) {
    Engine& e = *m_engine;
    ++e.generation;
    e.rows = 0;
    e.atEnd = false;
    e.pages.clear();
    e.recent.clear();
    e.pending.clear();
    e.after.assign(1, std::nullopt);
  }
  endResetModel();
  // Asked only after the reset has ended, because a slice may insert rows at once and an insertion
  // must not be nested in a model reset.
  if (m_engine)
    requestPage(0);
  else
    requestMatches(kPage);
}

// Does nothing for a page already asked or one whose start is unknown, so painting many cells of
// one missing page sends a single request. It is const because cell() calls it; what it changes
// lies behind the engine pointer.
void SearchRowsModel::requestPage(int page) const {
  Engine& e = *m_engine;
  if (e.pending.count(page) || page >= static_cast<int>(e.after.size())) return;
  e.pending.insert(page);
  SearchPageRequest r;
  r.generation = e.generation;
  r.page = page;
  r.filter = m_rule;
  r.after = e.after[static_cast<std::size_t>(page)];
  r.rows = kPage;
  e.worker->Submit(std::move(r));
}

void SearchRowsModel::pageArrived(const SearchPage& page) {
  if (!m_engine || page.generation != m_engine->generation) return;
  Engine& e = *m_engine;
  e.pending.erase(page.page);
  if (!page.error.isEmpty()) {
    // The search's own connection or statement failed: the data set's rows are filtered
    // here instead, and a failure of the data set itself reaches the dialog as before.
    leaveEngine();
    return;
  }
  e.path = page.path;
  const int first = page.page * kPage;
  const int count = static_cast<int>(page.rows.size());
  // Only the last page with a known start extends the list; an earlier page read again after being
  // dropped leaves it as it is.
  if (page.next && static_cast<int>(e.after.size()) == page.page + 1) e.after.push_back(page.next);
  e.pages[page.page] = page.rows;
  e.touch(page.page);
  // Pages out of sight longest go first; the view asks for them again if it comes back.
  while (static_cast<int>(e.recent.size()) > kHeldPages) {
    e.pages.erase(e.recent.back());
    e.recent.pop_back();
  }
  // A page starting right after the known rows extends the list, while an earlier one only fills
  // blanks. With two full pages known, page 2 inserts rows and page 0 coming again just repaints.
  // An empty page that extends the list inserts nothing but marks the end.
  if (first == e.rows) {
    if (page.atEnd || count < kPage) e.atEnd = true;
    if (count > 0) {
      // The page is stored above before the rows are announced, so the view can read their cells
      // as soon as it learns of them.
      beginInsertRows({}, first, first + count - 1);
      e.rows += count;
      endInsertRows();
    }
  } else if (count > 0) {
    emit dataChanged(index(first, 0), index(first + count - 1, columnCount() - 1));
  }
  if (e.pending.empty()) emit ScanFinished();
}

// From here on every method takes its data set branch. The filter and its rule stay set, so the
// scan goes on with the text the user has typed.
void SearchRowsModel::leaveEngine() {
  beginResetModel();
  m_engine.reset();
  m_rows.clear();
  m_scanned = 0;
  m_wanted = 0;
  endResetModel();
  requestMatches(kPage);
}

bool SearchRowsModel::Scanning() const {
  return m_engine ? !m_engine->pending.empty() : m_continue.isActive();
}

QString SearchRowsModel::Path() const {
  return m_engine ? m_engine->path : QStringLiteral("client");
}

int SearchRowsModel::HeldRows() const {
  if (!m_engine) return 0;
  int n = 0;
  for (const auto& [page, rows] : m_engine->pages) n += static_cast<int>(rows.size());
  return n;
}

// A worker row has no number in the data set until pick() has it held there, hence -1.
int SearchRowsModel::SourceRow(int viewRow) const {
  if (m_engine || viewRow < 0 || viewRow >= rowCount()) return -1;
  return m_rows[static_cast<std::size_t>(viewRow)];
}

// The binary search relies on m_rows being ascending, which step() keeps by appending matches in
// scan order. With rows 2, 5 and 9 shown, source row 5 gives 1 and source row 6 gives -1.
int SearchRowsModel::ViewRow(int sourceRow) const {
  if (m_engine) return -1;
  const auto it = std::lower_bound(m_rows.begin(), m_rows.end(), sourceRow);
  if (it == m_rows.end() || *it != sourceRow) return -1;
  return static_cast<int>(it - m_rows.begin());
}

std::vector<QVariant> SearchRowsModel::RowCells(int viewRow) const {
  if (viewRow < 0 || viewRow >= rowCount()) return {};
  std::vector<QVariant> cells;
  for (const TField* f : m_dataSet->Fields()) {
    // Tested before the cells are read, so blanks of a page not held are never passed on as a real
    // row; the caller gets an empty list instead.
    if (m_engine && !m_engine->pages.count(viewRow / kPage)) return {};
    cells.push_back(cell(viewRow, f));
  }
  return cells;
}

// An empty rule lets every row through. Otherwise one hit is enough: the typed period in a list of
// periods, then the code, then the name.
bool SearchRowsModel::matches(int row) const {
  if (m_rule.IsEmpty()) return true;
  if (m_filterPeriod && m_period.Holds(*m_dataSet, row, *m_filterPeriod)) return true;
  for (TField* f : m_codeFields)
    if (m_rule.CodeMatches(f->TextOf(m_dataSet->Cell(row, f->Index())))) return true;
  return m_nameField &&
         m_rule.NameMatches(m_nameField->TextOf(m_dataSet->Cell(row, m_nameField->Index())));
}

void SearchRowsModel::requestMatches(int matchesWanted) {
  if (!m_dataSet || m_failed) return;
  // Replaces the number still wanted rather than adding to it.
  m_wanted = matchesWanted;
  step();
}

// Examines rows from m_scanned on until enough match, the rows run out or the time is up, fetching
// a batch when the fetched ones are used up. What is left over goes to the timer, and m_scanned
// and m_wanted carry the position to the next slice.
void SearchRowsModel::step() {
  if (!m_dataSet || m_failed) return;
  QElapsedTimer clock;
  clock.start();
  std::vector<int> found;
  bool timeUp = false;
  try {
    while (m_wanted > 0 && !timeUp) {
      if (m_scanned >= m_dataSet->FetchedCount()) {
        if (!m_dataSet->CanFetchMore()) break;
        if (m_dataSet->FetchMore(kFetchBatch) == 0) {
          // Nothing came although more was promised: end this request instead of spinning.
          m_wanted = 0;
          break;
        }
      }
      const int end = m_dataSet->FetchedCount();
      while (m_scanned < end && m_wanted > 0) {
        if (matches(m_scanned)) {
          found.push_back(m_scanned);
          --m_wanted;
        }
        ++m_scanned;
        // The clock is read once per 256 rows, to keep its cost low. The row is already counted as
        // scanned here, so the next slice does not match it twice.
        if ((m_scanned & 255) == 0 && clock.elapsed() >= kStepMs) {
          timeUp = true;
          break;
        }
      }
    }
  } catch (...) {
    // This may run from a timer, where an exception must not pass through Qt's event loop. Matches
    // found before the failure are still shown below.
    m_error = std::current_exception();
    m_failed = true;
    m_wanted = 0;
  }

  if (!found.empty()) {
    const int first = rowCount();
    // The matches of a slice are announced together, so the view is updated once and not per row.
    beginInsertRows({}, first, first + static_cast<int>(found.size()) - 1);
    m_rows.insert(m_rows.end(), found.begin(), found.end());
    endInsertRows();
  }
  if (m_failed) {
    m_continue.stop();
    emit Failed();
    return;
  }
  if (m_wanted > 0 && canFetchMore({})) {
    m_continue.start();
  } else {
    m_wanted = 0;
    emit ScanFinished();
  }
}

TSearchDialog::TSearchDialog(const SearchRequest& request)
    : QDialog(request.parent), m_dataSet(request.dataSet) {
  setWindowTitle(request.title);
  setModal(true);

  m_model = new SearchRowsModel(request, this);

  m_filter = new QLineEdit(this);
  m_filter->setPlaceholderText(QStringLiteral("Código ou nome"));
  auto* label = new QLabel(QStringLiteral("&Procurar:"), this);
  label->setBuddy(m_filter);

  m_grid = new QTableView(this);
  m_grid->setModel(m_model);
  SetUpPickGrid(*m_grid);
  m_grid->setAlternatingRowColors(true);

  const int charWidth = m_grid->fontMetrics().horizontalAdvance(QLatin1Char('0'));
  int totalWidth = 0;
  const auto& columns = m_model->Columns();
  for (std::size_t i = 0; i < columns.size(); ++i) {
    int chars = ColumnChars(*columns[i]);
    // The indent that data() puts before names needs room: 8 more characters, enough for a name on
    // level 3.
    if (!request.fieldNivel.isEmpty() && columns[i]->FieldName == request.fieldNome)
      chars += 2 * kIndentPerLevel;
    const int width = chars * charWidth + 16;
    m_grid->setColumnWidth(static_cast<int>(i), width);
    totalWidth += width;
  }

  m_status = new QLabel(this);

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("OK"));
  buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("Cancelar"));
  connect(buttons, &QDialogButtonBox::accepted, this, &TSearchDialog::pick);
  connect(buttons, &QDialogButtonBox::rejected, this, &TSearchDialog::reject);

  auto* filterRow = new QHBoxLayout;
  filterRow->addWidget(label);
  filterRow->addWidget(m_filter, 1);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(filterRow);
  layout->addWidget(m_grid, 1);
  auto* bottom = new QHBoxLayout;
  bottom->addWidget(m_status, 1);
  bottom->addWidget(buttons);
  layout->addLayout(bottom);

  connect(m_filter, &QLineEdit::textChanged, this, &TSearchDialog::filterChanged);
  connect(m_grid, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex&) { pick(); });
  // Queued, so that the slice that failed, and whatever called it, has returned before the dialog
  // closes.
  connect(m_model, &SearchRowsModel::Failed, this, &TSearchDialog::reject, Qt::QueuedConnection);
  connect(m_model, &SearchRowsModel::ScanFinished, this, &TSearchDialog::updateStatus);
  // Rows may come after the filter has changed, when there was nothing to select yet. A current
  // row already set is left alone.
  connect(m_model, &QAbstractItemModel::rowsInserted, this, [this] {
    if (!m_grid->currentIndex().isValid()) selectFirst();
  });
  m_filter->installEventFilter(this);
  m_grid->installEventFilter(this);

  // What the user typed before asking for the list: a list of periods opens at the period
  // holding it (or the newest); any other list opens filtered by it. Without a typed text,
  // on the data set's current row when it is shown, else on the first.
  int start = request.dataSet ? request.dataSet->RecNo() : -1;
  const QString typed = request.typedText.trimmed();
  if (request.dataSet && PeriodFields::Of(*request.dataSet).IsPeriodList()) {
    start = PeriodRow(*request.dataSet, typed);
    // Fetches until the wanted period is among the view's rows. The test of Scanning() is needed:
    // while the timer is pending, fetchMore returns without doing anything and the loop would
    // never end.
    while (start >= 0 && m_model->ViewRow(start) < 0 && m_model->canFetchMore({}) &&
           !m_model->Scanning())
      m_model->fetchMore({});
  } else if (!typed.isEmpty()) {
    // Filters through textChanged, so the connection above has to be made first.
    m_filter->setText(typed);
    m_filter->selectAll();
    start = -1;
  }
  const int current = start >= 0 ? m_model->ViewRow(start) : -1;
  if (current >= 0) {
    m_grid->setCurrentIndex(m_model->index(current, 0));
    m_grid->scrollTo(m_model->index(current, 0), QAbstractItemView::PositionAtCenter);
  } else {
    selectFirst();
  }
  updateStatus();

  // The width follows the columns within 360 to 900: columns of 250 in all give 290, raised to
  // 360.
  ResizeWithinScreen(this, QSize(std::clamp(totalWidth + 40, 360, 900), 420));
  m_filter->setFocus();
}

TSearchDialog::~TSearchDialog() = default;

// Sets m_picked before accepting. Without a current row, or when the row cannot be had, it returns
// and the dialog stays open.
void TSearchDialog::pick() {
  const QModelIndex current = m_grid->currentIndex();
  if (!current.isValid()) return;
  if (m_model->EngineSide()) {
    // The row came from the search's own query: the data set is given that row to hold.
    std::vector<QVariant> cells = m_model->RowCells(current.row());
    // The cells are empty while the row's page is still on its way.
    if (cells.empty() || !m_dataSet) return;
    const int row = m_dataSet->HoldRow(std::move(cells));
    if (row < 0) return;
    m_picked = row;
    accept();
    return;
  }
  const int row = m_model->SourceRow(current.row());
  if (row < 0) return;
  m_picked = row;
  accept();
}

void TSearchDialog::filterChanged(const QString& text) {
  m_model->SetFilter(text);
  // The reset has cleared the current row. If no rows are there yet, this does nothing and the
  // rowsInserted handler selects the first when they come.
  selectFirst();
  updateStatus();
}

void TSearchDialog::selectFirst() {
  if (m_model->rowCount() == 0) return;
  const QModelIndex first = m_model->index(0, 0);
  m_grid->setCurrentIndex(first);
  m_grid->scrollTo(first);
}

void TSearchDialog::updateStatus() {
  // Asked first, so that an empty list is not reported as nothing found while the search is still
  // going on.
  if (m_model->Scanning())
    m_status->setText(QStringLiteral("Procurando..."));
  else if (m_model->rowCount() == 0)
    m_status->setText(QStringLiteral("Nenhum registro encontrado."));
  else
    m_status->clear();
}

// Watches the filter line and the grid, so that Enter picks and Escape cancels from either.
// Returning true ends the key's way; returning false lets the watched control handle it as usual.
bool TSearchDialog::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::KeyPress) return QDialog::eventFilter(watched, event);
  auto* key = static_cast<QKeyEvent*>(event);
  switch (key->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
      pick();
      return true;
    case Qt::Key_Escape:
      reject();
      return true;
    default:
      break;
  }
  if (watched == m_filter) {
    switch (key->key()) {
      case Qt::Key_Up:
      case Qt::Key_Down:
      case Qt::Key_PageUp:
      case Qt::Key_PageDown: {
        // Moving in the grid while the filter keeps the focus, so typing goes on filtering.
        QKeyEvent copy(key->type(), key->key(), key->modifiers(), key->text());
        QCoreApplication::sendEvent(m_grid, &copy);
        return true;
      }
      default:
        return false;
    }
  }
  if (watched == m_grid) {
    // A plain letter counts as typing, while Ctrl+C stays with the grid.
    const bool typing = !key->text().isEmpty() && key->text().at(0).isPrint() &&
                        !(key->modifiers() & (Qt::ControlModifier | Qt::AltModifier));
    if (typing || key->key() == Qt::Key_Backspace) {
      // Typing in the grid goes on in the filter line.
      m_filter->setFocus();
      QKeyEvent copy(key->type(), key->key(), key->modifiers(), key->text());
      QCoreApplication::sendEvent(m_filter, &copy);
      return true;
    }
  }
  return false;
}

std::optional<int> TSearchDialog::Run(const SearchRequest& request) {
  std::optional<int> picked;
  {
    // The inner block destroys the dialog and its model before the data set's rows are replaced
    // below, since the model works with their numbers.
    TSearchDialog dialog(request);
    // The first slice runs in the constructor and may have failed already; the dialog is then not
    // shown at all.
    if (dialog.Error()) std::rethrow_exception(dialog.Error());
    const int result = dialog.exec();
    if (dialog.Error()) std::rethrow_exception(dialog.Error());
    if (result == QDialog::Accepted) picked = dialog.PickedRow();
  }
  // Rows a long scan of the dialog fetched into a lookup query are not kept once it closed:
  // the query holds the picked row (or its current one) and is opened anew at its next use.
  TDataSet* ds = request.dataSet;
  // The cast also rules out a null data set. The trimming applies only when more rows are fetched
  // than the worker's way would hold in pages.
  if (dynamic_cast<TADOIBQuery*>(ds) &&
      ds->FetchedCount() > SearchRowsModel::kHeldPages * SearchRowsModel::kPage) {
    const int keep = picked ? *picked : ds->RecNo();
    if (keep >= 0 && keep < ds->FetchedCount()) {
      std::vector<QVariant> cells;
      // The cells are copied out before HoldRow is called, because the row is read from the very
      // rows it replaces.
      for (const TField* f : ds->Fields()) cells.push_back(ds->Cell(keep, f->Index()));
      const int held = ds->HoldRow(std::move(cells));
      // The row's old number no longer applies, so the caller gets the one HoldRow returned.
      if (picked) picked = held;
    }
  }
  return picked;
}
