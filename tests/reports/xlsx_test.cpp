// The "(Excel)" titles on the demo data, reopened with openpyxl as an analyst's spreadsheet
// program reads them: one heading row, frozen; one typed row per record under an autofilter
// that covers exactly the records; totals on a sheet of their own; the "Parâmetros" sheet;
// and records beyond a sheet's row limit continued on further sheets; and LibreOffice, headless,
// reading every title as openpyxl does.
#include "tests/data/engines.h"
#include "tests/reports/report_fixture.h"

#include "platform/reportpack/reportdesignerdialog.h"
#include "platform/reportpack/reportengine.h"
#include "platform/reportpack/reportsink.h"

#include <QDate>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>

namespace {

// Counts the records and total lines the engine hands to a writer.
class CountingSink final : public ReportSink {
public:
  qint64 rows = 0, totals = 0;
  void Begin(const ReportHeading&) override {}
  void BeginSection(const ReportQuery&) override {}
  void GroupHeader(int, const QString&) override {}
  void Row(ReportRow&) override { ++rows; }
  void TotalRow(int, const QString&, const std::vector<QVariant>&) override { ++totals; }
  void NoRows(const QString&) override {}
  void EndSection() override {}
  void End() override {}
};

QString columnName(int index) {
  QString s;
  for (int n = index + 1; n > 0; n = (n - 1) / 26) s.prepend(QChar(u'A' + char16_t((n - 1) % 26)));
  return s;
}

class XlsxTest : public DemoReportTest {
protected:
  void Bind(TParams& params) override {
    for (int i = 0; i < params.Count(); ++i) {
      TParam& p = params[i];
      if (p.Name == QLatin1String("P_DTINICIO"))
        p.SetAsDate(QDate(2025, 1, 1));
      else if (p.Name == QLatin1String("P_DTFINAL"))
        p.SetAsDate(QDate(2026, 12, 31));
      else if (p.Name == QLatin1String("P_CDEMPRESA"))
        p.SetAsString(QStringLiteral("01"));
      else if (p.Name == QLatin1String("P_CDIMPOSTO"))
        p.SetAsString(QStringLiteral("50"));
      else if (p.Name == QLatin1String("P_NVTOT"))
        p.SetAsString(QStringLiteral("2"));
      else
        p.SetAsString(QString());
    }
  }

  std::vector<ReportDefinition> excelTitles() const {
    std::vector<ReportDefinition> out;
    for (ReportDefinition& d : Titles())
      if (d.OutputKind() == ReportOutputKind::Xlsx) out.push_back(std::move(d));
    return out;
  }

  // The sheets of the workbook as openpyxl reads them.
  QJsonArray write(const ReportDefinition& d, qint64 rowLimit) {
    const QString path = dir.filePath(QStringLiteral("%1.xlsx").arg(d.order));
    {
      const auto sink = MakeXlsxSink(path, rowLimit);
      RunReport(d, *sink, ctx);
    }
    return sheetsOf(path);
  }

  static QJsonArray sheetsOf(const QString& path) {
    // Debian's interpreter, where python3-openpyxl installs (another may be first on PATH).
    const QString python = QFile::exists(QStringLiteral("/usr/bin/python3"))
                               ? QStringLiteral("/usr/bin/python3")
                               : QStringLiteral("python3");
    QProcess p;
    p.start(python, {QStringLiteral(LRC_SOURCE_DIR "/tests/reports/xlsx_sheets.py"), path});
    if (!p.waitForFinished(60000) || p.exitCode() != 0) {
      ADD_FAILURE() << p.readAllStandardError().toStdString();
      return {};
    }
    return QJsonDocument::fromJson(p.readAllStandardOutput()).array();
  }

