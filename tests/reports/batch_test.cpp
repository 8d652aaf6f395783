// erp-host --batch end to end: the real host, module and screen, one report per output
// kind, the file reopened and its rows matched with the demo data read directly.
#include "tests/appserver/support.h"
#include "tests/reports/batch_fixture.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <clocale>
#include <cstring>

#include <locale.h>
#include <unistd.h>

namespace {

// Saving an Excel report under a .pdf name wrote the spreadsheet into that file.
TEST_F(BatchTest, SaveUnderANameOfAnotherKindIsRefusedAndWritesNothing) {
  // All parameters are valid for this report, so the file's extension is the one reason left to
  // refuse the run.
  const BatchResult r = batch({"--report",  "Registro de Entradas por Item - Contribuições (Excel)",
                               "--empresa", "01",
                               "--imposto", "50",
                               "--inicio",  "01/01/2025",
                               "--fim",     "31/01/2025",
                               "--prodini", "101001",
                               "--prodfin", "402002",
                               "--nivel",   "1",
                               "--command", "save",
                               "--out",     path("entradas.pdf")});
  EXPECT_NE(r.status, 0);
  // Either output may carry the message; the test fixes its text and not the stream.
  EXPECT_TRUE(r.out.contains(QStringLiteral("terminado em .xlsx")) ||
              r.err.contains(QStringLiteral("terminado em .xlsx")))
      << r.out.toStdString() << r.err.toStdString();
  EXPECT_FALSE(QFile::exists(path("entradas.pdf")));
}

// Saves three months of items to a workbook, reads it back with a script and compares it with the
// database in three ways: the number of item rows, the sum of their values, and the line with the
// general total on the second sheet.
TEST_F(BatchTest, ItemReportToXlsxHoldsTheItemsOfThePeriodAndTheirTotals) {
  const BatchResult r = batch({"--report",  "Registro de Entradas por Item - Contribuições (Excel)",
                               "--empresa", "01",
                               "--imposto", "50",
                               "--inicio",  "01/01/2025",
                               "--fim",     "31/03/2025",
                               "--prodini", "101001",
                               "--prodfin", "402002",
                               "--nivel",   "1",
                               "--regime",  "1",
                               "--command", "save",
                               "--out",     path("entradas.xlsx")});
  ASSERT_EQ(r.status, 0) << r.err.toStdString();

  // The same conditions as the run's arguments: company 01, January to March, and IDNAOCUMULAT for
  // --regime 1. The product range is not repeated, so 101001 to 402002 has to cover every product
  // these documents use. The clause starts with a blank because it is appended to several SELECT
  // lists.
  const QString where = QStringLiteral(
      " FROM DOCFISCAL D JOIN ITEMDOCFISCAL I ON I.NRSEQDOC = D.NRSEQDOC"
      " WHERE D.CDEMPRESA = '01' AND D.IDENTRSAIDOP = 'E' AND D.IDDEVOLUCAO = 'N'"
      " AND D.DTDOCUMENTO BETWEEN '2025-01-01' AND '2025-03-31' AND I.IDNAOCUMULAT = 'S'");
  const int count = scalar(QStringLiteral("SELECT COUNT(*)") + where).toInt();
  // With no items in the period the comparisons below would match zero with zero and prove
  // nothing.
  ASSERT_GT(count, 0);

  const QString json =
      tool(QStringLiteral("python3"),
           {QStringLiteral(LRC_SOURCE_DIR "/tests/reports/xlsx_rows.py"), path("entradas.xlsx")});
  // If the script fails, tool returns its marker, which is no JSON; rows is then empty, header
  // stays -1 and the assertion after the search stops the test with the text received.
  const QJsonArray rows = QJsonDocument::fromJson(json.toUtf8()).array();
  // The totals are on the second sheet, in the columns of the records.
  const QJsonArray totals =
      QJsonDocument::fromJson(
          tool(QStringLiteral("python3"), {QStringLiteral(LRC_SOURCE_DIR "/tests/reports/"
                                                                         "xlsx_rows.py"),
                                           path("entradas.xlsx"), "2"})
              .toUtf8())
          .array();
  // Columns are found by their captions, so a column added to the report does not break the test.
  // The value column of the first sheet is used for the second one too, which relies on both
  // sheets having the same layout.
  int header = -1, valueCol = -1, pisCol = -1, itemCol = -1;
  // header ends the outer loop once it is set, but the row in hand is still read to its end, so
  // captions to the right of "Valor do item" are found as well.
  for (int i = 0; i < rows.size() && header < 0; ++i) {
    const QJsonArray row = rows[i].toArray();
    for (int c = 0; c < row.size(); ++c) {
      if (row[c].toString() == QStringLiteral("Valor do item")) header = i, valueCol = c;
      if (row[c].toString() == QStringLiteral("Contribuição")) pisCol = c;
      if (row[c].toString() == QStringLiteral("Item")) itemCol = c;
    }
  }
  ASSERT_GE(header, 0) << json.toStdString();
  int items = 0;
  double value = 0;
  QJsonArray total;
  for (int i = header + 1; i < rows.size(); ++i) {
    const QJsonArray row = rows[i].toArray();
    // A number in the item column marks a record; captions and group lines have text or nothing
    // there. The size check passes over rows that end before that column.
    if (row.size() > itemCol && row[itemCol].isDouble()) {
      ++items;
      value += row[valueCol].toDouble();
    }
  }
  // A row is taken for the total by its first cell. Without such a row total stays empty, which
  // the assertion below reports before any cell is read.
  for (const QJsonValue& row : totals)
    if (!row.toArray().isEmpty() && row.toArray()[0].toString() == QStringLiteral("Total geral"))
      total = row.toArray();
  EXPECT_EQ(items, count);
  // Half a cent of tolerance: rounding noise from adding doubles passes, a difference of one cent
  // does not.
  EXPECT_NEAR(value, scalar(QStringLiteral("SELECT SUM(I.VLITEM)") + where).toDouble(), 0.005);
  ASSERT_FALSE(total.isEmpty());
  // The printed total is compared with the sum of the printed rows, which already agreed with the
  // database, so rows and total cannot differ from each other.
  EXPECT_NEAR(total[valueCol].toDouble(), value, 0.005);
  EXPECT_NEAR(total[pisCol].toDouble(),
              scalar(QStringLiteral("SELECT SUM(I.VLPIS)") + where).toDouble(), 0.005);
}

TEST_F(BatchTest, EcfSalesToTextListEveryItemWithTheFamilyTotals) {
  const BatchResult r = batch({"--report",  "Vendas (ECF) - Contribuições (txt)",
                               "--empresa", "02",
                               "--imposto", "60",
                               "--inicio",  "01/04/2025",
                               "--fim",     "30/06/2025",
                               "--prodini", "101001",
                               "--prodfin", "402002",
                               "--nivel",   "1",
                               "--command", "save",
                               "--out",     path("ecf.txt")});
  ASSERT_EQ(r.status, 0) << r.err.toStdString();
  QFile f(path("ecf.txt"));
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QStringList lines = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'));

  // Sales of company 02 with document model 2D in the second quarter, as the arguments ask. The
  // same clause serves the count, the COFINS sum and the list of families.
  const QString where = QStringLiteral(
      " FROM DOCFISCAL D JOIN ITEMDOCFISCAL I ON I.NRSEQDOC = D.NRSEQDOC"
      " WHERE D.CDEMPRESA = '02' AND D.IDENTRSAIDOP = 'S' AND D.CDMODELO = '2D'"
      " AND D.DTDOCUMENTO BETWEEN '2025-04-01' AND '2025-06-30'");
  // A record line begins with one digit and blanks, then text, and has a date between blanks
  // further on. Captions, rules and totals lack that form and are not counted.
  const QRegularExpression detail(QStringLiteral("^\\d +\\S.* \\d{2}/\\d{2}/\\d{4} "));
  int details = 0;
  for (const QString& l : lines)
    if (detail.match(l).hasMatch()) ++details;
  EXPECT_EQ(details, scalar(QStringLiteral("SELECT COUNT(*)") + where).toInt());

  // Formatted as the report prints it, with points for thousands and a decimal comma, so it can be
  // compared as text.
  const QString cofins = money(scalar(QStringLiteral("SELECT SUM(I.VLCOFINS)") + where).toDouble());
  const QStringList totals = lines.filter(QRegularExpression(QStringLiteral("^Total geral")));
  ASSERT_EQ(totals.size(), 1);
  // The COFINS sum is the last figure of the total line; trimmed() takes off any blanks that pad
  // the line.
  EXPECT_TRUE(totals[0].trimmed().endsWith(cofins)) << totals[0].toStdString();
  // The family is the first character of the product's code in the tree, so a code beginning with
  // 1 belongs to family 1. Every family that has sales in the period must have one total line, no
  // more and no fewer.
  for (const QString& fam :
       column(QStringLiteral("SELECT DISTINCT SUBSTR(I.CDARVPROD, 1, 1)") + where))
    EXPECT_EQ(
        lines.filter(QRegularExpression(QStringLiteral("^Total da família %1 - ").arg(fam))).size(),
        1)
        << fam.toStdString();
  // Fixed width: every detail line is as long as the column heads.
  const int width = int(lines.filter(QRegularExpression(QStringLiteral("^-+ -"))).value(0).size());
  // Lengths are counted on the decoded text, so an accented letter is one character and not two
  // bytes. If no rule line was found under the captions, width is 0 and every record line fails.
  for (const QString& l : lines) {
    if (detail.match(l).hasMatch()) {
      EXPECT_EQ(l.size(), width) << l.toStdString();
    }
  }
}

// Prints the register to a PDF and reads its text back with pdftotext, checking first the contents
// against the database, then the heading of every page, and last the parameter block of the first
// page.
TEST_F(BatchTest, RegisterPrintedToPdfWithoutPrinterNamesEveryDocumentOfThePeriod) {
  const BatchResult r = batch({"--report", "Registro de Entradas - Contribuições", "--empresa",
                               "01", "--livro", "0000000001", "--inicio", "01/01/2025", "--fim",
                               "31/01/2025", "--command", "print", "--out", path("entradas.pdf")});
  ASSERT_EQ(r.status, 0) << r.err.toStdString();
  // The -layout option keeps what stands on one line of the page together, which the heading
  // checks need; the final - sends the text to standard output.
  const QString text = tool(QStringLiteral("pdftotext"),
                            {QStringLiteral("-layout"), path("entradas.pdf"), QStringLiteral("-")});
  // Unlike the query of the item report this one leaves out neither returns nor any regime: the
  // run names no regime, and the heading shows that as both kinds.
  const QString where = QStringLiteral(
      " FROM DOCFISCAL D JOIN ITEMDOCFISCAL I ON I.NRSEQDOC = D.NRSEQDOC"
      " WHERE D.CDEMPRESA = '01' AND D.IDENTRSAIDOP = 'E'"
      " AND D.DTDOCUMENTO BETWEEN '2025-01-01' AND '2025-01-31'");
  // DISTINCT, because the join gives a document once for each of its items.
  const QStringList docs = column(QStringLiteral("SELECT DISTINCT D.NRDOCUMENTO") + where);
  // An empty list would let the loop below pass without a check.
  ASSERT_FALSE(docs.isEmpty());
  for (const QString& d : docs) EXPECT_TRUE(text.contains(d)) << d.toStdString();
  EXPECT_TRUE(text.contains(QStringLiteral("Registro de Entradas - Contribuições")));
  EXPECT_TRUE(text.contains(QStringLiteral("Período: 01/01/2025 a 31/01/2025")));
  EXPECT_TRUE(text.contains(QStringLiteral("Resumo por tipo de operação")));
  EXPECT_TRUE(
      text.contains(money(scalar(QStringLiteral("SELECT SUM(I.VLPIS)") + where).toDouble())));

  // The heading names what the screen shows: every page the title, the company with its
  // name, the period and "Página x de y"; the first page the parameter block.
  const QString company =
      QStringLiteral("01 - ") +
      scalar(QStringLiteral("SELECT NMEMPRESA FROM EMPRESA WHERE CDEMPRESA = '01'")).toString();
  const QStringList pages = text.split(QLatin1Char('\f'), Qt::SkipEmptyParts);
  // pdftotext ends each page with a form feed, and a blank rest after the last one is not a page.
  // Four parts with a blank fourth give n = 3, and the headings must then read 1 de 3 to 3 de 3.
  const qsizetype n = pages.last().trimmed().isEmpty() ? pages.size() - 1 : pages.size();
  ASSERT_GE(n, 1);
  for (qsizetype i = 0; i < n; ++i) {
    // Adds the page number, counted from 1, to any failure inside the loop.
    SCOPED_TRACE(i + 1);
    EXPECT_TRUE(pages[i].contains(QStringLiteral("Página %1 de %2").arg(i + 1).arg(n)));
    EXPECT_TRUE(pages[i].contains(QStringLiteral("Empresa: ") + company));
    EXPECT_TRUE(pages[i].contains(QStringLiteral("Período: 01/01/2025 a 31/01/2025")));
    EXPECT_TRUE(pages[i].contains(QStringLiteral("Registro de Entradas - Contribuições")));
  }
  // This register asks for the company, the period and the regime alone.
  const QRegularExpression line(QStringLiteral("^\\s*([A-Za-zçãéí ]+):\\s+(.*\\S)\\s*$"),
                                QRegularExpression::MultilineOption);
  // Caption and value of each heading line. A caption met twice keeps its last value.
  QMap<QString, QString> block;
  // The text is cut at the first "Documentos", so lines of the listing that look like a caption
  // and a value do not get into the block.
  for (auto it = line.globalMatch(pages[0].section(QStringLiteral("Documentos"), 0, 0));
       it.hasNext();) {
    const QRegularExpressionMatch m = it.next();
    block[m.captured(1)] = m.captured(2);
  }
  EXPECT_EQ(block.value(QStringLiteral("Regime")), QStringLiteral("Não cumulativo e cumulativo"));
  EXPECT_EQ(block.value(QStringLiteral("Empresa")), company);
  EXPECT_FALSE(block.contains(QStringLiteral("Filiais"))) << "not a parameter of this report";
}

// Runs a preview with --dump-params and reads the printed lines as JSON, one object for each
// query, with the query's name and its parameters.
TEST_F(BatchTest, DumpParamsShowsEachQueryWithTheValuesItRunsWith) {
  const BatchResult r = batch({"--report", "Registro de Saídas - Contribuições", "--empresa", "01",
                               "--livro", "0000000002", "--inicio", "01/02/2025", "--fim",
                               "28/02/2025", "--command", "preview", "--dump-params"});
  ASSERT_EQ(r.status, 0) << r.err.toStdString();
  const QStringList lines = r.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  // Two lines for two queries. Anything else printed to standard output would raise the count and
  // fail here.
  ASSERT_EQ(lines.size(), 2) << r.out.toStdString();
  QStringList queries;
  for (const QString& l : lines) {
    const QJsonObject o = QJsonDocument::fromJson(l.toUtf8()).object();
    queries << o.value(QStringLiteral("query")).toString();
    const QJsonObject p = o.value(QStringLiteral("params")).toObject();
    EXPECT_EQ(p.value(QStringLiteral("P_CDEMPRESA")).toString(), QStringLiteral("01"));
    // The command line takes 01/02/2025, while the parameter holds the ISO form of the same day.
    EXPECT_EQ(p.value(QStringLiteral("P_DTINICIO")).toString(), QStringLiteral("2025-02-01"));
    EXPECT_EQ(p.value(QStringLiteral("P_DTFINAL")).toString(), QStringLiteral("2025-02-28"));
    // toString() gives an empty string for a JSON null as well, so the type has to be checked
    // before the value.
    EXPECT_TRUE(p.value(QStringLiteral("P_REGIME")).isString()) << "never null";
    EXPECT_EQ(p.value(QStringLiteral("P_REGIME")).toString(), QString());
  }
  // Order counts: documentos has to come before resumo.
  EXPECT_EQ(queries, (QStringList{"documentos", "resumo"}));
}

// Without windows, edit tries the definition's queries with the screen's parameters; it
// writes no file (an --out with it is a wrong command line, "BatchStatus").
TEST_F(BatchTest, EditTriesTheDefinitionsQueries) {
  // Only the company is given. The queries still run, so edit does not ask for the dates that
  // print demands in the test below.
  const BatchResult r = batch(
      {"--report", "Controle do Diferimento PIS/COFINS", "--empresa", "01", "--command", "edit"});
  ASSERT_EQ(r.status, 0) << r.err.toStdString();
  // The count of records read shows that the queries were really run.
  EXPECT_TRUE(r.err.contains(QStringLiteral("registro(s) lido(s)"))) << r.err.toStdString();
}

// A check that fails ends the run with status 3, its exact message and the control that got
// the focus; nothing is written.
TEST_F(BatchTest, AFailedCheckGivesItsMessageAndTheFocusedControl) {
  // One row for each way a check can stop a run, with the message and the control expected.
  struct Case {
    const char* what;
    QStringList args;
    const char* message;
    const char* control;
  };
  const QString item = QStringLiteral("Registro de Entradas por Item - Contribuições (Excel)");
  // In the first case the company is refused as its field is left, before the missing product
  // range can matter. The second is complete except for --inicio, so the filling passes and the
  // validation of print is what stops it.
  const Case cases[] = {
      {"the exit check of a company that does not exist, while tabbing",
       {"--empresa", "99", "--imposto", "50", "--inicio", "01/01/2025", "--fim", "31/01/2025"},
       "Empresa não cadastrada.",
       "medCdEmpresa"},
      {"the whole-form validation of print without a start date",
       {"--empresa", "01", "--imposto", "50", "--fim", "31/01/2025", "--prodini", "101001",
        "--prodfin", "402002", "--nivel", "1"},
       "Data inicial deve ser informada.",
       "depDataIni"},
  };
  for (const Case& c : cases) {
    // Both cases use the same name, so a file left by one must not be blamed on the next.
    QFile::remove(path("falha.pdf"));
    const BatchResult r = batch(QStringList{"--report", item} + c.args +
                                QStringList{"--command", "print", "--out", path("falha.pdf")});
    EXPECT_EQ(r.status, 3) << c.what << "\n" << r.err.toStdString();
    // Split into lines, so the message has to be a whole line by itself and not part of a longer
    // one.
    const QStringList err = r.err.split(QLatin1Char('\n'));
    EXPECT_TRUE(err.contains(QString::fromUtf8(c.message))) << c.what << "\n"
                                                            << r.err.toStdString();
    // The control by its name, then its field's label.
    EXPECT_TRUE(r.err.contains(QRegularExpression(
        QStringLiteral("Controle com o foco: %1 \\(\\w[^)]*\\)\n").arg(QLatin1String(c.control)))))
        << c.what << "\n"
        << r.err.toStdString();
    EXPECT_FALSE(QFile::exists(path("falha.pdf"))) << c.what;
  }
}

// The lists are picked in the screen's list dialogs; the reports receive them as built.
TEST_F(BatchTest, BranchAndOperationListsAreChosenThroughTheListDialogs) {
  // Shared by both runs of this test; the later one adds a branch code that is not offered.
  const QStringList common = {"--report",  "Registro de Entradas por Item - Contribuições (txt)",
                              "--empresa", "01",
                              "--imposto", "50",
                              "--inicio",  "01/01/2025",
                              "--fim",     "31/03/2025",
                              "--prodini", "101001",
                              "--prodfin", "402002",
                              "--nivel",   "1",
                              "--command", "save",
                              "--out",     path("listas.txt")};
  // The branches are given in descending order on purpose, to see that the parameter follows the
  // order of the dialog's list and not that of the command line.
  BatchResult r =
      batch(common + QStringList{"--filiais", "0003,0001", "--tpoper", "E01", "--dump-params"});
  ASSERT_EQ(r.status, 0) << r.err.toStdString();
  // The first line of the dump is the first query; its parameters are enough for the two lists.
  const QJsonObject p = QJsonDocument::fromJson(r.out.split(QLatin1Char('\n')).value(0).toUtf8())
                            .object()
                            .value(QStringLiteral("params"))
                            .toObject();
  EXPECT_EQ(p.value(QStringLiteral("P_CDFILIAL")).toString(), QStringLiteral("0001,0003"))
      << "in the dialog's order";
  EXPECT_EQ(p.value(QStringLiteral("P_CDTIPOOPER")).toString(), QStringLiteral("E01"));
  QFile f(path("listas.txt"));
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QString text = QString::fromUtf8(f.readAll());
  // The code E01 is spread over two columns: E is IDENTRSAIDOP and 01 is CDTIPOOPER. The branches
  // are the two chosen above.
  const QString where = QStringLiteral(
      " FROM DOCFISCAL D JOIN ITEMDOCFISCAL I ON I.NRSEQDOC = D.NRSEQDOC"
      " WHERE D.CDEMPRESA = '01' AND D.IDENTRSAIDOP = 'E' AND D.IDDEVOLUCAO = 'N'"
      " AND D.CDTIPOOPER = '01' AND D.CDFILIAL IN ('0001', '0003')"
      " AND D.DTDOCUMENTO BETWEEN '2025-01-01' AND '2025-03-31'");
  // The multiline option lets ^ match at the start of each line, so the text need not be split
  // first.
  const QRegularExpression detail(QStringLiteral("^\\d +\\S.* \\d{2}/\\d{2}/\\d{4} "),
                                  QRegularExpression::MultilineOption);
  int details = 0;
  // The body is a count alone; the iterator moves on in the loop's step.
  for (auto it = detail.globalMatch(text); it.hasNext(); it.next()) ++details;
  EXPECT_EQ(details, scalar(QStringLiteral("SELECT COUNT(*)") + where).toInt());
  // The blanks on both sides keep a longer number that contains 0002 from counting as the branch.
  EXPECT_FALSE(text.contains(QStringLiteral(" 0002 "))) << "no other branch";
  // The parameter block at the top names the chosen branches and operation types.
  const QStringList top = text.split(QLatin1Char('\n')).mid(0, 14);
  // The block separates codes with a comma and a blank, while the query parameter has the comma
  // alone. contains() on the list compares whole lines.
  EXPECT_TRUE(top.contains(QStringLiteral("Filiais: 0001, 0003"))) << top.join('\n').toStdString();
  EXPECT_TRUE(top.contains(QStringLiteral("Tipos de operação: E01")));

  // A code the dialog does not offer fails as a check of the screen, on the list's control.
  r = batch(common + QStringList{"--filiais", "0001,0099"});
  // Status 3 and not 2: the command line is well formed, and it is the screen's list that does not
  // know the code.
  EXPECT_EQ(r.status, 3);
  EXPECT_TRUE(r.err.contains(QStringLiteral("Códigos de filiais que a lista não oferece: 0099.")))
      << r.err.toStdString();
  EXPECT_TRUE(r.err.contains(QStringLiteral("Controle com o foco: rdbListaFili")))
      << r.err.toStdString();
}

// Each run here is wrong in its command line, so each must end with status 2 and name the title,
// option or format at fault.
TEST_F(BatchTest, WrongRunsSayWhyWithTheirStatus) {
  // A title the screen does not list, with where to find the titles.
  BatchResult r = batch({"--report", "Relatório que não existe"});
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(r.err.contains(QStringLiteral("'Relatório que não existe'"))) << r.err.toStdString();
  EXPECT_TRUE(r.err.contains(QStringLiteral("erp-host --list-reports"))) << r.err.toStdString();
  r = batch({"--report", "Registro de Apuração Contribuições", "--regime", "4"});
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(r.err.contains(QStringLiteral("--regime"))) << r.err.toStdString();
  // The year-first form is not accepted; the message shows the form expected.
  r = batch({"--report", "Registro de Apuração Contribuições", "--inicio", "2025-02-01"});
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(r.err.contains(QStringLiteral("dd/mm/aaaa"))) << r.err.toStdString();
  // The screen's options are the ones it declares: another is a wrong command line, as is
  // one of them without its value.
  r = batch({"--report", "Registro de Apuração Contribuições", "--filial", "0001"});
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(r.err.contains(QStringLiteral("opção desconhecida: --filial")))
      << r.err.toStdString();
  // --empresa is the last argument, so nothing follows that could be its value.
  r = batch({"--report", "Registro de Apuração Contribuições", "--empresa"});
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(r.err.contains(QStringLiteral("falta o valor de --empresa"))) << r.err.toStdString();
}

// Values the screen's fields cannot hold were cut to the field and the run went on with
// another company, level or tax; now the run is refused before anything runs.
TEST_F(BatchTest, AValueLongerThanItsFieldOrWithARefusedCharacterIsAWrongCommandLine) {
  // The options added to a common command line, and the complete message expected for them.
  struct Case {
    QStringList args;
    const char* message;
  };
  // Length is counted in digits: 1.01.0011 has seven without its points, one more than the field's
  // six. A character that the field refuses is reported as such even when the length fits, as in
  // 0A and x.
  const Case cases[] = {
      {{"--empresa", "012"}, "erp-host --batch: --empresa '012': o campo aceita até 2 dígitos."},
      {{"--nivel", "12"}, "erp-host --batch: --nivel '12': o campo aceita até 1 dígito."},
      {{"--imposto", "500"}, "erp-host --batch: --imposto '500': o campo aceita até 2 dígitos."},
      {{"--livro", "12345678901"},
       "erp-host --batch: --livro '12345678901': o campo aceita até 10 dígitos."},
      {{"--prodini", "1.01.0011"},
       "erp-host --batch: --prodini '1.01.0011': o campo aceita até 6 dígitos."},
      {{"--empresa", "0A"},
       "erp-host --batch: --empresa '0A': o campo não aceita o caractere 'A' (aceita até 2 "
       "dígitos)."},
      {{"--nivel", "x"},
       "erp-host --batch: --nivel 'x': o campo não aceita o caractere 'x' (aceita até 1 "
       "dígito)."},
  };
  for (const Case& c : cases) {
    // The name is the same for every case, so the check for its absence needs a clean start.
    QFile::remove(path("cortado.xlsx"));
    const BatchResult r =
        batch(QStringList{"--report", "Registro de Entradas por Item - Contribuições (Excel)",
                          "--command", "save", "--out", path("cortado.xlsx"), "--dump-params"} +
              c.args);
    EXPECT_EQ(r.status, 2) << r.err.toStdString();
    // Compared as a whole, so any further line, such as a message from a later check, fails the
    // test.
    EXPECT_EQ(r.err.trimmed(), QString::fromUtf8(c.message));
    // With --dump-params a query that ran would have left a line here, so empty output shows that
    // the run ended before the queries.
    EXPECT_TRUE(r.out.isEmpty()) << "no query ran: " << r.out.toStdString();
    EXPECT_FALSE(QFile::exists(path("cortado.xlsx")));
  }
  // A product code may carry its picture's literals.
  const BatchResult r =
      batch({"--report", "Registro de Entradas por Item - Contribuições (Excel)", "--empresa", "01",
             "--imposto", "50", "--inicio", "01/01/2025", "--fim", "31/01/2025", "--prodini",
             "1.01.001", "--prodfin", "402002", "--nivel", "1", "--out", path("literais.xlsx")});
  // Without its points 1.01.001 is 101001, six digits, which the field holds.
  EXPECT_EQ(r.status, 0) << r.err.toStdString();
}

// Gives the same branch twice and the same operation type twice, and reads from the dump what the
// query receives.
TEST_F(BatchTest, ARepeatedListCodeCountsOnce) {
  const BatchResult r =
      batch({"--report",     "Registro de Entradas por Item - Contribuições (txt)",
             "--empresa",    "01",
             "--imposto",    "50",
             "--inicio",     "01/01/2025",
             "--fim",        "31/01/2025",
             "--prodini",    "101001",
             "--prodfin",    "402002",
             "--nivel",      "1",
             "--filiais",    "0001,0001",
             "--tpoper",     "E01,E01,S01",
             "--out",        path("repetidos.txt"),
             "--dump-params"});
  ASSERT_EQ(r.status, 0) << r.err.toStdString();
  const QJsonObject p = QJsonDocument::fromJson(r.out.split(QLatin1Char('\n')).value(0).toUtf8())
                            .object()
                            .value(QStringLiteral("params"))
                            .toObject();
  EXPECT_EQ(p.value(QStringLiteral("P_CDFILIAL")).toString(), QStringLiteral("0001"));
  // The repeated E01 is dropped and S01 stays: three codes given, two received.
  EXPECT_EQ(p.value(QStringLiteral("P_CDTIPOOPER")).toString(), QStringLiteral("E01,S01"));
}

// A date that does not exist was refused as a wrong format; the screen itself says "Data
// inválida." in the date edit.
TEST_F(BatchTest, ADateThatDoesNotExistGetsTheDateEditsOwnCheck) {
  // February 2025 has 28 days and April has 30. Both texts have the right form, so they pass the
  // command line and fail at the screen's check, with status 3 instead of 2.
  for (const char* date : {"29/02/2025", "31/04/2026"}) {
    const BatchResult r = batch(
        {"--report", "Registro de Entradas por Item - Contribuições (Excel)", "--empresa", "01",
         "--imposto", "50", "--inicio", "01/01/2025", "--fim", date, "--out", path("data.xlsx")});
    EXPECT_EQ(r.status, 3) << date << r.err.toStdString();
    // The whole error output: the message and the control, with nothing about the format of the
    // option.
    EXPECT_EQ(r.err.trimmed(),
              QStringLiteral("Data inválida.\nControle com o foco: depDataFin (Data Final)"))
        << date;
  }
}

// The server failing under the map check exited 1 without the control; as every other
// failed check of the screen, it exits 3 with the control that got the focus.
TEST_F(BatchTest, AServerFailureInTheMapCheckIsAFailedCheckWithItsControl) {
  // A server that is up (its health check answers) and fails every call.
  testsupport::ScriptedServer server([](const std::string& body) {
    // The reply has to repeat the id of the request, because JSON-RPC pairs answers with calls by
    // it.
    const QJsonObject request = QJsonDocument::fromJson(QByteArray::fromStdString(body)).object();
    const QJsonObject reply{
        {QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
        {QStringLiteral("id"), request.value(QStringLiteral("id"))},
        {QStringLiteral("error"),
         QJsonObject{{QStringLiteral("code"), -32002},
                     {QStringLiteral("message"),
                      QStringLiteral("O banco de dados da empresa não respondeu.")}}}};
    return testsupport::ScriptedServer::JsonReply(
        QJsonDocument(reply).toJson(QJsonDocument::Compact).toStdString());
  });
  // Settings for this test alone: the same demo database, but the server mode is remote and points
  // at the port the scripted server listens on.
  QFile ini(path("remoto.ini"));
  ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
  ini.write(QStringLiteral("[database]\ndriver=sqlite\npath=%1\n[server]\nmode=remote\n"
                           "url=127.0.0.1\nport=%2\n")
                .arg(path("demo.db"))
                .arg(server.Port())
                .toUtf8());
  // Closed before the run, so that the buffered text is in the file when the program reads it.
  ini.close();
  const BatchResult r =
      batch({"--settings", ini.fileName(),
             "--report",   "Registro de Entradas por Item - Contribuições (Excel)",
             "--empresa",  "01",
             "--imposto",  "50",
             "--inicio",   "01/01/2025",
             "--fim",      "31/01/2025",
             "--prodini",  "101001",
             "--prodfin",  "402002",
             "--nivel",    "1",
             "--out",      path("sem_mapas.xlsx")});
  EXPECT_EQ(r.status, 3) << r.err.toStdString();
  // The message of the server's error reaches the user word for word, and the focus is reported on
  // the start date although no value of that field is wrong.
  EXPECT_EQ(r.err.trimmed(), QStringLiteral("O banco de dados da empresa não respondeu.\n"
                                            "Controle com o foco: depDataIni (Data Inicial)"));
  EXPECT_FALSE(QFile::exists(path("sem_mapas.xlsx")));
}

// Under LANG=C the system's sentences are English ("Not a directory", "Read-only file system",
// "file is not a database", the embedded server's "cannot open the database"), and they reached
// the user bare. Each one is now inside the parentheses after its Portuguese.
TEST_F(BatchTest, SystemFaultsAreToldInPortugueseBeforeTheSystemsOwnSentence) {
  // The system's sentences in English: the C library's for every errno value, SQLite's and
  // Firebird's for the faults of a database file.
  QStringList english;
  {
    // strerror_l takes the locale as an argument, so the English texts are had without changing
    // the locale of the test process.
    const locale_t c = newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
    // Starts at 1, since 0 means no error. Numbers the system does not use just add a text that no
    // output should contain.
    for (int e = 1; e < 134; ++e) english << QString::fromLatin1(strerror_l(e, c));
    freelocale(c);
  }
  // Parts of sentences are enough here, because the search below looks for them anywhere in the
  // output.
  english << "file is not a database"
          << "unable to open database file"
          << "disk I/O error"
          << "database disk image is malformed"
          << "attempt to write a readonly database"
          << "cannot open"
          << "cannot prepare"
          << "I/O error during"
          << "is not a valid database";
  const QString item = QStringLiteral("Registro de Entradas por Item - Contribuições (txt)");
  // Ends with --out, so the path that each case appends becomes its value.
  const QStringList args = {"--report",  item,        "--empresa",  "01",     "--imposto",
                            "50",        "--inicio",  "01/01/2025", "--fim",  "31/01/2025",
                            "--prodini", "101001",    "--prodfin",  "402002", "--nivel",
                            "1",         "--command", "save",       "--out"};
  // LC_ALL overrides the other locale variables, and the empty LANGUAGE removes any preferred
  // translation inherited from the environment.
  const QStringList cLocale = {"LANG=C", "LC_ALL=C", "LANGUAGE="};

  QTemporaryDir work;
  // An empty plain file, used below as if it were a folder.
  QFile file(work.filePath("arquivo"));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.close();
  // A folder that cannot be written: one of the user's made read-only, or for root (whom no
  // mode stops) a folder of the kernel's.
  QDir().mkdir(work.filePath("somente-leitura"));
  QFile::setPermissions(work.filePath("somente-leitura"), QFile::ReadOwner | QFile::ExeOwner);
  const QString readOnly =
      geteuid() == 0 ? QStringLiteral("/sys") : work.filePath("somente-leitura");
  QFile damaged(work.filePath("danificado.db"));
  ASSERT_TRUE(damaged.open(QIODevice::WriteOnly));
  // The file exists and can be read but has no database header, so the fault is found by the
  // database engine and not by a check of the path. A copy under another name serves the Firebird
  // case.
  damaged.write(QByteArray(4096, 'x'));
  damaged.close();
  ASSERT_TRUE(QFile::copy(damaged.fileName(), work.filePath("danificado.fdb")));
  // Writes a settings file and returns its path. The QFile is destroyed on return, which closes
  // it, so the text is complete before a run reads it.
  const auto settingsFor = [&](const char* name, const char* driver, const QString& path) {
    QFile ini(work.filePath(QLatin1String(name)));
    EXPECT_TRUE(ini.open(QIODevice::WriteOnly));
    ini.write(QStringLiteral("[database]\ndriver=%1\npath=%2\n")
                  .arg(QLatin1String(driver), path)
                  .toUtf8());
    return ini.fileName();
  };

  // The first three cases keep the suite's database and have a bad output path; the last two have
  // a good path and a damaged database. So each run has one fault.
  const struct {
    const char* what;
    QString out;
    QStringList settings;
  } cases[] = {
      {"a read-only folder", readOnly + "/itens.txt", {}},
      {"a missing folder", work.filePath("nao-existe/itens.txt"), {}},
      {"a file where a folder should be", work.filePath("arquivo/itens.txt"), {}},
      {"a damaged SQLite database",
       work.filePath("itens.txt"),
       {"--settings", settingsFor("sqlite.ini", "sqlite", damaged.fileName())}},
      {"a damaged Firebird database",
       work.filePath("itens.txt"),
       {"--settings", settingsFor("firebird.ini", "firebird", work.filePath("danificado.fdb"))}},
  };
  for (const auto& c : cases) {
    // A fresh copy for each case, since the output path is appended to it.
    QStringList run = args;
    run << c.out;
    // A settings file named last takes the place of the suite's.
    const BatchResult r = batch(run + c.settings, cLocale);
    EXPECT_NE(r.status, 0) << c.what;
    // Without this check a run that failed silently would pass the search below.
    EXPECT_FALSE(r.err.trimmed().isEmpty()) << c.what;
    for (const QString& sentence : english) {
      // Goes on one character after each hit, so a sentence that is bare in one place is found
      // even if another occurrence is in parentheses.
      for (qsizetype at = r.err.indexOf(sentence, 0, Qt::CaseInsensitive); at >= 0;
           at = r.err.indexOf(sentence, at + 1, Qt::CaseInsensitive)) {
        // Inside parentheses still open, after a text of the program's on its line.
        const QString line = r.err.left(at).section(QLatin1Char('\n'), -1);
        // Takes the last opening parenthesis before the sentence. It must not start the line, must
        // not be closed before the sentence, and needs more than blanks in front. In "texto (Not a
        // directory)" it is at 6 and passes; a bare "Not a directory" gives -1 and fails.
        const qsizetype open = line.lastIndexOf(QLatin1Char('('));
        EXPECT_TRUE(open > 0 && line.indexOf(QLatin1Char(')'), open) < 0 &&
                    !line.left(open).trimmed().isEmpty())
            << c.what << ": \"" << sentence.toStdString() << "\" bare in\n"
            << r.err.toStdString();
      }
    }
  }
}

// Nothing but the program's own lines: Qt's notes ("This plugin does not support raise()")
// were printed on every run.
TEST_F(BatchTest, OnlyTheProgramsOwnLinesArePrinted) {
  // No --command and no --dump-params, so standard output has nothing to carry and the error
  // output has one line to say.
  const BatchResult r =
      batch({"--report", "Registro de Entradas por Item - Contribuições (Excel)", "--empresa", "01",
             "--imposto", "50", "--inicio", "01/01/2025", "--fim", "31/01/2025", "--prodini",
             "101001", "--prodfin", "402002", "--nivel", "1", "--out", path("limpo.xlsx")});
  ASSERT_EQ(r.status, 0) << r.err.toStdString();
  EXPECT_TRUE(r.out.isEmpty()) << r.out.toStdString();
  // The list must hold exactly this one line. The record count is cut from the output itself: from
  // "(12 registro(s))." the text after the first parenthesis up to the blank is 12. So the wording
  // and the number of lines are checked, not the count.
  EXPECT_EQ(
      r.err.split(QLatin1Char('\n'), Qt::SkipEmptyParts),
      QStringList{QStringLiteral("Relatório gravado em %1 (%2 registro(s)).")
                      .arg(path("limpo.xlsx"))
                      .arg(r.err.section(QLatin1Char('('), 1).section(QLatin1Char(' '), 0, 0))});
}

// Under a Brazilian system locale the spreadsheet's numbers came out with a decimal comma,
// which no spreadsheet program reads as a number.
TEST_F(BatchTest, ABrazilianSystemLocaleKeepsTheSpreadsheetsNumbersReadable) {
  // Asked just to learn whether the locale is installed. The locale of the run itself comes from
  // the environment passed to batch.
  if (!std::setlocale(LC_NUMERIC, "pt_BR.UTF-8"))
    GTEST_SKIP() << "the pt_BR.UTF-8 locale is not installed (make deps generates it)";
  // Put back at once, so that the C library functions of this test process go on using a decimal
  // point.
  std::setlocale(LC_NUMERIC, "C");
  const BatchResult r =
      batch({"--report", "Registro de Entradas por Item - Contribuições (Excel)", "--empresa", "01",
             "--imposto", "50", "--inicio", "01/01/2025", "--fim", "31/01/2025", "--prodini",
             "101001", "--prodfin", "402002", "--nivel", "1", "--out", path("brasil.xlsx")},
            {"LANG=pt_BR.UTF-8", "LC_ALL=pt_BR.UTF-8"});
  ASSERT_EQ(r.status, 0) << r.err.toStdString();
  // Reads the sheet's XML as it is stored; a spreadsheet library could convert the numbers and
  // hide a comma.
  const QString xml = tool(
      QStringLiteral("python3"),
      {"-c",
       "import sys, zipfile; "
       "sys.stdout.write(zipfile.ZipFile(sys.argv[1]).read('xl/worksheets/sheet1.xml').decode())",
       path("brasil.xlsx")});
  // The marker of a failed tool contains no value element, so it is caught here with its real
  // cause.
  ASSERT_NE(xml, QStringLiteral("<failed>"));
  // The v elements hold the stored values of the cells.
  const QRegularExpression number(QStringLiteral("<v>([^<]*)</v>"));
  int values = 0;
  for (auto it = number.globalMatch(xml); it.hasNext();) {
    const QString v = it.next().captured(1);
    ++values;
    EXPECT_FALSE(v.contains(QLatin1Char(','))) << v.toStdString();
  }
  // The loop proves nothing if no value was found.
  EXPECT_GT(values, 0);
}

// --variant fills from a variant saved on the screen (here by --save-variant, from what
// passed the checks); the options given take its place.
TEST_F(BatchTest, VariantsAreSavedFromWhatPassedAndFillTheRun) {
  // The runs are separate processes that share the suite's user folders, so a variant saved by one
  // is there for the next.
  const QString report = QStringLiteral("Registro de Entradas por Item - Contribuições (txt)");
  BatchResult r =
      batch({"--report",  report,           "--empresa",      "01",         "--imposto", "50",
             "--inicio",  "01/01/2025",     "--fim",          "31/01/2025", "--prodini", "101001",
             "--prodfin", "402002",         "--nivel",        "1",          "--filiais", "0003",
             "--out",     path("var1.txt"), "--save-variant", "Janeiro"});
  ASSERT_EQ(r.status, 0) << r.err.toStdString();
  EXPECT_TRUE(r.err.contains(QStringLiteral("Variante 'Janeiro' salva."))) << r.err.toStdString();

  // Only the end date is given besides the variant. Company, tax, start date and branch in the
  // dump must therefore come from what the first run saved.
  r = batch({"--report", report, "--variant", "Janeiro", "--fim", "28/02/2025", "--out",
             path("var2.txt"), "--dump-params"});
  ASSERT_EQ(r.status, 0) << r.err.toStdString();
  const QJsonObject p = QJsonDocument::fromJson(r.out.split(QLatin1Char('\n')).value(0).toUtf8())
                            .object()
                            .value(QStringLiteral("params"))
                            .toObject();
  EXPECT_EQ(p.value(QStringLiteral("P_CDEMPRESA")).toString(), QStringLiteral("01"));
  EXPECT_EQ(p.value(QStringLiteral("P_CDIMPOSTO")).toString(), QStringLiteral("50"));
  EXPECT_EQ(p.value(QStringLiteral("P_DTINICIO")).toString(), QStringLiteral("2025-01-01"));
  EXPECT_EQ(p.value(QStringLiteral("P_DTFINAL")).toString(), QStringLiteral("2025-02-28"))
      << "the option given takes the variant's place";
  // Lists chosen through a dialog are kept in the variant too, not just the plain fields.
  EXPECT_EQ(p.value(QStringLiteral("P_CDFILIAL")).toString(), QStringLiteral("0003"));

  // A variant that was not saved is a wrong command line, and the message names it.
  r = batch({"--report", report, "--variant", "Fevereiro"});
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(r.err.contains(QStringLiteral("'Fevereiro'"))) << r.err.toStdString();

  // A run whose checks fail keeps no variant.
  r = batch({"--report", report, "--variant", "Janeiro", "--empresa", "99", "--save-variant",
             "Ruim", "--out", path("var3.txt")});
  // Company 99 takes the place of the variant's 01 and fails the check, so the run ends before
  // "Ruim" could be saved; the word Variante would appear in the output if it had been.
  EXPECT_EQ(r.status, 3);
  EXPECT_FALSE(r.err.contains(QStringLiteral("Variante"))) << r.err.toStdString();
}

// A variant saved with the period as a rule gives the dates of the day it runs: saved on 15
// February 2025 with "Mês anterior" (January), run a month later it reports February.
TEST_F(BatchTest, AVariantWithAPeriodRuleGivesTheMonthBeforeTheDayItRuns) {
  const QString report = QStringLiteral("Registro de Entradas por Item - Contribuições (txt)");
  // Start and end date of the first dumped query, joined by a blank, so one comparison covers the
  // period.
  auto datesOf = [](const BatchResult& r) {
    const QJsonObject p = QJsonDocument::fromJson(r.out.split(QLatin1Char('\n')).value(0).toUtf8())
                              .object()
                              .value(QStringLiteral("params"))
                              .toObject();
    return p.value(QStringLiteral("P_DTINICIO")).toString() + QLatin1Char(' ') +
           p.value(QStringLiteral("P_DTFINAL")).toString();
  };
  // --hoje sets the day the run takes as today. For 15/02/2025 the rule gives 1 to 31 January.
  BatchResult r = batch(
      {"--report",      report,           "--empresa", "01",         "--imposto", "50",
       "--periodo",     "Mês anterior",   "--hoje",    "15/02/2025", "--prodini", "101001",
       "--prodfin",     "402002",         "--nivel",   "1",          "--out",     path("rule1.txt"),
       "--dump-params", "--save-variant", "Fechamento"});
  ASSERT_EQ(r.status, 0) << r.err.toStdString();
  EXPECT_EQ(datesOf(r), QStringLiteral("2025-01-01 2025-01-31"));

  r = batch({"--report", report, "--variant", "Fechamento", "--hoje", "15/03/2025", "--out",
             path("rule2.txt"), "--dump-params"});
  ASSERT_EQ(r.status, 0) << r.err.toStdString();
  // The rule was saved and not its dates: a month later the same variant gives February, with 28
  // days in 2025.
  EXPECT_EQ(datesOf(r), QStringLiteral("2025-02-01 2025-02-28"));

  // A copy saved from it keeps the rule; "Datas fixas" keeps the dates of the day instead.
  r = batch({"--report", report, "--variant", "Fechamento", "--hoje", "15/03/2025", "--out",
             path("rule3.txt"), "--save-variant", "Copia"});
  ASSERT_EQ(r.status, 0) << r.err.toStdString();
  // The rule gives February on this day, and --periodo fixo makes the saved variant hold those two
  // dates instead of the rule.
  r = batch({"--report", report, "--variant", "Fechamento", "--hoje", "15/03/2025", "--periodo",
             "fixo", "--out", path("rule4.txt"), "--save-variant", "Fevereiro"});
  ASSERT_EQ(r.status, 0) << r.err.toStdString();
  r = batch({"--report", report, "--variant", "Copia", "--hoje", "10/04/2025", "--out",
             path("rule5.txt"), "--dump-params"});
  // On 10 April the copy gives March, so it took over the rule.
  EXPECT_EQ(datesOf(r), QStringLiteral("2025-03-01 2025-03-31")) << r.err.toStdString();
  r = batch({"--report", report, "--variant", "Fevereiro", "--hoje", "10/04/2025", "--out",
             path("rule6.txt"), "--dump-params"});
  // On the same 10 April this one still gives February, so its dates no longer move.
  EXPECT_EQ(datesOf(r), QStringLiteral("2025-02-01 2025-02-28")) << r.err.toStdString();

  // Options that contradict each other or hold a wrong value, with a part of the message expected.
  struct Wrong {
    QStringList args;
    const char* says;
  };
  // A day that does not exist, 30/02/2025, and a wrong form, 2025-02-15, are both refused for
  // --hoje on the command line, unlike a missing day in the date fields, which ends with status 3.
  for (const Wrong& w :
       {Wrong{{"--periodo", "Semana passada"}, "--periodo 'Semana passada': use Mês anterior"},
        Wrong{{"--periodo", "Mês atual", "--inicio", "01/01/2025"}, "não vale junto com --inicio"},
        Wrong{{"--hoje", "30/02/2025"}, "--hoje '30/02/2025': informe uma data que exista"},
        Wrong{{"--hoje", "2025-02-15"}, "--hoje '2025-02-15'"}}) {
    r = batch(QStringList{"--report", report, "--empresa", "01"} + w.args);
    EXPECT_EQ(r.status, 2) << w.says;
    EXPECT_TRUE(r.err.contains(QString::fromUtf8(w.says))) << r.err.toStdString();
  }
}

// Each workbook and text file carries what was run and a digest of its data; --verify
// recomputes it from the file alone, takes the file as made and refuses a copy with one digit
// of one amount changed, or a file without a digest.
TEST_F(BatchTest, VerifyTakesTheFilesAsMadeAndRefusesOneDigitChanged) {
  // Shared by the workbook and the text file, so both hold the same company and period; the report
  // and the output path are added for each run.
  const QStringList params = {"--empresa",  "01",     "--imposto",  "50",        "--inicio",
                              "01/01/2025", "--fim",  "31/01/2025", "--prodini", "101001",
                              "--prodfin",  "402002", "--nivel",    "2"};
  // The assertion needs a function returning void, and a failure in it leaves the lambda alone:
  // the test itself goes on.
  auto write = [](const QString& file, const QByteArray& bytes) {
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
  };

  BatchResult r =
      batch(QStringList{"--report", "Registro de Entradas por Item - Contribuições (Excel)",
                        "--out", path("proof.xlsx")} +
            params);
  ASSERT_EQ(r.status, 0) << r.err.toStdString();
  // The script prints the document properties as JSON. If it fails, the object is empty and the
  // checks below fail on empty values.
  const QJsonObject props =
      QJsonDocument::fromJson(tool(QStringLiteral("python3"),
                                   {QStringLiteral(LRC_SOURCE_DIR "/tests/reports/xlsx_proof.py"),
                                    QStringLiteral("props"), path("proof.xlsx")})
                                  .toUtf8())
          .object();
  EXPECT_EQ(props.value(QStringLiteral("Relatório")).toString(),
            QStringLiteral("LRC473 Registro de Entradas por Item - Contribuições (Excel)"));
  EXPECT_TRUE(props.value(QStringLiteral("Parâmetros"))
                  .toString()
                  .contains(QStringLiteral("Período: 01/01/2025 a 31/01/2025")))
      << props.value(QStringLiteral("Parâmetros")).toString().toStdString();
  // Who runs the tests is not known here, so the name just has to be there.
  EXPECT_FALSE(props.value(QStringLiteral("Emitido por")).toString().isEmpty());
  // The moment changes from run to run, so its form is checked: fromString gives an invalid value
  // for anything but an ISO date and time.
  EXPECT_TRUE(
      QDateTime::fromString(props.value(QStringLiteral("Emitido em")).toString(), Qt::ISODate)
          .isValid());
  EXPECT_EQ(props.value(QStringLiteral("Programa")).toString(), QStringLiteral("LRC47300 1.0"));
  const QString digest = props.value(QStringLiteral("SHA-256 dos dados")).toString();
  // SHA-256 has 32 bytes, which are 64 lower-case hexadecimal digits.
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{64}$")).match(digest).hasMatch());

  r = verify(path("proof.xlsx"));
  EXPECT_EQ(r.status, 0) << r.err.toStdString();
  // --verify has to print the digest that the property carries, which ties its answer to the value
  // read from the file.
  EXPECT_TRUE(r.out.contains(QStringLiteral("está como foi gerado (SHA-256 ") + digest))
      << r.out.toStdString();
  // The script writes the changed copy to its second path and prints nothing, so any output,
  // including the marker of a failed tool, stops the test.
  ASSERT_EQ(tool(QStringLiteral("python3"),
                 {QStringLiteral(LRC_SOURCE_DIR "/tests/reports/xlsx_proof.py"),
                  QStringLiteral("tamper"), path("proof.xlsx"), path("tampered.xlsx")}),
            QString());
  r = verify(path("tampered.xlsx"));
  // A changed file ends with status 1 and its message on the error output, while the good result
  // is printed to standard output.
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.contains(QStringLiteral("foi alterado depois de gerado")))
      << r.err.toStdString();

  r = batch(QStringList{"--report", "Registro de Entradas por Item - Contribuições (txt)", "--out",
                        path("proof.txt")} +
            params);
  ASSERT_EQ(r.status, 0) << r.err.toStdString();
  QFile txt(path("proof.txt"));
  ASSERT_TRUE(txt.open(QIODevice::ReadOnly));
  const QByteArray text = txt.readAll();
  // The file ends with a line break, so the search starts one byte before it and finds the break
  // ahead of the last line. For "a\nSHA\n", 6 bytes, it starts at 4 and finds 1; the + 1 keeps
  // that break, and the body is "a\n".
  const QByteArray body = text.left(text.lastIndexOf('\n', text.size() - 2) + 1);
  EXPECT_EQ(text.mid(body.size()),
            "SHA-256: " + QCryptographicHash::hash(body, QCryptographicHash::Sha256).toHex() + '\n')
      << "the last line: the digest of every line before it";
  EXPECT_EQ(verify(path("proof.txt")).status, 0);

  // One digit of one amount: the first "d,dd" of a record line.
  QByteArray changed = text;
  // The text is decoded as Latin-1 so that a position in the string is also the position in the
  // bytes, even with accented letters in UTF-8 before it.
  const QRegularExpressionMatch amount =
      QRegularExpression(QStringLiteral("\\d,\\d\\d")).match(QString::fromLatin1(text));
  ASSERT_TRUE(amount.hasMatch());
  // From the digit before the comma, + 1 is the comma and + 2 the first decimal: in 3,45 that is
  // the 4.
  const qsizetype at = amount.capturedStart() + 2;  // read as Latin-1: one byte a character
  // Always a different digit: 1 becomes 2 and any other becomes 1, so 3,45 turns into 3,15 and the
  // length stays the same.
  changed[at] = changed[at] == '1' ? '2' : '1';
  write(path("tampered.txt"), changed);
  r = verify(path("tampered.txt"));
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.contains(QStringLiteral("foi alterado depois de gerado")))
      << r.err.toStdString();

