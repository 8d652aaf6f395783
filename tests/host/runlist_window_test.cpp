// "Executar lista…" of the menu "Relatório": run lists run from the desktop by the keyboard, the
// jobs on real erp-host batch processes over a demo database of the test's own.

#include "host/host_settings.h"
#include "host/main_window.h"
#include "host/runlist_dialog.h"
#include "platform/db/demodatabase.h"
#include "platform/db/firebirdembedded.h"
#include "platform/kit/periodrule.h"
#include "platform/kit/testing/recording_interaction.h"
#include "platform/screenbase/dtmdbgeral.h"
#include "tests/engines/database_servers.h"
#include "tests/platform/ui_testing.h"

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QAccessible>
#include <QCheckBox>
#include <QDirIterator>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QSqlError>
#include <QSqlQuery>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace {

class RunListWindow : public ::testing::Test {
protected:
  void SetUp() override {
    DatabaseSettings db;
    db.engine = DatabaseSettings::Engine::SQLite;
    db.path = m_dir.filePath(QStringLiteral("demo.db"));
    CreateDemoDatabase(db);
    QFile ini(m_dir.filePath(QStringLiteral("host.ini")));
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    ini.write(QStringLiteral("[database]\ndriver=sqlite\npath=%1\n").arg(db.path).toUtf8());
    ini.close();
    m_env.program = QStringLiteral(LRC_BINARY_DIR "/bin/erp-host");
    m_env.settings = ini.fileName();
    m_env.environment = {QStringLiteral("QT_QPA_PLATFORM=offscreen"),
                         QStringLiteral("XDG_DATA_HOME=") + m_dir.filePath(QStringLiteral("data")),
                         QStringLiteral("LRC_USER_REPORTS_DIR=") + m_dir.filePath("user"),
                         QStringLiteral("LRC_USER_VARIANTS_DIR=") + m_dir.filePath("user")};
    // "Mês anterior" of 15/02/2025: January, the month of the demo data.
    SetToday(QDate(2025, 2, 15));
  }
  void TearDown() override {
    m_window.reset();
    SetToday(QDate());
  }

  QString list(const char* name, const QByteArray& json) {
    QFile f(m_dir.filePath(QLatin1String(name)));
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(json);
    return f.fileName();
  }

  // The window of "Executar lista…", opened from the menu "Relatório" of a main window with no
  // screen, the list and the folder typed in, the jobs at a time chosen.
  RunListDialog* openFromMenu(const QString& file, const QString& folder, int workers) {
    m_window = std::make_unique<MainWindow>(QStringLiteral(LRC_BINARY_DIR "/bin/libLRC47300.so"));
    MainWindow& window = *m_window;
    window.show();
    EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
    window.SetRunListEnvironment(m_env);
    QAction* entry = nullptr;
    for (QAction* a : window.reportMenu()->actions())
      if (a->text() == QStringLiteral("E&xecutar lista…")) entry = a;
    EXPECT_TRUE(entry) << "the menu has the entry with no screen open";
    if (!entry) return nullptr;
    entry->trigger();
    auto* d = window.findChild<RunListDialog*>();
    EXPECT_TRUE(d && d->isVisible());
    if (!d) return nullptr;
    EXPECT_TRUE(QTest::qWaitForWindowActive(d)) << "the window takes the keys";
    EXPECT_TRUE(d->barTotal->text().isEmpty()) << "no count before a list is planned";
    // From the keyboard: the window opens on the list's field; Alt+P goes to the folder's.
    EXPECT_TRUE(WaitFor([&] { return d->edtLista->hasFocus(); }));
    QTest::keyClicks(d->edtLista, file);
    QTest::keyClick(d->edtLista, Qt::Key_P, Qt::AltModifier);
    EXPECT_TRUE(d->edtPasta->hasFocus());
    QTest::keyClicks(d->edtPasta, folder);
    QTest::keyClick(d->edtPasta, Qt::Key_S, Qt::AltModifier);
    EXPECT_TRUE(d->spnProcessos->hasFocus());
    d->spnProcessos->selectAll();
    QTest::keyClicks(d->spnProcessos, QString::number(workers));
    EXPECT_EQ(d->spnProcessos->value(), workers);
    return d;
  }