  // Checks a sheet of records: heading row, frozen, typed cells, autofilter over exactly
  // the records; returns the number of records.
  static int checkRecords(const QJsonObject& sheet, const ReportQuery& q) {
    const QJsonArray rows = sheet[QLatin1String("rows")].toArray();
    EXPECT_GE(rows.size(), 1);
    const QJsonArray head = rows[0].toArray();
    for (std::size_t c = 0; c < q.columns.size(); ++c)
      EXPECT_EQ(head[qsizetype(c)].toArray()[0].toString(), q.columns[c].title);
    EXPECT_EQ(sheet[QLatin1String("frozen")].toString(), QStringLiteral("A2"));
    int records = 0;
    for (qsizetype r = 1; r < rows.size(); ++r) {
      const QJsonArray row = rows[r].toArray();
      bool empty = true;
      for (const QJsonValue& v : row) empty = empty && v.isNull();
      if (empty) break;  // what follows a blank row is no record
      ++records;
      for (std::size_t c = 0; c < q.columns.size() && qsizetype(c) < row.size(); ++c) {
        const QJsonArray v = row[qsizetype(c)].toArray();
        if (v.isEmpty()) continue;
        const QString kind = v[1].toString(), format = v[2].toString();
        switch (q.columns[c].format) {
          case ReportFormat::Date:
            EXPECT_EQ(kind, QStringLiteral("d")) << q.columns[c].field.toStdString();
            EXPECT_EQ(format, QStringLiteral("dd/mm/yyyy"));
            break;
          case ReportFormat::Money:
            EXPECT_EQ(kind, QStringLiteral("n")) << q.columns[c].field.toStdString();
            EXPECT_EQ(format, QStringLiteral("#,##0.00"));
            break;
          case ReportFormat::Rate:
            EXPECT_EQ(kind, QStringLiteral("n")) << q.columns[c].field.toStdString();
            EXPECT_EQ(format, QStringLiteral("#,##0.0000"));
            break;
          case ReportFormat::Quantity:
            EXPECT_EQ(kind, QStringLiteral("n")) << q.columns[c].field.toStdString();
            EXPECT_EQ(format, QStringLiteral("#,##0.000"));
            break;
          case ReportFormat::Integer:
            EXPECT_EQ(kind, QStringLiteral("n")) << q.columns[c].field.toStdString();
            break;
          case ReportFormat::Text:
          case ReportFormat::Product:
          case ReportFormat::Document:
            EXPECT_EQ(kind, QStringLiteral("s")) << q.columns[c].field.toStdString();
            break;
        }
      }
    }
    EXPECT_EQ(
        sheet[QLatin1String("autofilter")].toString(),
        QStringLiteral("A1:%1%2").arg(columnName(int(q.columns.size()) - 1)).arg(records + 1));
    return records;
  }
};

TEST_F(XlsxTest, EveryExcelTitleIsATableWithItsTotalsAndParametersApart) {
  const std::vector<ReportDefinition> defs = excelTitles();
  ASSERT_EQ(defs.size(), 6u);
  for (const ReportDefinition& d : defs) {
    SCOPED_TRACE(d.title.toStdString());
    ASSERT_EQ(d.queries.size(), 1u);
    const ReportQuery& q = d.queries[0];
    CountingSink counted;
    RunReport(d, counted, ctx);
    ASSERT_GT(counted.rows, 0);
    const QJsonArray sheets = write(d, kSheetRowLimit);
    ASSERT_EQ(sheets.size(), 3);
    EXPECT_EQ(checkRecords(sheets[0].toObject(), q), counted.rows);
    EXPECT_EQ(sheets[0].toObject()[QLatin1String("rows")].toArray().size(), counted.rows + 1)
        << "nothing but the records under the heading";

    const QJsonObject totals = sheets[1].toObject();
    EXPECT_TRUE(totals[QLatin1String("name")].toString().endsWith(QLatin1String(" - Totais")));
    const QJsonArray lines = totals[QLatin1String("rows")].toArray();
    ASSERT_EQ(lines.size(), counted.totals + 1);
    EXPECT_EQ(lines[0].toArray()[0].toArray()[0].toString(), q.columns[0].title);
    EXPECT_EQ(lines.last().toArray()[0].toArray()[0].toString(), QStringLiteral("Total geral"));
    const int valueCol = q.ColumnIndex(QStringLiteral("VLITEM"));
    ASSERT_GE(valueCol, 0);
    for (qsizetype r = 1; r < lines.size(); ++r)
      EXPECT_EQ(lines[r].toArray()[valueCol].toArray()[1].toString(), QStringLiteral("n"));

    const QJsonObject params = sheets[2].toObject();
    EXPECT_EQ(params[QLatin1String("name")].toString(), QStringLiteral("Parâmetros"));
    QStringList labels;
    for (const QJsonValue& row : params[QLatin1String("rows")].toArray())
      if (!row.toArray().isEmpty() && row.toArray()[0].isArray())
        labels << row.toArray()[0].toArray()[0].toString();
    EXPECT_EQ(labels.first(), d.title);
    for (const char* l : {"Relatório", "Empresa", "Período", "Emitido em"})
      EXPECT_TRUE(labels.contains(QString::fromUtf8(l))) << l;
  }
}

// A sheet of four rows holds the heading and three records: the rest go on to further
// sheets, each with the heading and its own filter, and the "Parâmetros" sheet says so.
TEST_F(XlsxTest, RecordsBeyondTheSheetLimitContinueOnNewSheets) {
  const ReportDefinition d = excelTitles().front();
  CountingSink counted;
  RunReport(d, counted, ctx);
  ASSERT_GT(counted.rows, 6) << "the demo data fills three sheets at least";
  const QJsonArray sheets = write(d, 4);
  const qint64 parts = (counted.rows + 2) / 3;
  ASSERT_EQ(sheets.size(), parts + 2);
  qint64 records = 0;
  const QString first = sheets[0].toObject()[QLatin1String("name")].toString();
  for (qint64 i = 0; i < parts; ++i) {
    const QJsonObject sheet = sheets[qsizetype(i)].toObject();
    if (i > 0) {
      EXPECT_EQ(sheet[QLatin1String("name")].toString(),
                QStringLiteral("%1 (%2)").arg(first).arg(i + 1));
    }
    const int n = checkRecords(sheet, d.queries[0]);
    EXPECT_EQ(n, i + 1 < parts ? 3 : counted.rows - 3 * (parts - 1));
    records += n;
  }
  EXPECT_EQ(records, counted.rows) << "no record dropped";
  const QString params =
      QJsonDocument(sheets.last().toObject()[QLatin1String("rows")].toArray()).toJson();
  EXPECT_TRUE(params.contains(QStringLiteral("limite de 4 linhas por aba")))
      << params.toStdString();
}

// Texts come back as written whatever their characters (XML's own, accents, a line break,
// spaces at either end, a character beyond 16 bits), figures with their value, dates as the
// days they were (the spreadsheet's 1900 leap day counted), empty values as empty cells; a
// section title with characters a sheet name refuses still names its sheet.
TEST_F(XlsxTest, CellsReadBackAsTheyWereWritten) {
  ReportQuery q;
  q.name = QStringLiteral("casos");
  q.title = QStringLiteral("Casos: [a/b]?");
  q.columns = {
      {QStringLiteral("T"), QStringLiteral("Texto"), 20, ReportAlign::Left, ReportFormat::Text},
      {QStringLiteral("V"), QStringLiteral("Valor"), 14, ReportAlign::Right, ReportFormat::Money},
      {QStringLiteral("D"), QStringLiteral("Data"), 10, ReportAlign::Left, ReportFormat::Date}};
  struct Case {
    QVariant text, value, date;
    QJsonValue shownText, shownValue, shownDate;
  };
  const QString odd = QStringLiteral("Açúcar & Cia <Ltda> \"1\" 'x' 😀");
  const std::vector<Case> cases = {
      {odd, -1234.5, QStringLiteral("2025-01-05"), odd, -1234.5, QStringLiteral("2025-01-05")},
      {QVariant(), QVariant(), QVariant(), QJsonValue(), QJsonValue(), QJsonValue()},
      {QStringLiteral("  dois\nlinhas "), 0.1 + 0.2, QDate(1900, 2, 28),
       QStringLiteral("  dois\nlinhas "), 0.3, QStringLiteral("1900-02-28")},
      {QStringLiteral("x"), 123456789012.34, QStringLiteral("01/03/1900"), QStringLiteral("x"),
       123456789012.34, QStringLiteral("1900-03-01")}};
  const QString path = dir.filePath(QStringLiteral("casos.xlsx"));
  {
    const auto sink = MakeXlsxSink(path);
    sink->Begin(ReportHeading{});
    sink->BeginSection(q);
    for (const Case& c : cases) {
      ReportRow row = RowOf({c.text, c.value, c.date});
      sink->Row(row);
    }
    sink->EndSection();
    sink->End();
  }
  const QJsonArray sheets = sheetsOf(path);
  ASSERT_EQ(sheets.size(), 2);
  const QJsonObject sheet = sheets[0].toObject();
  EXPECT_EQ(sheet[QLatin1String("name")].toString(), QStringLiteral("Casos- -a-b--"));
  const QJsonArray rows = sheet[QLatin1String("rows")].toArray();
  ASSERT_EQ(rows.size(), qsizetype(cases.size()) + 1);
  EXPECT_EQ(sheet[QLatin1String("autofilter")].toString(), QStringLiteral("A1:C5"));
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    const QJsonArray row = rows[qsizetype(i) + 1].toArray();
    auto at = [&](int c) { return row.size() > c ? row[c] : QJsonValue(); };
    const Case& c = cases[i];
    EXPECT_EQ(at(0).isNull() ? QJsonValue() : at(0).toArray()[0], c.shownText);
    if (c.shownValue.isNull())
      EXPECT_TRUE(at(1).isNull());
    else
      EXPECT_NEAR(at(1).toArray()[0].toDouble(), c.shownValue.toDouble(), 1e-9);
    EXPECT_EQ(at(2).isNull() ? QJsonValue() : at(2).toArray()[0], c.shownDate);
  }
}