  // The body alone is the file as made without its digest line.
  write(path("nodigest.txt"), body);
  r = verify(path("nodigest.txt"));
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.contains(QStringLiteral("não termina com a linha do SHA-256")))
      << r.err.toStdString();
}

// A PDF names what was run in its document information and in its XMP metadata, and stays a
// PDF that qpdf finds no fault in.
TEST_F(BatchTest, APdfNamesWhoRanWhatWhenAndWithWhichProgram) {
  // Without --command the run saves, here to a PDF, as the extension of --out asks for this
  // register.
  BatchResult r = batch({"--report", "Registro de Apuração Contribuições", "--empresa", "01",
                         "--livro", "0000000001", "--inicio", "01/01/2025", "--fim", "31/01/2025",
                         "--out", path("proof.pdf")});
  ASSERT_EQ(r.status, 0) << r.err.toStdString();
  // If qpdf ends with a failure, tool returns its marker and the sentence is not found.
  EXPECT_TRUE(tool(QStringLiteral("qpdf"), {QStringLiteral("--check"), path("proof.pdf")})
                  .contains(QStringLiteral("No syntax or stream encoding errors")));
  const QString info = tool(QStringLiteral("pdfinfo"), {path("proof.pdf")});
  // pdfinfo fills up its captions with blanks to align the values, so the number of blanks in
  // these texts matters.
  for (const char* want : {"Subject:         Empresa: 01 - Comercial Ipiranga Ltda; ",
                           "Período: 01/01/2025 a 31/01/2025", "Producer:        LRC47300 1.0",
                           "Metadata Stream: yes"})
    EXPECT_TRUE(info.contains(QString::fromUtf8(want))) << want << "\n" << info.toStdString();
  // A match that fails has no captured texts, so the list is empty when the author is missing or
  // blank. The name itself depends on who runs the tests.
  EXPECT_FALSE(
      QRegularExpression(QStringLiteral("^Author: +\\S"), QRegularExpression::MultilineOption)
          .match(info)
          .capturedTexts()
          .isEmpty());
  // The XMP packet, read by expat: the same parameters and program.
  const QString xmp = tool(
      QStringLiteral("python3"),
      {QStringLiteral("-c"),
       QStringLiteral("import subprocess, sys; from xml.dom import minidom\n"
                      "d = minidom.parseString(subprocess.run(['pdfinfo', '-meta', sys.argv[1]],"
                      " capture_output=True, check=True).stdout.split(b'<?xpacket end')[0]"
                      ".split(b'?>', 1)[1])\n"
                      "for t in ('dc:description', 'pdf:Producer', 'xmp:CreateDate'):\n"
                      "  print(d.getElementsByTagName(t)[0].toxml())"),
       path("proof.pdf")});
  // The script cuts off the packet's opening and closing instructions and parses the rest as XML.
  // A missing element raises an error in it, and xmp then holds the marker of a failed tool, which
  // fails both checks.
  EXPECT_TRUE(xmp.contains(QStringLiteral("Livro Magnético: 0000000001 - EFD Contribuições")))
      << xmp.toStdString();
  EXPECT_TRUE(xmp.contains(QStringLiteral("<pdf:Producer>LRC47300 1.0</pdf:Producer>")))
      << xmp.toStdString();
}

