// The report designer, driven through its widgets without showing it: a query changed and
// tried with the screen's parameters, saved as the user's copy, restored.
#include "tests/data/engines.h"

#include "platform/db/demodatabase.h"
#include "tests/reports/report_fixture.h"

#include "platform/base/exceptions.h"
#include "platform/reportpack/reportcommands.h"
#include "platform/reportpack/reportdesigner.h"
#include "platform/reportpack/reportdesignerdialog.h"

#include <QApplication>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPrinterInfo>
#include <QProgressDialog>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QSqlError>
#include <QSqlQuery>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimer>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

namespace {

// The user's copies are kept in the fixture's folder.
class DesignerTest : public DemoReportTest {
protected:
  void Bind(TParams& params) override {
    raised.clear();
    for (int i = 0; i < params.Count(); ++i) {
      raised << params[i].Name;
      if (params[i].Name == QLatin1String("P_CDEMPRESA"))
        params[i].SetAsString(company);
      else if (params[i].Name.startsWith(QLatin1String("P_DT")))
        params[i].SetAsDate(params[i].Name == QLatin1String("P_DTINICIO") ? QDate(2025, 1, 1)
                                                                          : QDate(2025, 12, 31));
      else
        params[i].SetAsString(QString());
    }
  }

  ReportLibrary library() const { return Library(dir.path()); }
  ReportDefinition shipped(const char* title) const {
    return Title(QString::fromUtf8(title), dir.path()).value();
  }

