/*
 * Checks the list dialog in which a user ticks rows, and PesquisaLista, which turns the ticked
 * keys into a comma-separated string. The data is an in-memory set of branches. Dialog tests show
 * the window without blocking and drive it with clicks and keys. The modal tests must register
 * their actions before calling PesquisaLista, since that call does not return until the dialog
 * closes. The remaining PesquisaLista tests use a RecordingInteraction, so no window opens.
 */
#include "platform/kit/listdialog.h"

#include "platform/base/exceptions.h"
#include "platform/kit/interaction.h"
#include "platform/kit/pesquisalista.h"
#include "platform/kit/testing/recording_interaction.h"
#include "tests/kit/kit_testing.h"
#include "tests/kit/memory_dataset.h"

#include <QPushButton>
#include <QTableView>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Branches of a company: code, name, and a hidden company column.
std::unique_ptr<MemoryDataSet> Branches(int count) {
  // Rows count from 0 but codes from 1, padded to four digits: row 0 is "0001" and row 2 is
  // "0003". The values stand in the same order as the fields added below.
  auto ds = std::make_unique<MemoryDataSet>(count, [](int row) {
    return std::vector<QVariant>{QStringLiteral("%1").arg(row + 1, 4, 10, QLatin1Char('0')),
                                 QStringLiteral("Filial %1").arg(row + 1), QStringLiteral("01")};
  });
  ds->AddField(QStringLiteral("CDFILIAL"), TFieldType::String, 4)->DisplayLabel =
      QStringLiteral("Código");
  ds->AddField(QStringLiteral("NMFILIAL"), TFieldType::String, 30)->DisplayLabel =
      QStringLiteral("Nome");
  // The invisible field is there to show that the dialog leaves it out: three fields, two columns.
  ds->AddField(QStringLiteral("CDEMPRESA"), TFieldType::String, 2)->Visible = false;
  ds->Open();
  return ds;
}

ListRequest Request(TDataSet& ds, QStringList checked = {}) {
  ListRequest r;
  r.title = QStringLiteral("Filial");
  r.emptyText = QStringLiteral("Não há filial cadastrada para a empresa.");
  // The request holds a plain pointer and does not own the data set, so the caller keeps the data
  // set alive while the dialog uses it.
  r.dataSet = &ds;
  r.keyField = QStringLiteral("CDFILIAL");
  r.checkedKeys = std::move(checked);
  return r;
}

// Shows the dialog with show() instead of exec(), so the test keeps control, and handles pending
// events so that the window is laid out before it gets clicks. Destroying this object destroys the
// dialog.
struct ShownList {
  explicit ShownList(const ListRequest& r) : dialog(r) {
    dialog.show();
    QCoreApplication::processEvents();
  }
  TListDialog dialog;
};

TEST(ListDialog, ShowsVisibleFieldsWithACheckBoxPerRow) {
  auto ds = Branches(3);
  ShownList s(Request(*ds));
  const auto* m = s.dialog.Model();
  EXPECT_EQ(s.dialog.windowTitle(), QStringLiteral("Filial"));
  ASSERT_EQ(m->columnCount(), 2);
  EXPECT_EQ(m->headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(), "Código");
  EXPECT_EQ(m->index(2, 1).data().toString(), "Filial 3");
  EXPECT_TRUE(m->flags(m->index(0, 0)) & Qt::ItemIsUserCheckable);
  EXPECT_EQ(m->index(0, 0).data(Qt::CheckStateRole).toInt(), Qt::Unchecked);
}

struct ListCase {
  const char* what;
  QStringList handedIn;
  std::function<void(TListDialog&)> act;
  QStringList chosen;
  friend void PrintTo(const ListCase& c, std::ostream* os) { *os << c.what; }
};

class ListDialogChoice : public ::testing::TestWithParam<ListCase> {};

TEST_P(ListDialogChoice, OkReturnsTheCheckedKeysInRowOrder) {
  const ListCase& c = GetParam();
  auto ds = Branches(4);
  ShownList s(Request(*ds, c.handedIn));
  // Rows with a null act have an empty function here, and calling one would throw.
  if (c.act) c.act(s.dialog);
  // OK ends the dialog but does not destroy it, so its model can still be read afterwards.
  QTest::mouseClick(s.dialog.OkButton(), Qt::LeftButton);
  ASSERT_EQ(s.dialog.result(), QDialog::Accepted) << c.what;
  EXPECT_EQ(s.dialog.Model()->CheckedKeys(), c.chosen) << c.what;
}

