// Long branch and operation-type lists in the heading's parameter block: the first page shows
// as many codes as fit on a few lines and how many are left out, the body still starts on it,
// and the lists are given whole on pages of their own after the report (read back with
// pdftotext) and on the "Parâmetros" sheet (read by a conforming XML parser), never cut at a
// cell's limit.
#include "tests/reports/report_fixture.h"

#include "platform/reportpack/reportlibrary.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <map>

namespace {

const QString kItemReport = QStringLiteral("Registro de Entradas por Item - Contribuições (Excel)");
const QString kSummaryEnd = QStringLiteral(" (lista completa ao final do relatório)");

QStringList codes(const char* prefix, int n) {
  QStringList out;
  for (int i = 1; i <= n; ++i)
    out << QLatin1String(prefix) + QStringLiteral("%1").arg(i, 4, 10, QLatin1Char('0'));
  return out;
}

QString tool(const QString& program, const QStringList& args, int* exitCode = nullptr) {
  QProcess p;
  p.start(program, args);
  if (!p.waitForFinished(60000)) return QStringLiteral("<%1 did not finish>").arg(program);
  if (exitCode) *exitCode = p.exitCode();
  return QString::fromUtf8(p.readAllStandardOutput());
}

// The codes of a prefix ("F0001") in the order they stand in the text.
QStringList codesIn(const QString& text, const char* prefix) {
  const QRegularExpression code(QStringLiteral("\\b%1\\d{4}\\b").arg(QLatin1String(prefix)));
  QStringList out;
  for (auto it = code.globalMatch(text); it.hasNext();) out << it.next().captured(0);
  return out;
}

// The item report of a month without rows for company 01, with the lists given, headed as the
// screen heads it (the lists as list lines).
class ParamBlockTest : public DemoReportTest {
protected:
  void SetUp() override {
    DemoReportTest::SetUp();
    dialog.DescribeParams = [this](const TParams&) {
      ReportParamBlock b;
      b.company = QStringLiteral("01 - Comercial Ipiranga Ltda");
      b.period = QStringLiteral("01/01/2030 a 31/01/2030");
      b.lines = {{QStringLiteral("Empresa"), b.company}, {QStringLiteral("Período"), b.period}};
      b.lines.push_back(ReportBlockLine::List(QStringLiteral("Filiais"), branches));
      b.lines.push_back(ReportBlockLine::List(QStringLiteral("Tipos de operação"), operations));
      return b;
    };
    const ReportLibrary lib({QStringLiteral(LRC_SOURCE_DIR "/reports")}, QStringLiteral("/none"));
    const std::optional<ReportDefinition> d = lib.Find(QStringLiteral("LRC473"), kItemReport);
    ASSERT_TRUE(d);
    definition = *d;
  }
  void Bind(TParams& params) override {
    BindDemoParams(params, QDate(2030, 1, 31));
    for (int i = 0; i < params.Count(); ++i) {
      TParam& p = params[i];
      if (p.Name == QLatin1String("P_DTINICIO")) p.SetAsDate(QDate(2030, 1, 1));
      if (p.Name == QLatin1String("P_CDFILIAL")) p.SetAsString(branches.join(QLatin1Char(',')));
      if (p.Name == QLatin1String("P_CDTIPOOPER")) p.SetAsString(operations.join(QLatin1Char(',')));
    }
  }

  // The text of the report printed to PDF, page by page; qpdf must find no fault in it.
  QStringList printedPages() {
    const QString path = dir.filePath(QStringLiteral("block.pdf"));
    {
      const auto sink = MakePdfSink(path, definition.landscape, true);
      RunReport(definition, *sink, ctx);
    }
    int qpdf = -1;
    const QString check = tool(QStringLiteral("qpdf"), {QStringLiteral("--check"), path}, &qpdf);
    EXPECT_EQ(qpdf, 0) << check.toStdString();
    QStringList pages =
        tool(QStringLiteral("pdftotext"), {path, QStringLiteral("-")}).split(QLatin1Char('\f'));
    if (!pages.isEmpty() && pages.last().trimmed().isEmpty()) pages.removeLast();
    return pages;
  }

  // The pages the paginated layout lays out for print and preview ("Página x de y").
  int countedPages() {
    int pages = 0;
    const auto counter = MakePageCountSink(ReportPageLayout(definition.landscape), &pages);
    RunReport(definition, *counter, ctx);
    return pages;
  }

