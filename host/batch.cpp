#include "host/batch.h"

#include "host/host_settings.h"
#include "host/main_window.h"
#include "host/module_loader.h"
#include "host/qt_translation.h"
#include "platform/base/exceptions.h"
#include "platform/kit/btnpesquisa.h"
#include "platform/kit/testing/recording_interaction.h"
#include "platform/kit/variantstore.h"
#include "platform/reportpack/reportcommands.h"
#include "platform/screenbase/application.h"
#include "platform/screenbase/frmdadosgerrel.h"
#include "platform/ui/editmask.h"
#include "platform/ui/focus.h"

#include <QApplication>
#include <QDate>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLibrary>
#include <QPointer>
#include <QRegularExpression>
#include <QSet>

#include <array>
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
      status = run(loader);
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

  // A check that failed shows one error; the control it left the focus on is named.
  void checkMessages() {
    for (const RecordingInteraction::Message& m : m_recorder.messages) {
      if (m.kind != RecordingInteraction::Message::Kind::Error) continue;
      fail(3, m.text + QLatin1Char('\n') + QStringLiteral("Controle com o foco: ") + focusName());
    }
  }

  static QString focusName() {
    QWidget* w = QApplication::focusWidget();
    TControl* c = w ? TControl::Of(w) : nullptr;
    return c && !c->Name.isEmpty() ? c->Name : QStringLiteral("(nenhum)");
  }

  int run(ModuleLoader& loader) {
    if (!loader.Open()) fail(1, loader.ErrorString());
    QLibrary lib(loader.filePath());
    // The screen is known here only as the host's report form (the exported pointer is read
    // as a pointer to its first base, TForm: same address); its controls are found by name.
    auto** formRef = reinterpret_cast<TForm**>(lib.resolve("frmRegApurContrib"));
    m_fili = reinterpret_cast<QString*>(lib.resolve("stListaFili"));
    m_tpOper = reinterpret_cast<QString*>(lib.resolve("stListaTpOper"));
    if (formRef) m_form = qobject_cast<TfrmDadosGerRel*>(*formRef);
    if (!m_form || !m_fili || !m_tpOper || !findControls())
      fail(1, QStringLiteral("O módulo LRC47300 não expõe a tela e as listas esperadas."));
    checkMessages();  // the screen's own creation may have reported a failure
    takeVariant();
    checkValuesFit();

    m_form->activateWindow();
    QApplication::processEvents();
    pickTitle();
    fillInTabOrder();
    runCommand();
    return 0;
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
      fail(2, QStringLiteral("erp-host --batch: a variante '%1' do relatório '%2' não existe.")
                  .arg(m_o.variant, m_o.report));
    const QJsonObject& values = v->values;
    for (const TypedOption& t : typedOptions())
      if (t.value->isEmpty()) *t.value = values.value(t.edit->Name).toString();
    if (!m_o.listar) m_o.listar = values.value(m_c.chkListaProd->Name).toBool();
    if (m_o.regime == 0) m_o.regime = values.value(m_c.cbbRegime->Name).toInt(-1) + 1;
    auto list = [&](bool& given, QStringList& codes, const TRadioButton* lista, const char* key) {
      if (given || !values.contains(lista->Name)) return;
      given = true;
      codes = values.value(lista->Name).toBool() ? values.value(QLatin1String(key))
                                                       .toString()
                                                       .split(QLatin1Char(','), Qt::SkipEmptyParts)
                                                 : QStringList();
    };
    list(m_o.filiaisGiven, m_o.filiais, m_c.rdbListaFili, "stListaFili");
    list(m_o.tpOperGiven, m_o.tpOper, m_c.rdbListaTpOp, "stListaTpOper");
  }

  // A value that its field cannot hold is a wrong command line, told before anything runs:
  // longer than the field, or with a character that its mask or key filter refuses (the
  // mask's own literals, as "/" in a date, may be typed or left out).
  void checkValuesFit() {
    for (const TypedOption& t : typedOptions()) {
      if (t.value->isEmpty()) continue;
      const QString refused = Misfit(*t.edit, *t.value);
      if (!refused.isEmpty())
        fail(2, QStringLiteral("erp-host --batch: %1 '%2': %3")
                    .arg(QLatin1String(t.option), *t.value, refused));
    }
  }

  // The options whose value is typed into an edit of the screen, with that edit.
  struct TypedOption {
    const char* option;
    QString* value;
    TMaskEdit* edit;
  };
  std::array<TypedOption, 8> typedOptions() {
    return {{{"--empresa", &m_o.empresa, m_c.medCdEmpresa},
             {"--livro", &m_o.livro, m_c.medLivroMag},
             {"--imposto", &m_o.imposto, m_c.medCdImposto},
             {"--inicio", &m_o.inicio, m_c.depDataIni},
             {"--fim", &m_o.fim, m_c.depDataFin},
             {"--prodini", &m_o.prodIni, m_c.medProdIni},
             {"--prodfin", &m_o.prodFin, m_c.medProdFin},
             {"--nivel", &m_o.nivel, m_c.medNvTot}}};
  }

  // Why a value does not fit an edit ("o campo aceita até 2 dígitos."), or nothing.
  static QString Misfit(TMaskEdit& edit, const QString& value) {
    const EditMask mask = EditMask::Parse(edit.EditMask());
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
    int room = int(inputs.size());
    if (mask.isEmpty()) {
      room = edit.MaxLength();
      // Without a mask, the edit's key filter says which characters it takes.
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

  // The screen's controls that the command line fills; false when one is missing.
  bool findControls() {
    bool all = true;
    auto find = [&]<class T>(T*& control, const char* name) {
      control = m_form->FindControl<T>(QLatin1String(name));
      all = all && control;
    };
    find(m_c.medCdEmpresa, "medCdEmpresa");
    find(m_c.medLivroMag, "medLivroMag");
    find(m_c.medCdImposto, "medCdImposto");
    find(m_c.depDataIni, "depDataIni");
    find(m_c.depDataFin, "depDataFin");
    find(m_c.medProdIni, "medProdIni");
    find(m_c.medProdFin, "medProdFin");
    find(m_c.medNvTot, "medNvTot");
    find(m_c.chkListaProd, "chkListaProd");
    find(m_c.cbbRegime, "cbbRegime");
    find(m_c.rdbTodosFili, "rdbTodosFili");
    find(m_c.rdbListaFili, "rdbListaFili");
    find(m_c.btnFilial, "btnFilial");
    find(m_c.rdbTodosTpOp, "rdbTodosTpOp");
    find(m_c.rdbListaTpOp, "rdbListaTpOp");
    find(m_c.btnTpOper, "btnTpOper");
    return all;
  }

  void pickTitle() {
    if (!m_form->cbbReportNames->Items().contains(m_o.report))
      fail(1, QStringLiteral("O relatório '%1' não está na lista de relatórios da tela.")
                  .arg(m_o.report));
    m_form->cbbReportNames->SetFocus();
    QApplication::processEvents();
    m_form->cbbReportNames->SetText(m_o.report);
    checkMessages();
  }

  // What to type in each control that the command line fills, keyed by the control.
  // The two radio buttons of a list group share one entry (the focus reaches the checked
  // one), so the list is chosen once.
  using Entry = std::shared_ptr<std::function<void()>>;
  std::map<TControl*, Entry> entries() {
    std::map<TControl*, Entry> e;
    auto add = [&](TControl* c, std::function<void()> f) {
      e[c] = std::make_shared<std::function<void()>>(std::move(f));
    };
    for (const TypedOption& t : typedOptions()) {
      if (t.value->isEmpty()) continue;
      TMaskEdit* const edit = t.edit;
      add(edit, [edit, text = *t.value] { edit->SetText(text); });
    }
    if (m_o.listar) add(m_c.chkListaProd, [this] { m_c.chkListaProd->SetChecked(true); });
    if (m_o.regime > 0) add(m_c.cbbRegime, [this] { m_c.cbbRegime->SetItemIndex(m_o.regime - 1); });
    if (m_o.filiaisGiven) {
      add(m_c.rdbTodosFili, [this] {
        chooseList(m_c.rdbListaFili, m_c.rdbTodosFili, m_c.btnFilial, m_o.filiais,
                   QStringLiteral("CDFILIAL"), *m_fili, QStringLiteral("filiais"));
      });
      e[m_c.rdbListaFili] = e[m_c.rdbTodosFili];
    }
    if (m_o.tpOperGiven) {
      add(m_c.rdbTodosTpOp, [this] {
        chooseList(m_c.rdbListaTpOp, m_c.rdbTodosTpOp, m_c.btnTpOper, m_o.tpOper,
                   QStringLiteral("CHAVE"), *m_tpOper, QStringLiteral("tipos de operação"));
      });
      e[m_c.rdbListaTpOp] = e[m_c.rdbTodosTpOp];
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

  // "Lista", then the list button, picking exactly the codes asked for.
  void chooseList(TRadioButton* lista, TRadioButton* todos, TBtnPesquisa* button,
                  const QStringList& keys, const QString& keyField, const QString& result,
                  const QString& what) {
    if (keys.isEmpty()) {
      todos->Click();
      checkMessages();
      return;
    }
    lista->Click();
    checkMessages();
    QString missing;
    m_recorder.listPicks.push_back([&](const ListRequest& r) -> std::optional<QStringList> {
      QStringList available;
      if (r.dataSet)
        for (r.dataSet->First(); !r.dataSet->Eof(); r.dataSet->Next())
          available << r.dataSet->FieldByName(keyField).AsString();
      QStringList picked;
      for (const QString& k : available)
        if (keys.contains(k)) picked << k;
      for (const QString& k : keys)
        if (!available.contains(k)) missing += (missing.isEmpty() ? "" : ", ") + k;
      return picked;
    });
    button->click();
    QApplication::processEvents();
    checkMessages();
    if (!missing.isEmpty())
      fail(1, QStringLiteral("Códigos de %1 que a lista não oferece: %2.").arg(what, missing));
    QStringList chosen = result.split(QLatin1Char(','), Qt::SkipEmptyParts);
    QStringList wanted = keys;
    chosen.sort();
    wanted.sort();
    if (chosen != wanted)
      fail(1, QStringLiteral("A lista de %1 não pôde ser escolhida na tela.").arg(what));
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
      saveVariant();
      if (ReportSettings().commandsStarted == started)
        fail(3,
             message + QLatin1Char('\n') + QStringLiteral("Controle com o foco: ") + focusName());
      fail(1, message);
    };
    try {
      if (button->OnClick) button->OnClick(button);
    } catch (const EAbort& e) {
      failed(e.Message().isEmpty() ? QStringLiteral("Execução interrompida.") : e.Message());
    } catch (const Exception& e) {
      failed(e.Message());
    } catch (const std::exception& e) {
      failed(QString::fromLocal8Bit(e.what()));
    }
    checkMessages();
    saveVariant();
    const ReportCommandSettings& rs = ReportSettings();
    printLine(stderr, rs.lastOutput.isEmpty()
                          ? QStringLiteral("%1 registro(s) lido(s).").arg(rs.lastRows)
                          : QStringLiteral("Relatório gravado em %1 (%2 registro(s)).")
                                .arg(rs.lastOutput)
                                .arg(rs.lastRows));
  }

  // --save-variant: what passed the screen's checks (kept by the screen as the report's last
  // values) under the name, replacing a variant of that name.
  void saveVariant() {
    if (m_o.saveVariant.isEmpty() || ReportSettings().commandsStarted == m_startedBefore) return;
    try {
      VariantStore store(m_form->lblCodTela->Caption());
      store.Load();
      std::optional<ScreenVariant> last = store.Last(m_o.report);
      if (!last) return;
      const bool replaced = store.Find(m_o.report, m_o.saveVariant).has_value();
      last->name = m_o.saveVariant;
      store.Put(*last);
      store.Save();
      printLine(stderr, (replaced ? QStringLiteral("Variante '%1' substituída.")
                                  : QStringLiteral("Variante '%1' salva."))
                            .arg(m_o.saveVariant));
    } catch (const Exception& e) {
      printLine(stderr, e.Message());
    }
    m_o.saveVariant.clear();
  }

  BatchOptions m_o;
  int m_startedBefore = ReportSettings().commandsStarted;
  RecordingInteraction m_recorder;
  QPointer<TfrmDadosGerRel> m_form;
  struct Controls {
    TMaskEdit *medCdEmpresa, *medLivroMag, *medCdImposto, *depDataIni, *depDataFin;
    TMaskEdit *medProdIni, *medProdFin, *medNvTot;
    TCheckBox* chkListaProd;
    TComboBox* cbbRegime;
    TRadioButton *rdbTodosFili, *rdbListaFili, *rdbTodosTpOp, *rdbListaTpOp;
    TBtnPesquisa *btnFilial, *btnTpOper;
  } m_c{};
  QString* m_fili = nullptr;
  QString* m_tpOper = nullptr;
};

}  // namespace

BatchOptions BatchOptions::Parse(const QStringList& args) {
  BatchOptions o;
  const std::map<QString, QString*> texts = {{QStringLiteral("--report"), &o.report},
                                             {QStringLiteral("--empresa"), &o.empresa},
                                             {QStringLiteral("--livro"), &o.livro},
                                             {QStringLiteral("--imposto"), &o.imposto},
                                             {QStringLiteral("--inicio"), &o.inicio},
                                             {QStringLiteral("--fim"), &o.fim},
                                             {QStringLiteral("--prodini"), &o.prodIni},
                                             {QStringLiteral("--prodfin"), &o.prodFin},
                                             {QStringLiteral("--nivel"), &o.nivel},
                                             {QStringLiteral("--command"), &o.command},
                                             {QStringLiteral("--out"), &o.out},
                                             {QStringLiteral("--settings"), &o.settings},
                                             {QStringLiteral("--module"), &o.module},
                                             {QStringLiteral("--variant"), &o.variant},
                                             {QStringLiteral("--save-variant"), &o.saveVariant}};
  for (int i = 1; i < args.size() && o.error.isEmpty(); ++i) {
    const QString& a = args[i];
    auto value = [&]() -> QString {
      if (i + 1 >= args.size()) {
        o.error = QStringLiteral("falta o valor de %1.").arg(a);
        return {};
      }
      return args[++i];
    };
    if (a == QLatin1String("--batch")) continue;
    if (a == QLatin1String("--listar"))
      o.listar = true;
    else if (a == QLatin1String("--dump-params"))
      o.dumpParams = true;
    else if (auto t = texts.find(a); t != texts.end())
      *t->second = value();
    else if (a == QLatin1String("--regime")) {
      const QString v = value();
      o.regime = v.toInt();
      if (o.error.isEmpty() && (o.regime < 1 || o.regime > 3))
        o.error = QStringLiteral("--regime deve ser 1, 2 ou 3.");
    } else if (a == QLatin1String("--filiais")) {
      o.filiais = value().split(QLatin1Char(','), Qt::SkipEmptyParts);
      o.filiais.removeDuplicates();
      o.filiaisGiven = true;
    } else if (a == QLatin1String("--tpoper")) {
      o.tpOper = value().split(QLatin1Char(','), Qt::SkipEmptyParts);
      o.tpOper.removeDuplicates();
      o.tpOperGiven = true;
    } else if (!a.startsWith(QLatin1String("-platform"))) {
      o.error = QStringLiteral("opção desconhecida: %1").arg(a);
    }
  }
  if (o.error.isEmpty() && o.report.isEmpty()) o.error = QStringLiteral("informe --report.");
  const QStringList commands = {"print", "preview", "save", "edit"};
  if (o.error.isEmpty() && !commands.contains(o.command))
    o.error = QStringLiteral("--command deve ser print, preview, save ou edit.");
  // The form only: whether the day exists is for the date edit to say, as on the screen.
  static const QRegularExpression dateForm(QStringLiteral("^\\d{2}/\\d{2}/\\d{4}$"));
  for (const QString* d : {&o.inicio, &o.fim})
    if (o.error.isEmpty() && !d->isEmpty() && !dateForm.match(*d).hasMatch())
      o.error = QStringLiteral("a data '%1' não está no formato dd/mm/aaaa.").arg(*d);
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
  return BatchRun(options).Go();
}
