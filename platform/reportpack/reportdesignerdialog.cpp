/*
 * Calls the form's parameter hook, with an unset hook reported as not handled, and searches
 * parameter lists by name.
 */
#include "platform/reportpack/reportdesignerdialog.h"

bool TReportDesignerDialog::RaiseBeforeGetQueryParams(TParams& params) {
  bool handled = false;
  if (BeforeGetQueryParams) BeforeGetQueryParams(params, handled);
  return handled;
}

bool ExistParam(const TParams& params, const QString& name) {
  for (int i = 0; i < params.Count(); ++i)
    if (params[i].Name == name) return true;
  return false;
}
