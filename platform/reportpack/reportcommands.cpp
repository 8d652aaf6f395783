#include "platform/reportpack/reportcommands.h"

#include "platform/base/checkedfile.h"
#include "platform/base/exceptions.h"
#include "platform/db/connection.h"
#include "platform/db/sqlite.h"
#include "platform/kit/filedialog.h"
#include "platform/kit/interaction.h"
#include "platform/reportpack/reportdesigner.h"
#include "platform/reportpack/reportdesignerdialog.h"
#include "platform/reportpack/reportengine.h"
#include "platform/reportpack/reportlibrary.h"
#include "platform/reportpack/reportparams.h"
#include "platform/reportpack/reportsink.h"
#include "platform/reportpack/reportsql.h"
#include "platform/ui/look.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGraphicsView>
#include <QLocale>
#include <QPointer>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPrintPreviewWidget>
#include <QPrinter>
#include <QPrinterInfo>
#include <QProgressDialog>
#include <QSettings>
#include <QSqlDriver>
#include <QStandardPaths>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <exception>
#include <functional>
#include <mutex>

namespace {

// The progress dialog appears only once a run has taken a second, so quick reports show
// none; while it shows, the events it needs are processed between steps of rows and while the
// engine works on a statement. Once it shows, the rows of the running query are counted on a
// connection of their own in another thread, so the dialog can tell the rows to go and an
// estimate of the time left; a cancel stops the query in the engine.
class DialogProgress final : public ReportProgress {
public:
  DialogProgress(QString title, QWidget* parent) : m_title(std::move(title)), m_parent(parent) {
    m_clock.start();
  }
  ~DialogProgress() override {
    stopCount();
    delete m_dialog;
  }

  void Query(const QString& text, const TParams& params, const QSqlDatabase& db,
             qint64 rowsBefore) override {
    stopCount();
    m_text = text;
    m_params = std::make_shared<TParams>();
    for (int i = 0; i < params.Count(); ++i)
      m_params->Add(params[i].Name, params[i].DataType, params[i].Typed)
          .SetValue(params[i].Value());
    m_connection = db.connectionName();
    m_rowsBefore = rowsBefore;
    m_section.start();
    if (m_dialog) startCount();
  }

  void Step(qint64 rows) override {
    show();
    if (!m_dialog) return;
    m_rows = rows;
    if (m_lastEvents.isValid() && m_lastEvents.elapsed() < 100) return;
    update();
    if (m_dialog->wasCanceled()) throw EAbort(QStringLiteral("Geração do relatório cancelada."));
  }

  bool Cancelled() override {
    show();
    if (!m_dialog) return false;
    if (!m_lastEvents.isValid() || m_lastEvents.elapsed() >= 100) update();
    return m_dialog->wasCanceled();
  }

  void Done() override {
    stopCount();
    if (m_dialog) m_dialog->hide();
  }

private:
  void show() {
    if (m_dialog || m_clock.elapsed() < 1000) return;
    m_dialog = new QProgressDialog(QString(), QStringLiteral("Cancelar"), 0, 0, m_parent);
    m_dialog->setWindowTitle(m_title);
    m_dialog->setWindowModality(Qt::ApplicationModal);
    m_dialog->setMinimumDuration(0);
    m_dialog->show();
    startCount();
  }

  void update() {
    const QLocale brazil(QLocale::Portuguese, QLocale::Brazil);
    const qint64 total = m_total.load();
    const qint64 done = m_rows - m_rowsBefore;
    QString text;
    if (total > 0) {
      text = QStringLiteral("Gerando o relatório... %1 de %2 registro(s).")
                 .arg(brazil.toString(std::min(done, total)), brazil.toString(total));
      if (done > 0 && total > done) {
        const qint64 left = m_section.elapsed() * (total - done) / done / 1000;
        text += QStringLiteral("\nTempo restante estimado: %1.")
                    .arg(left >= 60 ? QStringLiteral("%1 min %2 s").arg(left / 60).arg(left % 60)
                                    : QStringLiteral("%1 s").arg(std::max<qint64>(left, 1)));
      }
      m_dialog->setRange(0, 1000);
      m_dialog->setValue(int(std::min<qint64>(1000, done * 1000 / total)));
    } else {
      text = QStringLiteral("Gerando o relatório... %1 registro(s) lido(s).")
                 .arg(brazil.toString(m_rows));
    }
    m_dialog->setLabelText(text);
    QCoreApplication::processEvents();
    m_lastEvents.start();
  }

