#pragma once
// Running a lookup query with a set of parameter values and reading back its rows: what the
// tests comparing an engine's own texts with the stored ones share.
#include "platform/kit/adoibquery.h"

#include <QStringList>
#include <QVariant>

#include <functional>
#include <optional>
#include <vector>

using Define = std::function<void(TADOIBQuery&)>;
using Value = std::optional<QString>;  // nullopt: SQL NULL

// Every row of the open query, each as its fields' values.
inline std::vector<std::vector<QVariant>> rowsOf(TADOIBQuery& q) {
  std::vector<std::vector<QVariant>> rows;
  for (q.First(); !q.Eof(); q.Next()) {
    std::vector<QVariant> row;
    for (const TField* f : q.Fields()) row.push_back(f->Value());
    rows.push_back(std::move(row));
  }
  return rows;
}

// Opens the query anew with values[i] for the parameter names[i] (nullopt: cleared, NULL).
inline void openWith(TADOIBQuery& q, const QStringList& names, const std::vector<Value>& values) {
  q.Close();
  for (qsizetype i = 0; i < names.size(); ++i) {
    if (values[static_cast<std::size_t>(i)])
      q.ParamByName(names[i]).SetAsString(*values[static_cast<std::size_t>(i)]);
    else
      q.ParamByName(names[i]).Clear();
  }
  q.Open();
}
