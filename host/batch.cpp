#include "host/batch.h"

#include "host/host_options.h"
#include "host/host_settings.h"
#include "host/main_window.h"
#include "host/module_loader.h"
#include "host/qt_translation.h"
#include "platform/base/editmask.h"
#include "platform/base/exceptions.h"
#include "platform/db/connection.h"
#include "platform/db/readonlysql.h"
#include "platform/kit/batchoption.h"
#include "platform/kit/btnpesquisa.h"
#include "platform/kit/periodrule.h"
#include "platform/kit/testing/recording_interaction.h"
#include "platform/kit/variantstore.h"
#include "platform/reportpack/reportcommands.h"
#include "platform/screenbase/application.h"
#include "platform/screenbase/frmdadosgerrel.h"
#include "platform/ui/focus.h"

#include <QApplication>
#include <QDate>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QLibrary>
#include <QPointer>
#include <QRegularExpression>
#include <QSet>
#include <QSqlError>
#include <QSqlQuery>
#include <QTextStream>

#include <cstdio>
#include <functional>
#include <map>
#include <memory>

namespace {

void printLine(FILE* f, const QString& text) {
  std::fprintf(f, "%s\n", text.toUtf8().constData());
  std::fflush(f);
}

// What ends a batch run early: the status and the lines to print.
struct BatchExit {
  int status;
  QString message;
};

QString jsonText(const QString& s) {
  const QByteArray doc =
      QJsonDocument(QJsonObject{{QStringLiteral("v"), s}}).toJson(QJsonDocument::Compact);
  return QString::fromUtf8(doc.mid(5, doc.size() - 6));  // {"v":<here>}
}

// {"query":"itens","params":{"P_CDEMPRESA":"01","P_DTINICIO":"2025-01-01",...}} in the
// order the query declares them.
QString paramsLine(const QString& query, const TParams& params) {
  QStringList fields;
  for (int i = 0; i < params.Count(); ++i) {
    const TParam& p = params[i];
    const QVariant& v = p.Value();
    QString value;
    if (v.isNull())
      value = QStringLiteral("null");
    else if (v.metaType().id() == QMetaType::QDate)
      value = jsonText(v.toDate().toString(Qt::ISODate));
    else if (v.metaType().id() == QMetaType::QDateTime)
      value = jsonText(v.toDateTime().date().toString(Qt::ISODate));
    else
      value = jsonText(v.toString());
    fields << jsonText(p.Name) + QLatin1Char(':') + value;
  }
  return QStringLiteral("{\"query\":%1,\"params\":{%2}}")
      .arg(jsonText(query), fields.join(QLatin1Char(',')));
}

// "1, 2 ou 3": the numbers 1..n as a sentence lists them.
QString oneToN(int n) {
  QStringList numbers;
  for (int i = 1; i <= n; ++i) numbers << QString::number(i);
  if (numbers.size() < 2) return numbers.join(QString());
  const QString last = numbers.takeLast();
  return numbers.join(QStringLiteral(", ")) + QStringLiteral(" ou ") + last;
}

// A screen option as the command line gives it, with the controls it fills.
struct ScreenOption {
  const TBatchOption* spec = nullptr;
  TControl* control = nullptr;
  TRadioButton* all = nullptr;     // List
  TBtnPesquisa* button = nullptr;  // List
  bool given = false;
  QString text;       // Text, Date
  int choice = 0;     // Choice: 1..length; 0 not given
  QStringList codes;  // List
};

class BatchRun {
public:
  explicit BatchRun(BatchOptions o) : m_o(std::move(o)) {}

