/*
 * Takes a run list from the form to a finished table in two stages: a check on a worker thread,
 * then the jobs themselves under a RunListRunner. Execute() starts the check, and its end brings
 * planned() back on the desktop's thread, which shows the faults or hands the plan to start().
 * From there the runner's callbacks drive the rows and bars until finished() writes the totals and
 * frees the form. One index serves the plan's jobs, the runner's results, the table rows and
 * m_bars, so these must stay in step. m_check is set only during the first stage and Running() is
 * true only during the second; Execute() refuses to begin while either holds.
 */
#include "host/runlist_dialog.h"

#include "platform/kit/interaction.h"
#include "platform/kit/periodrule.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QColor>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QThread>
#include <QVBoxLayout>

#include <map>

namespace {

// The columns of the table: the summary's, the job's bar after the title.
enum Column { Number, Company, Title, Progress, State, Message, Rows, File, Sha256, Seconds };
// Enumerators count from 0, so Seconds is 9 and the table has 10 columns. This holds only while
// Seconds stays last in the enum.
constexpr int kColumns = Seconds + 1;
// Where each summary field goes (RunListSummaryFields, the parameters' digest left out).
constexpr int kFieldColumn[] = {Number, Company, Title,  State,  Message,
                                Rows,   File,    Sha256, Seconds};

// Push buttons in a QDialog are auto-default, and Enter would press whichever of them the dialog
// picked. Turning that off leaves Enter to btnExecutar, which is made the default by name.
QPushButton* button(const QString& text, const QString& name, const QString& accessible) {
  auto* b = new QPushButton(text);
  b->setObjectName(name);
  b->setAccessibleName(accessible);
  b->setAutoDefault(false);
  return b;
}

}  // namespace

// What the check of a list is given and gives back, between the desktop's thread and the
// check's.
struct RunListDialog::Checked {
  // The desktop's thread fills these before the check starts, and the check works on its own
  // copies, so it never reads the dialog's members or widgets.
  QString file, folder;
  QDate today;
  RunListEnvironment env;
  // Written by the check and read by planned() after the thread has ended, so no lock is needed. A
  // plan left empty means the list was refused and the faults say why. The flag below is set and
  // read on the desktop's thread alone.
  std::optional<RunListPlan> plan;
  std::vector<RunListFault> faults;
  bool abandoned = false;  // the window was closed while the list was checked
};