// The first row hands in "0003" before "0001" and gets them back in row order, so the order of the
// input is not kept. "0099" matches no row and disappears from the result.
INSTANTIATE_TEST_SUITE_P(
    Cases, ListDialogChoice,
    ::testing::Values(
        ListCase{"keys handed in start checked, returned in row order",
                 {"0003", "0001"},
                 nullptr,
                 {"0001", "0003"}},
        ListCase{"a key that no row holds is dropped", {"0002", "0099"}, nullptr, {"0002"}},
        ListCase{"Marcar todos checks every row",
                 {"0002"},
                 [](TListDialog& d) { QTest::mouseClick(d.MarkAllButton(), Qt::LeftButton); },
                 {"0001", "0002", "0003", "0004"}},
        ListCase{"Desmarcar todos leaves nothing checked",
                 {"0001", "0004"},
                 [](TListDialog& d) { QTest::mouseClick(d.UnmarkAllButton(), Qt::LeftButton); },
                 {}},
        ListCase{"Space toggles the current row",
                 {"0001"},
                 [](TListDialog& d) {
                   // Relies on row 0 being current when the dialog opens. Space unchecks "0001",
                   // two steps down reach row 2, and Space there checks "0003".
                   QTest::keyClick(d.Grid(), Qt::Key_Space);  // row 0 off
                   QTest::keyClick(d.Grid(), Qt::Key_Down);
                   QTest::keyClick(d.Grid(), Qt::Key_Down);
                   QTest::keyClick(d.Grid(), Qt::Key_Space);  // row 2 on
                 },
                 {"0003"}},
        ListCase{"double click toggles the row",
                 {},
                 [](TListDialog& d) {
                   // visualRect gives viewport coordinates, so the click goes to the viewport and
                   // not to the grid. The point lies in the name column, away from the check box.
                   // DoubleClick sends a plain click first, and the row must still end up toggled
                   // once.
                   const QRect r = d.Grid()->visualRect(d.Model()->index(1, 1));
                   DoubleClick(d.Grid()->viewport(), r.center());
                 },
                 {"0002"}}));

// The keys are sent to the grid, not to a button, so they have to work while the focus is in the
// list. The inner blocks destroy the first dialog before the second opens on the same data set.
TEST(ListDialog, EnterConfirmsAndEscCancels) {
  auto ds = Branches(3);
  {
    ShownList s(Request(*ds, {"0002"}));
    QTest::keyClick(s.dialog.Grid(), Qt::Key_Return);
    EXPECT_EQ(s.dialog.result(), QDialog::Accepted);
  }
  {
    ShownList s(Request(*ds, {"0002"}));
    QTest::keyClick(s.dialog.Grid(), Qt::Key_Escape);
    EXPECT_EQ(s.dialog.result(), QDialog::Rejected);
  }
}

TEST(ListDialog, SingleChoiceKeepsOneRowChecked) {
  auto ds = Branches(3);
  ListRequest r = Request(*ds, {"0001", "0002"});
  // The flag turns on single choice. Of the two keys handed in only "0001" stays checked, and
  // checking row 2 later moves the mark to "0003" instead of adding to it.
  r.flag = true;
  ShownList s(r);
  EXPECT_EQ(s.dialog.Model()->CheckedKeys(), QStringList{"0001"});
  EXPECT_FALSE(s.dialog.MarkAllButton()->isVisible());
  s.dialog.Model()->SetChecked(2, true);
  EXPECT_EQ(s.dialog.Model()->CheckedKeys(), QStringList{"0003"});
}

TEST(ListDialog, UnknownKeyFieldIsAnErrorBeforeAnythingShows) {
  auto ds = Branches(2);
  ListRequest r = Request(*ds);
  r.keyField = QStringLiteral("CHAVE");
  // Run would wait for a user if it got as far as showing the dialog, so the wrong field name has
  // to be reported before that.
  EXPECT_THROW(TListDialog::Run(r), EDatabaseError);
}

// PesquisaLista over the kit's own modal dialog.
class PesquisaListaModal : public ::testing::Test {
protected:
  // Removes any interaction set earlier, so PesquisaLista falls back to the real dialog.
  void SetUp() override { SetUserInteraction(nullptr); }
  std::unique_ptr<MemoryDataSet> ds = Branches(3);
  // Built from ds, so it must stay declared after it: members are initialized in the order of
  // declaration.
  TDataSource source{ds.get()};
  const QString text = QStringLiteral("Filial|Não há filial cadastrada para a empresa.");
};

TEST_F(PesquisaListaModal, OkLeavesTheChosenKeysInTheListString) {
  QString list = QStringLiteral("0002");
  // These steps run while the PesquisaLista call below is waiting on the dialog. The check of
  // "0002" shows that the list string was read into check marks before anything was clicked.
  WhenModalShows([](QWidget* modal) {
    auto* d = qobject_cast<TListDialog*>(modal);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->windowTitle(), QStringLiteral("Filial"));
    EXPECT_EQ(d->Model()->CheckedKeys(), QStringList{"0002"});
    QTest::mouseClick(d->MarkAllButton(), Qt::LeftButton);
    QTest::mouseClick(d->OkButton(), Qt::LeftButton);
  });
  EXPECT_TRUE(PesquisaLista(&source, QStringLiteral("CDFILIAL"), text, false, list));
  EXPECT_EQ(list, QStringLiteral("0001,0002,0003"));
}