  // Counts the rows of the running query on a clone of its connection; a failure (an engine
  // that cannot count that text) leaves the dialog with the rows read alone.
  void startCount() {
    if (m_text.isEmpty() || m_counter) return;
    m_total = 0;
    const QString text = QStringLiteral("SELECT COUNT(*) FROM (\n%1\n) LRC_CONTAGEM").arg(m_text);
    const QString from = m_connection;
    const std::shared_ptr<const TParams> params = m_params;
    m_counter.reset(QThread::create([this, text, from, params] {
      const QString name =
          QStringLiteral("lrc-report-count-%1").arg(quintptr(QThread::currentThreadId()), 0, 16);
      {
        QSqlDatabase db = QSqlDatabase::cloneDatabase(from, name);
        if (db.open()) {
          m_countHandle.set(db, NativeSqliteHandle(db));
          try {
            ReportCursor cursor(db, text, *params);
            if (cursor.Next()) m_total = cursor.Value(0).toLongLong();
          } catch (const Exception&) {
          }
          m_countHandle.set(QSqlDatabase(), nullptr);
        }
      }
      QSqlDatabase::removeDatabase(name);
    }));
    m_counter->start();
  }

  void stopCount() {
    if (!m_counter) return;
    // A count still running on SQLite is stopped in the engine.
    m_countHandle.interrupt();
    m_counter->wait();
    m_counter.reset();
    m_text.clear();
  }

  QString m_title;
  QPointer<QWidget> m_parent;
  QElapsedTimer m_clock, m_section, m_lastEvents;
  QPointer<QProgressDialog> m_dialog;
  QString m_text, m_connection;
  std::shared_ptr<TParams> m_params;  // a copy for the count
  qint64 m_rowsBefore = 0, m_rows = 0;
  std::atomic<qint64> m_total{0};
  std::unique_ptr<QThread> m_counter;
  // The count's connection and its SQLite handle; held while the handle is interrupted, so
  // the connection cannot close under it.
  struct CountConnection {
    std::mutex lock;
    QSqlDatabase db;
    sqlite3* handle = nullptr;
    void set(const QSqlDatabase& d, sqlite3* h) {
      const std::lock_guard<std::mutex> g(lock);
      db = d;
      handle = h;
    }
    void interrupt() {
      const std::lock_guard<std::mutex> g(lock);
      InterruptSqlite(handle);
    }
  } m_countHandle;
};

// Takes the bytes of a preview that nobody looks at (non-interactive preview, no file).
class DiscardDevice final : public QIODevice {
protected:
  qint64 readData(char*, qint64) override { return -1; }
  qint64 writeData(const char*, qint64 len) override { return len; }
};

QString formatted(QString text, const QStringList& args) {
  for (const QString& a : args) {
    const int at = int(text.indexOf(QStringLiteral("%s")));
    if (at < 0) break;
    text.replace(at, 2, a);
  }
  return text;
}

QString safeName(QString name) {
  for (QChar c : {u'/', u'\\', u':', u'*', u'?', u'"', u'<', u'>', u'|'})
    name.replace(c, QLatin1Char('-'));
  return name.simplified();
}

const char* suffixOf(ReportOutputKind kind) {
  return kind == ReportOutputKind::Xlsx ? ".xlsx" : kind == ReportOutputKind::Txt ? ".txt" : ".pdf";
}

QString settingsKey(ReportOutputKind kind) {
  return QStringLiteral("reports/lastFolder/") + QLatin1String(suffixOf(kind) + 1);
}

class CommandRun {
public:
  explicit CommandRun(const ReportRequest& r) : m_r(r), m_settings(ReportSettings()) {}

