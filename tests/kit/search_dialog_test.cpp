/*
 * Drives the search dialog through its widgets, with key presses and mouse clicks, and checks the
 * rows it shows, fetches and picks. Most tests build a data set in memory, wrap it in a request
 * and show the dialog without blocking; the last ones also run it modally or over a real lookup
 * query. Filtering goes on in steps while events are processed, so a test waits until the model
 * stops scanning before it counts rows. Row numbers come in two kinds: positions in the grid, and
 * data set rows, which SourceRow and PickedRow give. Both count from 0 and differ once a filter is
 * active.
 */
#include "platform/kit/searchdialog.h"

#include "platform/base/exceptions.h"
#include "platform/kit/adoibquery.h"
#include "platform/kit/dbpicture.h"
#include "platform/kit/environment.h"
#include "platform/kit/interaction.h"
#include "tests/kit/kit_testing.h"
#include "tests/kit/memory_dataset.h"

#include <QFont>
#include <QHeaderView>
#include <QLineEdit>
#include <QTableView>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Codes count from 1 and rows from 0: row 0 gives "0000001" and row 11 gives "0000012". The
// padding to seven digits makes text order equal to numeric order.
QString Code(int row) {
  return QStringLiteral("%1").arg(row + 1, 7, 10, QLatin1Char('0'));
}

// Products with seven-digit codes "0000001".. and names "Produto 1"..; a hidden field too.
std::unique_ptr<MemoryDataSet> Products(int count) {
  auto ds = std::make_unique<MemoryDataSet>(count, [](int row) {
    // The values stand in the order of the AddField calls below; a change to one needs the same
    // change to the other.
    return std::vector<QVariant>{Code(row), QStringLiteral("Produto %1").arg(row + 1),
                                 QStringLiteral("X%1").arg(row)};
  });
  TField* code = ds->AddField(QStringLiteral("CDPRODUTO"), TFieldType::String, 7);
  code->DisplayLabel = QStringLiteral("Código");
  TField* name = ds->AddField(QStringLiteral("NMPRODUTO"), TFieldType::String, 50);
  name->DisplayLabel = QStringLiteral("Nome");
  ds->AddField(QStringLiteral("SECRETO"), TFieldType::String, 5)->Visible = false;
  ds->Open();
  return ds;
}

// The request holds only a pointer to the data set, so the data set must outlive both the request
// and the dialog made from it.
SearchRequest Request(TDataSet& ds, QString title = QStringLiteral("Produto")) {
  SearchRequest r;
  r.title = std::move(title);
  r.dataSet = &ds;
  return r;
}

// Takes the row's position in the grid, not its data set row, and returns the text as displayed,
// after masks and get-text handlers.
QString Cell(const TSearchDialog& d, int row, int column) {
  return d.Model()->index(row, column).data().toString();
}

// Shows the dialog without a modal loop, so the test keeps control and can send keys itself.
// Callers often pass a temporary request that is gone after construction, so the dialog must not
// hold on to a reference to it. Declared after its data set, it is also destroyed before it.
struct ShownDialog {
  explicit ShownDialog(const SearchRequest& r) : dialog(r) {
    dialog.show();
    // Lets the pending show, layout and paint events run, so that the grid has its real size
    // before a test sends keys or measures cells.
    QCoreApplication::processEvents();
  }
  TSearchDialog dialog;
};

TEST(SearchDialog, OpensOverAMillionRowsFetchingOnlyWhatItShows) {
  auto ds = Products(1'000'000);
  ShownDialog s(Request(*ds));
  WaitFor([&] { return !s.dialog.Model()->Scanning(); });
  EXPECT_GT(s.dialog.Model()->rowCount(), 10);
  // Bounds the cost of opening by the batch size and not by the row count: at most two batches out
  // of a million rows.
  EXPECT_LE(ds->FetchedCount(), 2 * SearchRowsModel::kFetchBatch);
  EXPECT_EQ(s.dialog.windowTitle(), QStringLiteral("Produto"));
}

