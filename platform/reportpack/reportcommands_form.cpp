/*
 * Packs the form's report code, the chosen title and its designer dialog into a request for
 * RunReportRequest, with the form owning the dialogs.
 */
#include "platform/host/frmdadosgerrel.h"
#include "platform/reportpack/reportcommands.h"

void RunReportCommand(TfrmDadosGerRel& form, ReportCommand command) {
  ReportRequest request;
  request.code = form.ReportCode();
  request.title = form.cbbReportNames->Text();
  request.command = command;
  request.dialog = form.rpddPadrao;
  request.parent = &form;
  request.notFoundText = form.msgPadrao->Msg(QStringLiteral("Arq_Rel_Err"));
  RunReportRequest(request);
}