  void Go() {
    m_settings.lastOutput.clear();
    m_settings.lastRows = 0;
    const ReportLibrary library = ReportLibrary::FromEnvironment();
    if (library.ShippedDir(m_r.code).isEmpty() && !QFileInfo(library.UserDir(m_r.code)).isDir()) {
      const QString text = m_r.notFoundText.isEmpty()
                               ? QStringLiteral(
                                     "O arquivo contendo a definição do relatório de "
                                     "código '%s' não foi encontrado no diretório '%s'.")
                               : m_r.notFoundText;
      throw Exception(formatted(text, {m_r.code, library.DescribeSearch(m_r.code)}));
    }
    std::optional<ReportDefinition> def = library.Find(m_r.code, m_r.title);
    if (!def)
      throw Exception(QStringLiteral("O relatório '%1' não tem definição na pasta '%2'.")
                          .arg(m_r.title, library.ShippedDir(m_r.code)));
    m_def = std::move(*def);
    if (m_r.command == ReportCommand::Edit) return edit(library);
    // A database server that was down at a lookup, or a SQLite file put in another's place:
    // the connection opened again before the report reads.
    RefreshConnection(SharedConnectionName(), true);
    if (!SharedConnectionOpen())
      throw Exception(QStringLiteral("O banco de dados da empresa não está aberto."));
    switch (m_r.command) {
      case ReportCommand::Print:
        return print();
      case ReportCommand::Preview:
        return preview();
      case ReportCommand::SaveAs:
        return saveAs();
      case ReportCommand::Edit:
        break;
    }
  }

private:
  ReportRunContext context(ReportProgress* progress) const {
    ReportRunContext ctx;
    ctx.dialog = m_r.dialog;
    ctx.db = ReportConnection();
    ctx.progress = progress;
    ctx.paramsBound = m_settings.paramsBound;
    return ctx;
  }

  std::unique_ptr<ReportProgress> progress() const {
    if (m_settings.progressFactory) return m_settings.progressFactory();
    if (!m_settings.interactive) return nullptr;
    return std::make_unique<DialogProgress>(m_def.title, m_r.parent);
  }

  void run(ReportSink& sink) {
    const std::unique_ptr<ReportProgress> p = progress();
    m_settings.lastRows = RunReport(m_def, sink, context(p.get())).rows;
  }

  // The paginated layout, run twice: laid out first on the page alone to count its pages
  // ("Página x de y"), then drawn.
  void runPaged(const QPageLayout& page, const std::function<std::unique_ptr<ReportSink>()>& make) {
    const std::unique_ptr<ReportProgress> p = progress();
    ReportRunContext ctx = context(p.get());
    int pages = 0;
    {
      const auto counter = MakePageCountSink(page, &pages);
      ReportRunContext counting = ctx;
      counting.paramsBound = nullptr;
      RunReport(m_def, *counter, counting);
    }
    ctx.pages = pages;
    const auto sink = make();
    m_settings.lastRows = RunReport(m_def, *sink, ctx).rows;
  }

  // A file is written on a thread of its own while the query runs.
  void runToFile(std::unique_ptr<ReportSink> sink, const QString& path) {
    run(*MakeThreadedSink(std::move(sink)));
    m_settings.lastOutput = path;
  }