TEST(SearchDialog, ShowsVisibleFieldsUnderTheirLabelsWithMasksAndGetText) {
  MemoryDataSet ds({{QStringLiteral("101001"), QStringLiteral("E")},
                    {QStringLiteral("101002"), QStringLiteral("S")}});
  TField* code = ds.AddField(QStringLiteral("CDARVPROD"), TFieldType::String);
  code->DisplayLabel = QStringLiteral("Código");
  // The mask puts in the dots for display while the stored value has none: "101001" is shown as
  // "1.01.001".
  code->EditMask = QStringLiteral("9.99.999;0; ");
  TField* flag = ds.AddField(QStringLiteral("IDENTRSAIDOP"), TFieldType::String, 1);
  // The handler writes a text only for "E". For "S" it leaves the text as it received it, which is
  // empty, so the second row's cell is expected blank and not "S".
  flag->OnGetText = [](TField& f, QString& text, bool) {
    if (f.AsString() == QLatin1String("E")) text = QStringLiteral("Entrada");
  };
  ds.Open();
  ShownDialog s(Request(ds));
  const auto* m = s.dialog.Model();
  ASSERT_EQ(m->columnCount(), 2);
  EXPECT_EQ(m->headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(), "Código");
  // This field has no DisplayLabel, so its header falls back to the field name.
  EXPECT_EQ(m->headerData(1, Qt::Horizontal, Qt::DisplayRole).toString(), "IDENTRSAIDOP");
  EXPECT_EQ(Cell(s.dialog, 0, 0), "1.01.001");
  EXPECT_EQ(Cell(s.dialog, 0, 1), "Entrada");
  EXPECT_EQ(Cell(s.dialog, 1, 1), "");
  // A get-text handler reads its value from the field, so the model has to bring the field to the
  // row being drawn; the current row must still be 0 afterwards.
  EXPECT_EQ(ds.RecNo(), 0) << "showing get-text cells leaves the current row alone";
}

TEST(SearchDialog, HiddenFieldsAreNotColumns) {
  auto ds = Products(3);
  ShownDialog s(Request(*ds));
  // Products adds three fields, of which SECRETO is not visible.
  EXPECT_EQ(s.dialog.Model()->columnCount(), 2);
  // Widths follow the declared sizes: the 50-character name is wider than the 7-digit code.
  EXPECT_GT(s.dialog.Grid()->columnWidth(1), s.dialog.Grid()->columnWidth(0));
}

TEST(SearchDialog, ArrowsMoveFromTheFilterLineAndEnterPicks) {
  auto ds = Products(50);
  ShownDialog s(Request(*ds));
  // The keys go to the filter line, yet the grid's current row moves: from row 0 down to 3, then
  // up to 2, which Return picks.
  QTest::keyClick(s.dialog.FilterEdit(), Qt::Key_Down);
  QTest::keyClick(s.dialog.FilterEdit(), Qt::Key_Down);
  QTest::keyClick(s.dialog.FilterEdit(), Qt::Key_Down);
  QTest::keyClick(s.dialog.FilterEdit(), Qt::Key_Up);
  QTest::keyClick(s.dialog.FilterEdit(), Qt::Key_Return);
  EXPECT_EQ(s.dialog.result(), QDialog::Accepted);
  EXPECT_EQ(s.dialog.PickedRow(), 2);
}

TEST(SearchDialog, EscCancels) {
  auto ds = Products(5);
  ShownDialog s(Request(*ds));
  // A row is made current first, to show that moving to a row is not picking it: after Esc,
  // PickedRow stays empty.
  QTest::keyClick(s.dialog.FilterEdit(), Qt::Key_Down);
  QTest::keyClick(s.dialog.FilterEdit(), Qt::Key_Escape);
  EXPECT_EQ(s.dialog.result(), QDialog::Rejected);
  EXPECT_FALSE(s.dialog.PickedRow().has_value());
}