// A CSV file as LibreOffice writes it (';' between fields, '"' around a field that holds one,
// a quote doubled inside), its rows as lists of fields; a field may span lines.
std::vector<QStringList> csvRows(const QString& text) {
  std::vector<QStringList> rows(1);
  QString field;
  bool quoted = false;
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text[i];
    if (quoted) {
      if (c == u'"' && i + 1 < text.size() && text[i + 1] == u'"') {
        field += c;
        ++i;
      } else if (c == u'"') {
        quoted = false;
      } else {
        field += c;
      }
    } else if (c == u'"') {
      quoted = true;
    } else if (c == u';') {
      rows.back() << field;
      field.clear();
    } else if (c == u'\n') {
      rows.back() << field;
      field.clear();
      rows.emplace_back();
    } else if (c != u'\r') {
      field += c;
    }
  }
  if (!field.isEmpty() || !rows.back().isEmpty()) rows.back() << field;
  if (rows.back().isEmpty()) rows.pop_back();
  return rows;
}

// Every Excel title's workbook as LibreOffice opens it, headless, each sheet saved as CSV:
// the same sheets, rows and cells as openpyxl reads (figures as numbers, texts as written;
// dates only present), so a second reader, written apart from ours and from openpyxl, takes
// the files as they are meant.
TEST_F(XlsxTest, LibreOfficeReadsEveryExcelTitleAsWritten) {
  const QString soffice = QStandardPaths::findExecutable(QStringLiteral("soffice"));
  if (soffice.isEmpty()) GTEST_SKIP() << "LibreOffice is not installed";
  const std::vector<ReportDefinition> defs = excelTitles();
  ASSERT_EQ(defs.size(), 6u);
  std::vector<QJsonArray> expected;
  QStringList files;
  for (const ReportDefinition& d : defs) {
    expected.push_back(write(d, kSheetRowLimit));
    files << dir.filePath(QStringLiteral("%1.xlsx").arg(d.order));
  }
  // All sheets (the last token, -1), UTF-8 (76), raw values rather than as shown.
  QProcess lo;
  lo.start(soffice,
           QStringList{QStringLiteral("-env:UserInstallation=file://") +
                           dir.filePath(QStringLiteral("lo-profile")),
                       QStringLiteral("--headless"), QStringLiteral("--convert-to"),
                       QStringLiteral("csv:Text - txt - csv (StarCalc):59,34,76,1,,0,false,true,"
                                      "false,false,false,-1"),
                       QStringLiteral("--outdir"), dir.filePath(QStringLiteral("csv"))} +
               files);
  ASSERT_TRUE(lo.waitForFinished(180000));
  ASSERT_EQ(lo.exitCode(), 0) << lo.readAllStandardError().toStdString();
  for (std::size_t k = 0; k < defs.size(); ++k) {
    SCOPED_TRACE(defs[k].title.toStdString());
    ASSERT_EQ(expected[k].size(), 3);
    for (const QJsonValue& s : expected[k]) {
      const QJsonObject sheet = s.toObject();
      const QString name = sheet[QLatin1String("name")].toString();
      SCOPED_TRACE(name.toStdString());
      QFile csv(dir.filePath(QStringLiteral("csv/%1-%2.csv").arg(defs[k].order).arg(name)));
      ASSERT_TRUE(csv.open(QIODevice::ReadOnly)) << csv.fileName().toStdString();
      const std::vector<QStringList> read = csvRows(QString::fromUtf8(csv.readAll()));
      const QJsonArray rows = sheet[QLatin1String("rows")].toArray();
      // openpyxl counts the rows up to the last one written; LibreOffice stops at the last
      // one holding a value.
      qsizetype used = rows.size();
      auto blank = [](const QJsonArray& row) {
        for (const QJsonValue& v : row)
          if (!v.isNull()) return false;
        return true;
      };
      while (used > 0 && blank(rows[used - 1].toArray())) --used;
      EXPECT_GE(used, 2) << "a heading and at least one line";
      ASSERT_EQ(qsizetype(read.size()), used);
      for (qsizetype r = 0; r < used; ++r) {
        const QJsonArray row = rows[r].toArray();
        for (qsizetype c = 0; c < row.size(); ++c) {
          SCOPED_TRACE(testing::Message() << "row " << r + 1 << " column " << c + 1);
          const QString got = c < read[r].size() ? read[r][c] : QString();
          const QJsonArray cell = row[c].toArray();
          if (row[c].isNull()) {
            EXPECT_TRUE(got.isEmpty()) << got.toStdString();
          } else if (cell[1].toString() == QLatin1String("n")) {
            bool ok = false;
            const double v = got.toDouble(&ok);
            ASSERT_TRUE(ok) << got.toStdString();
            const double want = cell[0].toDouble();
            EXPECT_NEAR(v, want, 1e-9 * std::max(1.0, std::abs(want))) << got.toStdString();
          } else if (cell[1].toString() == QLatin1String("d")) {
            EXPECT_FALSE(got.isEmpty());
          } else {
            EXPECT_EQ(got, cell[0].toString());
          }
        }
      }
    }
  }
}

}  // namespace