  // The file to write: the path set for the run, or the user's choice (empty: cancelled).
  // The dialog proposes a name from the title, company and period, in the folder last used
  // for that kind of file.
  QString chooseFile(ReportOutputKind kind) const {
    if (!m_settings.outputPath.isEmpty()) return m_settings.outputPath;
    if (!m_settings.interactive)
      throw Exception(QStringLiteral("Informe o arquivo em que o relatório deve ser gravado."));
    const char* suffix = suffixOf(kind);
    const QString filter = kind == ReportOutputKind::Xlsx
                               ? QStringLiteral("Planilha Excel (*.xlsx)")
                           : kind == ReportOutputKind::Txt ? QStringLiteral("Texto (*.txt)")
                                                           : QStringLiteral("PDF (*.pdf)");
    TParams params;
    if (!m_def.queries.empty()) {
      ReportRunContext ctx = context(nullptr);
      ctx.paramsBound = nullptr;
      params = BindQueryParams(m_def.code, m_def.queries.front(), ctx);
    }
    QString path = SaveFileName(
        m_r.parent, QStringLiteral("Salvar relatório"),
        QDir(ReportSaveFolder(kind)).filePath(ProposedReportFileName(m_def, params)), filter);
    if (path.isEmpty()) return path;
    if (QFileInfo(path).suffix().isEmpty()) path += QLatin1String(suffix);
    QSettings().setValue(settingsKey(kind), QFileInfo(path).absolutePath());
    return path;
  }

  // A PDF file in one run: the total of pages goes in after the last page, and the pages are
  // written on a thread of their own while the query runs.
  void pdfTo(const QString& path) {
    run(*MakeThreadedSink(MakePdfSink(path, m_def.landscape, true)));
    m_settings.lastOutput = path;
  }

  void print() {
    if (!m_settings.interactive) {
      if (!m_settings.outputPath.isEmpty()) {
        if (const QString why =
                ReportFileMismatch(m_def.title, ReportCommand::Print, m_settings.outputPath);
            !why.isEmpty())
          throw Exception(why);
        return pdfTo(m_settings.outputPath);
      }
      if (QPrinterInfo::defaultPrinter().isNull())
        throw Exception(
            QStringLiteral("Não há impressora disponível. Informe o arquivo PDF em "
                           "que o relatório deve ser gravado."));
      QPrinter printer(QPrinter::HighResolution);
      printer.setPageLayout(ReportPageLayout(m_def.landscape));
      return runPaged(printer.pageLayout(), [&] { return MakePaintedSink(printer); });
    }
    if (QPrinterInfo::availablePrinters().isEmpty()) {
      // No printer on this computer: said so first, then the report may be kept as a PDF.
      const std::optional<int> answer = UserInteraction().Ask(
          QStringLiteral("Não há impressora instalada neste computador. Deseja gravar o "
                         "relatório '%1' em um arquivo PDF?")
              .arg(m_def.title),
          {QStringLiteral("Gravar em PDF"), QStringLiteral("Cancelar")});
      if (answer != 0) return;
      const QString path = chooseFile(ReportOutputKind::Paginated);
      if (path.isEmpty()) return;
      pdfTo(path);
      UserInteraction().ShowInfo(QStringLiteral("Relatório gravado em '%1'.").arg(path));
      return;
    }
    QPrinter printer(QPrinter::HighResolution);
    printer.setPageLayout(ReportPageLayout(m_def.landscape));
    printer.setDocName(m_def.title);
    QPrintDialog dialog(&printer, m_r.parent);
    dialog.setWindowTitle(QStringLiteral("Imprimir - %1").arg(m_def.title));
    if (dialog.exec() != QDialog::Accepted) return;
    runPaged(printer.pageLayout(), [&] { return MakePaintedSink(printer); });
    if (printer.outputFormat() == QPrinter::PdfFormat)
      m_settings.lastOutput = printer.outputFileName();
  }

