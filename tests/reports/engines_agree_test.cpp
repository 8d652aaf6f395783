// Every shipped title written to each of the three files (XLSX, TXT, PDF) on SQLite, on
// Firebird's embedded engine, on a Firebird server and through the SQLite ODBC driver: what
// each file holds (every XLSX cell with its type and raw value, every TXT line, the text of
// every PDF page) is the same on every engine. The demo data's first item record holds a
// whole amount, which an engine or a driver types as an integer column.
#include "tests/data/engines.h"
#include "tests/reports/report_fixture.h"

#include "platform/base/exceptions.h"
#include "platform/reportpack/reportdesignerdialog.h"
#include "platform/reportpack/reportengine.h"
#include "platform/reportpack/reportlibrary.h"
#include "platform/reportpack/reportsink.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>

namespace {

void bind(TParams& params) {
  BindDemoParams(params, QDate(2025, 12, 31));
}

QString run(const QString& program, const QStringList& args) {
  QProcess p;
  p.start(program, args);
  if (!p.waitForFinished(120000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
    ADD_FAILURE() << program.toStdString() << " " << args.join(' ').toStdString() << ": "
                  << p.readAllStandardError().toStdString();
    return {};
  }
  return QString::fromUtf8(p.readAllStandardOutput());
}

QString python() {
  return QFile::exists(QStringLiteral("/usr/bin/python3")) ? QStringLiteral("/usr/bin/python3")
                                                           : QStringLiteral("python3");
}

// What each file of each title holds, by "title / kind".
using Contents = std::map<QString, QStringList>;

Contents writeEveryTitle(TestEngine engine, const QString& folder) {
  Contents out;
  const ReportLibrary lib({QStringLiteral(LRC_SOURCE_DIR "/reports")}, QStringLiteral("/none"));
  TReportDesignerDialog dialog;
  dialog.BeforeGetQueryParams = [](TParams& params, bool&) { bind(params); };
  ReportRunContext ctx;
  ctx.dialog = &dialog;
  ctx.db = dtmDBGeral().Database();
  const std::vector<ReportDefinition> defs = lib.Load(QStringLiteral("LRC473"));
  EXPECT_EQ(defs.size(), 21u);
  for (const ReportDefinition& d : defs) {
    const QString base = folder + QStringLiteral("/%1-%2").arg(EngineName(engine)).arg(d.order);
    struct Output {
      const char* kind;
      QString path;
      std::unique_ptr<ReportSink> sink;
    };
    std::vector<Output> outputs;
    outputs.push_back({"xlsx", base + QStringLiteral(".xlsx"), nullptr});
    outputs.push_back({"txt", base + QStringLiteral(".txt"), nullptr});
    outputs.push_back({"pdf", base + QStringLiteral(".pdf"), nullptr});
    outputs[0].sink = MakeXlsxSink(outputs[0].path);
    outputs[1].sink = MakeTxtSink(outputs[1].path);
    outputs[2].sink = MakePdfSink(outputs[2].path, d.landscape, true);
    for (Output& o : outputs) {
      const QString key = d.title + QStringLiteral(" / ") + QLatin1String(o.kind);
      try {
        FixedHeadingSink sink(std::move(o.sink));
        RunReport(d, sink, ctx);
      } catch (const Exception& e) {
        ADD_FAILURE() << key.toStdString() << " on " << EngineName(engine) << ": "
                      << e.Message().toStdString();
        continue;
      }
      QString text;
      if (o.kind == std::string_view("xlsx")) {
        text =
            run(python(), {QStringLiteral(LRC_SOURCE_DIR "/tests/reports/xlsx_cells.py"), o.path});
      } else if (o.kind == std::string_view("txt")) {
        QFile f(o.path);
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        text = QString::fromUtf8(f.readAll());
      } else {
        text = run(QStringLiteral("pdftotext"),
                   {QStringLiteral("-enc"), QStringLiteral("UTF-8"), o.path, QStringLiteral("-")});
        // One block a page, each named by its number.
        QStringList pages = text.split(QLatin1Char('\f'));
        for (qsizetype i = 0; i < pages.size(); ++i)
          pages[i].prepend(QStringLiteral("[página %1]\n").arg(i + 1));
        text = pages.join(QLatin1Char('\n'));
      }
      out[key] = text.split(QLatin1Char('\n'));
    }
  }
  return out;
}

// The first line where two files differ, with its neighbours, or empty when they agree.
std::string firstDifference(const QStringList& want, const QStringList& got) {
  const qsizetype n = std::max(want.size(), got.size());
  for (qsizetype i = 0; i < n; ++i) {
    const QString w = i < want.size() ? want[i] : QStringLiteral("<fim>");
    const QString g = i < got.size() ? got[i] : QStringLiteral("<fim>");
    if (w == g) continue;
    return QStringLiteral("line %1 (before: \"%2\")\n  SQLite: \"%3\"\n  here:   \"%4\"")
        .arg(i + 1)
        .arg(i > 0 ? want[i - 1] : QString(), w, g)
        .toStdString();
  }
  return {};
}

TEST(EnginesAgree, EveryTitleWritesTheSameFilesOnEveryEngine) {
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  std::map<TestEngine, Contents> written;
  for (TestEngine e :
       {TestEngine::SQLite, TestEngine::Firebird, TestEngine::FirebirdServer, TestEngine::Odbc}) {
    QString why;
    const std::optional<DatabaseSettings> db = DemoDatabase(e, &why);
    LRC_REQUIRE_ENGINE(db, e, why);
    UseDatabase(*db);
    written[e] = writeEveryTitle(e, folder.path());
  }
  const Contents& sqlite = written[TestEngine::SQLite];
  ASSERT_EQ(sqlite.size(), 63u);
  // The data reaches every kind of cell: a workbook of records holds figures and dates.
  const QStringList& items =
      sqlite.at(QStringLiteral("Registro de Entradas por Item - Contribuições (Excel) / xlsx"));
  EXPECT_GT(items.filter(QRegularExpression(QStringLiteral("^[A-Z]+[0-9]+ n [1-9]"))).size(), 100);
  for (const auto& [engine, contents] : written) {
    if (engine == TestEngine::SQLite) continue;
    for (const auto& [key, lines] : sqlite) {
      const auto other = contents.find(key);
      if (other == contents.end()) continue;  // its failure is reported where it was run
      const std::string diff = firstDifference(lines, other->second);
      EXPECT_TRUE(diff.empty()) << key.toStdString() << " on " << EngineName(engine) << ": "
                                << diff;
    }
  }
}

}  // namespace