RunListDialog::RunListDialog(RunListEnvironment environment, QWidget* parent)
    : QDialog(parent), m_env(std::move(environment)) {
  setObjectName(QStringLiteral("dlgExecutarLista"));
  setWindowTitle(QStringLiteral("Executar lista de relatórios"));
  setModal(false);

  // Widgets are made without a parent here; putting them in the layouts under the dialog's own
  // layout makes the dialog their owner.
  edtLista = new QLineEdit;
  edtLista->setObjectName(QStringLiteral("edtLista"));
  edtLista->setAccessibleName(QStringLiteral("Lista de execução"));
  edtLista->setPlaceholderText(QStringLiteral("o arquivo JSON da lista"));
  btnLista = button(QStringLiteral("Proc&urar…"), QStringLiteral("btnLista"),
                    QStringLiteral("Procurar a lista de execução"));
  edtPasta = new QLineEdit;
  edtPasta->setObjectName(QStringLiteral("edtPasta"));
  edtPasta->setAccessibleName(QStringLiteral("Pasta de saída"));
  edtPasta->setPlaceholderText(QStringLiteral("onde ficam os arquivos e o resumo.csv"));
  btnPasta = button(QStringLiteral("Escol&her…"), QStringLiteral("btnPasta"),
                    QStringLiteral("Escolher a pasta de saída"));
  spnProcessos = new QSpinBox;
  spnProcessos->setObjectName(QStringLiteral("spnProcessos"));
  spnProcessos->setAccessibleName(QStringLiteral("Processos simultâneos"));
  // The range comes before the value because a spin box clips to its current range, which by
  // default ends at 99. The value is at least 1 whatever the thread count reports.
  spnProcessos->setRange(1, 256);
  spnProcessos->setValue(std::max(1, QThread::idealThreadCount()));
  chkRetomar = new QCheckBox(
      QStringLiteral("&Retomar: manter os arquivos já gravados com os mesmos parâmetros"));
  chkRetomar->setObjectName(QStringLiteral("chkRetomar"));
  chkRetomar->setAccessibleName(QStringLiteral("Retomar"));

  auto* form = new QFormLayout;
  auto row = [&](const QString& caption, QWidget* field, QWidget* beside) {
    auto* label = new QLabel(caption);
    // The buddy makes the letter after & in the caption move the focus to the field.
    label->setBuddy(field);
    // A field alone keeps its own width.
    auto* line = new QHBoxLayout;
    line->addWidget(field, beside ? 1 : 0);
    if (beside)
      line->addWidget(beside);
    else
      line->addStretch(1);
    form->addRow(label, line);
  };
  row(QStringLiteral("&Lista de execução:"), edtLista, btnLista);
  row(QStringLiteral("&Pasta de saída:"), edtPasta, btnPasta);
  row(QStringLiteral("Processos &simultâneos:"), spnProcessos, nullptr);
  form->addRow(QString(), chkRetomar);

  tblTrabalhos = new QTableWidget(0, kColumns);
  tblTrabalhos->setObjectName(QStringLiteral("tblTrabalhos"));
  tblTrabalhos->setAccessibleName(QStringLiteral("Trabalhos da lista"));
  tblTrabalhos->setHorizontalHeaderLabels({QStringLiteral("Nº"), QStringLiteral("Empresa"),
                                           QStringLiteral("Relatório"), QStringLiteral("Andamento"),
                                           QStringLiteral("Situação"), QStringLiteral("Mensagem"),
                                           QStringLiteral("Registros"), QStringLiteral("Arquivo"),
                                           QStringLiteral("SHA-256"), QStringLiteral("Segundos")});
  tblTrabalhos->setEditTriggers(QAbstractItemView::NoEditTriggers);
  tblTrabalhos->setSelectionBehavior(QAbstractItemView::SelectRows);
  tblTrabalhos->verticalHeader()->hide();
  tblTrabalhos->horizontalHeader()->setStretchLastSection(true);
  tblTrabalhos->setMinimumHeight(200);

  barTotal = new QProgressBar;
  barTotal->setObjectName(QStringLiteral("barTotal"));
  barTotal->setAccessibleName(QStringLiteral("Andamento da lista"));
  // Value 0 in 0..1 draws an empty, still bar. A range of 0..0 is Qt's moving bar, used here for
  // work of unknown length.
  barTotal->setRange(0, 1);
  barTotal->setValue(0);
  barTotal->setFormat(QString());  // no count until a list is planned
  lblSituacao = new QLabel;
  lblSituacao->setObjectName(QStringLiteral("lblSituacao"));
  lblSituacao->setAccessibleName(QStringLiteral("Situação da lista"));
  lblSituacao->setWordWrap(true);
  lblSituacao->setTextInteractionFlags(Qt::TextSelectableByMouse);

  btnExecutar = button(QStringLiteral("&Executar"), QStringLiteral("btnExecutar"),
                       QStringLiteral("Executar a lista"));
  btnExecutar->setDefault(true);
  btnCancelar = button(QStringLiteral("&Cancelar"), QStringLiteral("btnCancelar"),
                       QStringLiteral("Cancelar a lista"));
  btnCancelar->setEnabled(false);
  btnFechar = button(QStringLiteral("&Fechar"), QStringLiteral("btnFechar"),
                     QStringLiteral("Fechar a janela"));
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(btnExecutar);
  buttons->addWidget(btnCancelar);
  buttons->addWidget(btnFechar);

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addWidget(tblTrabalhos, 1);
  layout->addWidget(barTotal);
  layout->addWidget(lblSituacao);
  layout->addLayout(buttons);
  resize(900, 520);

  connect(btnLista, &QPushButton::clicked, this, [this] {
    const QString file = QFileDialog::getOpenFileName(
        this, QStringLiteral("Lista de execução"), edtLista->text(),
        QStringLiteral("Listas de execução (*.json);;Todos os arquivos (*)"));
    // A cancelled file dialog returns an empty name, and the text already typed is kept. Paths are
    // shown with the system's separators and turned back in Execute().
    if (!file.isEmpty()) edtLista->setText(QDir::toNativeSeparators(file));
  });
  connect(btnPasta, &QPushButton::clicked, this, [this] {
    const QString folder =
        QFileDialog::getExistingDirectory(this, QStringLiteral("Pasta de saída"), edtPasta->text());
    if (!folder.isEmpty()) edtPasta->setText(QDir::toNativeSeparators(folder));
  });
  connect(btnExecutar, &QPushButton::clicked, this, [this] { Execute(); });
  connect(btnCancelar, &QPushButton::clicked, this, &RunListDialog::Cancel);
  connect(btnFechar, &QPushButton::clicked, this, &RunListDialog::close);
}