  QStringList raised;
  QString company = QStringLiteral("01");
};

TEST_F(DesignerTest, AChangedQueryIsTriedWithTheScreensParametersAndSavedAsTheUsersCopy) {
  TReportDesignerWindow w(shipped("Benfeitoria/Amortização por Período"), dialog, library());
  const qint64 before = w.TryQuery();
  EXPECT_GT(before, 0);
  EXPECT_EQ(raised, (QStringList{"P_CDEMPRESA", "P_DTINICIO", "P_DTFINAL", "P_CDLIVROMAG"}))
      << "the book its heading shows";

  // Only the improvements: the text typed in the Oracle tab is the one SQLite runs.
  QString text = w.edtOracle->toPlainText();
  text.replace(QStringLiteral(" ORDER BY"), QStringLiteral("   AND B.IDTIPOBEM = 'B'\n ORDER BY"));
  w.edtOracle->setPlainText(text);
  w.tblColumns->item(0, 1)->setText(QStringLiteral("Unidade"));
  const qint64 after = w.TryQuery();
  EXPECT_GT(after, 0);
  EXPECT_LT(after, before);

  const QString path = w.SaveUserCopy();
  EXPECT_TRUE(path.startsWith(dir.path()));
  const ReportDefinition copy = shipped("Benfeitoria/Amortização por Período");
  EXPECT_TRUE(copy.userCopy);
  EXPECT_TRUE(copy.queries[0].oracle.join('\n').contains(QStringLiteral("IDTIPOBEM = 'B'")));
  EXPECT_EQ(copy.queries[0].columns[0].title, QStringLiteral("Unidade"));

  EXPECT_TRUE(w.RestoreOriginal());
  EXPECT_FALSE(shipped("Benfeitoria/Amortização por Período").userCopy);
  EXPECT_FALSE(w.edtOracle->toPlainText().contains(QStringLiteral("IDTIPOBEM = 'B'")));
}

TEST_F(DesignerTest, AnInvalidEditIsRefusedAndWhatWasTypedStays) {
  TReportDesignerWindow w(shipped("Controle do Diferimento PIS/COFINS"), dialog, library());
  w.tblColumns->item(1, 2)->setText(QStringLiteral("largo"));
  EXPECT_THROW(w.SaveUserCopy(), Exception);
  EXPECT_EQ(w.tblColumns->item(1, 2)->text(), QStringLiteral("largo"));
  w.tblColumns->item(1, 2)->setText(QStringLiteral("14"));
  w.edtTotals->setText(QStringLiteral("VLRECEITA, NAO_E_COLUNA"));
  EXPECT_THROW(w.SaveUserCopy(), Exception);
  EXPECT_EQ(w.edtTotals->text(), QStringLiteral("VLRECEITA, NAO_E_COLUNA"));
  w.edtOracle->setPlainText(w.edtOracle->toPlainText() + QStringLiteral(" AND :P_OUTRO = 1"));
  EXPECT_THROW(w.TryQuery(), Exception) << "a name outside the twelve is not tried";
  EXPECT_FALSE(
      library()
          .Find(QStringLiteral("LRC473"), QStringLiteral("Controle do Diferimento PIS/COFINS"))
          ->userCopy);
}

// "Testar" showed the stored ISO text of a date ("2025-01-05") where the reports write
// dd/MM/yyyy; other values stay as the query gives them.
TEST_F(DesignerTest, TheTestGridShowsDatesAsDdMmYyyy) {
  company = QStringLiteral("03");  // the company with receipts in the demo data
  dialog.BeforeGetQueryParams = [bind = dialog.BeforeGetQueryParams](TParams& p, bool& f) {
    bind(p, f);
    p.ParamByName(QStringLiteral("P_CDIMPOSTO")).SetAsString(QStringLiteral("50"));
  };
  TReportDesignerWindow w(shipped("Registro de Apuração - Regime de Caixa"), dialog, library());
  ASSERT_GT(w.TryQuery(), 0);
  int dateCol = -1, codeCol = -1;
  for (int c = 0; c < w.tblResult->columnCount(); ++c) {
    const QString head = w.tblResult->horizontalHeaderItem(c)->text().toUpper();
    if (head == QLatin1String("DTRECEBIMENTO")) dateCol = c;
    if (head == QLatin1String("CDFILIAL")) codeCol = c;
  }
  ASSERT_GE(dateCol, 0);
  ASSERT_GE(codeCol, 0);
  const QRegularExpression ddmmyyyy(QStringLiteral("^\\d{2}/\\d{2}/\\d{4}$"));
  for (int r = 0; r < w.tblResult->rowCount(); ++r) {
    EXPECT_TRUE(ddmmyyyy.match(w.tblResult->item(r, dateCol)->text()).hasMatch())
        << w.tblResult->item(r, dateCol)->text().toStdString();
    EXPECT_EQ(w.tblResult->item(r, codeCol)->text().size(), 4) << "a branch code as stored";
  }
}

TEST_F(DesignerTest, AQueryThatFailsSaysWhyAndKeepsTheText) {
  TReportDesignerWindow w(shipped("Registro de Apuração Contribuições"), dialog, library());
  w.edtOracle->setPlainText(QStringLiteral("SELECT NADA FROM TABELA_QUE_NAO_EXISTE"));
  EXPECT_THROW(w.TryQuery(), EDatabaseError);
  EXPECT_EQ(w.edtOracle->toPlainText(), QStringLiteral("SELECT NADA FROM TABELA_QUE_NAO_EXISTE"));
}

}  // namespace

