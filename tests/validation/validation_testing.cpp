/*
 * Runs the real screen against a demo database and an embedded application server, and drives it
 * with keys, clicks and focus changes. DemoEnvironment sets up the globals that the tests share:
 * the temporary directory, the database settings and the server. ScreenTest then builds a new form
 * for each test and installs ScreenInteraction, which stores messages itself and passes picks and
 * questions on to scripted answers. Run() presses an output button and uses an exception from the
 * report's parameter hook to learn that the command got through.
 */
#include "tests/validation/validation_testing.h"

#include "platform/db/demodatabase.h"
#include "platform/reportpack/reportcommands.h"
#include "platform/ui/dispatch.h"

#include <QApplication>
#include <QSqlError>
#include <QSqlQuery>
#include <QTest>

namespace validationtest {

namespace {

// Holds the database file, so it must outlive the connection and the server. TearDown closes both
// and leaves the directory to be removed at program exit.
std::unique_ptr<QTemporaryDir> g_dir;
DatabaseSettings g_database;
std::unique_ptr<appserver::Server> g_server;

// Thrown from the report pack's first parameter binding: the report form took the command,
// and the report itself need not be built.
struct HandedOver {};

}  // namespace

// The order matters: the directory gives the database its path, the database must exist before the
// shared connection and the server use it, and the port is known only once the server has started.
void DemoEnvironment::SetUp() {
  g_dir = std::make_unique<QTemporaryDir>();
  g_database.engine = DatabaseSettings::Engine::SQLite;
  g_database.path = g_dir->filePath(QStringLiteral("validation_demo.db"));
  CreateDemoDatabase(g_database);
  dtmDBGeral().Open(g_database);
  ResetPictures();

  appserver::ServerOptions options;
  options.database = g_database;
  g_server = appserver::Server::Start(options);
  ::Environment().webUrl = QStringLiteral("127.0.0.1");
  ::Environment().webPort = g_server->Port();

  ReportSettings().interactive = false;
  ReportSettings().outputPath = g_dir->filePath(QStringLiteral("report.out"));
}

void DemoEnvironment::TearDown() {
  ReportSettings().paramsBound = nullptr;
  if (g_server) g_server->Stop();
  g_server.reset();
  dtmDBGeral().Close();
}

const DatabaseSettings& DemoDatabase() {
  return g_database;
}
int DemoServerPort() {
  // Gives 0 before the server has started and after TearDown has reset it.
  return g_server ? g_server->Port() : 0;
}

void Exec(const QStringList& statements) {
  QSqlDatabase db = dtmDBGeral().Database();
  for (const QString& s : statements) {
    QSqlQuery q(db);
    // A failed statement marks the test as failed but does not stop the loop, so the statements
    // after it still run.
    if (!q.exec(s)) ADD_FAILURE() << s.toStdString() << ": " << q.lastError().text().toStdString();
  }
}

QString Focused() {
  TControl* c = TControl::Of(QApplication::focusWidget());
  return c ? c->Name : QString();
}

const char* CommandName(Command c) {
  switch (c) {
    case Command::Print:
      return "print";
    case Command::Preview:
      return "preview";
    case Command::SaveAs:
      return "save as";
    case Command::Edit:
      return "edit report";
  }
  return "";
}

void ScreenInteraction::ShowError(const QString& text) {
  // The focus is read here, while the message shows, because it may have moved by the time the
  // test looks.
  shown.push_back({true, text, Focused()});
}
void ScreenInteraction::ShowInfo(const QString& text) {
  shown.push_back({false, text, Focused()});
}
std::optional<int> ScreenInteraction::PickRow(const SearchRequest& request) {
  return picks.PickRow(request);
}
std::optional<QStringList> ScreenInteraction::PickList(const ListRequest& request) {
  return picks.PickList(request);
}
std::optional<int> ScreenInteraction::Ask(const QString& text, const QStringList& answers) {
  return picks.Ask(text, answers);
}
std::optional<QString> ScreenInteraction::AskText(const TextRequest& request) {
  return picks.AskText(request);
}
std::optional<QString> ScreenInteraction::PickName(const NameRequest& request) {
  return picks.PickName(request);
}
QStringList ScreenInteraction::Texts() const {
  QStringList out;
  for (const Shown& s : shown) out << s.text;
  return out;
}

// The interaction is installed before the form exists, so messages raised during creation are
// recorded too. The two lists are globals that outlive a form and would otherwise carry over from
// the previous test.
void ScreenTest::SetUp() {
  SetUserInteraction(&ui);
  stListaFili.clear();
  stListaTpOper.clear();
  Recreate();
}

// The form goes first, while its interaction is still installed. The port is put back for tests
// that pointed the screen at another server.
void ScreenTest::TearDown() {
  delete form;
  form = nullptr;
  stListaFili.clear();
  stListaTpOper.clear();
  ::Environment().webPort = DemoServerPort();
  SetUserInteraction(nullptr);
}

void ScreenTest::Recreate() {
  delete form;
  form = nullptr;
  Application().SetMdiArea(nullptr);
  Application().CreateForm(form);
  form->Show();
  form->activateWindow();
  // A failed assertion returns from this function only; the calling code goes on unless it checks
  // for it.
  ASSERT_TRUE(QTest::qWaitForWindowActive(form));
  QCoreApplication::processEvents();
  // Tests start from an empty message list, whatever creation and activation showed.
  ui.shown.clear();
}

void ScreenTest::Choose(const char* title) {
  form->cbbReportNames->SetText(QString::fromUtf8(title));
}

// Types after the existing text and keeps it; Retype() replaces it.
void ScreenTest::Type(TMaskEdit* edit, const QString& text) {
  FocusOn(edit);
  edit->setCursorPosition(static_cast<int>(edit->Text().size()));
  QTest::keyClicks(edit, text);
}

void ScreenTest::Retype(TMaskEdit* edit, const QString& text) {
  FocusOn(edit);
  edit->selectAll();
  QTest::keyClick(edit, Qt::Key_Delete);
  // The cursor goes back to the start so that the first key lands in the first position of the
  // edit.
  edit->setCursorPosition(0);
  QTest::keyClicks(edit, text);
}

void ScreenTest::Tab() {
  QWidget* w = QApplication::focusWidget();
  ASSERT_NE(w, nullptr) << "nothing has the focus";
  QTest::keyClick(w, Qt::Key_Tab);
}

void ScreenTest::FocusOn(TControl* control) {
  control->Widget()->setFocus(Qt::MouseFocusReason);
  QCoreApplication::processEvents();
}

void ScreenTest::Click(QWidget* button) {
  QTest::mouseClick(button, Qt::LeftButton);
}

// Returns true when the click handler either reaches parameter binding or returns normally. Any
// other exception leaves the lambda before the flag is set, so a refused command gives false.
bool ScreenTest::Run(Command command) {
  ReportSettings().paramsBound = [](const QString&, const TParams&) { throw HandedOver{}; };
  bool handedOver = false;
  // As a click by the user: inside the event boundary, which shows what is not an abort.
  RunHandler([&] {
    try {
      switch (command) {
        case Command::Print:
          form->sbtPrint->Click();
          break;
        case Command::Preview:
          form->sbtPreview->Click();
          break;
        case Command::SaveAs:
          form->sbtSalvarComo->Click();
          break;
        case Command::Edit:
          form->sbtReportEdit->Click();
          break;
      }
    } catch (const HandedOver&) {
    }
    handedOver = true;  // also a report without queries that ran to its end
  });
  // Cleared at once, because a later binding outside this function would throw HandedOver with
  // nothing to catch it.
  ReportSettings().paramsBound = nullptr;
  return handedOver;
}

// Dates are typed as bare digits, day first: 01012025 reads back as 01/01/2025.
void ScreenTest::FillItemReport() {
  Choose("Registro de Entradas por Item - Contribuições (Excel)");
  Retype(form->medCdEmpresa, QStringLiteral("01"));
  Retype(form->medCdImposto, QStringLiteral("50"));
  Retype(form->depDataIni, QStringLiteral("01012025"));
  Retype(form->depDataFin, QStringLiteral("31012025"));
  Retype(form->medProdIni, QStringLiteral("101001"));
  Retype(form->medProdFin, QStringLiteral("102003"));
  Retype(form->medNvTot, QStringLiteral("2"));
  form->rdbListaFili->Click();
  // Assigned after the click, so the value stands whatever the click handler does to the list.
  stListaFili = QStringLiteral("0001,0003");
  form->rdbListaTpOp->Click();
  stListaTpOper = QStringLiteral("E01,S01");
  // Moving the focus makes the last edit typed in lose it, so its exit handling is over before the
  // messages are cleared.
  FocusOn(form->medCdEmpresa);
  ui.shown.clear();
}

void ScreenTest::FillBookReport() {
  Choose("Registro de Apuração Contribuições");
  Retype(form->medCdEmpresa, QStringLiteral("01"));
  Retype(form->medLivroMag, QStringLiteral("0000000001"));
  Retype(form->depDataIni, QStringLiteral("01012025"));
  Retype(form->depDataFin, QStringLiteral("31012025"));
  FocusOn(form->medCdEmpresa);
  ui.shown.clear();
}

}  // namespace validationtest