  // The preview opens with its page view focused, so the keys act at once: PgDn and PgUp the
  // next and the previous page, Home and End the first and the last, Ctrl++ (or Ctrl+=) and
  // Ctrl+- the zoom.
  static void previewKeys(QPrintPreviewDialog& dialog) {
    auto* pages = dialog.findChild<QPrintPreviewWidget*>();
    if (!pages) return;
    auto key = [&](QList<QKeySequence> keys, std::function<void()> act) {
      auto* a = new QAction(&dialog);
      a->setShortcuts(keys);
      a->setShortcutContext(Qt::WidgetWithChildrenShortcut);
      QObject::connect(a, &QAction::triggered, &dialog, std::move(act));
      dialog.addAction(a);
    };
    auto go = [pages](int page) {
      pages->setCurrentPage(std::clamp(page, 1, std::max(1, pages->pageCount())));
    };
    key({QKeySequence(Qt::Key_PageDown)}, [=] { go(pages->currentPage() + 1); });
    key({QKeySequence(Qt::Key_PageUp)}, [=] { go(pages->currentPage() - 1); });
    key({QKeySequence(Qt::Key_Home)}, [=] { go(1); });
    key({QKeySequence(Qt::Key_End)}, [=] { go(pages->pageCount()); });
    // The desktop's zoom keys beside Ctrl++, Ctrl+= and Ctrl+-, each key once.
    auto zoomKeys = [](QList<QKeySequence> keys, QKeySequence::StandardKey standard) {
      for (const QKeySequence& k : QKeySequence::keyBindings(standard))
        if (!keys.contains(k)) keys << k;
      return keys;
    };
    key(zoomKeys({QKeySequence(Qt::CTRL | Qt::Key_Plus), QKeySequence(Qt::CTRL | Qt::Key_Equal)},
                 QKeySequence::ZoomIn),
        [pages] { pages->zoomIn(); });
    key(zoomKeys({QKeySequence(Qt::CTRL | Qt::Key_Minus)}, QKeySequence::ZoomOut),
        [pages] { pages->zoomOut(); });
    // The page view itself, once the dialog is shown (the dialog focuses its first control).
    QWidget* view = pages->findChild<QGraphicsView*>();
    if (!view) view = pages;
    view->setFocusPolicy(Qt::StrongFocus);
    QMetaObject::invokeMethod(
        view, [view] { view->setFocus(Qt::OtherFocusReason); }, Qt::QueuedConnection);
  }

  void preview() {
    if (!m_settings.interactive) {
      if (!m_settings.outputPath.isEmpty()) return pdfTo(m_settings.outputPath);
      DiscardDevice nowhere;
      nowhere.open(QIODevice::WriteOnly);
      return run(*MakePdfSink(nowhere, m_def.landscape, true));
    }
    QPrinter printer(QPrinter::HighResolution);
    printer.setPageLayout(ReportPageLayout(m_def.landscape));
    printer.setDocName(m_def.title);
    QPrintPreviewDialog dialog(&printer, m_r.parent);
    dialog.setWindowTitle(QStringLiteral("Visualizar - %1").arg(m_def.title));
    ResizeWithinScreen(&dialog, QSize(1000, 760));
    std::exception_ptr failure;
    // The preview asks for its pages whenever it needs them again (page setup changed);
    // after a failure it is closed and the failure goes on once the dialog has returned,
    // since no exception may cross the dialog's event loop.
    QObject::connect(&dialog, &QPrintPreviewDialog::paintRequested, &dialog, [&](QPrinter* device) {
      if (failure) return;
      try {
        runPaged(device->pageLayout(), [&] { return MakePaintedSink(*device); });
      } catch (...) {
        failure = std::current_exception();
        QMetaObject::invokeMethod(&dialog, &QDialog::reject, Qt::QueuedConnection);
      }
    });
    previewKeys(dialog);
    dialog.exec();
    if (failure) std::rethrow_exception(failure);
  }

  void saveAs() {
    const ReportOutputKind kind = m_def.OutputKind();
    const QString path = chooseFile(kind);
    if (path.isEmpty()) return;
    if (const QString why = ReportFileMismatch(m_def.title, ReportCommand::SaveAs, path);
        !why.isEmpty())
      throw Exception(why);
    switch (kind) {
      case ReportOutputKind::Xlsx:
        runToFile(MakeXlsxSink(path, m_settings.sheetRowLimit), path);
        break;
      case ReportOutputKind::Txt:
        runToFile(MakeTxtSink(path), path);
        break;
      case ReportOutputKind::Paginated:
        pdfTo(path);
        break;
    }
    if (m_settings.interactive)
      UserInteraction().ShowInfo(QStringLiteral("Relatório gravado em '%1'.").arg(path));
  }

