#pragma once

#include "platform/base/export.h"
#include "platform/data/dataset.h"
#include "platform/reportpack/reportdefinition.h"

#include <QSqlDatabase>
#include <QString>

#include <functional>

class ReportSink;
struct ReportHeading;
class TReportDesignerDialog;

// Told how far a run has got, every few hundred rows; it may cancel the run by throwing
// (EAbort for a cancel by the user). While the engine itself works on a statement (SQLite
// sorting before its first row), Cancelled is asked now and then: true stops the statement
// in the engine and the run ends with EAbort.
class HOSTKIT_EXPORT ReportProgress {
public:
  virtual ~ReportProgress();
  // A query is about to run: its text as it runs, its values and the connection; rowsBefore
  // were read by the queries before it.
  virtual void Query(const QString& text, const TParams& params, const QSqlDatabase& db,
                     qint64 rowsBefore) {
    (void)text, (void)params, (void)db, (void)rowsBefore;
  }
  virtual void Step(qint64 rowsRead) = 0;
  virtual bool Cancelled() { return false; }
  virtual void Done() {}
};

struct HOSTKIT_EXPORT ReportRunContext {
  TReportDesignerDialog* dialog = nullptr;  // raises BeforeGetQueryParams; required
  QSqlDatabase db;                          // the company database
  ReportProgress* progress = nullptr;
  // Seen right after a query's parameters were filled, with exactly the values it runs with.
  std::function<void(const QString& query, const TParams& params)> paramsBound;
  // The pages of the paginated layout ("Página x de y"), from a run on a PageCountSink; 0:
  // not known.
  int pages = 0;
};

struct ReportRunResult {
  qint64 rows = 0;  // rows read over all queries
  int sections = 0;
};

// The parameter list of a query as it will run: the names its text declares (for the
// dialect of the connection), then its heading parameters and those its breaks and detail
// condition test, filled by the designer dialog's BeforeGetQueryParams.
// A parameter is declared as a date or a text as the screen registered it for the report code
// (reportparams.h).
HOSTKIT_EXPORT TParams BindQueryParams(const QString& reportCode, const ReportQuery& query,
                                       const ReportRunContext& context);

// Runs every query of the definition in order and hands the rows to the sink, one at a
// time, with the breaks and totals of the definition. The parameters of each query are
// raised just before it runs. On any failure (database, writer, cancel) the sink is
// abandoned and the exception goes on to the caller.
HOSTKIT_EXPORT ReportRunResult RunReport(const ReportDefinition& definition, ReportSink& sink,
                                         const ReportRunContext& context);

// Who runs the report: USER, else the login name of the process's user (a desktop or a
// service started without USER), else empty.
HOSTKIT_EXPORT QString ReportIssuer();

// What heads the report run with these parameters (the first query's): the screen's own
// description of them where its designer dialog gives one, who ran it and when.
HOSTKIT_EXPORT ReportHeading HeadingOf(const ReportDefinition& definition, const TParams& params,
                                       const ReportRunContext& context);
