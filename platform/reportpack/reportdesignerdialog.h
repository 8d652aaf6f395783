#pragma once

#include "platform/base/export.h"
#include "platform/data/dataset.h"
#include "platform/reportpack/reportblock.h"

#include <functional>
#include <vector>

// The report pack's designer dialog of a report form. Before the pack reads the parameter
// values of a report query it raises BeforeGetQueryParams with that query's parameters.
// What a screen says of the parameters a report runs with: the company and the period that
// head every page, and the lines of the first page's parameter block (label, value; a list with
// its items), in the screen's own words ("Empresa", "01 - Comercial Bandeirantes Ltda").
struct ReportParamBlock {
  QString company;
  QString period;
  std::vector<ReportBlockLine> lines;
};

class HOSTKIT_EXPORT TReportDesignerDialog {
public:
  QString Name;
  std::function<void(TParams& params, bool& handled)> BeforeGetQueryParams;
  // Raised with the first query's parameters once they are bound; unset, the report heads
  // its pages with a plain description of the values.
  std::function<ReportParamBlock(const TParams& params)> DescribeParams;

  // Raises BeforeGetQueryParams when bound; returns the Boolean as the handler left it.
  bool RaiseBeforeGetQueryParams(TParams& params);
};

// Whether the parameter list declares a parameter of exactly this name.
HOSTKIT_EXPORT bool ExistParam(const TParams& params, const QString& name);