// Deleting a QThread that still runs aborts the program, so the destructor blocks until the check
// ends. The result is then dropped, as planned() is not called on a destroyed dialog.
RunListDialog::~RunListDialog() {
  // The check cannot be stopped; it ends within its process's time limit.
  if (m_check) {
    m_check->wait();
    delete m_check;
  }
}

// False while the list is only being checked. The runner is kept after its end, so Done() is what
// tells a live list from the last one.
bool RunListDialog::Running() const {
  return m_runner && !m_runner->Done();
}

// Gives nullptr for an index out of range, and for every index while a list is checked, since
// m_bars is emptied before the check.
QProgressBar* RunListDialog::JobBar(int index) const {
  return index >= 0 && std::size_t(index) < m_bars.size() ? m_bars[std::size_t(index)] : nullptr;
}

// Returns true once the check has begun, not once the jobs run: faults in the list come later,
// through planned(). False means a list is already being checked or run, or a field is blank after
// trimming.
bool RunListDialog::Execute() {
  if (Running() || m_check) return false;
  const QString file = edtLista->text().trimmed();
  const QString folder = edtPasta->text().trimmed();
  if (file.isEmpty() || folder.isEmpty()) {
    QLineEdit* empty = file.isEmpty() ? edtLista : edtPasta;
    UserInteraction().ShowError(file.isEmpty() ? QStringLiteral("Informe a lista de execução.")
                                               : QStringLiteral("Informe a pasta de saída."));
    empty->setFocus();
    return false;
  }
  m_checked = std::make_shared<Checked>();
  m_checked->file = QDir::fromNativeSeparators(file);
  m_checked->folder = QDir::fromNativeSeparators(folder);
  m_checked->today = Today();
  m_checked->env = m_env;
  // Dropping the rows also deletes the bars set in their cells, so the pointers in m_bars must go
  // with them.
  tblTrabalhos->setRowCount(0);
  m_bars.clear();
  lblSituacao->setText(QStringLiteral("Conferindo a lista e os trabalhos na tela…"));
  barTotal->setRange(0, 0);  // moving: how long the check takes is not known
  setBusy(true, false);
  // The check asks a batch process and waits for it: off the desktop's thread.
  m_check = QThread::create([checked = m_checked] {
    // A list that cannot be parsed leaves the plan empty. The thread holds its own share of the
    // Checked object, so the data lives as long as either side needs it.
    if (const std::optional<RunList> list = ParseRunList(checked->file, &checked->faults))
      checked->plan =
          PlanRunList(*list, checked->folder, checked->today, checked->env, &checked->faults);
  });
  // Connected before the start so that the end cannot be missed. The signal comes from the worker
  // thread and is queued to the dialog's, where widgets may be touched.
  connect(m_check, &QThread::finished, this, &RunListDialog::planned);
  m_check->start();
  return true;
}

// The finished signal is sent just before the thread really ends, hence the wait before the
// delete. Clearing m_check and moving m_checked out lets Execute() begin again and tells
// closeEvent() that no check is pending.
void RunListDialog::planned() {
  m_check->wait();
  delete m_check;
  m_check = nullptr;
  const std::shared_ptr<Checked> checked = std::move(m_checked);
  setBusy(false, false);
  barTotal->setRange(0, 1);
  barTotal->setValue(0);
  barTotal->setFormat(QString());
  // The window was closed during the check: neither faults nor jobs follow, and the form is left
  // ready for another run.
  if (checked->abandoned) {
    lblSituacao->clear();
    return;
  }
  if (!checked->plan) {
    QStringList lines;
    for (const RunListFault& f : checked->faults)
      lines << f.Text(QDir::toNativeSeparators(checked->file));
    lblSituacao->setText(QStringLiteral("A lista não foi executada: nenhum trabalho rodou."));
    UserInteraction().ShowError(QStringLiteral("A lista não foi executada:\n") +
                                lines.join(QLatin1Char('\n')));
    edtLista->setFocus();
    return;
  }
  start(std::move(*checked->plan));
}