TEST(SearchDialog, DoubleClickPicksTheRowUnderTheMouse) {
  auto ds = Products(10);
  ShownDialog s(Request(*ds));
  QTableView* grid = s.dialog.Grid();
  const QRect cell = grid->visualRect(s.dialog.Model()->index(3, 1));
  // visualRect gives viewport coordinates, so the click must go to the viewport and not to the
  // grid itself, whose origin also takes in the headers.
  DoubleClick(grid->viewport(), cell.center());
  EXPECT_EQ(s.dialog.result(), QDialog::Accepted);
  EXPECT_EQ(s.dialog.PickedRow(), 3);
}

TEST(SearchDialog, ScrollingDownFetchesFurtherRowsOnDemand) {
  auto ds = Products(1'000'000);
  ShownDialog s(Request(*ds));
  // What opening alone fetched; the paging below must get past this point, or nothing shows that
  // further rows came on demand.
  const int before = ds->FetchedCount();
  for (int i = 0; i < 40; ++i) QTest::keyClick(s.dialog.FilterEdit(), Qt::Key_PageDown);
  WaitFor([&] { return !s.dialog.Model()->Scanning(); });
  const int current = s.dialog.Grid()->currentIndex().row();
  EXPECT_GT(current, before) << "the grid moved past the first page";
  EXPECT_GT(ds->FetchedCount(), before);
  // Fetching may run ahead of the current row by fewer than four batches, however many rows are
  // left.
  EXPECT_LT(ds->FetchedCount(), current + 4 * SearchRowsModel::kFetchBatch);
  QTest::keyClick(s.dialog.FilterEdit(), Qt::Key_Enter);
  // Without a filter the grid position and the data set row are the same number, so the two can be
  // compared directly.
  EXPECT_EQ(s.dialog.PickedRow(), current);
}

struct FilterCase {
  const char* what;
  const char* typed;
  // An empty list means that the filter leaves nothing to show, and the test then expects Return
  // not to accept the dialog.
  std::vector<int> rows;  // data set rows shown, in order
  friend void PrintTo(const FilterCase& c, std::ostream* os) { *os << c.what; }
};

class SearchDialogFilter : public ::testing::TestWithParam<FilterCase> {};

TEST_P(SearchDialogFilter, KeepsMatchingRowsAndPicksTheFirst) {
  const FilterCase& c = GetParam();
  MemoryDataSet ds({{QStringLiteral("101"), QStringLiteral("Grãos")},
                    {QStringLiteral("101001"), QStringLiteral("Feijão Carioca")},
                    {QStringLiteral("101002"), QStringLiteral("Ração Animal")},
                    {QStringLiteral("102001"), QStringLiteral("RACAO PREMIUM")},
                    {QStringLiteral("201001"), QStringLiteral("Açúcar 101")}});
  TField* code = ds.AddField(QStringLiteral("CDARVPROD"), TFieldType::String);
  code->EditMask = QStringLiteral("9.99.999;0; ");
  ds.AddField(QStringLiteral("NMPRODUTO"), TFieldType::String, 50);
  ds.Open();
  ShownDialog s(Request(ds));
  // The typed text is UTF-8 because some cases hold accents, such as "feijã"; reading it as
  // Latin-1 would split such a letter in two.
  Type(s.dialog.FilterEdit(), QString::fromUtf8(c.typed));
  // Rows may still be added or missing while the scan runs, so the list is read only once it has
  // ended.
  ASSERT_TRUE(WaitFor([&] { return !s.dialog.Model()->Scanning(); }));
  std::vector<int> shown;
  for (int r = 0; r < s.dialog.Model()->rowCount(); ++r)
    shown.push_back(s.dialog.Model()->SourceRow(r));
  EXPECT_EQ(shown, c.rows) << c.what;
  QTest::keyClick(s.dialog.FilterEdit(), Qt::Key_Return);
  if (c.rows.empty()) {
    EXPECT_NE(s.dialog.result(), QDialog::Accepted) << "Enter with nothing shown picks nothing";
  } else {
    EXPECT_EQ(s.dialog.PickedRow(), c.rows.front()) << c.what;
  }
}

