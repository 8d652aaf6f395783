// Saved parameter sets of the chosen report: "Salvar variante…", "Variantes…" and "Últimos
// valores", kept per user by the kit's VariantStore.

#include "modules/lrc47300/screen/Cli_lrc47300.h"
#include "platform/base/exceptions.h"
#include "platform/kit/helpers.h"
#include "platform/kit/interaction.h"
#include "platform/kit/periodrule.h"
#include "platform/kit/pesquisalista.h"
#include "platform/kit/variantstore.h"
#include "platform/ui/focus.h"

#include <QJsonValue>
#include <QSet>

namespace {

// The code edit of the page shown: the book on page 0, the tax on page 1.
TMaskEdit* PageCode(const TfrmRegApurContrib& form) {
  return form.nbkLivroImp->PageIndex() == 0 ? form.medLivroMag : form.medCdImposto;
}

// A date edit's text, or nothing when no digit is in it.
QString DateText(const TDateEditPlus& edit) {
  return EmptyString(QString(edit.Text()).remove(QLatin1Char('/'))) ? QString() : edit.Text();
}

// The keys a list dialog would offer now: the rows' key field of the query just opened.
QStringList OfferedKeys(TADOIBQuery& query, const QString& keyField) {
  QStringList keys;
  TDataSet& rows = *query.Query();
  for (rows.First(); !rows.Eof(); rows.Next()) keys << rows.FieldByName(keyField).AsString();
  return keys;
}

QString ScreenCode(const TfrmRegApurContrib& form) {
  return form.lblCodTela->Caption();
}

QString DateShown(const QDate& d) {
  return d.toString(QStringLiteral("dd/MM/yyyy"));
}

// Whether the variant keeps the period on screen as a rule: asked when a moving rule gives
// those very dates today. Fixed to keep the dates; nothing when the user cancelled.
std::optional<PeriodRule> AskPeriodRule(const TfrmRegApurContrib& form) {
  if (!form.depDataIni->Enabled() || !form.depDataFin->Enabled()) return PeriodRule::Fixed;
  const DateRange dates{
      QDate::fromString(DateText(*form.depDataIni), QStringLiteral("dd/MM/yyyy")),
      QDate::fromString(DateText(*form.depDataFin), QStringLiteral("dd/MM/yyyy"))};
  const QList<PeriodRule> rules = RulesGiving(dates, Today());
  if (rules.isEmpty()) return PeriodRule::Fixed;
  QStringList names;
  QStringList answers;
  for (PeriodRule rule : rules) {
    names << QStringLiteral("\"%1\"").arg(PeriodRuleName(rule));
    answers << QStringLiteral("Guardar a regra \"%1\"").arg(PeriodRuleName(rule));
  }
  answers << QStringLiteral("Guardar as datas") << QStringLiteral("Cancelar");
  const std::optional<int> answer = UserInteraction().Ask(
      QStringLiteral("O período de %1 a %2 é o %3 de hoje. A variante deve guardar a regra, "
                     "que dá as datas do dia em que a variante for carregada, ou estas datas?")
          .arg(DateShown(dates.first), DateShown(dates.last), names.join(QStringLiteral(" e o "))),
      answers);
  if (!answer || *answer > rules.size()) return std::nullopt;
  return *answer < rules.size() ? rules[*answer] : PeriodRule::Fixed;
}

}  // namespace

QJsonObject TfrmRegApurContrib::ValoresTela() const {
  QJsonObject values;
  auto text = [&](const TMaskEdit* edit) {
    if (edit->Enabled()) values[edit->Name] = edit->Text();
  };
  text(medCdEmpresa);
  text(PageCode(*this));
  for (const TDateEditPlus* d : {depDataIni, depDataFin})
    if (d->Enabled()) values[d->Name] = DateText(*d);
  text(medProdIni);
  text(medProdFin);
  text(medNvTot);
  if (chkListaProd->Enabled()) values[chkListaProd->Name] = chkListaProd->Checked();
  if (cbbRegime->Enabled()) values[cbbRegime->Name] = cbbRegime->ItemIndex();
  if (grbTpOper->Enabled()) {
    values[rdbListaTpOp->Name] = rdbListaTpOp->Checked();
    values[QStringLiteral("stListaTpOper")] = stListaTpOper;
  }
  if (grbFilial->Enabled()) {
    values[rdbListaFili->Name] = rdbListaFili->Checked();
    values[QStringLiteral("stListaFili")] = stListaFili;
  }
  return values;
}