  int Go() {
    HostEnvironment environment;
    environment.Start(m_o.settings.isEmpty() ? HostSettings::Defaults()
                                             : HostSettings::FromFile(m_o.settings));
    if (!environment.Failures().isEmpty()) {
      printLine(stderr, environment.Failures().join(QLatin1Char('\n')));
      return 1;
    }
    RecordingInteraction::Scope scope(m_recorder);
    ReportCommandSettings& rs = ReportSettings();
    rs.interactive = false;
    rs.outputPath = m_o.out;
    if (m_o.dumpParams)
      rs.paramsBound = [](const QString& q, const TParams& p) {
        printLine(stdout, paramsLine(q, p));
      };

    ModuleLoader loader(QStringLiteral("LRC47300"),
                        m_o.module.isEmpty() ? MainWindow::DefaultModulePath() : m_o.module);
    int status = 0;
    try {
      status = m_o.checkJobs ? checkJobs(loader) : run(loader);
    } catch (const BatchExit& e) {
      printLine(stderr, e.message);
      status = e.status;
    }
    rs.paramsBound = nullptr;
    rs.outputPath.clear();
    // The screen goes while its module is loaded. It is deleted here rather than by Unload:
    // its pop-up windows are top-level widgets that die with it.
    delete m_form.data();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    loader.Unload(nullptr);
    environment.Stop();
    return status;
  }

private:
  [[noreturn]] void fail(int status, const QString& message) { throw BatchExit{status, message}; }
  [[noreturn]] void wrongLine(const QString& sentence) {
    fail(2, QStringLiteral("erp-host --batch: ") + sentence);
  }

  // A check that failed shows one error; the control it left the focus on is named. A warning
  // (last values not kept) is printed once and the run goes on.
  void checkMessages() {
    for (; m_warned < m_recorder.messages.size(); ++m_warned) {
      const RecordingInteraction::Message& m = m_recorder.messages[m_warned];
      if (m.kind != RecordingInteraction::Message::Kind::Warning) continue;
      printLine(stderr, QStringLiteral("Aviso: ") + m.text);
      m_lastWarning = m.text;
    }
    for (const RecordingInteraction::Message& m : m_recorder.messages) {
      if (m.kind != RecordingInteraction::Message::Kind::Error) continue;
      fail(3, m.text + QLatin1Char('\n') + QStringLiteral("Controle com o foco: ") + focusName());
    }
  }

  // The control with the focus by its name (scripts read it), then the label of its field
  // when it is one of the screen's options: "<control> (<label>)".
  QString focusName() const {
    QWidget* w = QApplication::focusWidget();
    TControl* c = w ? TControl::Of(w) : nullptr;
    if (!c || c->Name.isEmpty()) return QStringLiteral("(nenhum)");
    for (const TBatchOption& o : m_specs)
      if (!o.label.isEmpty() &&
          (o.control == c->Name || o.allControl == c->Name || o.button == c->Name))
        return QStringLiteral("%1 (%2)").arg(c->Name, o.label);
    return c->Name;
  }

  int run(ModuleLoader& loader) {
    openScreen(loader);
    if (m_o.listReports) {
      for (const QString& title : m_form->cbbReportNames->Items()) printLine(stdout, title);
      return 0;
    }
    checkCommandLine();
    m_form->activateWindow();
    QApplication::processEvents();
    pickTitle();
    fillInTabOrder();
    runCommand();
    return 0;
  }

  void openScreen(ModuleLoader& loader) {
    if (!loader.Open()) fail(1, loader.ErrorString());
    QLibrary lib(loader.filePath());
    // The screen is known here only as the host's report form (the exported pointer is read
    // as a pointer to its first base, TForm: same address); its controls are found by the
    // names its batch options give.
    auto** formRef = reinterpret_cast<TForm**>(lib.resolve("frmRegApurContrib"));
    if (formRef) m_form = qobject_cast<TfrmDadosGerRel*>(*formRef);
    if (!m_form) fail(1, QStringLiteral("O módulo LRC47300 não expõe a tela esperada."));
    m_specs = m_form->BatchOptions();
  }

  // What is told before anything is filled (status 2), leaving in m_options the values the
  // run would type.
  void checkCommandLine() {
    findControls();
    readScreenArgs();
    checkTitle();
    checkMessages();  // the screen's own creation may have reported a failure
    takePeriodRule();
    takeVariant();
    checkValuesFit();
    checkOutput();
  }