  // resumo.csv as lines of fields (none of these needs quotes).
  static std::vector<QStringList> summaryOf(const QString& folder) {
    QFile f(folder + QStringLiteral("/resumo.csv"));
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    QString text = QString::fromUtf8(f.readAll());
    if (text.startsWith(QChar(0xFEFF))) text.remove(0, 1);
    std::vector<QStringList> lines;
    for (const QString& l : text.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts))
      lines.push_back(l.split(QLatin1Char(';')));
    return lines;
  }

  // The table's row as the summary's fields (its bar's column left out).
  static QStringList rowOf(const QTableWidget& t, int row) {
    QStringList fields;
    for (int c = 0; c < t.columnCount(); ++c)
      if (c != 3) fields << (t.item(row, c) ? t.item(row, c)->text() : QString());
    return fields;
  }

  QTemporaryDir m_dir;
  RunListEnvironment m_env;
  std::unique_ptr<MainWindow> m_window;
};

// Two jobs (a PDF and a workbook) run from the menu with the keyboard: every bar reaches its
// end, and each row of the table is the job's line of resumo.csv.
TEST_F(RunListWindow, TwoJobsRunFromTheMenuFillTheirBarsAndEndWithTheSummary) {
  const QString file = list("lista.json", R"json({"trabalhos": [
  {"relatorio": "Registro de Apuração Contribuições", "empresas": ["01"],
   "parametros": {"livro": "0000000001", "periodo": "mes-anterior"}},
  {"relatorio": "Registro de Entradas por Item - Contribuições (Excel)", "empresas": ["02"],
   "parametros": {"imposto": "50", "periodo": "mes-anterior", "prodini": "101001",
                  "prodfin": "402002", "nivel": "1"}}
]})json");
  const QString out = m_dir.filePath(QStringLiteral("saida"));
  RecordingInteraction rec;
  RecordingInteraction::Scope scope(rec);
  RunListDialog* d = openFromMenu(file, out, 2);
  ASSERT_TRUE(d);
  QTest::keyClick(d->spnProcessos, Qt::Key_E, Qt::AltModifier);  // "&Executar"
  ASSERT_TRUE(WaitFor([&] { return d->Runner() && d->Runner()->Done(); }, 60000))
      << rec.lastText().toStdString() << d->lblSituacao->text().toStdString();
  EXPECT_TRUE(rec.messages.empty()) << rec.lastText().toStdString();

  EXPECT_EQ(d->barTotal->maximum(), 2);
  EXPECT_EQ(d->barTotal->value(), 2);
  EXPECT_EQ(d->barTotal->text(), QStringLiteral("2 de 2 trabalhos"));
  for (int k = 0; k < 2; ++k) {
    ASSERT_TRUE(d->JobBar(k));
    EXPECT_EQ(d->JobBar(k)->maximum(), 1) << "job " << k + 1 << " still moving";
    EXPECT_EQ(d->JobBar(k)->value(), 1) << "job " << k + 1;
  }
  const std::vector<QStringList> summary = summaryOf(out);
  ASSERT_EQ(summary.size(), 3u);
  ASSERT_EQ(d->tblTrabalhos->rowCount(), 2);
  for (int k = 0; k < 2; ++k) {
    EXPECT_EQ(rowOf(*d->tblTrabalhos, k), summary[std::size_t(k) + 1].mid(0, 9));
    EXPECT_EQ(summary[std::size_t(k) + 1][3], QStringLiteral("gravado"));
    EXPECT_TRUE(QFile::exists(out + QLatin1Char('/') + summary[std::size_t(k) + 1][6]));
  }
  EXPECT_TRUE(d->lblSituacao->text().contains(QStringLiteral("2 gravado(s)")))
      << d->lblSituacao->text().toStdString();
  EXPECT_TRUE(d->btnExecutar->isEnabled() && !d->btnCancelar->isEnabled());
  // What a screen reader reads of every control, the jobs' bars included: a name.
  for (QWidget* w : d->findChildren<QWidget*>()) {
    if (!qobject_cast<QAbstractButton*>(w) && !qobject_cast<QLineEdit*>(w) &&
        !qobject_cast<QAbstractSpinBox*>(w) && !qobject_cast<QProgressBar*>(w) &&
        w != d->tblTrabalhos)
      continue;
    // The parts of a spin box or a table that a reader reads as that control.
    if (qobject_cast<QAbstractSpinBox*>(w->parentWidget()) ||
        (d->tblTrabalhos->isAncestorOf(w) && !qobject_cast<QProgressBar*>(w)))
      continue;
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
    ASSERT_TRUE(a);
    EXPECT_FALSE(a->text(QAccessible::Name).isEmpty())
        << w->metaObject()->className() << " " << w->objectName().toStdString();
  }

  // A list with a fault: told with its line, and nothing runs.
  d->edtLista->setText(list("ruim.json", "{\"trabalhos\": [\n  {\"relatorio\": \"Outro\"}\n]}"));
  QTest::mouseClick(d->btnExecutar, Qt::LeftButton);
  ASSERT_TRUE(WaitFor([&] { return !rec.messages.empty(); }, 30000));
  EXPECT_TRUE(rec.lastText().contains(QStringLiteral("ruim.json, linha 2")))
      << rec.lastText().toStdString();
  EXPECT_EQ(d->tblTrabalhos->rowCount(), 0);
}