namespace {

// "Restaurar original" deleted the saved copy without asking, and "Fechar" dropped an
// unsaved edit: both ask now, and a cancel keeps the work.
TEST_F(DesignerTest, RestoreAndCloseAskFirstAndCancelKeepsTheWork) {
  const char* title = "Benfeitoria/Amortização por Período";
  TReportDesignerWindow w(shipped(title), dialog, library());
  QSignalSpy closed(&w, &QDialog::finished);
  EXPECT_FALSE(w.IsModified());
  w.reject();
  EXPECT_EQ(closed.size(), 1) << "nothing to save: closes without asking";
  EXPECT_TRUE(guard.recorder.questions.isEmpty());

  TReportDesignerWindow e(shipped(title), dialog, library());
  QSignalSpy eClosed(&e, &QDialog::finished);
  e.tblColumns->item(0, 1)->setText(QStringLiteral("Unidade"));
  ASSERT_TRUE(e.IsModified());
  guard.recorder.Answer(2);  // Cancelar
  e.btnClose->click();
  EXPECT_EQ(eClosed.size(), 0);
  EXPECT_EQ(e.tblColumns->item(0, 1)->text(), QStringLiteral("Unidade"));
  guard.recorder.Answer(std::nullopt);  // the question closed: a cancel
  e.reject();
  EXPECT_EQ(eClosed.size(), 0);
  guard.recorder.Answer(0);  // Salvar
  e.btnClose->click();
  EXPECT_EQ(eClosed.size(), 1);
  EXPECT_EQ(guard.recorder.questions.size(), 3);
  EXPECT_EQ(shipped(title).queries[0].columns[0].title, QStringLiteral("Unidade"));

  TReportDesignerWindow r(shipped(title), dialog, library());
  guard.recorder.questions.clear();
  guard.recorder.Answer(1);  // Cancelar
  r.btnRestore->click();
  ASSERT_EQ(guard.recorder.questions.size(), 1);
  EXPECT_TRUE(guard.recorder.questions[0].contains(QStringLiteral("será excluída")));
  EXPECT_TRUE(shipped(title).userCopy) << "the copy stays";
  guard.recorder.Answer(0);  // Restaurar
  r.btnRestore->click();
  EXPECT_FALSE(shipped(title).userCopy);

  TReportDesignerWindow d(shipped(title), dialog, library());
  QSignalSpy dClosed(&d, &QDialog::finished);
  d.tblColumns->item(0, 1)->setText(QStringLiteral("Outra"));
  guard.recorder.Answer(1);  // Descartar
  d.reject();
  EXPECT_EQ(dClosed.size(), 1);
  EXPECT_FALSE(shipped(title).userCopy) << "discarded, not saved";
}

// The grid showed "50.40000000…" with a dot and an empty date as 30/12/1899: the columns of
// the layout are shown in their format, pt-BR, an empty date empty.
TEST_F(DesignerTest, TheTestGridShowsValuesAsTheReportWritesThem) {
  TReportDesignerWindow w(shipped("Benfeitoria/Amortização por Período"), dialog, library());
  w.edtOracle->setPlainText(QStringLiteral(
      "SELECT '0001' AS CDFILIAL, 'B1' AS CDBEM, 'Galpão' AS DSBEM, '1899-12-30' AS DTAQUISICAO, "
      "1234.5 AS VLAQUISICAO, 48 AS NRMESES, 50.4 AS VLENCARGO, 0.1 + 0.2 AS OUTRO, "
      "NULL AS DTVAZIA FROM EMPRESA WHERE :P_CDEMPRESA IS NOT NULL AND :P_DTINICIO IS NOT "
      "NULL AND :P_DTFINAL IS NOT NULL LIMIT 1"));
  ASSERT_EQ(w.TryQuery(), 1);
  auto shown = [&](const char* head) {
    for (int c = 0; c < w.tblResult->columnCount(); ++c)
      if (w.tblResult->horizontalHeaderItem(c)->text().toUpper() == QLatin1String(head))
        return w.tblResult->item(0, c)->text();
    return QStringLiteral("<no column>");
  };
  EXPECT_EQ(shown("VLAQUISICAO"), QStringLiteral("1.234,50"));
  EXPECT_EQ(shown("VLENCARGO"), QStringLiteral("50,40"));
  EXPECT_EQ(shown("OUTRO"), QStringLiteral("0,3"));
  EXPECT_EQ(shown("DTAQUISICAO"), QString());
  EXPECT_EQ(shown("DTVAZIA"), QString());
  EXPECT_EQ(shown("CDFILIAL"), QStringLiteral("0001"));
}

}  // namespace

