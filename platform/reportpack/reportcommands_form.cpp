#include "platform/reportpack/reportcommands.h"

#include "platform/kit/interaction.h"

// Bound to the host report form once its header is available.
void RunReportCommand(TfrmDadosGerRel&, ReportCommand) {
  UserInteraction().ShowInfo(QStringLiteral("Geração de relatórios ainda não disponível."));
}
