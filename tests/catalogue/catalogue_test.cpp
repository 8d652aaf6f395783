// The report catalogue as a pure table: every title against the rule that lists, for each
// attribute, the rows that have it; and the default row for every other text.

#include "modules/lrc47300/catalogue/catalogue.h"

#include <gtest/gtest.h>

#include <set>

namespace {

using catalogue::BookTaxPage;
using catalogue::ReportLayout;

// The rows (1-based) for which each attribute holds, as the layout rule states them.
const std::set<int> kProductRangeOff{1, 2, 3, 4, 5, 6, 7};
// Rows 8 to 21 are exactly the rows missing from kProductRangeOff, so level and product range go
// together for the listed titles. Row 0 is in neither set, which is how the default row gets a
// product range but no level.
const std::set<int> kLevelOn{8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21};
const std::set<int> kListingBoxOn{8, 9};
// A set with the Off suffix holds the exceptions and is negated in ExpectedRow, so a row absent
// from it gets the attribute.
const std::set<int> kRegimeOff{1, 4, 5, 6};
const std::set<int> kBranchOn{10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21};
// The rows of kBranchOn plus row 6, which opens the tax page without having a branch.
const std::set<int> kTaxPage{6, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21};
// Stops at row 17: the sales titles, rows 18 to 21, have a branch but no operation type.
const std::set<int> kOperationTypeOn{10, 11, 12, 13, 14, 15, 16, 17};

// The braces fill ReportLayout by position, so their order must follow its fields: product range,
// level, listing box, regime, branch, operation type, page. Row 6 gives five attributes off
// through absence or exception, regime off too, and BookTaxPage::Tax. Row 0 is in no set and gives
// the default layout.
ReportLayout ExpectedRow(int row) {
  return {!kProductRangeOff.count(row),
          kLevelOn.count(row) > 0,
          kListingBoxOn.count(row) > 0,
          !kRegimeOff.count(row),
          kBranchOn.count(row) > 0,
          kOperationTypeOn.count(row) > 0,
          kTaxPage.count(row) ? BookTaxPage::Tax : BookTaxPage::Book};
}

// The position fixes the row: kTitles[row - 1] is the title of that row in the sets above.
// Inserting or moving a title shifts the rows after it, so the sets must change with it.
const char* const kTitles[] = {
    "Registro de Apuração Contribuições",
    "Registro de Entradas - Contribuições",
    "Registro de Saídas - Contribuições",
    "Benfeitoria/Amortização por Período",
    "Pré-validação - SPED Contribuições",
    "Registro de Apuração - Regime de Caixa",
    "Controle do Diferimento PIS/COFINS",
    "Registro de Entradas - Contribuições (Família de Produtos)",
    "Registro de Saídas - Contribuições (Família de Produtos)",
    "Registro de Entradas por Item - Contribuições (Excel)",
    "Registro de Entradas por Item - Contribuições (txt)",
    "Devolução de Compras por Item - Contribuições (Excel)",
    "Devolução de Compras por Item - Contribuições (txt)",
    "Devolução de Vendas por Item - Contribuições (Excel)",
    "Devolução de Vendas por Item - Contribuições (txt)",
    "Registro de Saídas por Item (NF's) - Contribuições (Excel)",
    "Registro de Saídas por Item (NF's) - Contribuições (txt)",
    "Vendas (ECF) - Contribuições (Excel)",
    "Vendas (ECF) - Contribuições (txt)",
    "Vendas (SAT/NFC-e) - Contribuições (Excel)",
    "Vendas (SAT/NFC-e) - Contribuições (txt)",
};

TEST(Catalogue, EveryTitleHasTheAttributesTheRuleGivesItsRow) {
  // An ASSERT, because the loop below indexes both tables with the same row and must not run on
  // tables of different length.
  ASSERT_EQ(catalogue::Entries().size(), std::size(kTitles));
  for (int row = 1; row <= catalogue::kTitleCount; ++row) {
    const QString title = QString::fromUtf8(kTitles[row - 1]);
    // Checks the order of the catalogue as well as its spelling, since the sets know a title by
    // its row number alone.
    EXPECT_EQ(catalogue::Entries()[static_cast<std::size_t>(row - 1)].title, title) << row;
    const ReportLayout got = catalogue::LayoutFor(title);
    const ReportLayout want = ExpectedRow(row);
    // The fields are compared one at a time so that a failure names the row and the attribute.
    EXPECT_EQ(got.productRange, want.productRange) << "row " << row << " product range";
    EXPECT_EQ(got.level, want.level) << "row " << row << " level";
    EXPECT_EQ(got.listingBox, want.listingBox) << "row " << row << " listing box";
    EXPECT_EQ(got.regime, want.regime) << "row " << row << " regime";
    EXPECT_EQ(got.branch, want.branch) << "row " << row << " branch";
    EXPECT_EQ(got.operationType, want.operationType) << "row " << row << " operation type";
    EXPECT_EQ(got.page, want.page) << "row " << row << " page";
  }
}

TEST(Catalogue, DefaultRowIsRangeAndRegimeOnBookPage) {
  // Row 0 lies outside the 1-based table and belongs to no set, so ExpectedRow yields the plain
  // defaults for it.
  EXPECT_EQ(catalogue::kDefaultLayout, ExpectedRow(0));
  // The same layout written out, so that a wrong entry in the sets cannot shift the expectation
  // unnoticed.
  EXPECT_EQ(catalogue::kDefaultLayout,
            (ReportLayout{true, false, false, true, false, false, BookTaxPage::Book}));
}

struct OtherText {
  const char* what;
  const char* text;
};

class CatalogueDefault : public ::testing::TestWithParam<OtherText> {};

// The lookup must compare the whole text exactly: a near miss falls back to the default row
// instead of the row it resembles.
TEST_P(CatalogueDefault, TextOutsideTheTableGetsTheDefaultRow) {
  EXPECT_EQ(catalogue::LayoutFor(QString::fromUtf8(GetParam().text)), catalogue::kDefaultLayout)
      << GetParam().what;
}

// Most cases differ from a real title by case, a space, accents or one typographic character, so
// trimming or folding added to LayoutFor would fail here. Those based on titles 1, 6, 10 and 16
// can show it because the layouts of those rows differ from the default.
INSTANTIATE_TEST_SUITE_P(
    Cases, CatalogueDefault,
    ::testing::Values(
        OtherText{"empty text", ""},
        OtherText{"title 1 in lower case", "registro de apuração contribuições"},
        OtherText{"title 1 with a trailing space", "Registro de Apuração Contribuições "},
        OtherText{"title 1 with a leading space", " Registro de Apuração Contribuições"},
        OtherText{"title 1 without its accents", "Registro de Apuracao Contribuicoes"},
        OtherText{"title 6 with a typographic hyphen", "Registro de Apuração – Regime de Caixa"},
        OtherText{"title 16 with a typographic apostrophe",
                  "Registro de Saídas por Item (NF’s) - Contribuições (Excel)"},
        OtherText{"title 10 with its extension in lower case",
                  "Registro de Entradas por Item - Contribuições (excel)"},
        OtherText{"a report of another screen", "Livro de Apuração do ICMS"}));

TEST(Catalogue, FamilyAndSpedTitlesAreMatchedExactly) {
  // Indexes 7 and 8 are rows 8 and 9, the two rows of kListingBoxOn.
  EXPECT_TRUE(catalogue::IsFamilyTitle(QString::fromUtf8(kTitles[7])));
  EXPECT_TRUE(catalogue::IsFamilyTitle(QString::fromUtf8(kTitles[8])));
  EXPECT_FALSE(catalogue::IsFamilyTitle(
      QStringLiteral("Registro de Entradas - Contribuições (família de produtos)")));
  // Row 10 is the nearest title after the family pair and must not count as one.
  EXPECT_FALSE(catalogue::IsFamilyTitle(QString::fromUtf8(kTitles[9])));
  EXPECT_TRUE(catalogue::IsSpedTitle(QString::fromUtf8(kTitles[4])));
  EXPECT_FALSE(catalogue::IsSpedTitle(QStringLiteral("Pre-validação - SPED Contribuições")));
}

}  // namespace