// Every company's calculation register, one job at a time, cancelled while a job runs: the
// window asks before it closes (here the list goes on), and "Cancelar" stops the jobs; no
// job that was not written has a file, no writer's temporary file is left, and the summary
// says which were cancelled.
TEST_F(RunListWindow, ACancelMidRunLeavesNoPartialFile) {
  const QString file = list("todas.json", R"({"trabalhos": [
  {"relatorio": "Registro de Apuração Contribuições", "empresas": "todas",
   "parametros": {"livro": "0000000001", "periodo": "mes-anterior"}}
]})");
  const QString out = m_dir.filePath(QStringLiteral("saida"));
  RecordingInteraction rec;
  RecordingInteraction::Scope scope(rec);
  RunListDialog* d = openFromMenu(file, out, 1);
  ASSERT_TRUE(d);
  QTest::mouseClick(d->btnExecutar, Qt::LeftButton);
  // The second job under way, its writer's temporary file there once it writes.
  ASSERT_TRUE(WaitFor([&] { return d->JobBar(1) && d->JobBar(1)->maximum() == 0; }, 60000))
      << rec.lastText().toStdString();
  auto temporaries = [&] {
    QStringList found;
    QDirIterator it(out, {QStringLiteral("*.tmp")}, QDir::Files | QDir::Hidden,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) found << it.next();
    return found;
  };
  const bool writing =
      WaitFor([&] { return !temporaries().isEmpty() || d->JobBar(1)->maximum() != 0; }, 30000) &&
      !temporaries().isEmpty();
  SCOPED_TRACE(writing ? "cancelled while a job wrote its file" : "cancelled between jobs");
  rec.Answer(1);  // "Continuar"
  QTest::keyClick(d, Qt::Key_Escape);
  EXPECT_EQ(rec.questions.size(), 1);
  EXPECT_TRUE(d->isVisible() && d->Running());
  ASSERT_TRUE(d->btnCancelar->isEnabled());
  QTest::keyClick(d->btnCancelar, Qt::Key_C, Qt::AltModifier);  // "&Cancelar"
  ASSERT_TRUE(WaitFor([&] { return d->Runner()->Done(); }, 30000));

  const RunListRunner& runner = *d->Runner();
  int cancelled = 0;
  for (std::size_t k = 0; k < runner.results().size(); ++k) {
    const RunListResult& r = runner.results()[k];
    if (r.state == RunListResult::State::Cancelled) ++cancelled;
    if (r.state != RunListResult::State::Written) {
      EXPECT_FALSE(QFile::exists(runner.plan().jobs[k].filePath))
          << "job " << k + 1 << " " << RunListStateText(r.state).toStdString();
    }
  }
  EXPECT_GT(cancelled, 30) << "the list was stopped after its first jobs";
  EXPECT_LT(d->barTotal->value(), d->barTotal->maximum());
  EXPECT_EQ(temporaries(), QStringList());
  const std::vector<QStringList> summary = summaryOf(out);
  ASSERT_EQ(summary.size(), runner.results().size() + 1);
  for (int k = 0; k < d->tblTrabalhos->rowCount(); ++k)
    EXPECT_EQ(rowOf(*d->tblTrabalhos, k), summary[std::size_t(k) + 1].mid(0, 9));
  EXPECT_TRUE(d->lblSituacao->text().contains(QStringLiteral("%1 cancelado(s)").arg(cancelled)))
      << d->lblSituacao->text().toStdString();
}

}  // namespace

