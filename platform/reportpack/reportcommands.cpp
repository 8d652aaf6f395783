#include "platform/reportpack/reportcommands.h"

#include "platform/kit/interaction.h"

// Placeholder until the report pack reads the definitions in reports/<code>/.
void RunReportCommand(TfrmDadosGerRel&, ReportCommand) {
  UserInteraction().ShowInfo(QStringLiteral("Geração de relatórios ainda não disponível."));
}

QStringList ReportTitles(const QString& reportCode) {
  if (reportCode != QLatin1String("LRC473")) return {};
  return {
      QStringLiteral("Registro de Apuração Contribuições"),
      QStringLiteral("Registro de Entradas - Contribuições"),
      QStringLiteral("Registro de Saídas - Contribuições"),
      QStringLiteral("Benfeitoria/Amortização por Período"),
      QStringLiteral("Pré-validação - SPED Contribuições"),
      QStringLiteral("Registro de Apuração - Regime de Caixa"),
      QStringLiteral("Controle do Diferimento PIS/COFINS"),
      QStringLiteral("Registro de Entradas - Contribuições (Família de Produtos)"),
      QStringLiteral("Registro de Saídas - Contribuições (Família de Produtos)"),
      QStringLiteral("Registro de Entradas por Item - Contribuições (Excel)"),
      QStringLiteral("Registro de Entradas por Item - Contribuições (txt)"),
      QStringLiteral("Devolução de Compras por Item - Contribuições (Excel)"),
      QStringLiteral("Devolução de Compras por Item - Contribuições (txt)"),
      QStringLiteral("Devolução de Vendas por Item - Contribuições (Excel)"),
      QStringLiteral("Devolução de Vendas por Item - Contribuições (txt)"),
      QStringLiteral("Registro de Saídas por Item (NF's) - Contribuições (Excel)"),
      QStringLiteral("Registro de Saídas por Item (NF's) - Contribuições (txt)"),
      QStringLiteral("Vendas (ECF) - Contribuições (Excel)"),
      QStringLiteral("Vendas (ECF) - Contribuições (txt)"),
      QStringLiteral("Vendas (SAT/NFC-e) - Contribuições (Excel)"),
      QStringLiteral("Vendas (SAT/NFC-e) - Contribuições (txt)"),
  };
}
