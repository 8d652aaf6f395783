#pragma once

#include <QString>
#include <QStringList>

#include <utility>

// A line of a report's parameter block: a label and its value as the screen shows them
// ("Empresa", "01 - Comercial Bandeirantes Ltda"). A list (the branches, the operation types)
// also keeps its items, its value being them joined by ", ": the paginated layout summarises
// a long list on the first page and gives it whole on a page of its own, and a workbook
// spreads it over as many cells as it needs.
struct ReportBlockLine {
  QString label;
  QString value;
  QStringList items;  // a list's items; empty for any other value

  ReportBlockLine() = default;
  ReportBlockLine(QString l, QString v) : label(std::move(l)), value(std::move(v)) {}

  // A list line of these items (at least one).
  static ReportBlockLine List(QString label, QStringList items) {
    ReportBlockLine line(std::move(label), items.join(QStringLiteral(", ")));
    line.items = std::move(items);
    return line;
  }
  bool IsList() const { return !items.isEmpty(); }

  bool operator==(const ReportBlockLine&) const = default;
};
