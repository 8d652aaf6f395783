#pragma once

#include <QString>
#include <QStringView>

#include <array>

// The report catalogue of the screen: the 21 report titles it knows and, for each, which
// parameter groups the report uses and which page of the book/tax notebook it shows. A pure
// table: no widgets, no state. Titles are compared exactly, code unit by code unit (case,
// accents and blanks count).

namespace catalogue {

enum class BookTaxPage { Book = 0, Tax = 1 };

struct ReportLayout {
  bool productRange;
  bool level;
  bool listingBox;
  bool regime;
  bool branch;
  bool operationType;
  BookTaxPage page;
  friend bool operator==(const ReportLayout&, const ReportLayout&) = default;
};

struct CatalogueEntry {
  QStringView title;
  ReportLayout layout;
};

inline constexpr int kTitleCount = 21;

// The 21 rows in catalogue order.
const std::array<CatalogueEntry, kTitleCount>& Entries();

// The row of any text that is not a title of the catalogue (the empty text included).
inline constexpr ReportLayout kDefaultLayout{
    true, false, false, true, false, false, BookTaxPage::Book};

// The layout of a report title: its row, or kDefaultLayout for a text of no row.
ReportLayout LayoutFor(QStringView title);

// Titles other parts of the screen compare with.
inline constexpr QStringView kTitleEntradasFamilia =
    u"Registro de Entradas - Contribuições (Família de Produtos)";
inline constexpr QStringView kTitleSaidasFamilia =
    u"Registro de Saídas - Contribuições (Família de Produtos)";
inline constexpr QStringView kTitleSped = u"Pré-validação - SPED Contribuições";

// Whether the products of a report are product families (the two family titles).
bool IsFamilyTitle(QStringView title);
// Whether the report is the SPED pre-validation, which is not checked against the maps.
bool IsSpedTitle(QStringView title);

}  // namespace catalogue