  // --check-jobs: one screen checks many command lines, read from stdin one JSON array of
  // arguments a line; each gets one JSON line on stdout, after a first line with the report
  // titles and the company codes: {"relatorios":[...],"empresas":[...]}, then per command line
  // {"erro":"..."} or {"inicio":"dd/mm/aaaa","fim":"dd/mm/aaaa","valores":{"--nivel":"1",...}}
  // with the values the run would type (a variant's and a period rule's included).
  int checkJobs(ModuleLoader& loader) {
    openScreen(loader);
    QJsonArray titles, companies;
    for (const QString& title : m_form->cbbReportNames->Items()) titles.append(title);
    QSqlQuery q(SharedConnection());
    if (!q.exec(QStringLiteral("SELECT CDEMPRESA FROM EMPRESA ORDER BY CDEMPRESA")))
      fail(1, SqlErrorText(q.lastError()));
    while (q.next()) companies.append(q.value(0).toString());
    printJson(QJsonObject{{QStringLiteral("relatorios"), titles},
                          {QStringLiteral("empresas"), companies}});
    const BatchOptions common = m_o;
    QTextStream in(stdin);
    QString line;
    while (in.readLineInto(&line)) {
      QStringList args{QStringLiteral("erp-host")};
      for (const QJsonValue& v : QJsonDocument::fromJson(line.toUtf8()).array())
        args << v.toString();
      m_o = BatchOptions::Parse(args);
      m_o.settings = common.settings;
      m_o.module = common.module;
      m_period = {};
      m_periodGiven = false;
      if (!m_o.error.isEmpty()) {
        printJson(QJsonObject{{QStringLiteral("erro"), m_o.error}});
        continue;
      }
      try {
        checkCommandLine();
      } catch (const BatchExit& e) {
        QString why = e.message;
        why.remove(QRegularExpression(QStringLiteral("^erp-host --batch: ")));
        printJson(QJsonObject{{QStringLiteral("erro"), why}});
        continue;
      }
      QJsonObject values;
      for (const ScreenOption& o : m_options) {
        const QString& name = o.spec->option;
        switch (o.spec->kind) {
          case TBatchKind::Text:
          case TBatchKind::Date:
            if (!o.text.isEmpty()) values[name] = o.text;
            break;
          case TBatchKind::Flag:
            if (o.given) values[name] = true;
            break;
          case TBatchKind::Choice:
            if (o.choice > 0) values[name] = QString::number(o.choice);
            break;
          case TBatchKind::List:
            if (o.given) values[name] = o.codes.join(QLatin1Char(','));
            break;
        }
      }
      const auto [first, last] = periodOptions();
      printJson(QJsonObject{{QStringLiteral("inicio"), first ? first->text : QString()},
                            {QStringLiteral("fim"), last ? last->text : QString()},
                            {QStringLiteral("valores"), values}});
    }
    return 0;
  }

  static void printJson(const QJsonObject& o) {
    std::fprintf(stdout, "%s\n", QJsonDocument(o).toJson(QJsonDocument::Compact).constData());
    std::fflush(stdout);
  }

  // Each option the screen declares, with its controls; a control it names that the screen
  // lacks is the module's fault.
  void findControls() {
    m_options.clear();
    m_options.reserve(m_specs.size());
    for (const TBatchOption& spec : m_specs) {
      ScreenOption o;
      o.spec = &spec;
      o.control = m_form->FindControlNamed(spec.control);
      bool found = o.control;
      if (spec.kind == TBatchKind::List) {
        o.all = m_form->FindControl<TRadioButton>(spec.allControl);
        o.button = m_form->FindControl<TBtnPesquisa>(spec.button);
        found = found && o.all && o.button && spec.chosen && dynamic_cast<TRadioButton*>(o.control);
      } else if (spec.kind == TBatchKind::Flag) {
        found = found && dynamic_cast<TCheckBox*>(o.control);
      } else if (spec.kind == TBatchKind::Choice) {
        found = found && dynamic_cast<TComboBox*>(o.control);
      } else {
        found = found && dynamic_cast<TMaskEdit*>(o.control);
      }
      if (!found)
        fail(1, QStringLiteral("A tela não tem o controle '%1' da opção %2.")
                    .arg(spec.control, spec.option));
      m_options.push_back(o);
    }
  }

  ScreenOption* optionNamed(const QString& name) {
    for (ScreenOption& o : m_options)
      if (o.spec->option == name) return &o;
    return nullptr;
  }

