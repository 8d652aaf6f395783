#pragma once

#include "platform/base/export.h"
#include "platform/data/dataset.h"

#include <functional>

// The report pack's designer dialog of a report form. Before the pack reads the parameter
// values of a report query it raises BeforeGetQueryParams with that query's parameters.
class HOSTKIT_EXPORT TReportDesignerDialog {
public:
  QString Name;
  std::function<void(TParams& params, bool& handled)> BeforeGetQueryParams;

  // Raises BeforeGetQueryParams when bound; returns the Boolean as the handler left it.
  bool RaiseBeforeGetQueryParams(TParams& params);
};

// Whether the parameter list declares a parameter of exactly this name.
HOSTKIT_EXPORT bool ExistParam(const TParams& params, const QString& name);