namespace {

// Print with no printer turned silently into a save dialog: it says so first, and a cancel
// writes nothing.
TEST_F(DesignerTest, PrintWithoutAPrinterSaysSoBeforeOfferingAPdf) {
  if (!QPrinterInfo::availablePrinters().isEmpty()) GTEST_SKIP() << "a printer is installed";
  ReportCommandSettings& rs = ReportSettings();
  const ReportCommandSettings saved = rs;
  rs = ReportCommandSettings();
  rs.interactive = true;
  ReportRequest r;
  r.code = QStringLiteral("LRC473");
  r.title = QStringLiteral("Controle do Diferimento PIS/COFINS");
  r.command = ReportCommand::Print;
  r.dialog = &dialog;
  guard.recorder.Answer(1);  // Cancelar
  RunReportRequest(r);
  rs = saved;
  ASSERT_EQ(guard.recorder.questions.size(), 1);
  EXPECT_TRUE(guard.recorder.questions[0].startsWith(
      QStringLiteral("Não há impressora instalada neste computador.")));
  EXPECT_TRUE(guard.recorder.messages.empty());
}

TEST(ReportFileName, TheSaveDialogProposesTitleCompanyAndPeriod) {
  ReportDefinition d;
  d.title = QStringLiteral("Registro de Entradas - Contribuições");
  TParams p;
  p.Add(QStringLiteral("P_CDEMPRESA"), TFieldType::String);
  p.Add(QStringLiteral("P_DTINICIO"), TFieldType::DateTime);
  p.Add(QStringLiteral("P_DTFINAL"), TFieldType::DateTime);
  p.ParamByName(QStringLiteral("P_CDEMPRESA")).SetAsString(QStringLiteral("01"));
  p.ParamByName(QStringLiteral("P_DTINICIO")).SetAsDate(QDate(2025, 1, 1));
  p.ParamByName(QStringLiteral("P_DTFINAL")).SetAsDate(QDate(2025, 1, 31));
  EXPECT_EQ(ProposedReportFileName(d, p),
            QStringLiteral("Registro de Entradas - Contribuições - Empresa 01 - 01-01-2025 a "
                           "31-01-2025.pdf"));
  d.title = QStringLiteral("Controle do Diferimento PIS/COFINS (Excel)");
  p.ParamByName(QStringLiteral("P_DTFINAL")).SetAsDate(QDate(1899, 12, 30));  // empty edit
  EXPECT_EQ(ProposedReportFileName(d, p),
            QStringLiteral("Controle do Diferimento PIS-COFINS (Excel) - Empresa 01 - "
                           "01-01-2025.xlsx"));
}

// The save dialog opens in the folder last saved to; once that folder is gone (or the system
// names a documents folder it never made) it opens in one that exists, so that the folder
// shown and the proposed file's folder are the same.
TEST(ReportSaveFolder, IsTheLastFolderWhileItExistsThenOneThatExists) {
  QTemporaryDir dir;
  const QString key = QStringLiteral("reports/lastFolder/xlsx");
  QSettings().setValue(key, dir.path());
  EXPECT_EQ(ReportSaveFolder(ReportOutputKind::Xlsx), dir.path());
  QSettings().setValue(key, dir.filePath(QStringLiteral("removida")));
  const QString folder = ReportSaveFolder(ReportOutputKind::Xlsx);
  QSettings().remove(key);
  EXPECT_TRUE(QFileInfo(folder).isDir()) << folder.toStdString();
  EXPECT_NE(folder, dir.filePath(QStringLiteral("removida")));
}

}  // namespace