// A filter matches the start of a code or any part of a name. "101" keeps rows 0 to 2 by code and
// row 4 by its name "Açúcar 101", but not 102001. "1.01.00" loses its dots and becomes the prefix
// 10100, which 101001 and 101002 have and the shorter 101 has not. "001" stands inside 101001 but
// does not start it, so it finds nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, SearchDialogFilter,
    ::testing::Values(FilterCase{"code prefix as stored", "101", {0, 1, 2, 4}},
                      FilterCase{"code prefix typed with the mask's literals", "1.01.00", {1, 2}},
                      FilterCase{"name part, case and accents ignored", "racao", {2, 3}},
                      FilterCase{"accented filter finds plain and accented names", "feijã", {1}},
                      FilterCase{"code prefix does not match inside a code", "001", {}},
                      FilterCase{"nothing matches", "zzz", {}}));

TEST(SearchDialog, ClearingTheFilterShowsEveryRowAgain) {
  auto ds = Products(20);
  ShownDialog s(Request(*ds));
  // Only row 6 matches: "Produto 17" contains a 7, but not the text "Produto 7".
  QTest::keyClicks(s.dialog.FilterEdit(), QStringLiteral("Produto 7"));
  WaitFor([&] { return !s.dialog.Model()->Scanning(); });
  EXPECT_EQ(s.dialog.Model()->rowCount(), 1);
  // Nine backspaces for the nine characters of "Produto 7", so the filter ends up empty by way of
  // the same edits a user makes.
  for (int i = 0; i < 9; ++i) QTest::keyClick(s.dialog.FilterEdit(), Qt::Key_Backspace);
  WaitFor([&] { return !s.dialog.Model()->Scanning(); });
  EXPECT_EQ(s.dialog.Model()->rowCount(), 20);
  EXPECT_EQ(s.dialog.Grid()->currentIndex().row(), 0);
}

TEST(SearchDialog, TypingInTheGridGoesOnInTheFilterLine) {
  auto ds = Products(20);
  ShownDialog s(Request(*ds));
  // The keys go to the grid, which must hand each of them on without losing the first. "0000012"
  // is the code of row 11.
  QTest::keyClicks(s.dialog.Grid(), QStringLiteral("0000012"));
  EXPECT_EQ(s.dialog.FilterEdit()->text(), QStringLiteral("0000012"));
  WaitFor([&] { return !s.dialog.Model()->Scanning(); });
  ASSERT_EQ(s.dialog.Model()->rowCount(), 1);
  QTest::keyClick(s.dialog.Grid(), Qt::Key_Return);
  EXPECT_EQ(s.dialog.PickedRow(), 11);
}

TEST(SearchDialog, BroadFilterOverAMillionRowsStopsAfterAPage) {
  auto ds = Products(1'000'000);
  ShownDialog s(Request(*ds));
  QTest::keyClicks(s.dialog.FilterEdit(), QStringLiteral("0001"));  // rows 999 to 1998
  WaitFor([&] { return !s.dialog.Model()->Scanning(); });
  // A thousand rows match, but the scan stops once a page of them is found, and the rest wait
  // until they are needed.
  EXPECT_EQ(s.dialog.Model()->rowCount(), SearchRowsModel::kPage);
  EXPECT_EQ(s.dialog.Model()->SourceRow(0), 999);
  // The 999 rows before the first match have to be read in any case; beyond them the bound allows
  // two pages and one batch.
  EXPECT_LT(ds->FetchedCount(), 999 + 2 * SearchRowsModel::kPage + SearchRowsModel::kFetchBatch);
}

