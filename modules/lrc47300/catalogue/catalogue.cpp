/*
 * Maps a report title to the set of parameter controls that the report uses. One constant table
 * holds the rows; LayoutFor searches it from the top and falls back to kDefaultLayout, while the
 * two title tests compare with the shared constants and never touch the table. Nothing is written
 * after compilation, so the functions can be called in any order.
 */
#include "modules/lrc47300/catalogue/catalogue.h"

#include <algorithm>

namespace catalogue {

namespace {

// Short names keep each row on the column order of ReportLayout. The six flags are all bool, so
// two swapped in a row would still compile.
constexpr bool on = true;
constexpr bool off = false;
constexpr BookTaxPage book = BookTaxPage::Book;
constexpr BookTaxPage tax = BookTaxPage::Tax;

//  product range, level, listing box, regime, branch, operation type, page
// clang-format off
constexpr std::array<CatalogueEntry, kTitleCount> kEntries{{
    {u"Registro de Apuração Contribuições", {off, off, off, off, off, off, book}},
    {u"Registro de Entradas - Contribuições", {off, off, off, on, off, off, book}},
    {u"Registro de Saídas - Contribuições", {off, off, off, on, off, off, book}},
    {u"Benfeitoria/Amortização por Período", {off, off, off, off, off, off, book}},
    {kTitleSped, {off, off, off, off, off, off, book}},
    {u"Registro de Apuração - Regime de Caixa", {off, off, off, off, off, off, tax}},
    {u"Controle do Diferimento PIS/COFINS", {off, off, off, on, off, off, book}},
    {kTitleEntradasFamilia, {on, on, on, on, off, off, book}},
    {kTitleSaidasFamilia, {on, on, on, on, off, off, book}},
    {u"Registro de Entradas por Item - Contribuições (Excel)", {on, on, off, on, on, on, tax}},
    {u"Registro de Entradas por Item - Contribuições (txt)", {on, on, off, on, on, on, tax}},
    {u"Devolução de Compras por Item - Contribuições (Excel)", {on, on, off, on, on, on, tax}},
    {u"Devolução de Compras por Item - Contribuições (txt)", {on, on, off, on, on, on, tax}},
    {u"Devolução de Vendas por Item - Contribuições (Excel)", {on, on, off, on, on, on, tax}},
    {u"Devolução de Vendas por Item - Contribuições (txt)", {on, on, off, on, on, on, tax}},
    {u"Registro de Saídas por Item (NF's) - Contribuições (Excel)",
     {on, on, off, on, on, on, tax}},
    {u"Registro de Saídas por Item (NF's) - Contribuições (txt)",
     {on, on, off, on, on, on, tax}},
    {u"Vendas (ECF) - Contribuições (Excel)", {on, on, off, on, on, off, tax}},
    {u"Vendas (ECF) - Contribuições (txt)", {on, on, off, on, on, off, tax}},
    {u"Vendas (SAT/NFC-e) - Contribuições (Excel)", {on, on, off, on, on, off, tax}},
    {u"Vendas (SAT/NFC-e) - Contribuições (txt)", {on, on, off, on, on, off, tax}},
}};
// clang-format on

}  // namespace

// Hands out the table itself, not a copy; the titles in it are views of string literals.
const std::array<CatalogueEntry, kTitleCount>& Entries() {
  return kEntries;
}

// For example, "Vendas (ECF) - Contribuições (txt)" gives range, level, regime and branch on,
// listing box and operation type off, and the Tax page.
ReportLayout LayoutFor(QStringView title) {
  const auto it = std::find_if(kEntries.begin(), kEntries.end(), [title](const CatalogueEntry& e) {
    return e.title.compare(title, Qt::CaseSensitive) == 0;
  });
  // The default equals no row: it turns on the product range and regime alone, on the Book page.
  return it == kEntries.end() ? kDefaultLayout : it->layout;
}

// The table rows use these same constants, so a changed title text stays in step here.
bool IsFamilyTitle(QStringView title) {
  return title == kTitleEntradasFamilia || title == kTitleSaidasFamilia;
}

bool IsSpedTitle(QStringView title) {
  return title == kTitleSped;
}

}  // namespace catalogue