  void edit(const ReportLibrary& library) {
    if (m_settings.interactive) {
      TReportDesignerWindow window(m_def, *m_r.dialog, library, m_r.parent);
      window.exec();
      return;
    }
    // Without windows the designer tries every query with the screen's parameters and, with
    // a path, writes the definition there.
    if (!SharedConnectionOpen())
      throw Exception(QStringLiteral("O banco de dados da empresa não está aberto."));
    const ReportRunContext ctx = context(nullptr);
    for (const ReportQuery& q : m_def.queries) {
      const TParams params = BindQueryParams(m_def.code, q, ctx);
      ReportCursor cursor(ctx.db, q.Text(DialectOfDatabase(ctx.db)), params);
      while (cursor.Next()) ++m_settings.lastRows;
    }
    if (m_settings.outputPath.isEmpty()) return;
    CheckedFile::WriteWhole(m_settings.outputPath, m_def.ToJson());
    m_settings.lastOutput = m_settings.outputPath;
  }

  const ReportRequest& m_r;
  ReportCommandSettings& m_settings;
  ReportDefinition m_def;
};

}  // namespace

ReportCommandSettings& ReportSettings() {
  static ReportCommandSettings settings;
  return settings;
}

void RunReportRequest(const ReportRequest& request) {
  ++ReportSettings().commandsStarted;
  if (!request.dialog)
    throw Exception(QStringLiteral("O formulário não tem diálogo de relatório."));
  CommandRun(request).Go();
}

QString ReportFileMismatch(const QString& title, ReportCommand command, const QString& path) {
  ReportDefinition byTitle;
  byTitle.title = title;
  const ReportOutputKind kind =
      command == ReportCommand::SaveAs ? byTitle.OutputKind() : ReportOutputKind::Paginated;
  const QString suffix = kind == ReportOutputKind::Xlsx  ? QStringLiteral("xlsx")
                         : kind == ReportOutputKind::Txt ? QStringLiteral("txt")
                                                         : QStringLiteral("pdf");
  const QString given = QFileInfo(path).suffix().toLower();
  if (given == suffix ||
      !QStringList{QStringLiteral("pdf"), QStringLiteral("xlsx"), QStringLiteral("txt")}.contains(
          given))
    return {};
  return command == ReportCommand::SaveAs
             ? QStringLiteral(
                   "O relatório '%1' é gravado como arquivo .%2; informe um nome de "
                   "arquivo terminado em .%2.")
                   .arg(title, suffix)
             : QStringLiteral(
                   "O relatório '%1' é impresso em arquivo como PDF; informe um nome "
                   "de arquivo terminado em .pdf.")
                   .arg(title);
}

QString ReportSaveFolder(ReportOutputKind kind) {
  // A folder removed since, or a documents folder the system names but never made, would
  // leave the dialog showing one folder while the proposed name points into another.
  for (const QString& dir : {QSettings().value(settingsKey(kind)).toString(),
                             QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation)}) {
    if (!dir.isEmpty() && QFileInfo(dir).isDir()) return dir;
  }
  return QDir::homePath();
}

QString ProposedReportFileName(const ReportDefinition& definition, const TParams& params) {
  QString name = definition.title;
  const ReportFileNameParts parts = FileNamePartsOf(definition.code, params);
  if (!parts.company.isEmpty()) name += QStringLiteral(" - Empresa ") + parts.company;
  if (!parts.from.isEmpty() && !parts.to.isEmpty())
    name += QStringLiteral(" - %1 a %2").arg(parts.from, parts.to);
  else if (!parts.from.isEmpty() || !parts.to.isEmpty())
    name += QStringLiteral(" - ") + (parts.from.isEmpty() ? parts.to : parts.from);
  return safeName(name) + QLatin1String(suffixOf(definition.OutputKind()));
}

QStringList ReportTitles(const QString& reportCode) {
  QStringList faults;
  QStringList titles;
  for (const ReportDefinition& d : ReportLibrary::FromEnvironment().Load(reportCode, &faults))
    titles << d.title;
  for (const QString& f : faults) UserInteraction().ShowError(f);
  return titles;
}