  // The command line's screen options against what the screen declares.
  void readScreenArgs() {
    static const QRegularExpression dateForm(QStringLiteral("^\\d{2}/\\d{2}/\\d{4}$"));
    const QStringList& args = m_o.screenArgs;
    for (int i = 0; i < args.size(); ++i) {
      ScreenOption* o = optionNamed(args[i]);
      if (!o) wrongLine(QStringLiteral("opção desconhecida: %1").arg(args[i]));
      const TBatchOption& spec = *o->spec;
      o->given = true;
      if (spec.kind == TBatchKind::Flag) continue;
      if (i + 1 >= args.size()) wrongLine(QStringLiteral("falta o valor de %1.").arg(spec.option));
      const QString value = args[++i];
      switch (spec.kind) {
        case TBatchKind::Date:
          // The form only: whether the day exists is for the date edit to say, as on the
          // screen.
          if (!dateForm.match(value).hasMatch())
            wrongLine(QStringLiteral("a data '%1' não está no formato dd/mm/aaaa.").arg(value));
          o->text = value;
          break;
        case TBatchKind::Text:
          o->text = value;
          break;
        case TBatchKind::Choice: {
          bool number = false;
          o->choice = value.toInt(&number);
          if (!number || o->choice < 1 || o->choice > spec.length)
            wrongLine(QStringLiteral("%1 deve ser %2.").arg(spec.option, oneToN(spec.length)));
          break;
        }
        case TBatchKind::List:
          o->codes = value.split(QLatin1Char(','), Qt::SkipEmptyParts);
          o->codes.removeDuplicates();
          break;
        case TBatchKind::Flag:
          break;
      }
    }
  }

  // The screen's period: its first two date options.
  std::pair<ScreenOption*, ScreenOption*> periodOptions() {
    std::vector<ScreenOption*> dates;
    for (ScreenOption& o : m_options)
      if (o.spec->kind == TBatchKind::Date) dates.push_back(&o);
    if (dates.size() < 2) return {nullptr, nullptr};
    return {dates[0], dates[1]};
  }

  // --periodo: the rule's dates today in the period's options, kept as the rule by
  // --save-variant ("Datas fixas" keeps the dates of a variant's rule instead).
  void takePeriodRule() {
    if (m_o.period.isEmpty()) return;
    const auto [first, last] = periodOptions();
    if (!first) wrongLine(QStringLiteral("esta tela não tem período para --periodo."));
    if (!first->text.isEmpty() || !last->text.isEmpty())
      wrongLine(QStringLiteral("--periodo não vale junto com %1 ou %2.")
                    .arg(first->spec->option, last->spec->option));
    m_periodGiven = true;
    m_period = {*PeriodRuleFrom(m_o.period), first->spec->control, last->spec->control};
    if (m_period.rule == PeriodRule::Fixed) return;  // the variant's dates, on today
    const DateRange dates = ResolvePeriod(m_period.rule, Today());
    first->text = dates.first.toString(QStringLiteral("dd/MM/yyyy"));
    last->text = dates.last.toString(QStringLiteral("dd/MM/yyyy"));
  }

  // --variant: what the named variant of the report holds, for every option not given.
  void takeVariant() {
    if (m_o.variant.isEmpty()) return;
    VariantStore store(m_form->lblCodTela->Caption());
    try {
      store.Load();
    } catch (const Exception& e) {
      fail(1, e.Message());
    }
    const std::optional<ScreenVariant> v = store.Find(m_o.report, m_o.variant);
    if (!v)
      wrongLine(QStringLiteral("a variante '%1' do relatório '%2' não existe.")
                    .arg(m_o.variant, m_o.report));
    const QJsonObject values = v->ValuesOn(Today());
    // Its rule goes on while the run takes its dates.
    const auto [first, last] = periodOptions();
    if (!m_periodGiven && v->period.rule != PeriodRule::Fixed && first && first->text.isEmpty() &&
        last->text.isEmpty())
      m_period = v->period;
    for (ScreenOption& o : m_options) {
      const TBatchOption& spec = *o.spec;
      const QJsonValue value = values.value(spec.control);
      switch (spec.kind) {
        case TBatchKind::Text:
        case TBatchKind::Date:
          if (o.text.isEmpty()) o.text = value.toString();
          break;
        case TBatchKind::Flag:
          o.given = o.given || value.toBool();
          break;
        case TBatchKind::Choice:
          if (o.choice == 0) o.choice = value.toInt(-1) + 1;
          break;
        case TBatchKind::List:
          if (o.given || !values.contains(spec.control)) break;
          o.given = true;
          o.codes = value.toBool() ? values.value(spec.valueKey)
                                         .toString()
                                         .split(QLatin1Char(','), Qt::SkipEmptyParts)
                                   : QStringList();
          break;
      }
    }
  }

