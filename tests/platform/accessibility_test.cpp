// What a screen reader reads of the controls: the text of a masked edit, the name of a
// labelled field, the order of the accessible children.

#include "platform/ui/accessibility.h"
#include "platform/ui/controls.h"

#include <QAbstractItemView>
#include <QAccessible>

#include <gtest/gtest.h>

namespace {

// The mask has three fields separated by semicolons: the picture, whether literals are kept in the
// text, and the character that shows a blank. The last member is what a screen reader should get.
struct ReaderCase {
  const char* what;
  const char* mask;
  const char* text;
  const char* read;
};

// Blanks are read as spaces whatever the mask shows for them: "01/0" under a mask with underscores
// reads "01/0 /    ". With nothing typed the reading is empty, literals included.
const ReaderCase kReaderCases[] = {
    {"an empty date reads as empty, not as its slashes", "99/99/9999;1;_", "", ""},
    {"a whole date reads as shown", "99/99/9999;1;_", "01/02/2025", "01/02/2025"},
    {"a date begun keeps its places", "99/99/9999;1;_", "01/0", "01/0 /    "},
    {"an empty code reads as empty", "99;0; ", "", ""},
    {"a code of one digit", "99;0; ", "1", "1 "},
    {"a product picture with its dots", "9.99.999;0;_", "101001", "1.01.001"},
    {"an edit without a mask reads its text", "", "2", "2"},
};

TEST(MaskEditReaderText, ReadsWhatIsShown) {
  for (const ReaderCase& c : kReaderCases) {
    TMaskEdit edit;
    edit.SetEditMask(QString::fromUtf8(c.mask));
    edit.SetText(QString::fromUtf8(c.text));
    EXPECT_EQ(edit.ReaderText(), QString::fromUtf8(c.read)) << c.what;
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(&edit);
    // Fatal checks, because the lines below dereference both pointers.
    ASSERT_NE(a, nullptr);
    ASSERT_NE(a->textInterface(), nullptr) << c.what;
    EXPECT_EQ(a->textInterface()->text(0, -1), QString::fromUtf8(c.read)) << c.what;
    // qstrlen counts bytes, which equals the number of characters only while the expected readings
    // are plain ASCII; a case with an accent would need another count.
    EXPECT_EQ(a->textInterface()->characterCount(), int(qstrlen(c.read))) << c.what;
  }
}

TEST(LabelControl, NamesTheFieldAndAComboBoxNotByItsItem) {
  QWidget parent;
  auto* label = new TLabel(&parent);
  // The ampersand marks the shortcut letter and must not turn up in the accessible name.
  label->SetCaption(QStringLiteral("&Regime"));
  auto* combo = new TComboBox(&parent);
  combo->SetStyle(TComboBoxStyle::DropDownList);
  combo->SetItems({QStringLiteral("1 - Não Cumulativo"), QStringLiteral("2 - Cumulativo")});
  combo->SetItemIndex(1);
  LabelControl(label, combo);
  EXPECT_EQ(label->buddy(), combo);
  QAccessibleInterface* a = QAccessible::queryAccessibleInterface(combo);
  EXPECT_EQ(a->text(QAccessible::Name), QStringLiteral("Regime"));
  EXPECT_EQ(a->text(QAccessible::Value), QStringLiteral("2 - Cumulativo"));
  ASSERT_NE(a->textInterface(), nullptr);
  EXPECT_EQ(a->textInterface()->text(0, -1), QStringLiteral("2 - Cumulativo"));
  EXPECT_EQ(a->role(), QAccessible::ComboBox);
  // The list view is the single child, so a reader meets the list and no inner part of the box.
  ASSERT_EQ(a->childCount(), 1);
  EXPECT_EQ(a->child(0)->object(), static_cast<QObject*>(combo->view()));
}

TEST(DescribeEdit, TellsTheNameFilledInBesideTheCodeAndTheKeys) {
  QWidget parent;
  auto* edit = new TMaskEdit(&parent);
  edit->SetEditMask(QStringLiteral("99;0; "));
  auto* display = new TEdit(&parent);
  // Called once, while both edits are empty. The description must follow later changes of the text
  // by itself.
  DescribeEdit(edit, QStringLiteral("Empresa"), display, QStringLiteral("F4: pesquisar empresa"));
  EXPECT_EQ(edit->accessibleDescription(), QStringLiteral("F4: pesquisar empresa"));
  edit->SetText(QStringLiteral("01"));
  display->SetText(QStringLiteral("Comercial Ipiranga Ltda"));
  EXPECT_EQ(edit->accessibleDescription(),
            QStringLiteral("Empresa 01: Comercial Ipiranga Ltda. F4: pesquisar empresa"));
  // The code 01 is still in the edit, but without a name beside it the description falls back to
  // the keys alone.
  display->Clear();
  EXPECT_EQ(edit->accessibleDescription(), QStringLiteral("F4: pesquisar empresa"));
}

TEST(SetReadingOrder, PutsEachLabelBesideItsFieldRowByRow) {
  // Made as a form description often makes them: the labels first, then the fields.
  QWidget form;
  // Returns the widget with its own type, so the group box can serve as a parent below.
  auto make = [&form](auto* w, const char* name, int x, int y, int width, int height) {
    w->setObjectName(QString::fromLatin1(name));
    w->SetBounds(x, y, width, height);
    return w;
  };
  make(new TLabel(&form), "lblB", 6, 79, 94, 13);
  // This label starts at 54 and its field at 51, yet they form one row: sorting by the top edge
  // alone would put medA before lblA.
  make(new TLabel(&form), "lblA", 6, 54, 94, 13);
  make(new TMaskEdit(&form), "medA", 102, 51, 25, 21);
  make(new TMaskEdit(&form), "medB", 102, 76, 25, 21);
  auto* group = make(new TGroupBox(&form), "grb", 6, 100, 179, 40);
  // Made in the wrong order on purpose: at the same height, x = 6 has to come before x = 70. The
  // call on the form must reach into the group too.
  make(new TRadioButton(group), "rdbLista", 70, 16, 50, 17);
  make(new TRadioButton(group), "rdbTodos", 6, 16, 58, 17);
  SetReadingOrder(&form);
  // Lists the QObject children in their stored order, which Qt's standard accessible interface for
  // widgets follows.
  auto names = [](QWidget* w) {
    QStringList out;
    for (QObject* o : w->children()) out << o->objectName();
    return out;
  };
  EXPECT_EQ(names(&form), QStringList({"lblA", "medA", "lblB", "medB", "grb"}));
  EXPECT_EQ(names(group), QStringList({"rdbTodos", "rdbLista"}));
  // Nothing moved.
  EXPECT_EQ(form.findChild<QWidget*>(QStringLiteral("medB"))->geometry(), QRect(102, 76, 25, 21));
}

}  // namespace