// A PDF carries the SHA-256 of the whole file but the digest's own value in its document
// information; --verify takes it as made and refuses a copy whose page shows one digit of one
// amount changed (in the content stream qpdf wrote uncompressed, the offsets fixed), and a PDF
// without the digest.
TEST_F(BatchTest, VerifyTakesAPdfAsMadeAndRefusesOneDigitChangedOnAPage) {
  // Makes one PDF and derives two others from it, one with a changed amount and one without the
  // document information, then verifies all three.
  BatchResult r = batch({"--report", "Registro de Apuração Contribuições", "--empresa", "01",
                         "--livro", "0000000001", "--inicio", "01/01/2025", "--fim", "31/01/2025",
                         "--out", path("digest.pdf")});
  ASSERT_EQ(r.status, 0) << r.err.toStdString();
  // The -custom option lists the entries of the document information that have no standard name;
  // the digest is one of them.
  const QRegularExpressionMatch carried =
      QRegularExpression(QStringLiteral("^SHA-256 dos dados: *([0-9a-f]{64})$"),
                         QRegularExpression::MultilineOption)
          .match(tool(QStringLiteral("pdfinfo"), {QStringLiteral("-custom"), path("digest.pdf")}));
  ASSERT_TRUE(carried.hasMatch()) << "pdfinfo reads the digest in the document information";
  r = verify(path("digest.pdf"));
  EXPECT_EQ(r.status, 0) << r.err.toStdString();
  // Verification must name the same digest that pdfinfo read, not merely accept the file.
  EXPECT_TRUE(
      r.out.contains(QStringLiteral("está como foi gerado (SHA-256 ") + carried.captured(1)))
      << r.out.toStdString();

  // The script writes the changed copy and prints two amounts with a blank between them; the
  // second is the one the changed page shows. A failed run gives the marker, which has no blank,
  // so the list has one part and the assertion stops the test.
  const QStringList amounts =
      tool(QStringLiteral("python3"),
           {QStringLiteral(LRC_SOURCE_DIR "/tests/reports/pdf_proof.py"), QStringLiteral("tamper"),
            path("digest.pdf"), path("tampered.pdf")})
          .split(QLatin1Char(' '));
  ASSERT_EQ(amounts.size(), 2) << amounts.join(QLatin1Char(' ')).toStdString();
  // The changed copy has to be a sound PDF, so that --verify refuses it for its contents and not
  // for a broken structure.
  EXPECT_TRUE(tool(QStringLiteral("qpdf"), {QStringLiteral("--check"), path("tampered.pdf")})
                  .contains(QStringLiteral("No syntax or stream encoding errors")));
  const QString page = tool(QStringLiteral("pdftotext"),
                            {QStringLiteral("-layout"), path("tampered.pdf"), QStringLiteral("-")});
  // trimmed() removes the line break at the end of the script's output.
  EXPECT_TRUE(page.contains(amounts[1].trimmed())) << "the page shows the amount changed";
  r = verify(path("tampered.pdf"));
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.contains(QStringLiteral("foi alterado depois de gerado")))
      << r.err.toStdString();

  // The pages alone, in a new file that qpdf makes: no document information.
  ASSERT_EQ(tool(QStringLiteral("qpdf"),
                 {QStringLiteral("--empty"), QStringLiteral("--pages"), path("digest.pdf"),
                  QStringLiteral("--"), path("nodigest.pdf")}),
            QString());
  r = verify(path("nodigest.pdf"));
  // A missing digest gives the same status as a wrong one; the message is what tells them apart.
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.contains(QStringLiteral("não traz o SHA-256 dos dados")))
      << r.err.toStdString();
}

}  // namespace