// Replaces the runner of the previous list. The number of processes and the resume choice are read
// only now, but their controls were disabled during the check, so they are as they stood at
// Execute().
void RunListDialog::start(RunListPlan plan) {
  m_runner = std::make_unique<RunListRunner>(
      std::move(plan), m_env,
      RunListRunner::Options{spnProcessos->value(), chkRetomar->isChecked()});
  const std::vector<RunListJob>& jobs = m_runner->plan().jobs;
  tblTrabalhos->setRowCount(int(jobs.size()));
  m_bars.clear();
  for (std::size_t k = 0; k < jobs.size(); ++k) {
    auto* bar = new QProgressBar;
    bar->setRange(0, 1);
    bar->setValue(0);
    bar->setTextVisible(false);
    bar->setAccessibleName(QStringLiteral("Andamento do trabalho %1").arg(jobs[k].number));
    // The table takes ownership of the bar; m_bars only points to it.
    tblTrabalhos->setCellWidget(int(k), Progress, bar);
    m_bars.push_back(bar);
    showRow(int(k));
  }
  tblTrabalhos->resizeColumnsToContents();
  m_done = m_ran = 0;
  // The clock starts after the check, so neither the time left nor the final duration includes it.
  m_startedMs = QDateTime::currentMSecsSinceEpoch();
  barTotal->setRange(0, int(jobs.size()));
  barTotal->setValue(0);
  barTotal->setFormat(QStringLiteral("%v de %m trabalhos"));
  lblSituacao->setText(QStringLiteral("%1 trabalho(s) em %2, %3 processo(s) simultâneo(s).")
                           .arg(jobs.size())
                           .arg(QDir::toNativeSeparators(m_runner->plan().outputFolder))
                           .arg(m_runner->Workers()));
  // The form is locked and the callbacks are set before Start(), so nothing the runner reports can
  // be missed, nor can a quick end be undone by a late setBusy().
  setBusy(false, true);
  m_runner->jobStarted = [this](int index) { jobStarted(index); };
  m_runner->jobFinished = [this](int index, const RunListResult& r) { jobFinished(index, r); };
  m_runner->finished = [this] { finished(); };
  m_runner->Start();
}

void RunListDialog::jobStarted(int index) {
  m_bars[std::size_t(index)]->setRange(0, 0);  // moving while the job's process runs
  showRow(index);
}

// The range leaves 0..0 first, or the bar would go on moving. A full bar means the job ended,
// failed or not; only a cancelled one goes back to empty.
void RunListDialog::jobFinished(int index, const RunListResult& result) {
  QProgressBar* bar = m_bars[std::size_t(index)];
  bar->setRange(0, 1);
  bar->setValue(result.state == RunListResult::State::Cancelled ? 0 : 1);
  showRow(index);
  ++m_done;
  // Kept and cancelled jobs count as done but not as run, so they do not make the pace of the
  // others look faster.
  if (result.state == RunListResult::State::Written || result.state == RunListResult::State::Failed)
    ++m_ran;
  showTotal();
}

// Rebuilds the row from the runner's current result. Field f goes to column kFieldColumn[f], which
// skips Progress and so leaves the bar alone; the array must follow the order of
// RunListSummaryFields. setItem() deletes the item it replaces, so a former colour does not
// linger.
void RunListDialog::showRow(int index) {
  const RunListJob& job = m_runner->plan().jobs[std::size_t(index)];
  const RunListResult& result = m_runner->results()[std::size_t(index)];
  const QStringList fields = RunListSummaryFields(job, result);
  for (std::size_t f = 0; f < std::size(kFieldColumn); ++f) {
    auto* item = new QTableWidgetItem(fields[qsizetype(f)]);
    if (kFieldColumn[f] == Number || kFieldColumn[f] == Rows || kFieldColumn[f] == Seconds)
      item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    if (result.state == RunListResult::State::Failed) item->setForeground(QColor(0xB0, 0, 0));
    tblTrabalhos->setItem(index, kFieldColumn[f], item);
  }
}

void RunListDialog::showTotal() {
  const int total = int(m_runner->plan().jobs.size());
  barTotal->setValue(m_done);
  QString text = QStringLiteral("%1 de %2 trabalho(s) terminado(s)").arg(m_done).arg(total);
  // The jobs that ran so far give the pace of the rest.
  if (m_ran > 0 && m_done < total) {
    const double elapsed = double(QDateTime::currentMSecsSinceEpoch() - m_startedMs) / 1000.0;
    // Elapsed time per job run, times the jobs left. With 10 jobs, 4 done, 3 of them run, after 60
    // seconds: 60 / 3 * 6 = 120 seconds. Jobs running side by side are already accounted for,
    // since the elapsed time is the whole list's. Until one job has run there is no estimate, and
    // no division by zero.
    text += QStringLiteral("; restam %1").arg(RunListDuration(elapsed / m_ran * (total - m_done)));
  }
  lblSituacao->setText(text + QLatin1Char('.'));
}