namespace {

// A report that runs for more than a second shows the rows read, the rows to go and the time
// left (the rows counted on a connection of their own, started with the dialog), and its
// cancel leaves no file.
// The demo database with 30,000 documents more of company 99, 30 items each, in the fixture's
// folder.
class ReportProgressDialog : public DemoReportTest {
protected:
  std::optional<DatabaseSettings> Database(QString*) override {
    DatabaseSettings s;
    s.path = dir.filePath(QStringLiteral("itens.db"));
    CreateDemoDatabase(s);
    return s;
  }
  void Bind(TParams& params) override {
    for (int i = 0; i < params.Count(); ++i) {
      TParam& p = params[i];
      if (p.Name == QLatin1String("P_CDEMPRESA"))
        p.SetAsString(QStringLiteral("99"));
      else if (p.Name == QLatin1String("P_CDIMPOSTO"))
        p.SetAsString(QStringLiteral("50"));
      else if (p.Name.startsWith(QLatin1String("P_DT")))
        p.SetAsDate(p.Name == QLatin1String("P_DTINICIO") ? QDate(2025, 1, 1) : QDate(2025, 1, 31));
      else
        p.SetAsString(QString());
    }
  }
};

TEST_F(ReportProgressDialog, ShowsTheRowsToGoAndTheTimeLeftAndACancelLeavesNoFile) {
  QSqlQuery q(dtmDBGeral().Database());
  ASSERT_TRUE(q.exec(QStringLiteral(
      "WITH RECURSIVE N(I) AS (SELECT 1 UNION ALL SELECT I + 1 FROM N WHERE I < 30000) "
      "INSERT INTO DOCFISCAL SELECT 1000000 + I, '99', '0001', 'E', '01', 'N', '55', '1', "
      "printf('%06d', I), NULL, '2025-01-15', '12345678000190', 'Atacadista', 0 FROM N")))
      << q.lastError().text().toStdString();
  ASSERT_TRUE(q.exec(QStringLiteral(
      "WITH RECURSIVE K(J) AS (SELECT 1 UNION ALL SELECT J + 1 FROM K WHERE J < 30) "
      "INSERT INTO ITEMDOCFISCAL SELECT D.NRSEQDOC, K.J, (SELECT MIN(CDARVPROD) FROM PRODUTO "
      "WHERE CDNVPRODUTO = '3'), '1102', 1, 10, 'S', '50', 10, 1.65, 0.17, '50', 10, 7.6, "
      "0.76 FROM DOCFISCAL D, K WHERE D.CDEMPRESA = '99'")))
      << q.lastError().text().toStdString();

  ReportCommandSettings& rs = ReportSettings();
  const ReportCommandSettings saved = rs;
  rs = ReportCommandSettings();
  rs.interactive = true;
  rs.outputPath = dir.filePath(QStringLiteral("itens.txt"));
  QString shown;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* d = qobject_cast<QProgressDialog*>(w); d && d->isVisible()) {
        shown = d->labelText();
        if (shown.contains(QStringLiteral("Tempo restante")))
          d->cancel();
        else if (shown.contains(QStringLiteral("lido(s)")))
          // The rows are counted on a thread of their own, started with the dialog, and the
          // count reads as much as the report's own statement, which the report now reads
          // barely slower: the report is held here, in its progress step, so that it keeps at
          // most a sixth of the time until the count has come, whatever the machine's load.
          std::this_thread::sleep_for(std::chrono::milliseconds(500));
      }
  });
  poll.start(50);
  ReportRequest r;
  r.code = QStringLiteral("LRC473");
  r.title = QStringLiteral("Registro de Entradas por Item - Contribuições (txt)");
  r.command = ReportCommand::SaveAs;
  r.dialog = &dialog;
  EXPECT_THROW(RunReportRequest(r), EAbort);
  poll.stop();
  rs = saved;
  dtmDBGeral().Close();
  EXPECT_TRUE(
      QRegularExpression(QStringLiteral("^Gerando o relatório\\.\\.\\. [\\d.]+ de 900\\.\\d{3} "
                                        "registro\\(s\\)\\.\\nTempo restante estimado: \\d+"))
          .match(shown)
          .hasMatch())
      << shown.toStdString();
  EXPECT_FALSE(QFile::exists(rs.outputPath));
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
            QStringList{QStringLiteral("itens.db")});
}

}  // namespace