namespace {

// Quitting the desktop while a list runs asks first: declined, the list goes on; accepted, its
// jobs are cancelled, none leaves a file, and the summary says so before the window closes.
TEST_F(RunListWindow, QuittingWhileAListRunsAsksAndCancelsItsJobs) {
  const QString file = list("todas.json", R"({"trabalhos": [
  {"relatorio": "Registro de Apuração Contribuições", "empresas": "todas",
   "parametros": {"livro": "0000000001", "periodo": "mes-anterior"}}
]})");
  const QString out = m_dir.filePath(QStringLiteral("saida"));
  RecordingInteraction rec;
  RecordingInteraction::Scope scope(rec);
  RunListDialog* d = openFromMenu(file, out, 1);
  ASSERT_TRUE(d);
  QTest::mouseClick(d->btnExecutar, Qt::LeftButton);
  ASSERT_TRUE(WaitFor([&] { return d->Running(); }, 60000)) << rec.lastText().toStdString();

  rec.Answer(1);  // "Continuar"
  EXPECT_FALSE(m_window->close());
  EXPECT_TRUE(m_window->isVisible() && d->Running());
  rec.Answer(0);  // "Cancelar a lista e sair"
  EXPECT_TRUE(m_window->close());
  EXPECT_EQ(rec.questions.size(), 2);
  ASSERT_FALSE(d->Running()) << "the window closes once the jobs have ended";
  const RunListRunner& runner = *d->Runner();
  const std::vector<QStringList> summary = summaryOf(out);
  ASSERT_EQ(summary.size(), runner.results().size() + 1);
  int cancelled = 0;
  for (std::size_t k = 0; k < runner.results().size(); ++k) {
    const bool written = runner.results()[k].state == RunListResult::State::Written;
    if (runner.results()[k].state == RunListResult::State::Cancelled) ++cancelled;
    EXPECT_EQ(QFile::exists(runner.plan().jobs[k].filePath), written) << "job " << k + 1;
    EXPECT_EQ(summary[k + 1][3], RunListStateText(runner.results()[k].state)) << "job " << k + 1;
  }
  EXPECT_GT(cancelled, 0);
}

}  // namespace

namespace {

// Two jobs of the demo's first two companies, a PDF and a workbook, for the month before
// 15/02/2025.
const char* const kTwoJobs = R"json({"trabalhos": [
  {"relatorio": "Registro de Apuração Contribuições", "empresas": ["01"],
   "parametros": {"livro": "0000000001", "periodo": "mes-anterior"}},
  {"relatorio": "Registro de Entradas por Item - Contribuições (Excel)", "empresas": ["02"],
   "parametros": {"imposto": "50", "periodo": "mes-anterior", "prodini": "101001",
                  "prodfin": "402002", "nivel": "1"}}
]})json";

// A desktop on a database of its settings, opened as the host opens it: the list is run from
// its window with two jobs at a time and every job must be written.
class RunListWindowOn : public RunListWindow {
protected:
  void TearDown() override {
    RunListWindow::TearDown();
    m_host.Stop();
    dtmDBGeral().Close();
  }
  QString settingsFile(const QString& text) {
    QFile ini(m_dir.filePath(QStringLiteral("site.ini")));
    EXPECT_TRUE(ini.open(QIODevice::WriteOnly));
    ini.write(text.toUtf8());
    return ini.fileName();
  }
  // Runs the list of the window's fields and waits for its end; the messages shown meanwhile
  // are in rec.
  static void runToTheEnd(RunListDialog& d, const RecordingInteraction& rec) {
    ASSERT_TRUE(d.Execute());
    ASSERT_TRUE(WaitFor([&] { return (d.Runner() && d.Runner()->Done()) || !rec.messages.empty(); },
                        120000))
        << d.lblSituacao->text().toStdString();
  }
  static void expectWritten(const RunListDialog& d) {
    ASSERT_TRUE(d.Runner());
    ASSERT_EQ(d.Runner()->results().size(), 2u);
    for (std::size_t k = 0; k < 2; ++k) {
      const RunListResult& r = d.Runner()->results()[k];
      EXPECT_EQ(r.state, RunListResult::State::Written)
          << "job " << k + 1 << ": " << r.message.toStdString();
      EXPECT_TRUE(QFile::exists(d.Runner()->plan().jobs[k].filePath)) << "job " << k + 1;
    }
  }
  HostEnvironment m_host;
};