TEST(SearchDialog, NarrowFilterScansOnInStepsUntilItFindsTheRow) {
  auto ds = Products(60'000);
  ShownDialog s(Request(*ds));
  // With 60,000 rows no longer number begins with 54321, so exactly one name matches and the scan
  // must pass more than 54,000 rows to reach it.
  QTest::keyClicks(s.dialog.FilterEdit(), QStringLiteral("Produto 54321"));
  ASSERT_TRUE(WaitFor([&] { return !s.dialog.Model()->Scanning(); }));
  ASSERT_EQ(s.dialog.Model()->rowCount(), 1);
  EXPECT_EQ(s.dialog.Model()->SourceRow(0), 54320);
  EXPECT_EQ(s.dialog.Grid()->currentIndex().row(), 0);
  QTest::keyClick(s.dialog.FilterEdit(), Qt::Key_Return);
  EXPECT_EQ(s.dialog.PickedRow(), 54320);
}

TEST(SearchDialog, ProductTreeIndentsNamesByLevelAndBoldsFamilies) {
  OpenDemoDatabase();
  // The number of levels comes from the product picture of the demo database, so that must be open
  // first. The asserted 3 is what makes level 3 below the last level, the one that is not bold.
  const int levels = TDBPicture(DBPict(TPictType::Produto)).GetTtNiveis();
  ASSERT_EQ(levels, 3);
  MemoryDataSet ds(
      {{QStringLiteral("1"), QStringLiteral("P1"), QStringLiteral("Alimentos"),
        QStringLiteral("1")},
       {QStringLiteral("101"), QStringLiteral("P2"), QStringLiteral("Grãos"), QStringLiteral("2")},
       {QStringLiteral("101001"), QStringLiteral("P3"), QStringLiteral("Feijão"),
        QStringLiteral("3")}});
  ds.AddField(QStringLiteral("CDARVPROD"), TFieldType::String)->EditMask =
      QStringLiteral("9.99.999;0; ");
  // Hidden fields take no column, so the name is grid column 1 although it is the third field.
  ds.AddField(QStringLiteral("CDPRODUTO"), TFieldType::String, 10)->Visible = false;
  ds.AddField(QStringLiteral("NMPRODUTO"), TFieldType::String, 50);
  ds.AddField(QStringLiteral("CDNVPRODUTO"), TFieldType::String, 1)->Visible = false;
  ds.Open();
  SearchRequest r = Request(ds);
  // The level is read from a field that is itself hidden. Each level below the first indents the
  // name by four spaces: level 2 by four, level 3 by eight.
  r.fieldNivel = QStringLiteral("CDNVPRODUTO");
  r.fieldCodigo = QStringLiteral("CDPRODUTO");
  r.fieldNome = QStringLiteral("NMPRODUTO");
  ShownDialog s(r);
  const auto* m = s.dialog.Model();
  EXPECT_EQ(Cell(s.dialog, 0, 1), QStringLiteral("Alimentos"));
  EXPECT_EQ(Cell(s.dialog, 1, 1), QStringLiteral("    Grãos"));
  EXPECT_EQ(Cell(s.dialog, 2, 1), QStringLiteral("        Feijão"));
  EXPECT_TRUE(m->index(0, 1).data(Qt::FontRole).value<QFont>().bold());
  // The bold type covers the whole row, so it is checked in the code column here and in the name
  // column for the other rows.
  EXPECT_TRUE(m->index(1, 0).data(Qt::FontRole).value<QFont>().bold());
  EXPECT_FALSE(m->index(2, 1).data(Qt::FontRole).value<QFont>().bold());
}

TEST(SearchDialog, StartsOnTheDataSetsCurrentRow) {
  auto ds = Products(30);
  // Must come before the dialog is made, which takes its starting row from the data set.
  ds->SetRecNo(4);
  ShownDialog s(Request(*ds));
  EXPECT_EQ(s.dialog.Grid()->currentIndex().row(), 4);
}

TEST(SearchDialog, OpensFilteredByTheTypedText) {
  auto ds = Products(30);
  SearchRequest r = Request(*ds);
  // As a prefix this fits the codes 0000020 to 0000029, rows 19 to 28. It does not fit 0000002,
  // which has one more zero before the 2.
  r.typedText = QStringLiteral("000002");
  ShownDialog s(r);
  ASSERT_TRUE(WaitFor([&] { return !s.dialog.Model()->Scanning(); }));
  EXPECT_EQ(s.dialog.FilterEdit()->text(), QStringLiteral("000002"));
  EXPECT_EQ(s.dialog.FilterEdit()->selectedText(), QStringLiteral("000002"))
      << "typing replaces what came from the edit";
  EXPECT_EQ(s.dialog.Model()->rowCount(), 10);  // 0000020..0000029
  EXPECT_EQ(s.dialog.Model()->SourceRow(s.dialog.Grid()->currentIndex().row()), 19);
}

// Monthly calculation maps of 2025, January to June, oldest first as the server lists them.
std::unique_ptr<MemoryDataSet> Maps() {
  // Static, so that the lambda can use the names without a capture after this function has
  // returned.
  static const char* names[] = {"Janeiro", "Fevereiro", "Março", "Abril", "Maio", "Junho"};
  auto ds = std::make_unique<MemoryDataSet>(6, [](int row) {
    const QDate first(2025, row + 1, 1);
    return std::vector<QVariant>{QDateTime(first, QTime(0, 0)),
                                 QDateTime(first.addMonths(1).addDays(-1), QTime(0, 0)),
                                 QStringLiteral("%1/2025").arg(QString::fromUtf8(names[row]))};
  });
  ds->AddField(QStringLiteral("DTINIPERIODO"), TFieldType::DateTime)->DisplayLabel =
      QStringLiteral("Data Inicial");
  ds->AddField(QStringLiteral("DTFIMPERIODO"), TFieldType::DateTime)->DisplayLabel =
      QStringLiteral("Data Final");
  ds->AddField(QStringLiteral("NMMAPAAPUR"), TFieldType::String, 30);
  ds->Open();
  return ds;
}

struct PeriodCase {
  const char* what;
  const char* typed;
  int row;  // the map the dialog opens at
  friend void PrintTo(const PeriodCase& c, std::ostream* os) { *os << c.what; }
};

class SearchDialogPeriod : public ::testing::TestWithParam<PeriodCase> {};

// A typed date only chooses the starting row here. The filter line stays empty and all six maps
// remain listed, unlike typed text on a product lookup, which becomes the filter.
TEST_P(SearchDialogPeriod, OpensUnfilteredAtTheMapHoldingTheTypedDate) {
  const PeriodCase& c = GetParam();
  auto ds = Maps();
  SearchRequest r = Request(*ds, QStringLiteral("Data Inicial"));
  r.typedText = QString::fromUtf8(c.typed);
  ShownDialog s(r);
  EXPECT_TRUE(s.dialog.FilterEdit()->text().isEmpty()) << c.what;
  EXPECT_EQ(s.dialog.Model()->rowCount(), 6) << c.what;
  EXPECT_EQ(s.dialog.Model()->SourceRow(s.dialog.Grid()->currentIndex().row()), c.row) << c.what;
}

// A date finds the map whose first and last day enclose it: 15/03/2025 lies in 01/03 to 31/03, row
// 2. Without a day, the month and year are enough. Blank, unmatched and impossible dates fall back
// to row 5, the newest, because the maps are listed oldest first.
INSTANTIATE_TEST_SUITE_P(
    Cases, SearchDialogPeriod,
    ::testing::Values(PeriodCase{"a whole date", "15/03/2025", 2},
                      PeriodCase{"the first day of a map", "01/04/2025", 3},
                      PeriodCase{"a date edit without its day", "  /02/2025", 1},
                      PeriodCase{"nothing typed: the newest map", "  /  /", 5},
                      PeriodCase{"a date no map holds: the newest map", "10/10/2030", 5},
                      PeriodCase{"an impossible date: the newest map", "31/02/2025", 5}));

// Typed into the filter line, a date or month does filter the maps. "3/2025" stands in no map's
// name, so row 2 is found through its dates, while "mar" finds the same row through "Março". There
// is no month 13, so "13/2025" leaves nothing.
TEST(SearchDialog, PeriodFilterFindsTheMapOfADateOrAMonth) {
  auto ds = Maps();
  ShownDialog s(Request(*ds));
  const std::vector<std::pair<const char*, std::vector<int>>> cases = {
      {"03/2025", {2}}, {"3/2025", {2}}, {"20/05/2025", {4}}, {"mar", {2}}, {"13/2025", {}}};
  for (const auto& [typed, rows] : cases) {
    s.dialog.FilterEdit()->clear();
    Type(s.dialog.FilterEdit(), QString::fromUtf8(typed));
    ASSERT_TRUE(WaitFor([&] { return !s.dialog.Model()->Scanning(); }));
    std::vector<int> shown;
    for (int i = 0; i < s.dialog.Model()->rowCount(); ++i)
      shown.push_back(s.dialog.Model()->SourceRow(i));
    EXPECT_EQ(shown, rows) << typed;
  }
}

TEST(SearchDialog, AFetchErrorClosesTheDialogAndReachesTheCaller) {
  auto ds = Products(10'000);
  // Counted from the calls made so far, so the test holds whether or not Open has already fetched.
  ds->failOnFetchCall = ds->fetchCalls + 2;  // the second fetch after opening
  SearchRequest r = Request(*ds);
  // Registered before Run, which blocks in the modal loop until the dialog closes. The paging then
  // forces the fetch that fails.
  WhenModalShows([](QWidget* modal) {
    auto* dialog = qobject_cast<TSearchDialog*>(modal);
    ASSERT_NE(dialog, nullptr);
    for (int i = 0; i < 30; ++i) QTest::keyClick(dialog->FilterEdit(), Qt::Key_PageDown);
  });
  // The error is raised while the dialog handles a key, yet it must come out of Run as the same
  // type and not end in the event loop.
  EXPECT_THROW(TSearchDialog::Run(r), EDatabaseError);
}

TEST(SearchDialog, PickRowOfTheKitShowsTheModalDialog) {
  // With null set, UserInteraction() shows the real dialog, which the cast in the callback below
  // checks.
  SetUserInteraction(nullptr);
  auto ds = Products(10);
  WhenModalShows([](QWidget* modal) {
    auto* dialog = qobject_cast<TSearchDialog*>(modal);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Empresa"));
    QTest::keyClicks(dialog->FilterEdit(), QStringLiteral("Produto 6"));
    WaitFor([&] { return !dialog->Model()->Scanning(); });
    QTest::keyClick(dialog->FilterEdit(), Qt::Key_Return);
  });
  EXPECT_EQ(UserInteraction().PickRow(Request(*ds, QStringLiteral("Empresa"))), 5);

  // The callback is set again for the second dialog. Esc there gives an empty result and not a row
  // number.
  WhenModalShows([](QWidget* modal) { QTest::keyClick(modal, Qt::Key_Escape); });
  EXPECT_FALSE(UserInteraction().PickRow(Request(*ds)).has_value());
}

// The demo database's products as a lookup query of the kit, ordered by `order`.
struct ProductQuery {
  // Opens the demo database before the query runs. The SQL is a list of lines, hence the split,
  // and the same text goes to the three variants so that the query does not depend on which one is
  // used.
  explicit ProductQuery(const QString& text) {
    OpenDemoDatabase();
    q.SQL_ORACLE = text.split(QLatin1Char('\n'));
    q.SQL_MSSQL = q.SQL_IB = q.SQL_ORACLE;
    q.AddField<TADOIBStringField>(QStringLiteral("CDARVPROD"), TFieldType::String)->DisplayLabel =
        QStringLiteral("Código");
    q.AddField<TADOIBStringField>(QStringLiteral("CDPRODUTO"), TFieldType::String, 10)->Visible =
        false;
    q.AddField<TADOIBStringField>(QStringLiteral("NMPRODUTO"), TFieldType::String, 50);
    q.Open();
  }
  // Points at the member q, so the ProductQuery must stay in place and outlive the dialog.
  SearchRequest request() {
    SearchRequest r = Request(q);
    r.fieldCodigo = QStringLiteral("CDPRODUTO");
    r.fieldNome = QStringLiteral("NMPRODUTO");
    return r;
  }
  TADOIBQuery q;
};

TEST(SearchDialog, ALookupQueryIsFilteredByItsEngineAndHoldsThePickedRow) {
  ProductQuery p(
      QStringLiteral("SELECT CDARVPROD, CDPRODUTO, NMPRODUTO FROM PRODUTO\n"
                     "ORDER BY CDARVPROD"));
  ShownDialog s(p.request());
  // Holds for this query, which is ordered by its code column; the name-ordered query in the next
  // test is filtered by the dialog instead.
  ASSERT_TRUE(s.dialog.Model()->EngineSide());
  Type(s.dialog.FilterEdit(), QStringLiteral("agua"));
  ASSERT_TRUE(WaitFor([&] { return !s.dialog.Model()->Scanning(); }));
  ASSERT_EQ(s.dialog.Model()->rowCount(), 5);  // "Água Tônica" .. "Águas", case and accents
  // Moves from the first match to the second, so that the checks below cannot pass by simply
  // taking the first row.
  QTest::keyClick(s.dialog.FilterEdit(), Qt::Key_Down);
  QTest::keyClick(s.dialog.FilterEdit(), Qt::Key_Return);
  ASSERT_EQ(s.dialog.result(), QDialog::Accepted);
  ASSERT_TRUE(s.dialog.PickedRow().has_value());
  EXPECT_EQ(p.q.RecNo(), *s.dialog.PickedRow());
  EXPECT_EQ(p.q.FieldByName(QStringLiteral("NMPRODUTO")).AsString(), QStringLiteral("Águas"));
  EXPECT_EQ(p.q.FieldByName(QStringLiteral("CDPRODUTO")).AsString(), QStringLiteral("0000000011"));
  // After the pick the query holds just the chosen row, and PickedRow is its RecNo there, not its
  // place among the five matches.
  EXPECT_EQ(p.q.FetchedCount(), 1);
}

// The statement makes 5000 products without a table, using SQLite's printf. Names sort as text,
// with "Produto 10" before "Produto 2", so the picked row's position does not follow from its
// number. The test therefore compares it with RecNo and checks the code 0004999.
TEST(SearchDialog, RowsALongScanFetchedIntoALookupQueryAreFreedWhenItCloses) {
  // Ordered by name: the dialog filters the query's rows itself.
  ProductQuery p(QStringLiteral(
      "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 5000)\n"
      "SELECT printf('%07d', x) AS CDARVPROD, printf('%010d', x) AS CDPRODUTO,\n"
      "       'Produto ' || x AS NMPRODUTO FROM c ORDER BY NMPRODUTO"));
  WhenModalShows([](QWidget* modal) {
    auto* dialog = qobject_cast<TSearchDialog*>(modal);
    ASSERT_NE(dialog, nullptr);
    EXPECT_FALSE(dialog->Model()->EngineSide());
    QTest::keyClicks(dialog->FilterEdit(), QStringLiteral("Produto 4999"));
    WaitFor([&] { return !dialog->Model()->Scanning(); });
    QTest::keyClick(dialog->FilterEdit(), Qt::Key_Return);
  });
  const std::optional<int> row = TSearchDialog::Run(p.request());
  ASSERT_TRUE(row.has_value());
  // The scan read many rows into the query to find one; after Run only the picked row is left, and
  // it is still the current one.
  EXPECT_EQ(p.q.FetchedCount(), 1);
  EXPECT_EQ(p.q.RecNo(), *row);
  EXPECT_EQ(p.q.FieldByName(QStringLiteral("CDARVPROD")).AsString(), QStringLiteral("0004999"));
}

}  // namespace