// In tab order, as a person types: the focus into the control, the value written (its change
// handler runs), then its exit handler, once; the first that fails has shown its message and
// moved the focus, and nothing after it is filled. A list is taken only with codes that its
// dialog offers now.
void TfrmRegApurContrib::PreencheTela(const QJsonObject& values) {
  const FocusDispatcher::Quiet quiet;  // the exits run here, by hand
  auto type = [&](TMaskEdit* edit) {
    if (!edit->Enabled() || !values.contains(edit->Name)) return;
    edit->SetFocus();
    edit->SetText(values.value(edit->Name).toString());
    if (edit->OnExit) edit->OnExit(edit);
  };
  type(medCdEmpresa);
  type(PageCode(*this));
  type(depDataIni);
  type(depDataFin);
  type(medProdIni);
  type(medProdFin);
  type(medNvTot);
  if (chkListaProd->Enabled() && values.contains(chkListaProd->Name)) {
    chkListaProd->SetFocus();
    chkListaProd->SetChecked(values.value(chkListaProd->Name).toBool());
  }
  if (cbbRegime->Enabled() && values.contains(cbbRegime->Name)) {
    cbbRegime->SetFocus();
    cbbRegime->SetItemIndex(values.value(cbbRegime->Name).toInt(-1));
  }

  auto list = [&](TGroupBox* group, TRadioButton* todos, TRadioButton* lista, QString& chosen,
                  const QString& listKey, const std::function<QStringList()>& offered,
                  const QString& missingText) {
    if (!group->Enabled() || !values.contains(lista->Name)) return;
    if (!values.value(lista->Name).toBool()) {
      todos->SetFocus();
      todos->Click();
      return;
    }
    lista->SetFocus();
    lista->Click();
    const QStringList keys = SplitListString(values.value(listKey).toString());
    const QStringList offers = keys.isEmpty() ? QStringList() : offered();
    const QSet<QString> available(offers.cbegin(), offers.cend());
    QStringList missing;
    for (const QString& k : keys)
      if (!available.contains(k)) missing << k;
    if (!missing.isEmpty()) MensErro(missingText.arg(missing.join(QStringLiteral(", "))), true);
    chosen = JoinListString(keys);
  };
  list(
      grbTpOper, rdbTodosTpOp, rdbListaTpOp, stListaTpOper, QStringLiteral("stListaTpOper"),
      [this] {
        qryTpOper->Close();
        qryTpOper->Open();
        return OfferedKeys(*qryTpOper, QStringLiteral("CHAVE"));
      },
      QStringLiteral("Tipos de operação da variante que não estão mais cadastrados: %1."));
  list(
      grbFilial, rdbTodosFili, rdbListaFili, stListaFili, QStringLiteral("stListaFili"),
      [this] {
        qryFilial->Close();
        qryFilial->ParamByName(QStringLiteral("CDEMPRESA")).SetAsString(medCdEmpresa->Text());
        qryFilial->Open();
        return OfferedKeys(*qryFilial, QStringLiteral("CDFILIAL"));
      },
      QStringLiteral("Filiais da variante que a empresa %1 não tem mais: %2.")
          .arg(medCdEmpresa->Text(), QStringLiteral("%1")));
  boFiliEsvaziada = false;
  MostraListas();
  FocusFirstControl();
}