  // A value that its field cannot hold is a wrong command line, told before anything runs:
  // longer than the field, or with a character that its mask or key filter refuses (the
  // mask's own literals, as "/" in a date, may be typed or left out).
  void checkValuesFit() {
    for (ScreenOption& o : m_options) {
      if (o.text.isEmpty()) continue;
      const QString refused = Misfit(*o.spec, static_cast<TMaskEdit&>(*o.control), o.text);
      if (!refused.isEmpty())
        wrongLine(QStringLiteral("%1 '%2': %3").arg(o.spec->option, o.text, refused));
    }
  }

  // Why a value does not fit the option's field ("o campo aceita até 2 dígitos."), or
  // nothing. Without a mask, the edit's key filter says which characters it takes.
  static QString Misfit(const TBatchOption& spec, TMaskEdit& edit, const QString& value) {
    const EditMask mask = EditMask::Parse(spec.mask);
    QString chars = value;
    std::vector<int> inputs;  // the input positions of the mask
    bool digits = true;
    for (int i = 0; i < int(mask.positions().size()); ++i) {
      const EditMask::Slot& slot = mask.positions()[std::size_t(i)];
      if (slot.kind == EditMask::Kind::Literal) {
        chars.remove(slot.literal);
        continue;
      }
      inputs.push_back(i);
      digits = digits && slot.kind == EditMask::Kind::Digit;
    }
    const int room = spec.length;
    if (mask.isEmpty()) {
      digits = false;
      if (edit.OnKeyPress) {
        QChar letter(u'a'), digit(u'0');
        edit.OnKeyPress(&edit, letter);
        edit.OnKeyPress(&edit, digit);
        digits = letter.isNull() && !digit.isNull();
      }
    }
    const QString unit =
        digits ? (room == 1 ? QStringLiteral("dígito") : QStringLiteral("dígitos"))
               : (room == 1 ? QStringLiteral("caractere") : QStringLiteral("caracteres"));
    const QString limit = QStringLiteral("até %1 %2").arg(room).arg(unit);
    for (int i = 0; i < chars.size(); ++i) {
      QChar c = chars[i];
      bool takes = true;
      if (!mask.isEmpty())
        takes = i >= int(inputs.size()) || mask.accepts(inputs[std::size_t(i)], c);
      else if (edit.OnKeyPress)
        edit.OnKeyPress(&edit, c), takes = !c.isNull();
      if (!takes)
        return QStringLiteral("o campo não aceita o caractere '%1' (aceita %2).")
            .arg(chars[i])
            .arg(limit);
    }
    if (chars.size() > room) return QStringLiteral("o campo aceita %1.").arg(limit);
    return {};
  }

  // A title the screen does not list is a wrong command line, told before anything is filled.
  void checkTitle() {
    if (!m_form->cbbReportNames->Items().contains(m_o.report))
      wrongLine(QStringLiteral("o relatório '%1' não está na lista de relatórios da tela (os "
                               "títulos, um por linha: erp-host --list-reports).")
                    .arg(m_o.report));
  }

  // The file of the run against its command, before anything is filled: save writes one, so
  // it needs one, of the kind the title is saved in; preview and edit write none (edit only
  // tries the definition's queries), so a file named for them would never be written; print
  // writes a PDF when given a file.
  void checkOutput() {
    const bool save = m_o.command == QLatin1String("save");
    if (save && m_o.out.isEmpty())
      wrongLine(QStringLiteral("--command save precisa de --out com o arquivo a gravar."));
    if (m_o.out.isEmpty()) return;
    if (!save && m_o.command != QLatin1String("print"))
      wrongLine(QStringLiteral("--out não vale com --command %1, que não grava arquivo.")
                    .arg(m_o.command));
    const ReportCommand command = save ? ReportCommand::SaveAs : ReportCommand::Print;
    if (const QString why = ReportFileMismatch(m_o.report, command, m_o.out); !why.isEmpty())
      wrongLine(why);
  }

