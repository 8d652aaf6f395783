// Saved parameter sets: variants saved under a name, listed for their report and loaded
// through the change and exit handlers, and the last values that passed the validation.

#include "platform/kit/periodrule.h"
#include "platform/kit/variantstore.h"
#include "tests/validation/validation_testing.h"

#include <QFile>
#include <QJsonArray>
#include <QMenu>
#include <QTest>

namespace validationtest {
namespace {

// Serves both as the title to choose on the screen and as the report key in the variant store, so
// the two must stay the same text.
const char* const kItemReport = "Registro de Entradas por Item - Contribuições (Excel)";

// Fixture for tests that go through the variant file on disk. Each test starts without that file,
// and a test may change it behind the screen's back through a VariantStore of its own.
class Variants : public ScreenTest {
protected:
  void SetUp() override {
    // Removed before the base class creates the form, so nothing saved by an earlier test can be
    // seen by the new screen.
    QFile::remove(VariantStore(QStringLiteral("LRC47300")).Path());
    ScreenTest::SetUp();
  }
  void TearDown() override {
    // A null date takes back the day a test has fixed, so that later tests do not run on it.
    SetToday(QDate());
    ScreenTest::TearDown();
  }
  // The name is queued before the trigger because the command asks for it while it runs. Answers
  // to further questions, such as replacing a name or keeping a rule, must be queued before
  // calling this.
  void Save(const QString& name) {
    ui.picks.AnswerText(name);
    form->actSalvarVariante->trigger();
  }
  // A new screen, as after the host started again: nothing is filled.
  void FreshScreen() {
    // The lists are globals, so deleting the form does not empty them. Without this a load could
    // seem to restore branches that were merely left over.
    stListaFili.clear();
    stListaTpOper.clear();
    Recreate();
    Choose(kItemReport);
  }
  // Checks the typed values and also what follows from them. Names, the enabled branch button and
  // the branch summary are not typed by FillItemReport(), so they show that the handlers ran and
  // the fields were not just set.
  void ExpectTheItemReportFilled() {
    EXPECT_EQ(form->medCdEmpresa->Text(), QStringLiteral("01"));
    EXPECT_EQ(form->edtNmEmpresa->Text(), QStringLiteral("Comercial Ipiranga Ltda"))
        << "the company's exit check ran";
    EXPECT_EQ(form->medCdImposto->Text(), QStringLiteral("50"));
    EXPECT_EQ(form->edtNmImposto->Text(), QStringLiteral("PIS"));
    EXPECT_EQ(form->depDataIni->Text(), QStringLiteral("01/01/2025"));
    EXPECT_EQ(form->depDataFin->Text(), QStringLiteral("31/01/2025"));
    EXPECT_EQ(form->medProdIni->Text(), QStringLiteral("101001"));
    EXPECT_EQ(form->edtNmProdFin->Text(), QStringLiteral("Néctar de Pêssego 1L"));
    EXPECT_EQ(form->medNvTot->Text(), QStringLiteral("2"));
    EXPECT_TRUE(form->rdbListaFili->Checked());
    EXPECT_EQ(stListaFili, QStringLiteral("0001,0003"));
    EXPECT_TRUE(form->btnFilial->Enabled());
    EXPECT_EQ(stListaTpOper, QStringLiteral("E01,S01"));
    EXPECT_EQ(form->lblResumoFili->Caption(), QStringLiteral("Filiais (2): 0001, 0003"));
  }
};

TEST_F(Variants, SavedListedForItsReportAndLoadedThroughTheHandlers) {
  FillItemReport();
  Save(QStringLiteral("Janeiro"));
  ASSERT_EQ(ui.picks.textRequests.size(), 1u);
  EXPECT_TRUE(ui.shown.empty()) << ui.Texts().join('|').toStdString();

  FreshScreen();
  EXPECT_TRUE(form->medCdEmpresa->Text().isEmpty()) << "a new screen starts blank";
  ui.picks.PickNamed(QStringLiteral("Janeiro"));
  form->actVariantes->trigger();
  ASSERT_EQ(ui.picks.nameRequests.size(), 1u);
  EXPECT_EQ(ui.picks.nameRequests[0].names, QStringList{QStringLiteral("Janeiro")});
  EXPECT_TRUE(ui.shown.empty()) << ui.Texts().join('|').toStdString();
  ExpectTheItemReportFilled();
  // A loaded variant must also be good enough for the report to accept it.
  EXPECT_TRUE(Run(Command::Print)) << ui.Texts().join('|').toStdString();

  // Another report lists only its own variants.
  Choose("Registro de Apuração Contribuições");
  form->actVariantes->trigger();
  // The count is still the one from the first pick: with no variants for this report the command
  // shows a message and opens no list.
  EXPECT_EQ(ui.picks.nameRequests.size(), 1u) << "no list to pick from";
  EXPECT_EQ(ui.Texts().value(0), QStringLiteral("Não há variantes salvas para o relatório "
                                                "\"Registro de Apuração Contribuições\"."));
}

// Saves level 2, then tries level 1 under the same name twice: cancelled, the file keeps 2;
// confirmed, it holds 1 and the name is still listed once.
TEST_F(Variants, ANameInUseIsReplacedOnlyWhenTheUserSaysSo) {
  FillItemReport();
  Save(QStringLiteral("Mensal"));
  Retype(form->medNvTot, QStringLiteral("1"));
  ui.picks.Answer(1);  // "Cancelar"
  Save(QStringLiteral("Mensal"));
  ASSERT_EQ(ui.picks.questions.size(), 1u);
  EXPECT_EQ(ui.picks.questions[0],
            QStringLiteral("A variante 'Mensal' já existe para este relatório. Substituí-la?"));
  // A separate store reads the file itself, so the check covers what was written and not what the
  // screen remembers.
  VariantStore store(QStringLiteral("LRC47300"));
  store.Load();
  EXPECT_EQ(store.Find(QString::fromUtf8(kItemReport), QStringLiteral("Mensal"))
                ->values.value(QStringLiteral("medNvTot"))
                .toString(),
            QStringLiteral("2"));
  ui.picks.Answer(0);  // "Substituir"
  Save(QStringLiteral("Mensal"));
  // The store holds what it read before the replacement, so it must load again to see the new
  // value.
  store.Load();
  EXPECT_EQ(store.Names(QString::fromUtf8(kItemReport)), QStringList{QStringLiteral("Mensal")});
  EXPECT_EQ(store.Find(QString::fromUtf8(kItemReport), QStringLiteral("Mensal"))
                ->values.value(QStringLiteral("medNvTot"))
                .toString(),
            QStringLiteral("1"));
}

// A variant whose company was removed since: the company's own check speaks, the focus stays
// in its edit, and nothing after it in the tab order is filled.
TEST_F(Variants, ACompanyThatNoLongerExistsStopsTheFillAtItsEdit) {
  FillItemReport();
  Save(QStringLiteral("Antiga"));
  {
    VariantStore store(QStringLiteral("LRC47300"));
    store.Load();
    // This is a copy: the changed company reaches the file only through Put() and then Save().
    ScreenVariant v = *store.Find(QString::fromUtf8(kItemReport), QStringLiteral("Antiga"));
    v.values[QStringLiteral("medCdEmpresa")] = QStringLiteral("99");
    store.Put(v);
    store.Save();
  }
  FreshScreen();
  ui.picks.PickNamed(QStringLiteral("Antiga"));
  form->actVariantes->trigger();
  // Exactly one message: the fill stops at the first refused field and does not add complaints
  // from the later ones.
  EXPECT_EQ(ui.Texts(), QStringList{QStringLiteral("Empresa não cadastrada.")});
  ASSERT_EQ(ui.shown.size(), 1u);
  EXPECT_EQ(ui.shown[0].focus, QStringLiteral("medCdEmpresa"));
  EXPECT_EQ(Focused(), QStringLiteral("medCdEmpresa"));
  EXPECT_EQ(form->medCdEmpresa->Text(), QStringLiteral("99"));
  EXPECT_TRUE(form->medCdImposto->Text().isEmpty());
  // A date edit that was not filled reads as OLE day 0, 30 December 1899.
  EXPECT_TRUE(form->depDataIni->GetDate() == FromOleDate(0)) << "the dates were not filled";
  EXPECT_TRUE(form->rdbTodosFili->Checked());
  EXPECT_TRUE(stListaFili.isEmpty());
}

// The saved list is 0001,0003 and company 03 lacks only 0003. The message names just that branch,
// yet the whole list is dropped, 0001 included, so the user has to choose again.
TEST_F(Variants, BranchesTheCompanyNoLongerHasAreNamedAndNotKept) {
  FillItemReport();
  Save(QStringLiteral("Filiais"));
  {
    VariantStore store(QStringLiteral("LRC47300"));
    store.Load();
    ScreenVariant v = *store.Find(QString::fromUtf8(kItemReport), QStringLiteral("Filiais"));
    v.values[QStringLiteral("medCdEmpresa")] = QStringLiteral("03");  // branches 0001, 0002
    store.Put(v);
    store.Save();
  }
  FreshScreen();
  ui.picks.PickNamed(QStringLiteral("Filiais"));
  form->actVariantes->trigger();
  EXPECT_EQ(
      ui.Texts(),
      QStringList{QStringLiteral("Filiais da variante que a empresa 03 não tem mais: 0003.")});
  // The focus ends on the list option, where the choice has to be made again.
  EXPECT_EQ(Focused(), QStringLiteral("rdbListaFili"));
  EXPECT_TRUE(stListaFili.isEmpty());
  EXPECT_EQ(form->lblResumoFili->Caption(), QStringLiteral("Filiais: nenhuma escolhida"));
}

// The item report's January 2025 saved on 15 February 2025, when it is the month before and
// also the year up to it: saved as the rule "Mês anterior", loaded a month later it gives
// February; saved as dates, January stays.
TEST_F(Variants, APeriodSavedAsARuleGivesNextMonthsDatesWhenLoadedAMonthLater) {
  // With today fixed at 15 February, 1 to 31 January is both the previous month and the year up to
  // it. Two rules therefore come first among the answers, at 0 and 1, followed by keeping the
  // dates at 2 and cancelling at 3.
  SetToday(QDate(2025, 2, 15));
  FillItemReport();
  ui.picks.Answer(0);  // the first rule offered
  Save(QStringLiteral("Fechamento"));
  ASSERT_EQ(ui.picks.questions.size(), 1u);
  EXPECT_EQ(ui.picks.questions[0],
            QStringLiteral("O período de 01/01/2025 a 31/01/2025 é o \"Mês anterior\" e o \"Ano "
                           "até o mês anterior\" de hoje. A variante deve guardar a regra, que dá "
                           "as datas do dia em que a variante for carregada, ou estas datas?"));
  ui.picks.Answer(2);  // "Guardar as datas"
  Save(QStringLiteral("Janeiro"));
  ui.picks.Answer(3);  // "Cancelar": nothing saved
  Save(QStringLiteral("Nada"));
  EXPECT_TRUE(ui.shown.empty()) << ui.Texts().join('|').toStdString();
  {
    VariantStore store(QStringLiteral("LRC47300"));
    store.Load();
    // The cancelled "Nada" must be missing from the file.
    EXPECT_EQ(store.Names(QString::fromUtf8(kItemReport)),
              (QStringList{QStringLiteral("Fechamento"), QStringLiteral("Janeiro")}));
  }

  // One month on, the previous month runs from 1 to 28 February, since 2025 is not a leap year.
  SetToday(QDate(2025, 3, 15));
  FreshScreen();
  ui.picks.PickNamed(QStringLiteral("Fechamento"));
  form->actVariantes->trigger();
  ASSERT_EQ(ui.picks.nameRequests.size(), 1u);
  // Details run parallel to the names: the rule shows the dates it gives today, and the variant
  // saved with fixed dates has an empty entry.
  EXPECT_EQ(ui.picks.nameRequests[0].details,
            (QStringList{QStringLiteral("Mês anterior (01/02/2025 a 28/02/2025)"), QString()}));
  EXPECT_TRUE(ui.shown.empty()) << ui.Texts().join('|').toStdString();
  EXPECT_EQ(form->depDataIni->Text(), QStringLiteral("01/02/2025"));
  EXPECT_EQ(form->depDataFin->Text(), QStringLiteral("28/02/2025"));
  EXPECT_EQ(form->medCdImposto->Text(), QStringLiteral("50")) << "the rest as saved";
  EXPECT_TRUE(Run(Command::Print)) << ui.Texts().join('|').toStdString();

  FreshScreen();
  ui.picks.PickNamed(QStringLiteral("Janeiro"));
  form->actVariantes->trigger();
  EXPECT_EQ(form->depDataIni->Text(), QStringLiteral("01/01/2025"));
  EXPECT_EQ(form->depDataFin->Text(), QStringLiteral("31/01/2025"));
}

// Three stages: no values yet, a refused command that must keep none, and an accepted one whose
// values a new screen can load on request.
TEST_F(Variants, LastValuesAreThoseThatPassedTheWholeFormValidation) {
  Choose(kItemReport);
  form->actUltimosValores->trigger();
  EXPECT_EQ(ui.Texts(), QStringList{QStringLiteral(
                            "Não há últimos valores para o relatório \"Registro de Entradas por "
                            "Item - Contribuições (Excel)\".")});

  FillItemReport();
  Retype(form->medNvTot, QStringLiteral("9"));  // refused: nothing passes, nothing is kept
  // Moves the focus out of the level edit, so the refused value is also left as a user would leave
  // it before pressing the button.
  FocusOn(form->cbbRegime);
  EXPECT_FALSE(Run(Command::Print));
  FreshScreen();
  // Leaves only the message of the next command to be counted.
  ui.shown.clear();
  form->actUltimosValores->trigger();
  EXPECT_EQ(ui.shown.size(), 1u) << "still none kept";

  FillItemReport();
  EXPECT_TRUE(Run(Command::Print)) << ui.Texts().join('|').toStdString();
  FreshScreen();
  // Keeping the values must not fill a new screen by itself; only the command below does.
  EXPECT_TRUE(form->medCdEmpresa->Text().isEmpty()) << "nothing is filled unless asked";
  form->actUltimosValores->trigger();
  EXPECT_TRUE(ui.shown.empty()) << ui.Texts().join('|').toStdString();
  ExpectTheItemReportFilled();
}

TEST_F(Variants, VariantsCommandsAreInTheButtonMenuAndHaveShortcuts) {
  ASSERT_NE(form->sbtVariantes->menu(), nullptr);
  // Compares the action pointers in order, so adding, removing or moving a menu entry fails here.
  EXPECT_EQ(
      form->sbtVariantes->menu()->actions(),
      (QList<QAction*>{form->actSalvarVariante, form->actVariantes, form->actUltimosValores}));
  EXPECT_TRUE(form->Commands().contains(form->actVariantes));
  EXPECT_LT(form->sbtVariantes->geometry().right(), form->lblCodRel->geometry().left())
      << "the command bar keeps the codes clear";
  FillItemReport();
  Save(QStringLiteral("Atalho"));
  FreshScreen();
  ui.picks.PickNamed(QStringLiteral("Atalho"));
  // The key goes to the focused widget, as a real one would, so the shortcut has to work from
  // inside an edit. The pick is queued first because the list is asked for during the key press.
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_O, Qt::ControlModifier);
  ExpectTheItemReportFilled();
}

}  // namespace
}  // namespace validationtest