void TfrmRegApurContrib::actSalvarVarianteExecute(QObject* /*sender*/) {
  const QString report = cbbReportNames->Text();
  VariantStore store(ScreenCode(*this));
  store.Load();
  TextRequest ask;
  ask.title = QStringLiteral("Salvar variante");
  ask.prompt = QStringLiteral("Nome da variante de \"%1\":").arg(report);
  ask.parent = this;
  const std::optional<QString> name = UserInteraction().AskText(ask);
  if (!name) return;
  if (name->isEmpty()) {
    UserInteraction().ShowInfo(QStringLiteral("Informe um nome para a variante."));
    return;
  }
  if (store.Find(report, *name) &&
      UserInteraction().Ask(
          QStringLiteral("A variante '%1' já existe para este relatório. Substituí-la?").arg(*name),
          {QStringLiteral("Substituir"), QStringLiteral("Cancelar")}) != 0)
    return;
  const std::optional<PeriodRule> rule = AskPeriodRule(*this);
  if (!rule) return;
  ScreenVariant variant{*name, report, QDateTime::currentDateTime(), ValoresTela(), {}};
  if (*rule != PeriodRule::Fixed) {
    variant.period = {*rule, depDataIni->Name, depDataFin->Name};
    variant.values.remove(depDataIni->Name);
    variant.values.remove(depDataFin->Name);
  }
  store.Put(std::move(variant));
  store.Save();
}

void TfrmRegApurContrib::actVariantesExecute(QObject* /*sender*/) {
  const QString report = cbbReportNames->Text();
  VariantStore store(ScreenCode(*this));
  store.Load();
  NameRequest pick;
  pick.title = QStringLiteral("Variantes - %1").arg(report);
  pick.names = store.Names(report);
  // A period kept as a rule is shown with the dates it gives today.
  const QDate today = Today();
  for (const QString& n : pick.names) {
    const PeriodRule rule = store.Find(report, n)->period.rule;
    pick.details << (rule == PeriodRule::Fixed ? QString() : DescribePeriod(rule, today));
  }
  if (pick.names.isEmpty()) {
    UserInteraction().ShowInfo(
        QStringLiteral("Não há variantes salvas para o relatório \"%1\".").arg(report));
    return;
  }
  pick.remove = [&](const QString& name) {
    const bool removed = store.Remove(report, name);
    store.Save();
    return removed;
  };
  pick.removeQuestion = QStringLiteral("Excluir a variante '%1'?");
  pick.parent = this;
  const std::optional<QString> name = UserInteraction().PickName(pick);
  if (!name) return;
  const std::optional<ScreenVariant> variant = store.Find(report, *name);
  if (variant) PreencheTela(variant->ValuesOn(Today()));
}

void TfrmRegApurContrib::actUltimosValoresExecute(QObject* /*sender*/) {
  const QString report = cbbReportNames->Text();
  VariantStore store(ScreenCode(*this));
  store.Load();
  const std::optional<ScreenVariant> last = store.Last(report);
  if (!last) {
    UserInteraction().ShowInfo(
        QStringLiteral("Não há últimos valores para o relatório \"%1\".").arg(report));
    return;
  }
  PreencheTela(last->ValuesOn(Today()));
}

// The report goes on whatever happens here; a variants file that cannot be read or written
// is named, once for each fault while the screen lives (not before every report).
void TfrmRegApurContrib::GuardaUltimosValores() {
  try {
    VariantStore store(ScreenCode(*this));
    store.Load();
    store.PutLast(
        {QString(), cbbReportNames->Text(), QDateTime::currentDateTime(), ValoresTela(), {}});
    store.Save();
    m_ultimosValoresFalha.clear();
  } catch (const Exception& e) {
    const QString text =
        QStringLiteral("Os últimos valores do relatório não foram guardados. %1").arg(e.Message());
    if (text == m_ultimosValoresFalha) return;
    m_ultimosValoresFalha = text;
    UserInteraction().ShowWarning(text);
  }
}