// Goes through every result again instead of relying on the counters, so that each row and bar
// ends in its final state.
void RunListDialog::finished() {
  // Jobs that never started end cancelled without a call of their own.
  std::map<RunListResult::State, int> count;
  for (std::size_t k = 0; k < m_runner->results().size(); ++k) {
    const RunListResult& r = m_runner->results()[k];
    ++count[r.state];
    if (r.state == RunListResult::State::Cancelled) {
      m_bars[k]->setRange(0, 1);
      m_bars[k]->setValue(0);
    }
    showRow(int(k));
  }
  // Cancelled jobs are taken off here although jobFinished() may have counted some: 10 jobs with 3
  // cancelled leave the bar at 7. A state that did not occur reads as 0, because the map creates
  // it on first use.
  barTotal->setValue(barTotal->maximum() - count[RunListResult::State::Cancelled]);
  QString text =
      QStringLiteral(
          "%1 trabalho(s): %2 gravado(s), %3 mantido(s), %4 com falha, %5 "
          "cancelado(s), em %6.")
          .arg(m_runner->plan().jobs.size())
          .arg(count[RunListResult::State::Written])
          .arg(count[RunListResult::State::Kept])
          .arg(count[RunListResult::State::Failed])
          .arg(count[RunListResult::State::Cancelled])
          .arg(RunListDuration(double(QDateTime::currentMSecsSinceEpoch() - m_startedMs) / 1000.0));
  if (m_runner->SummaryFailure().isEmpty())
    text += QStringLiteral(" Resumo: %1")
                .arg(QDir::toNativeSeparators(RunListSummaryPath(m_runner->plan().outputFolder)));
  else
    text += QStringLiteral(" O resumo não foi gravado: %1").arg(m_runner->SummaryFailure());
  lblSituacao->setText(text);
  tblTrabalhos->resizeColumnsToContents();
  // The fields are enabled again before btnExecutar gets the focus, since a disabled button cannot
  // take it.
  setBusy(false, false);
  btnExecutar->setFocus();
}

// Does nothing during the check, when Running() is false. The message is set before the runner is
// told, so it cannot cover what the runner's callbacks write; the form stays locked until
// finished().
void RunListDialog::Cancel() {
  if (!Running()) return;
  lblSituacao->setText(
      QStringLiteral("Cancelando: os trabalhos em andamento são parados e não "
                     "deixam arquivo…"));
  btnCancelar->setEnabled(false);
  m_runner->Cancel();
}

// Either stage locks the form, but only running jobs can be cancelled, so btnCancelar follows the
// second flag alone. btnFechar is left enabled throughout.
void RunListDialog::setBusy(bool checking, bool running) {
  for (QWidget* w : std::initializer_list<QWidget*>{edtLista, btnLista, edtPasta, btnPasta,
                                                    spnProcessos, chkRetomar, btnExecutar})
    w->setEnabled(!checking && !running);
  btnCancelar->setEnabled(running);
  if (running) btnCancelar->setFocus();
}

bool RunListDialog::askToStop() {
  const std::optional<int> answer = UserInteraction().Ask(
      QStringLiteral("A lista ainda está em execução. Cancelar os trabalhos em andamento? Eles "
                     "não deixam arquivo."),
      {QStringLiteral("Cancelar a lista"), QStringLiteral("Continuar")});
  // Only the first option, number 0, stops the list; a question closed without an answer counts as
  // going on.
  return answer && *answer == 0;
}

// Refusing the question keeps the window open. Otherwise the jobs are cancelled and the window
// closes without waiting for them; if the list ended while the question was open, Cancel() does
// nothing. A pending check cannot be cancelled, so it is marked for planned() to discard.
void RunListDialog::closeEvent(QCloseEvent* event) {
  if (Running()) {
    if (!askToStop()) {
      event->ignore();
      return;
    }
    Cancel();
  }
  if (m_checked) m_checked->abandoned = true;
  event->accept();
}

// QDialog's own reject() would hide the window without a close event, skipping both the question
// and the mark on a pending check.
void RunListDialog::reject() {
  // Esc closes the window as its close button does.
  close();
}