TEST_F(PesquisaListaModal, CancelLeavesTheListStringUnchanged) {
  QString list = QStringLiteral("0001,0003");
  WhenModalShows([](QWidget* modal) {
    auto* d = qobject_cast<TListDialog*>(modal);
    ASSERT_NE(d, nullptr);
    // Changes the marks before cancelling, so that there is something to discard; otherwise an
    // unchanged string would prove nothing.
    QTest::mouseClick(d->UnmarkAllButton(), Qt::LeftButton);
    QTest::mouseClick(d->CancelButton(), Qt::LeftButton);
  });
  EXPECT_FALSE(PesquisaLista(&source, QStringLiteral("CDFILIAL"), text, false, list));
  EXPECT_EQ(list, QStringLiteral("0001,0003"));
}

TEST_F(PesquisaListaModal, OkWithNothingCheckedEmptiesTheListString) {
  QString list = QStringLiteral("0001");
  WhenModalShows([](QWidget* modal) {
    auto* d = qobject_cast<TListDialog*>(modal);
    ASSERT_NE(d, nullptr);
    QTest::mouseClick(d->UnmarkAllButton(), Qt::LeftButton);
    QTest::mouseClick(d->OkButton(), Qt::LeftButton);
  });
  // Confirming an empty choice returns true and clears the string, while cancelling returns false
  // and keeps it. The caller can tell the two apart by the result.
  EXPECT_TRUE(PesquisaLista(&source, QStringLiteral("CDFILIAL"), text, false, list));
  EXPECT_TRUE(list.isEmpty());
}

// PesquisaLista's own part: splitting the text, the empty list, the list string.
TEST(PesquisaLista, SplitsTitleAndEmptyTextAtTheFirstBar) {
  RecordingInteraction rec;
  RecordingInteraction::Scope scope(rec);
  auto ds = Branches(2);
  TDataSource source(ds.get());
  // Blanks around a key and empty pieces are dropped when the string is split, leaving "0002" and
  // "0001" in the order written. Sorting into row order is the dialog's part and does not happen
  // here.
  QString list = QStringLiteral(" 0002 ,,0001");
  PesquisaLista(&source, QStringLiteral("CDFILIAL"), QStringLiteral("Tipo|Nada|aqui"), true, list);
  ASSERT_EQ(rec.lists.size(), 1u);
  EXPECT_EQ(rec.lists[0].title, QStringLiteral("Tipo"));
  EXPECT_EQ(rec.lists[0].emptyText, QStringLiteral("Nada|aqui"));
  EXPECT_EQ(rec.lists[0].checkedKeys, (QStringList{"0002", "0001"}));
  EXPECT_TRUE(rec.lists[0].flag);
  // The blanks and doubled commas are still there, so a cancelled pick does not even tidy the
  // string.
  EXPECT_EQ(list, QStringLiteral(" 0002 ,,0001")) << "an unscripted pick cancels";
}

TEST(PesquisaLista, NothingToListShowsTheTextAfterTheBarAndKeepsTheList) {
  RecordingInteraction rec;
  RecordingInteraction::Scope scope(rec);
  // With no rows the text after the bar is shown as a message, no list is requested, and the
  // result is false as after a cancel.
  auto empty = Branches(0);
  TDataSource source(empty.get());
  QString list = QStringLiteral("0001");
  EXPECT_FALSE(PesquisaLista(&source, QStringLiteral("CDFILIAL"),
                             QStringLiteral("Filial|Não há filial cadastrada para a empresa."),
                             false, list));
  EXPECT_TRUE(rec.lists.empty()) << "no dialog over an empty list";
  EXPECT_EQ(rec.texts(), QStringList{"Não há filial cadastrada para a empresa."});
  EXPECT_EQ(list, QStringLiteral("0001"));
}

TEST(PesquisaLista, ChosenKeysAreJoinedByCommas) {
  RecordingInteraction rec;
  RecordingInteraction::Scope scope(rec);
  auto ds = Branches(3);
  TDataSource source(ds.get());
  QString list;
  // Scripts the answer of the recorder. These keys are not in the data set, so the result shows
  // that PesquisaLista joins what the interaction returns without looking the keys up again.
  rec.PickKeys({"E01", "S02"});
  EXPECT_TRUE(
      PesquisaLista(&source, QStringLiteral("CDFILIAL"), QStringLiteral("T|v"), false, list));
  EXPECT_EQ(list, QStringLiteral("E01,S02"));
}

}  // namespace