  ReportDefinition definition;
  QStringList branches, operations;
};

TEST_F(ParamBlockTest, LongListsAreSummarisedOnTheBlockAndGivenWholeOnPagesAfterTheReport) {
  branches = codes("F", 5000);
  operations = codes("E", 2000);
  const QStringList pages = printedPages();
  ASSERT_GE(pages.size(), 3);
  const QLocale brazil(QLocale::Portuguese, QLocale::Brazil);

  // The first page: the first codes of each list in order, the count of the rest, and the
  // body under the block.
  const QString& first = pages[0];
  for (const auto& [list, prefix] : {std::pair{&branches, "F"}, std::pair{&operations, "E"}}) {
    SCOPED_TRACE(prefix);
    const QStringList shown = codesIn(first, prefix);
    ASSERT_GE(shown.size(), 10);
    EXPECT_EQ(shown, list->mid(0, shown.size()));
    EXPECT_TRUE(first.contains(QStringLiteral("… e mais %1")
                                   .arg(brazil.toString(qlonglong(list->size() - shown.size())))));
  }
  EXPECT_EQ(first.count(kSummaryEnd), 2);
  EXPECT_TRUE(first.contains(QStringLiteral("Nenhum registro encontrado")));

  // The pages after the report: every code once, in order, under its label with the count.
  const QString rest = QStringList(pages.mid(1)).join(QLatin1Char('\n'));
  EXPECT_TRUE(pages[1].contains(QStringLiteral("Listas completas dos parâmetros")));
  EXPECT_TRUE(rest.contains(QStringLiteral("Filiais (5.000):")));
  EXPECT_TRUE(rest.contains(QStringLiteral("Tipos de operação (2.000):")));
  EXPECT_TRUE(codesIn(rest, "F") == branches) << "the branches whole";
  EXPECT_TRUE(codesIn(rest, "E") == operations) << "the operation types whole";
  EXPECT_LT(rest.indexOf(QStringLiteral("Filiais (5.000):")),
            rest.indexOf(QStringLiteral("Tipos de operação (2.000):")));

  // The same pages for print and preview, and every page numbered of all.
  EXPECT_EQ(countedPages(), pages.size());
  const QString last = QStringLiteral("Página %1 de %1").arg(pages.size());
  EXPECT_TRUE(pages.last().contains(last)) << last.toStdString();

  // The document information and its XMP copy carry the parameters summarised, not the tens
  // of thousands of characters of the lists.
  const QString pdf = dir.filePath(QStringLiteral("block.pdf"));
  const QString info = tool(QStringLiteral("pdfinfo"), {pdf});
  const QString subject =
      QRegularExpression(QStringLiteral("^Subject: +(.*)$"), QRegularExpression::MultilineOption)
          .match(info)
          .captured(1);
  EXPECT_LE(subject.size(), 255);
  EXPECT_TRUE(
      subject.startsWith(QStringLiteral("Empresa: 01 - Comercial Ipiranga Ltda; "
                                        "Período: 01/01/2030 a 31/01/2030; "
                                        "Filiais: F0001, ")))
      << subject.toStdString();
  EXPECT_TRUE(subject.contains(QStringLiteral(" … e mais ")));
  EXPECT_TRUE(subject.endsWith(QStringLiteral("; listas completas no relatório")));
  const QString xmp = tool(QStringLiteral("pdfinfo"), {QStringLiteral("-meta"), pdf});
  EXPECT_TRUE(
      xmp.contains(QStringLiteral("<dc:description><rdf:Alt><rdf:li xml:lang=\"x-default\">") +
                   subject + QStringLiteral("</rdf:li>")))
      << xmp.toStdString();
  EXPECT_LT(xmp.size(), 2000);
}

TEST_F(ParamBlockTest, ListsThatFitAreWholeOnTheBlockWithNoPageAfter) {
  branches = codes("F", 3);
  operations = codes("E", 1);
  const QStringList pages = printedPages();
  ASSERT_EQ(pages.size(), 1);
  EXPECT_TRUE(pages[0].contains(QStringLiteral("F0001, F0002, F0003")));
  EXPECT_EQ(codesIn(pages[0], "E"), operations);
  EXPECT_FALSE(pages[0].contains(QStringLiteral("e mais")));
  EXPECT_FALSE(pages[0].contains(QStringLiteral("Listas completas")));
  EXPECT_EQ(countedPages(), 1);
}

// The "Parâmetros" sheet as a conforming XML parser reads it (tests/reports/xlsx_cells.py):
// row by row, the label (column A) and the value (column B).
std::vector<std::pair<QString, QString>> parameterRows(const QString& path) {
  int exit = -1;
  const QString out =
      tool(QFile::exists(QStringLiteral("/usr/bin/python3")) ? QStringLiteral("/usr/bin/python3")
                                                             : QStringLiteral("python3"),
           {QStringLiteral(LRC_SOURCE_DIR "/tests/reports/xlsx_cells.py"), path}, &exit);
  EXPECT_EQ(exit, 0);
  std::map<int, std::pair<QString, QString>> rows;
  bool inSheet = false;
  for (const QString& line : out.split(QLatin1Char('\n'))) {
    if (line.startsWith(QLatin1String("sheet "))) {
      inSheet = line == QStringLiteral("sheet Parâmetros");
      continue;
    }
    const QStringList f = line.split(QLatin1Char(' '));
    if (!inSheet || f.size() < 4 || f[1] != QLatin1String("inlineStr")) continue;
    const QString value =
        QJsonDocument::fromJson(("[" + line.section(QLatin1Char(' '), 3) + "]").toUtf8())
            .array()[0]
            .toString();
    const int row = f[0].mid(1).toInt();
    (f[0].startsWith(QLatin1Char('A')) ? rows[row].first : rows[row].second) = value;
  }
  std::vector<std::pair<QString, QString>> byRow;
  for (const auto& [row, cells] : rows) byRow.push_back(cells);
  return byRow;
}

// 8,000 branches of five characters are 55,998 characters: more than a cell holds (32,767),
// where the workbook used to cut the list.
TEST_F(ParamBlockTest, TheParametersSheetHoldsEveryCodeOfAListLongerThanACell) {
  branches = codes("F", 8000);
  operations = codes("E", 2000);
  const QString path = dir.filePath(QStringLiteral("block.xlsx"));
  {
    const auto sink = MakeXlsxSink(path);
    RunReport(definition, *sink, ctx);
  }
  const std::vector<std::pair<QString, QString>> rows = parameterRows(path);
  auto listAt = [&](const QString& label, int* cells) {
    QStringList parts;
    *cells = 0;
    for (std::size_t r = 0; r < rows.size(); ++r) {
      if (rows[r].first != label) continue;
      for (std::size_t k = r; k < rows.size() && (k == r || rows[k].first.isEmpty()); ++k) {
        EXPECT_LE(rows[k].second.size(), 32767);
        parts << rows[k].second;
        ++*cells;
      }
      break;
    }
    return parts.join(QStringLiteral(", "));
  };
  int cells = 0;
  EXPECT_TRUE(listAt(QStringLiteral("Filiais"), &cells) == branches.join(QStringLiteral(", ")));
  EXPECT_EQ(cells, 2);
  EXPECT_TRUE(listAt(QStringLiteral("Tipos de operação"), &cells) ==
              operations.join(QStringLiteral(", ")));
  EXPECT_EQ(cells, 1);

  // The custom properties as expat reads them: each within the 255 characters Office takes,
  // the parameters summarised with the first codes of each list and the count of the rest.
  const QJsonObject props =
      QJsonDocument::fromJson(tool(QStringLiteral("python3"),
                                   {QStringLiteral(LRC_SOURCE_DIR "/tests/reports/xlsx_proof.py"),
                                    QStringLiteral("props"), path})
                                  .toUtf8())
          .object();
  ASSERT_EQ(props.size(), 6);
  for (auto it = props.begin(); it != props.end(); ++it)
    EXPECT_LE(it.value().toString().size(), 255) << it.key().toStdString();
  const QString summary = props.value(QStringLiteral("Parâmetros")).toString();
  EXPECT_TRUE(
      summary.startsWith(QStringLiteral("Empresa: 01 - Comercial Ipiranga Ltda; "
                                        "Período: 01/01/2030 a 31/01/2030; "
                                        "Filiais: F0001, F0002, ")))
      << summary.toStdString();
  EXPECT_TRUE(summary.endsWith(QStringLiteral("; listas completas na planilha Parâmetros")));
  const QLocale brazil(QLocale::Portuguese, QLocale::Brazil);
  for (const auto& [list, prefix] : {std::pair{&branches, "F"}, std::pair{&operations, "E"}}) {
    const QStringList shown = codesIn(summary, prefix);
    ASSERT_GE(shown.size(), 3) << prefix;
    EXPECT_EQ(shown, list->mid(0, shown.size()));
    EXPECT_TRUE(summary.contains(
        QStringLiteral("… e mais %1").arg(brazil.toString(qlonglong(list->size() - shown.size())))))
        << summary.toStdString();
  }
}

// A workbook with such lists as LibreOffice opens it (where it is installed).
TEST_F(ParamBlockTest, LibreOfficeOpensAWorkbookWithLongLists) {
  const QString soffice = QStandardPaths::findExecutable(QStringLiteral("soffice"));
  if (soffice.isEmpty()) GTEST_SKIP() << "LibreOffice is not installed";
  branches = codes("F", 8000);
  operations = codes("E", 2000);
  const QString path = dir.filePath(QStringLiteral("block.xlsx"));
  {
    const auto sink = MakeXlsxSink(path);
    RunReport(definition, *sink, ctx);
  }
  int exit = -1;
  tool(soffice,
       {QStringLiteral("-env:UserInstallation=file://") + dir.filePath(QStringLiteral("profile")),
        QStringLiteral("--headless"), QStringLiteral("--convert-to"), QStringLiteral("csv"),
        QStringLiteral("--outdir"), dir.filePath(QStringLiteral("csv")), path},
       &exit);
  EXPECT_EQ(exit, 0);
  QFile csv(dir.filePath(QStringLiteral("csv/block.csv")));
  ASSERT_TRUE(csv.open(QIODevice::ReadOnly));
  EXPECT_TRUE(QString::fromUtf8(csv.readAll()).contains(QStringLiteral("Nenhum registro")));
}

// The block on one line within a limit: whole when it fits, else the lists cut round by round
// (each showing what fits of its first items and the count of the rest) and where they stand
// whole named; a line too long without lists cut with "…".
TEST(ReportHeadingParameters, TheLineFitsItsLimit) {
  auto heading = [](std::vector<ReportBlockLine> lines) {
    ReportHeading h;
    h.block = std::move(lines);
    return h;
  };
  const ReportBlockLine company(QStringLiteral("Empresa"), QStringLiteral("01"));
  const struct {
    const char* name;
    ReportHeading heading;
    int limit;
    QString expected;
  } cases[] = {
      {"fits", heading({company, ReportBlockLine::List(QStringLiteral("Filiais"), codes("F", 2))}),
       40, QStringLiteral("Empresa: 01; Filiais: F0001, F0002")},
      {"one list cut",
       heading({company, ReportBlockLine::List(QStringLiteral("Filiais"), codes("F", 1000))}), 60,
       QStringLiteral("Empresa: 01; Filiais: F0001, F0002 … e mais 998; ver abaixo")},
      {"two lists, round by round",
       heading({ReportBlockLine::List(QStringLiteral("A"), codes("A", 9)),
                ReportBlockLine::List(QStringLiteral("B"), codes("B", 9))}),
       70, QStringLiteral("A: A0001, A0002 … e mais 7; B: B0001, B0002 … e mais 7; ver abaixo")},
      {"no item fits",
       heading({company, ReportBlockLine::List(QStringLiteral("Filiais"), codes("F", 5000))}), 45,
       QStringLiteral("Empresa: 01; Filiais: 5.000 itens; ver abaixo")},
      {"no list, cut",
       heading({ReportBlockLine(QStringLiteral("Empresa"), QString(300, QLatin1Char('x')))}), 20,
       QStringLiteral("Empresa: xxxxxxxxxx…")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QString line = c.heading.ParametersWithin(c.limit, QStringLiteral("ver abaixo"));
    EXPECT_EQ(line.toStdString(), c.expected.toStdString());
    EXPECT_LE(line.size(), c.limit);
  }
  // A surrogate pair is never split.
  EXPECT_EQ(TextWithin(QStringLiteral("ab\U0001F600cd"), 4), QStringLiteral("ab…"));
}

}  // namespace