  void pickTitle() {
    m_form->cbbReportNames->SetFocus();
    QApplication::processEvents();
    m_form->cbbReportNames->SetText(m_o.report);
    checkMessages();
  }

  // What to type in each control that the command line fills, keyed by the control.
  // The two radio buttons of a list share one entry (the focus reaches the checked one), so
  // the list is chosen once.
  using Entry = std::shared_ptr<std::function<void()>>;
  std::map<TControl*, Entry> entries() {
    std::map<TControl*, Entry> e;
    auto add = [&](TControl* c, std::function<void()> f) {
      e[c] = std::make_shared<std::function<void()>>(std::move(f));
    };
    for (ScreenOption& o : m_options) {
      switch (o.spec->kind) {
        case TBatchKind::Text:
        case TBatchKind::Date:
          if (!o.text.isEmpty())
            add(o.control, [edit = static_cast<TMaskEdit*>(o.control), text = o.text] {
              edit->SetText(text);
            });
          break;
        case TBatchKind::Flag:
          if (o.given)
            add(o.control, [box = dynamic_cast<TCheckBox*>(o.control)] { box->SetChecked(true); });
          break;
        case TBatchKind::Choice:
          if (o.choice > 0)
            add(o.control, [box = dynamic_cast<TComboBox*>(o.control), index = o.choice - 1] {
              box->SetItemIndex(index);
            });
          break;
        case TBatchKind::List:
          if (o.given) {
            add(o.all, [this, &o] { chooseList(o); });
            e[o.control] = e[o.all];
          }
          break;
      }
    }
    return e;
  }

  // Tab from control to control, from the report list to the end of the tab order, typing
  // what the command line gives in each control as it gets the focus. Moving on runs the exit
  // check of the control left; a failing check keeps the focus and ends the run.
  void fillInTabOrder() {
    std::map<TControl*, Entry> todo = entries();
    QSet<QWidget*> visited;
    QWidget* w = QApplication::focusWidget();
    for (int step = 0; w && step < 200 && !visited.contains(w); ++step) {
      visited.insert(w);
      if (TControl* c = TControl::Of(w)) {
        if (auto it = todo.find(c); it != todo.end()) {
          const Entry type = it->second;
          std::erase_if(todo, [&](const auto& kv) { return kv.second == type; });
          (*type)();
          checkMessages();
        }
      }
      FocusNextControl(w);
      QApplication::processEvents();
      checkMessages();
      w = QApplication::focusWidget();
    }
    if (!todo.empty()) {
      QStringList skipped;
      for (const auto& [c, _] : todo) skipped << c->Name;
      printLine(stderr, QStringLiteral("Aviso: campos que o relatório não usa, não preenchidos: %1")
                            .arg(skipped.join(QStringLiteral(", "))));
    }
  }

  // "Lista", then the list button, picking exactly the codes asked for; no codes: "Todos".
  void chooseList(const ScreenOption& o) {
    const TBatchOption& spec = *o.spec;
    auto* lista = static_cast<TRadioButton*>(o.control);
    if (o.codes.isEmpty()) {
      o.all->Click();
      checkMessages();
      return;
    }
    lista->Click();
    checkMessages();
    QString missing;
    const QStringList& keys = o.codes;
    m_recorder.listPicks.push_back([&](const ListRequest& r) -> std::optional<QStringList> {
      QStringList available;
      if (r.dataSet)
        for (r.dataSet->First(); !r.dataSet->Eof(); r.dataSet->Next())
          available << r.dataSet->FieldByName(spec.keyField).AsString();
      // Sets, not lists: thousands of branches are picked in one run.
      const QSet<QString> wanted(keys.cbegin(), keys.cend());
      const QSet<QString> offered(available.cbegin(), available.cend());
      QStringList picked;
      for (const QString& k : available)
        if (wanted.contains(k)) picked << k;
      for (const QString& k : keys)
        if (!offered.contains(k)) missing += (missing.isEmpty() ? "" : ", ") + k;
      return picked;
    });
    o.button->click();
    QApplication::processEvents();
    checkMessages();
    // Codes the list dialog does not offer fail as the screen's own checks do: the message and
    // the control of the list, which gets the focus.
    if (!missing.isEmpty() || spec.chosen->isEmpty()) lista->SetFocus();
    const QString focus = QLatin1Char('\n') + QStringLiteral("Controle com o foco: ") + focusName();
    if (!missing.isEmpty())
      fail(3, QStringLiteral("Códigos de %1 que a lista não oferece: %2.").arg(spec.what, missing) +
                  focus);
    QStringList chosen = spec.chosen->split(QLatin1Char(','), Qt::SkipEmptyParts);
    QStringList wanted = keys;
    chosen.sort();
    wanted.sort();
    if (chosen != wanted)
      fail(3,
           QStringLiteral("A lista de %1 não pôde ser escolhida na tela.").arg(spec.what) + focus);
  }

