#pragma once

// The twelve report query parameters of the screen, in binding order, as the screen registers
// them with the report pack for its report code LRC473: the captions and how each shows in a
// report's heading when the heading is described without the screen.

#include "platform/reportpack/reportparams.h"

#include <vector>

namespace lrc47300 {

inline std::vector<ReportParamSpec> ReportParamTable() {
  using S = ReportParamShow;
  auto spec = [](const char* name, const char* caption, S show) {
    ReportParamSpec s;
    s.name = QString::fromLatin1(name);
    s.caption = QString::fromUtf8(caption);
    s.show = show;
    return s;
  };
  std::vector<ReportParamSpec> t;
  t.push_back(spec("P_CDEMPRESA", "Empresa", S::Always));
  t.back().company = true;
  t.push_back(spec("P_CDLIVROMAG", "Livro", S::WhenSet));
  t.push_back(spec("P_CDIMPOSTO", "Imposto", S::WhenSet));
  t.push_back(spec("P_DTINICIO", "Período", S::Period));
  t.back().to = QStringLiteral("P_DTFINAL");
  t.back().date = true;
  t.push_back(spec("P_DTFINAL", "Data final", S::Hidden));
  t.back().date = true;
  t.push_back(spec("P_PRODUTOINI", "Produtos", S::Range));
  t.back().to = QStringLiteral("P_PRODUTOFIN");
  t.back().format = ReportFormat::Product;
  t.push_back(spec("P_PRODUTOFIN", "Produto final", S::Hidden));
  t.push_back(spec("P_NVTOT", "Nível", S::WhenSet));
  t.push_back(spec("P_LISTAPROD", "Listar produtos", S::Hidden));
  t.push_back(spec("P_REGIME", "Regime", S::Choice));
  t.back().texts = {QStringLiteral("S=não cumulativo"), QStringLiteral("N=cumulativo"),
                    QStringLiteral("não cumulativo e cumulativo")};
  t.push_back(spec("P_CDFILIAL", "Filiais", S::List));
  t.back().texts = {QStringLiteral("todas")};
  t.push_back(spec("P_CDTIPOOPER", "Tipos de operação", S::List));
  t.back().texts = {QStringLiteral("todos")};
  return t;
}

}  // namespace lrc47300