// A site whose database server asks for a password that no variable holds: the user logs in
// at start (the prompt the login dialog fills), with a user other than the settings' one, and
// the list's check and jobs open the database with that login. The password reaches them in
// their environment only: not on a command line, not in the summary, not in the desktop's own
// environment. Without the desktop's login the check says the password is missing.
TEST_F(RunListWindowOn, ASiteWithALoginRunsTheListWithTheLoginTypedAtStart) {
  testservers::FirebirdServer& server = testservers::FirebirdServer::Shared();
  if (!server.Running()) GTEST_SKIP() << server.Why().toStdString();
  const DatabaseSettings owner = server.SettingsFor(QStringLiteral("lista-login.fdb"));
  static const bool made = [&] {
    CreateDemoDatabase(owner);
    return true;
  }();
  (void)made;
  const QString right = qEnvironmentVariable(testservers::FirebirdServer::kPasswordEnv);
  ASSERT_FALSE(right.isEmpty());
  const QString ini = settingsFile(QStringLiteral("[database]\ndriver=firebird\nhost=%1\nport=%2\n"
                                                  "path=%3\nuser=NINGUEM\n"
                                                  "passwordEnv=LRC_TEST_SENHA_NAO_DEFINIDA\n")
                                       .arg(owner.host)
                                       .arg(owner.port)
                                       .arg(owner.path));
  const HostSettings settings = HostSettings::FromFile(ini);
  ASSERT_TRUE(NeedsLogin(settings.database));
  m_host.Start(settings, [&](DatabaseSettings& db, const QString&) {
    db.user = QString::fromLatin1(testservers::FirebirdServer::kUser);
    db.password = right;
    return true;
  });
  ASSERT_TRUE(m_host.Failures().isEmpty()) << m_host.Failures().join('\n').toStdString();
  ASSERT_TRUE(m_host.Login().Given());

  m_env.settings = ini;
  RecordingInteraction rec;
  RecordingInteraction::Scope scope(rec);
  const QString out = m_dir.filePath(QStringLiteral("saida"));
  RunListDialog* d = openFromMenu(list("lista.json", kTwoJobs), out, 2);
  ASSERT_TRUE(d);
  runToTheEnd(*d, rec);
  ASSERT_FALSE(rec.messages.empty()) << "the check refuses a list without the desktop's login";
  EXPECT_TRUE(rec.lastText().contains(QStringLiteral("senha"))) << rec.lastText().toStdString();
  EXPECT_EQ(d->Runner(), nullptr);
  rec.messages.clear();

  m_env.login = m_host.Login();
  d = openFromMenu(list("lista.json", kTwoJobs), out, 2);
  ASSERT_TRUE(d);
  runToTheEnd(*d, rec);
  EXPECT_TRUE(rec.messages.empty()) << rec.lastText().toStdString();
  expectWritten(*d);
  for (const RunListJob& job : d->Runner()->plan().jobs)
    EXPECT_FALSE(job.batchArgs.join(' ').contains(right)) << "no password on a command line";
  QFile summary(out + QStringLiteral("/resumo.csv"));
  ASSERT_TRUE(summary.open(QIODevice::ReadOnly));
  EXPECT_FALSE(summary.readAll().contains(right.toUtf8()));
  EXPECT_TRUE(qEnvironmentVariableIsEmpty("LRC_TEST_SENHA_NAO_DEFINIDA"));
  EXPECT_TRUE(qEnvironmentVariableIsEmpty("LRC_DB_USER"));
}

// Embedded Firebird with the desktop on it and the screen open: the list's jobs open the same
// file beside the desktop's attachments, two at a time, and the desktop's connection goes on.
// Run in a process of its own (host_runlist_embedded), where no Firebird client was loaded
// before the engine was prepared.
TEST_F(RunListWindowOn, EmbeddedFirebirdRunsTheListWhileTheScreenIsOpen) {
  DatabaseSettings fdb;
  fdb.engine = DatabaseSettings::Engine::Firebird;
  fdb.path = m_dir.filePath(QStringLiteral("demo.fdb"));
  CreateDemoDatabase(fdb);
  ASSERT_TRUE(ShareEmbeddedFirebird()) << "the engine of this process shares its files";
  const QString ini =
      settingsFile(QStringLiteral("[database]\ndriver=firebird\npath=%1\n").arg(fdb.path));
  m_host.Start(HostSettings::FromFile(ini));
  ASSERT_TRUE(m_host.Failures().isEmpty()) << m_host.Failures().join('\n').toStdString();
  ASSERT_TRUE(dtmDBGeral().IsOpen());

  m_env.settings = ini;
  RecordingInteraction rec;
  RecordingInteraction::Scope scope(rec);
  RunListDialog* d =
      openFromMenu(list("lista.json", kTwoJobs), m_dir.filePath(QStringLiteral("saida")), 2);
  ASSERT_TRUE(d);
  ASSERT_TRUE(m_window->OpenRegApurContrib()) << rec.lastText().toStdString();
  runToTheEnd(*d, rec);
  EXPECT_TRUE(rec.messages.empty()) << rec.lastText().toStdString();
  expectWritten(*d);
  EXPECT_EQ(d->Runner()->Workers(), 2);
  QSqlQuery q(dtmDBGeral().Database());
  ASSERT_TRUE(q.exec(QStringLiteral("SELECT COUNT(*) FROM EMPRESA")) && q.next())
      << q.lastError().text().toStdString();
  EXPECT_EQ(q.value(0).toInt(), 40);
}

}  // namespace
