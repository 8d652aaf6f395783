#pragma once

#include "platform/base/export.h"
#include "platform/reportpack/reportdefinition.h"

#include <QString>
#include <QStringList>

#include <vector>

class TParams;

// The parameters a report-parameter screen hands to the reports of its report code,
// registered by the screen: the names the report queries may declare, how each is declared,
// and how it is described in the report heading (when the screen's designer dialog does not
// describe the parameters itself) and in the file name proposed for a report.

// How a parameter shows in the description, one line "Caption: value" each.
enum class ReportParamShow {
  Always,   // whenever the query declares it
  WhenSet,  // only when its value is not empty
  Period,   // with `to`: "A a B", "a partir de A", "até B" or "não informado" (dates)
  Range,    // with `to`, when either is set: "A a B", "início" / "fim" for the one not set
  Choice,   // the text of its value in `texts` ("S=não cumulativo"); the last one otherwise
  List,     // its value, or texts[0] when empty ("todas")
  Hidden,   // not described (the end of a range, a flag the layout reads)
};

struct HOSTKIT_EXPORT ReportParamSpec {
  QString name;     // "P_CDEMPRESA"
  QString caption;  // "Empresa"
  ReportParamShow show = ReportParamShow::Always;
  ReportFormat format = ReportFormat::Text;  // Text, Date or Product (with the picture)
  QString to;                                // Period, Range: the parameter of the end
  QStringList texts;                         // Choice, List
  bool date = false;                         // declared as a date (else as a text)
  bool company = false;  // the company of the file name proposed (the Period gives its dates)
};

// Registers (replacing what was registered before) the parameters of a report code, in
// binding order. The values are copied.
HOSTKIT_EXPORT void RegisterReportParams(const QString& reportCode,
                                         const std::vector<ReportParamSpec>& specs);
// The parameters registered for a report code; empty when none are.
HOSTKIT_EXPORT std::vector<ReportParamSpec> ReportParamsOf(const QString& reportCode);
// Whether a query of a report of the code may declare the name: a registered name, or any
// name while nothing is registered for the code.
HOSTKIT_EXPORT bool IsReportParam(const QString& reportCode, const QString& name);
// Whether the parameter is declared as a date: as registered; a name not registered follows
// the naming of the database columns (P_DT...: a date). Here and below, a report code that
// no screen registered (a definition made in code) uses what is registered for any code.
HOSTKIT_EXPORT bool IsDateParam(const QString& reportCode, const QString& name);

// The lines "Caption: value" of the parameters the list declares, in registration order.
HOSTKIT_EXPORT QStringList DescribeParams(const QString& reportCode, const TParams& params);

// The company and the period of the file name proposed ("01", "01-01-2025 a 31-01-2025");
// empty when the parameters hold none.
struct HOSTKIT_EXPORT ReportFileNameParts {
  QString company;
  QString from, to;  // dd-MM-yyyy
};
HOSTKIT_EXPORT ReportFileNameParts FileNamePartsOf(const QString& reportCode,
                                                   const TParams& params);
