#include "modules/lrc47300/screen/Cli_lrc47300.h"

#include "platform/base/oledate.h"
#include "platform/kit/helpers.h"
#include "platform/reportpack/reportdesignerdialog.h"
#include "platform/reportpack/reportsink.h"

#include <QDate>

namespace {

// A code and the name the screen shows beside it ("01 - Comercial Bandeirantes Ltda").
QString codeAndName(const QString& code, const QString& name) {
  const QString c = code.trimmed(), n = name.trimmed();
  if (c.isEmpty()) return n;
  return n.isEmpty() ? c : QStringLiteral("%1 - %2").arg(c, n);
}

QString dateText(const TParams& params, const char* name) {
  const TParam* p = params.FindParam(QLatin1String(name));
  if (!p || p->IsNull()) return {};
  const QVariant& v = p->Value();
  const QDate d = v.metaType().id() == QMetaType::QDateTime ? v.toDateTime().date() : v.toDate();
  return d.isValid() && !IsZeroDate(d) ? d.toString(QStringLiteral("dd/MM/yyyy")) : QString();
}

QString textOf(const TParams& params, const char* name) {
  const TParam* p = params.FindParam(QLatin1String(name));
  return p ? p->AsString().trimmed() : QString();
}

// The codes of a list string ("'0001','0002'" or "0001,0002").
QStringList listOf(const QString& list) {
  QStringList codes;
  for (QString c : list.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
    c = c.trimmed();
    c.remove(QLatin1Char('\''));
    if (!c.isEmpty()) codes << c;
  }
  return codes;
}

// The company's CNPJ with its punctuation, empty when the company has none. A company table
// without the column (another database) is read the same way: every column is asked for.
QString companyCnpj(const QString& company) {
  if (company.isEmpty()) return {};
  TADOIBQuery q;
  q.SQL_ORACLE =
      QStringList{QStringLiteral("SELECT * FROM EMPRESA WHERE CDEMPRESA = :P_CDEMPRESA")};
  q.SQL_MSSQL = q.SQL_ORACLE;
  q.SQL_IB = q.SQL_ORACLE;
  q.ParamByName(QStringLiteral("P_CDEMPRESA")).SetAsString(company);
  q.Open();
  const TField* cnpj = q.IsEmpty() ? nullptr : q.FindField(QStringLiteral("NRCNPJ"));
  const QString digits = cnpj ? cnpj->AsString().trimmed() : QString();
  q.Close();
  return digits.isEmpty() ? QString() : FormatDocument(digits);
}

}  // namespace

// The parameter block of the report heading, in the words of the screen: for each parameter
// the query declares, the caption of its control and the value as the screen shows it (codes
// with their names, the company's CNPJ from the company table, the product codes with the
// product picture, the regime as its text).
ReportParamBlock TfrmRegApurContrib::rpddPadraoDescribeParams(const TParams& params) {
  ReportParamBlock b;
  auto declares = [&](const char* name) { return params.FindParam(QLatin1String(name)); };
  auto add = [&](const QString& label, const QString& value) {
    b.lines.emplace_back(label, value);
  };
  if (declares("P_CDEMPRESA")) {
    b.company = codeAndName(textOf(params, "P_CDEMPRESA"), edtNmEmpresa->Text());
    add(QStringLiteral("Empresa"), b.company);
    const QString cnpj = companyCnpj(textOf(params, "P_CDEMPRESA"));
    if (!cnpj.isEmpty()) {
      add(QStringLiteral("CNPJ"), cnpj);
      b.company += QStringLiteral(" - CNPJ ") + cnpj;
    }
  }
  if (declares("P_CDLIVROMAG") && !textOf(params, "P_CDLIVROMAG").isEmpty())
    add(QStringLiteral("Livro Magnético"),
        codeAndName(textOf(params, "P_CDLIVROMAG"), edtNmLivroMag->Text()));
  if (declares("P_CDIMPOSTO") && !textOf(params, "P_CDIMPOSTO").isEmpty())
    add(QStringLiteral("Imposto"),
        codeAndName(textOf(params, "P_CDIMPOSTO"), edtNmImposto->Text()));
  if (declares("P_DTINICIO") || declares("P_DTFINAL")) {
    const QString from = dateText(params, "P_DTINICIO"), to = dateText(params, "P_DTFINAL");
    b.period = from.isEmpty() && to.isEmpty() ? QStringLiteral("não informado")
               : to.isEmpty()                 ? QStringLiteral("a partir de %1").arg(from)
               : from.isEmpty()               ? QStringLiteral("até %1").arg(to)
                                              : QStringLiteral("%1 a %2").arg(from, to);
    add(QStringLiteral("Período"), b.period);
  }
  if (declares("P_REGIME"))
    add(QStringLiteral("Regime"), cbbRegime->ItemIndex() >= 0
                                      ? cbbRegime->Text()
                                      : QStringLiteral("Não cumulativo e cumulativo"));
  if (declares("P_PRODUTOINI") || declares("P_PRODUTOFIN")) {
    const QString from = textOf(params, "P_PRODUTOINI"), to = textOf(params, "P_PRODUTOFIN");
    add(QStringLiteral("Produtos"),
        from.isEmpty() && to.isEmpty()
            ? QStringLiteral("Todos")
            : QStringLiteral("%1 a %2").arg(
                  from.isEmpty() ? QStringLiteral("início")
                                 : codeAndName(FormatProductCode(from), edtNmProdIni->Text()),
                  to.isEmpty() ? QStringLiteral("fim")
                               : codeAndName(FormatProductCode(to), edtNmProdFin->Text())));
  }
  if (declares("P_NVTOT"))
    add(QStringLiteral("Nível de totalização"),
        textOf(params, "P_NVTOT").isEmpty() ? QStringLiteral("Nenhum") : textOf(params, "P_NVTOT"));
  if (declares("P_LISTAPROD"))
    add(QStringLiteral("Listar produtos"), textOf(params, "P_LISTAPROD") == QLatin1String("S")
                                               ? QStringLiteral("Sim")
                                               : QStringLiteral("Não"));
  auto list = [&](const char* name, const QString& label, const QString& none) {
    if (!declares(name)) return;
    QStringList codes = listOf(textOf(params, name));
    if (codes.isEmpty())
      add(label, none);
    else
      b.lines.push_back(ReportBlockLine::List(label, std::move(codes)));
  };
  list("P_CDFILIAL", QStringLiteral("Filiais"), QStringLiteral("Todas"));
  list("P_CDTIPOOPER", QStringLiteral("Tipos de operação"), QStringLiteral("Todos"));
  return b;
}