  void runCommand() {
    TSpeedButton* button = nullptr;
    const int started = ReportSettings().commandsStarted;
    if (m_o.command == QLatin1String("print"))
      button = m_form->sbtPrint;
    else if (m_o.command == QLatin1String("preview"))
      button = m_form->sbtPreview;
    else if (m_o.command == QLatin1String("save"))
      button = m_form->sbtSalvarComo;
    else
      button = m_form->sbtReportEdit;
    // Before the report pack took the command, a failure is one of the screen's checks,
    // whatever raised it (a server that failed under the map check, say): status 3 with the
    // control that got the focus, as for the checks' own messages.
    auto failed = [&](const QString& message) {
      checkMessages();  // a check's message
      if (const QString variant = saveVariant(); !variant.isEmpty()) printLine(stderr, variant);
      if (ReportSettings().commandsStarted == started)
        fail(3,
             message + QLatin1Char('\n') + QStringLiteral("Controle com o foco: ") + focusName());
      fail(1, message);
    };
    try {
      if (button->OnClick) button->OnClick(button);
    } catch (const EStatementRefused& e) {
      // A report's text that would write is refused as a check is: nothing ran.
      checkMessages();
      fail(3, e.Message());
    } catch (const EAbort& e) {
      failed(e.Message().isEmpty() ? QStringLiteral("Execução interrompida.") : e.Message());
    } catch (const Exception& e) {
      failed(e.Message());
    } catch (const std::exception& e) {
      failed(QString::fromLocal8Bit(e.what()));
    }
    checkMessages();
    const QString variantFailure = saveVariant();
    const ReportCommandSettings& rs = ReportSettings();
    printLine(stderr, rs.lastOutput.isEmpty()
                          ? QStringLiteral("%1 registro(s) lido(s).").arg(rs.lastRows)
                          : QStringLiteral("Relatório gravado em %1 (%2 registro(s)).")
                                .arg(rs.lastOutput)
                                .arg(rs.lastRows));
    // The variant asked for is part of what the run makes: not kept, the run failed.
    if (!variantFailure.isEmpty()) fail(1, variantFailure);
  }

  // --save-variant: what passed the screen's checks (kept by the screen as the report's last
  // values) under the name, replacing a variant of that name. Returns why it could not be
  // kept, or nothing.
  QString saveVariant() {
    if (m_o.saveVariant.isEmpty() || ReportSettings().commandsStarted == m_startedBefore) return {};
    QString failure;
    try {
      VariantStore store(m_form->lblCodTela->Caption());
      store.Load();
      std::optional<ScreenVariant> last = store.Last(m_o.report);
      if (!last)
        throw Exception(QStringLiteral("A variante '%1' não foi salva. %2")
                            .arg(m_o.saveVariant, m_lastWarning));
      const bool replaced = store.Find(m_o.report, m_o.saveVariant).has_value();
      last->name = m_o.saveVariant;
      if (m_period.rule != PeriodRule::Fixed) {
        last->period = m_period;
        last->values.remove(m_period.firstControl);
        last->values.remove(m_period.lastControl);
      }
      store.Put(*last);
      store.Save();
      printLine(stderr, (replaced ? QStringLiteral("Variante '%1' substituída.")
                                  : QStringLiteral("Variante '%1' salva."))
                            .arg(m_o.saveVariant));
    } catch (const Exception& e) {
      failure = e.Message();
    }
    m_o.saveVariant.clear();
    return failure;
  }