namespace {

// The cells of a workbook's first sheet as stored (tests/reports/xlsx_cells.py: every part
// through a conforming XML parser first), by reference: the type and the raw value (an inline
// string's text with its escapes as stored).
std::map<QString, std::pair<QString, QString>> storedCells(const QString& path, QString* error) {
  QProcess p;
  p.start(QFile::exists(QStringLiteral("/usr/bin/python3")) ? QStringLiteral("/usr/bin/python3")
                                                            : QStringLiteral("python3"),
          {QStringLiteral(LRC_SOURCE_DIR "/tests/reports/xlsx_cells.py"), path});
  std::map<QString, std::pair<QString, QString>> out;
  if (!p.waitForFinished(60000) || p.exitCode() != 0) {
    *error = QString::fromUtf8(p.readAllStandardError());
    return out;
  }
  int sheets = 0;
  for (const QString& line : QString::fromUtf8(p.readAllStandardOutput()).split('\n')) {
    const QStringList f = line.split(QLatin1Char(' '));
    if (f[0] == QLatin1String("sheet") && ++sheets > 1) break;
    if (f.size() < 4 || f[0] == QLatin1String("sheet")) continue;
    QString value = line.section(QLatin1Char(' '), 3);
    if (f[1] == QLatin1String("inlineStr"))
      value = QJsonDocument::fromJson(("[" + value + "]").toUtf8()).array()[0].toString();
    out[f[0]] = {f[1], value};
  }
  return out;
}

// What a spreadsheet program reads from a stored text: each _xHHHH_ is the character HHHH.
QString unescaped(const QString& stored) {
  static const QRegularExpression escape(QStringLiteral("_x([0-9A-Fa-f]{4})_"));
  QString out;
  qsizetype last = 0;
  for (auto it = escape.globalMatch(stored); it.hasNext();) {
    const QRegularExpressionMatch m = it.next();
    out += QStringView(stored).mid(last, m.capturedStart() - last);
    out += QChar(char16_t(m.captured(1).toUShort(nullptr, 16)));
    last = m.capturedEnd();
  }
  out += QStringView(stored).mid(last);
  return out;
}

// Read by a parser that refuses what is not XML, and as stored: texts with control
// characters, a carriage return and a literal "_x0041_" read back exactly; dates are the
// serial days a spreadsheet program counts (its 1900 has a 29 February: day 60), raw, on both
// sides of that day.
TEST(XlsxStrict, TextsAndDatesAreStoredAsTheFormatWantsThem) {
  ReportQuery q;
  q.name = QStringLiteral("c");
  q.title = QStringLiteral("Casos");
  q.columns = {
      {QStringLiteral("T"), QStringLiteral("Texto"), 20, ReportAlign::Left, ReportFormat::Text},
      {QStringLiteral("D"), QStringLiteral("Data"), 10, ReportAlign::Left, ReportFormat::Date}};
  const struct {
    QString text;
    QDate date;
    const char* serial;
  } cases[] = {
      {QStringLiteral("sino\x07 e tab\tfim"), QDate(1900, 1, 1), "1"},
      {QStringLiteral("linha\r\nquebrada"), QDate(1900, 2, 28), "59"},
      {QStringLiteral("_x0041_ e _x005F_ e _x12"), QDate(1900, 3, 1), "61"},
      {QStringLiteral("nulo\x01\x1f") + QChar(0xFFFE), QDate(2025, 1, 5), "45662"},
      {QStringLiteral("Não cumulativo <&> \"aspas\""), QDate(1899, 12, 31), "0"},
  };
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("estrito.xlsx"));
  {
    const auto sink = MakeXlsxSink(path);
    sink->Begin(ReportHeading{});
    sink->BeginSection(q);
    for (const auto& c : cases) {
      ReportRow row = RowOf({c.text, c.date});
      sink->Row(row);
    }
    sink->EndSection();
    sink->End();
  }
  QString error;
  const auto cells = storedCells(path, &error);
  ASSERT_TRUE(error.isEmpty()) << error.toStdString();
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(testing::Message() << "row " << i + 2);
    const QString row = QString::number(i + 2);
    const auto text = cells.find(QStringLiteral("A") + row);
    ASSERT_NE(text, cells.end());
    EXPECT_EQ(text->second.first, QStringLiteral("inlineStr"));
    EXPECT_EQ(unescaped(text->second.second), cases[i].text) << text->second.second.toStdString();
    const auto date = cells.find(QStringLiteral("B") + row);
    ASSERT_NE(date, cells.end());
    EXPECT_EQ(date->second.first, QStringLiteral("n"));
    EXPECT_EQ(date->second.second, QLatin1String(cases[i].serial));
  }
}

}  // namespace
