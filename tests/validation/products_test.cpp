// The product range: products or families by the title, the product check on leaving an
// edit and the order check of the output commands.

#include "tests/validation/validation_testing.h"

#include <QTest>

namespace validationtest {
namespace {

using Products = ScreenTest;

constexpr const char* kItemExcel = "Registro de Entradas por Item - Contribuições (Excel)";
// Under these two titles the range holds families, and the other titles used here take products.
// The title is compared exactly, as a case below with a small "e" in "entradas" shows.
constexpr const char* kFamilyEntradas =
    "Registro de Entradas - Contribuições (Família de Produtos)";
constexpr const char* kFamilySaidas = "Registro de Saídas - Contribuições (Família de Produtos)";

struct ProductExitCase {
  const char* what;
  const char* title;
  const char* typed;
  const char* name;     // the name shown after leaving
  const char* message;  // "" when the code passes
  friend void PrintTo(const ProductExitCase& c, std::ostream* os) { *os << c.what; }
};

class ProductExit : public ScreenTest, public ::testing::WithParamInterface<ProductExitCase> {};

// Leaving the edit with Tab starts the lookup. A code that passes brings up its name and lets the
// focus go on to medProdFin; a refused one leaves the name empty and holds the focus on
// medProdIni.
TEST_P(ProductExit, LooksTheCodeUpInTheBandOfTheTitle) {
  const ProductExitCase& c = GetParam();
  Choose(c.title);
  Type(form->medProdIni, QString::fromUtf8(c.typed));
  Tab();
  EXPECT_EQ(form->edtNmProdIni->Text(), QString::fromUtf8(c.name)) << c.what;
  EXPECT_EQ(form->medProdIni->Text(), QString::fromUtf8(c.typed)) << "the code is not rewritten";
  // Reads the first character: an empty message is the mark of a case that passes.
  if (*c.message) {
    EXPECT_EQ(ui.Texts(), QStringList{QString::fromUtf8(c.message)}) << c.what;
    EXPECT_EQ(Focused(), "medProdIni") << c.what;
  } else {
    EXPECT_TRUE(ui.shown.empty()) << c.what << ": " << ui.Texts().join('|').toStdString();
    EXPECT_EQ(Focused(), "medProdFin") << c.what;
  }
}

// Under the picture 9.99.999 a code ends a level after 1, 3 or 6 digits. So 2 and 101 are families
// and 101001 is a product, while 1010 stops inside the third level and gets the message about the
// picture, not the one for an unknown code.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProductExit,
    ::testing::Values(ProductExitCase{"a product under an item report", kItemExcel, "101001",
                                      "Refrigerante Cola 2L", ""},
                      ProductExitCase{"a family under an item report", kItemExcel, "101", "",
                                      "Produto não cadastrado."},
                      ProductExitCase{"a family under a family report", kFamilyEntradas, "101",
                                      "Refrigerantes", ""},
                      ProductExitCase{"a first-level family under the other family report",
                                      kFamilySaidas, "2", "Alimentos", ""},
                      ProductExitCase{"a product under a family report", kFamilyEntradas, "101001",
                                      "", "Família de produtos não cadastrada."},
                      ProductExitCase{"a title differing only in case is no family title",
                                      "Registro de entradas - Contribuições (Família de Produtos)",
                                      "101", "", "Produto não cadastrado."},
                      ProductExitCase{"a code ending inside a level is refused by the picture",
                                      kItemExcel, "1010", "",
                                      "Código inválido para a máscara do produto."},
                      ProductExitCase{"an empty edit is left freely", kItemExcel, "", "", ""}));

TEST_F(Products, TheProductEditTakesTheTreeCodeThroughThePictureMask) {
  Choose(kItemExcel);
  // The letter and the dash are dropped as they are typed. Text() gives the bare digits, and the
  // dots of the picture appear in the displayed text alone.
  Type(form->medProdIni, QStringLiteral("1a01-001"));
  EXPECT_EQ(form->medProdIni->Text(), QStringLiteral("101001"));
  EXPECT_EQ(form->medProdIni->displayText(), QStringLiteral("1.01.001"));
}

TEST_F(Products, APickWritesCodeThenNameAndTheNameStays) {
  Choose(kItemExcel);
  // 101 is a family, so it would not pass as a product here. The pick has to replace it, not add
  // to it.
  Type(form->medProdFin, QStringLiteral("101"));
  ui.picks.rowPicks.push_back([](const SearchRequest& r) {
    EXPECT_EQ(r.title, QStringLiteral("Produto"));
    EXPECT_EQ(r.fieldNivel, QStringLiteral("CDNVPRODUTO"));
    // Only products proper are listed outside the family reports.
    r.dataSet->FetchAll();
    for (int row = 0; row < r.dataSet->FetchedCount(); ++row) {
      r.dataSet->SetRecNo(row);
      EXPECT_EQ(r.dataSet->FieldByName(QStringLiteral("CDNVPRODUTO")).AsString(), "3");
    }
    // The result is a row index counted from 0, so 1 takes the second product, 101002.
    return std::optional<int>(1);
  });
  Click(form->btnProdFin);
  EXPECT_EQ(form->medProdFin->Text(), QStringLiteral("101002"));
  EXPECT_EQ(form->edtNmProdFin->Text(), QStringLiteral("Refrigerante Guaraná 2L"));
  Type(form->medProdFin, QString());
  // The name belongs to the code that was picked. Once a digit is deleted it no longer describes
  // what is in the edit, so it goes at the first key and not on exit.
  QTest::keyClick(form->medProdFin, Qt::Key_Backspace);
  EXPECT_TRUE(form->edtNmProdFin->Text().isEmpty()) << "one key clears the name";
}

TEST_F(Products, FamilyLookupListsOnlyFamilies) {
  Choose(kFamilySaidas);
  ui.picks.rowPicks.push_back([](const SearchRequest& r) {
    r.dataSet->FetchAll();
    // Without this an empty list would pass the loop below unnoticed.
    EXPECT_GT(r.dataSet->FetchedCount(), 0);
    for (int row = 0; row < r.dataSet->FetchedCount(); ++row) {
      r.dataSet->SetRecNo(row);
      EXPECT_NE(r.dataSet->FieldByName(QStringLiteral("CDNVPRODUTO")).AsString(), "3");
    }
    return std::optional<int>(0);
  });
  Click(form->btnProdIni);
  EXPECT_EQ(form->medProdIni->Text(), QStringLiteral("1"));
  EXPECT_EQ(form->edtNmProdIni->Text(), QStringLiteral("Bebidas"));
}

struct RangeCase {
  const char* what;
  const char* title;
  const char* ini;
  const char* fin;
  // The command matters to the outcome: Print, Preview and SaveAs need both ends, while Edit
  // accepts an empty one.
  Command command;
  const char* message;  // "" when the range passes
  const char* focus;
  friend void PrintTo(const RangeCase& c, std::ostream* os) { *os << c.what; }
};

class RangeOnCommand : public ScreenTest, public ::testing::WithParamInterface<RangeCase> {};

TEST_P(RangeOnCommand, ChecksBothEndsAndTheirOrder) {
  const RangeCase& c = GetParam();
  FillItemReport();
  Choose(c.title);
  Retype(form->medProdIni, QString::fromUtf8(c.ini));
  Retype(form->medProdFin, QString::fromUtf8(c.fin));
  // Moving to another edit gets the exit checks over with, and their messages are cleared, so what
  // is compared below comes from the command. The unknown code 999999 is thus seen to be refused
  // again by SaveAs.
  FocusOn(form->medCdEmpresa);
  ui.shown.clear();
  const bool passed = Run(c.command);
  // The command has to succeed exactly when the case has no message.
  EXPECT_EQ(passed, !*c.message) << c.what;
  if (*c.message) {
    EXPECT_EQ(ui.Texts(), QStringList{QString::fromUtf8(c.message)}) << c.what;
    EXPECT_EQ(Focused(), QString::fromUtf8(c.focus)) << c.what;
  } else {
    EXPECT_TRUE(ui.shown.empty()) << c.what << ": " << ui.Texts().join('|').toStdString();
  }
  EXPECT_EQ(form->medProdIni->Text(), QString::fromUtf8(c.ini)) << "typed codes stay";
  EXPECT_EQ(form->medProdFin->Text(), QString::fromUtf8(c.fin)) << "typed codes stay";
}

// Codes are compared character by character: 2 comes after 101 because "2" is greater than "1",
// and 1 comes before 101 because it is its beginning. With 102003 and an empty end, Edit skips the
// comparison; the empty text would sort first and the range would be refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, RangeOnCommand,
    ::testing::Values(
        RangeCase{"equal codes pass", kItemExcel, "101001", "101001", Command::Print, "", ""},
        RangeCase{"start after end", kItemExcel, "102003", "101001", Command::Print,
                  "Produto inicial deve ser menor ou igual ao produto final.", "medProdIni"},
        RangeCase{"start after end also under edit report", kItemExcel, "102003", "101001",
                  Command::Edit, "Produto inicial deve ser menor ou igual ao produto final.",
                  "medProdIni"},
        RangeCase{"compared as text: family 2 sorts after family 101", kFamilyEntradas, "2", "101",
                  Command::Edit, "Produto inicial deve ser menor ou igual ao produto final.",
                  "medProdIni"},
        RangeCase{"a prefix sorts first", kFamilyEntradas, "1", "101", Command::Edit, "", ""},
        RangeCase{"only the end filled: print needs the start", kItemExcel, "", "101001",
                  Command::Print, "Produto deve ser informado.", "medProdIni"},
        RangeCase{"only the start filled: print needs the end", kItemExcel, "101001", "",
                  Command::Preview, "Produto deve ser informado.", "medProdFin"},
        RangeCase{"only one filled under edit report passes without order check", kItemExcel,
                  "102003", "", Command::Edit, "", ""},
        RangeCase{"an unknown end under save as", kItemExcel, "101001", "999999", Command::SaveAs,
                  "Produto não cadastrado.", "medProdFin"}));

TEST_F(Products, RangeOffChecksNothing) {
  FillBookReport();  // a title without the product range
  ASSERT_FALSE(form->medProdIni->Enabled());
  // These codes would fail twice if the range were on: 999999 is not registered, and as text it
  // sorts after 1. SetText() is used because the edits are disabled.
  form->medProdIni->SetText(QStringLiteral("999999"));
  form->medProdFin->SetText(QStringLiteral("1"));
  EXPECT_TRUE(Run(Command::Print));
  EXPECT_TRUE(ui.shown.empty()) << ui.Texts().join('|').toStdString();
}

}  // namespace
}  // namespace validationtest