  BatchOptions m_o;
  ScreenVariant::Period m_period;  // the run's period as a rule, for --save-variant
  bool m_periodGiven = false;      // by --periodo
  int m_startedBefore = ReportSettings().commandsStarted;
  RecordingInteraction m_recorder;
  std::size_t m_warned = 0;  // messages looked at for warnings
  QString m_lastWarning;
  QPointer<TfrmDadosGerRel> m_form;
  std::vector<TBatchOption> m_specs;
  std::vector<ScreenOption> m_options;  // one per spec, in its order
};

}  // namespace

BatchOptions BatchOptions::Parse(const QStringList& args) {
  BatchOptions o;
  const std::map<QString, QString*> texts = {{QStringLiteral("--report"), &o.report},
                                             {QStringLiteral("--command"), &o.command},
                                             {QStringLiteral("--out"), &o.out},
                                             {QStringLiteral("--settings"), &o.settings},
                                             {QStringLiteral("--module"), &o.module},
                                             {QStringLiteral("--variant"), &o.variant},
                                             {QStringLiteral("--save-variant"), &o.saveVariant},
                                             {QStringLiteral("--periodo"), &o.period}};
  for (int i = 1; i < args.size() && o.error.isEmpty(); ++i) {
    const QString& a = args[i];
    if (a == QLatin1String("--batch")) continue;
    if (a == QLatin1String("--dump-params")) {
      o.dumpParams = true;
    } else if (a == QLatin1String("--list-reports")) {
      o.listReports = true;
    } else if (a == QLatin1String("--check-jobs")) {
      o.checkJobs = true;
    } else if (a == QLatin1String("--hoje")) {
      if (i + 1 >= args.size())
        o.error = QStringLiteral("falta o valor de %1.").arg(a);
      else
        o.today = ParseTodayOption(args[++i], &o.error);
    } else if (auto t = texts.find(a); t != texts.end()) {
      if (i + 1 >= args.size())
        o.error = QStringLiteral("falta o valor de %1.").arg(a);
      else
        *t->second = args[++i];
    } else if (!a.startsWith(QLatin1String("-platform"))) {
      o.screenArgs << a;
    }
  }
  if (o.listReports || o.checkJobs) return o;
  auto wrong = [&](bool is, const QString& sentence) {
    if (o.error.isEmpty() && is) o.error = sentence;
  };
  wrong(o.report.isEmpty(),
        QStringLiteral("informe --report (os títulos, um por linha: erp-host --list-reports)."));
  wrong(!o.period.isEmpty() && !PeriodRuleFrom(o.period), [&] {
    QStringList names;
    for (PeriodRule rule : MovingPeriodRules()) names << PeriodRuleName(rule);
    return QStringLiteral("--periodo '%1': use %2 ou %3.")
        .arg(o.period, names.join(QStringLiteral(", ")), PeriodRuleName(PeriodRule::Fixed));
  }());
  const QStringList commands = {"print", "preview", "save", "edit"};
  wrong(!commands.contains(o.command),
        QStringLiteral("--command deve ser print, preview, save ou edit."));
  return o;
}

namespace {

// Only the program's own lines: Qt's notes (the offscreen platform's "This plugin does not
// support raise()", say) say nothing to the user of a run without windows.
void onlyFatalQtMessages(QtMsgType type, const QMessageLogContext&, const QString& text) {
  if (type == QtFatalMsg) printLine(stderr, QStringLiteral("erp-host: ") + text);
}

}  // namespace

int RunBatch(int argc, char** argv) {
  qInstallMessageHandler(onlyFatalQtMessages);
  // No window is shown: the offscreen platform unless another one was asked for.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("erp-host"));
  QApplication::setOrganizationName(QStringLiteral("LRC"));
  SetUpPortuguese(app);
  const BatchOptions options = BatchOptions::Parse(QCoreApplication::arguments());
  if (!options.error.isEmpty()) {
    printLine(stderr, QStringLiteral("erp-host --batch: ") + options.error);
    return 2;
  }
  SetToday(options.today);
  return BatchRun(options).Go();
}
