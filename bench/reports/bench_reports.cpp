// A one-month item report of one company, from the command to the file written, beside the
// same statement through SQLite's own interface and through Qt's driver, the sqlite3 shell
// writing its rows to /dev/null, and (up to 100,000 items) each writer fed the same rows from
// memory, all in the same run. The company "99"
// gets 10,000, 100,000 or 1,000,000 items in January 2025 on top of the demo data (databases
// built once under <build>/bench-data).
//
//   build/bin/bench_reports [--benchmark_filter=100000]
//   build/bin/bench_reports --peak-rss xlsx 100000   one command, then the peak RSS in KiB
//   (xlsx, txt, pdf; statement, direct: the statement alone, through SQLite's interface or Qt's)
#include "modules/lrc47300/binding/report_param_table.h"

#include "platform/db/demodatabase.h"
#include "platform/db/sqlite.h"
#include "platform/reportpack/reportcommands.h"
#include "platform/reportpack/reportdesignerdialog.h"
#include "platform/reportpack/reportlibrary.h"
#include "platform/reportpack/reportsink.h"
#include "platform/reportpack/reportsql.h"
#include "platform/screenbase/dtmdbgeral.h"

#include <QApplication>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSqlQuery>
#include <QSqlRecord>

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

const QString kExcel = QStringLiteral("Registro de Entradas por Item - Contribuições (Excel)");
const QString kTxt = QStringLiteral("Registro de Entradas por Item - Contribuições (txt)");

QString dataFolder() {
  const QString f = QStringLiteral(LRC_BINARY_DIR "/bench-data");
  QDir().mkpath(f);
  return f;
}

[[noreturn]] void die(const QString& what) {
  std::fprintf(stderr, "%s\n", what.toUtf8().constData());
  std::exit(1);
}

// The demo database plus `items` entry items of company 99 (not in the demo) in January 2025: ten
// items a document, over the four branches and every product of the demo tree.
QString itemDatabase(int items) {
  const QString path = dataFolder() + QStringLiteral("/itens99_%1.db").arg(items);
  if (QFileInfo::exists(path)) return path;
  DatabaseSettings s;
  s.path = path + QStringLiteral(".tmp");
  CreateDemoDatabase(s);
  dtmDBGeral().Open(s);
  QSqlDatabase db = dtmDBGeral().Database();
  QStringList products;
  QSqlQuery p(db);
  p.exec(QStringLiteral("SELECT CDARVPROD FROM PRODUTO WHERE CDNVPRODUTO = '3'"));
  while (p.next()) products << p.value(0).toString();
  db.transaction();
  QSqlQuery doc(db), item(db);
  doc.prepare(QStringLiteral(
      "INSERT INTO DOCFISCAL VALUES (?, '99', ?, 'E', '01', 'N', '55', '1', ?, NULL, ?, "
      "'12345678000190', 'Atacadista Bandeirantes Ltda', 0)"));
  item.prepare(QStringLiteral(
      "INSERT INTO ITEMDOCFISCAL VALUES (?, ?, ?, '1102', ?, ?, 'S', '50', ?, 1.65, ?, '50', ?, "
      "7.6, ?)"));
  for (int i = 0; i < items; ++i) {
    const int seq = 1000000 + i / 10;
    if (i % 10 == 0) {
      doc.addBindValue(seq);
      doc.addBindValue(QStringLiteral("%1").arg(1 + (i / 10) % 4, 4, 10, QLatin1Char('0')));
      doc.addBindValue(QStringLiteral("%1").arg(i / 10, 6, 10, QLatin1Char('0')));
      doc.addBindValue(QDate(2025, 1, 1 + (i / 10) % 31).toString(Qt::ISODate));
      if (!doc.exec()) die(QStringLiteral("insert doc"));
    }
    const double value = 10.0 + (i % 997) * 0.37;
    item.addBindValue(seq);
    item.addBindValue(i % 10 + 1);
    item.addBindValue(products[i % products.size()]);
    item.addBindValue(1 + i % 12);
    item.addBindValue(value);
    item.addBindValue(value);
    item.addBindValue(qRound(value * 1.65) / 100.0);
    item.addBindValue(value);
    item.addBindValue(qRound(value * 7.6) / 100.0);
    if (!item.exec()) die(QStringLiteral("insert item"));
  }
  db.commit();
  dtmDBGeral().Close();
  QFile::rename(s.path, path);
  return path;
}

void useDatabase(int items) {
  const QString path = itemDatabase(items);
  if (dtmDBGeral().IsOpen() && dtmDBGeral().Settings().path == path) return;
  DatabaseSettings s;
  s.path = path;
  dtmDBGeral().Open(s);
}

// What the screen binds for the run: company 99 (the items of the generated database), January
// 2025, PIS, no other restriction.
void bindScreen(TParams& params, bool&) {
  for (int i = 0; i < params.Count(); ++i) {
    TParam& p = params[i];
    if (p.Name == QLatin1String("P_CDEMPRESA"))
      p.SetAsString(QStringLiteral("99"));
    else if (p.Name == QLatin1String("P_CDIMPOSTO"))
      p.SetAsString(QStringLiteral("50"));
    else if (p.Name == QLatin1String("P_DTINICIO"))
      p.SetAsDate(QDate(2025, 1, 1));
    else if (p.Name == QLatin1String("P_DTFINAL"))
      p.SetAsDate(QDate(2025, 1, 31));
    else if (p.Name == QLatin1String("P_LISTAPROD"))
      p.SetAsString(QStringLiteral("N"));
    else
      p.SetAsString(QString());
  }
}

QString outputFor(const char* kind) {
  return dataFolder() + QStringLiteral("/report_out.%1").arg(QLatin1String(kind));
}

// The command as the screen's save-as (or print without a printer) runs it.
qint64 runCommand(const QString& title, ReportCommand command, const QString& out) {
  TReportDesignerDialog dialog;
  dialog.BeforeGetQueryParams = bindScreen;
  ReportCommandSettings& rs = ReportSettings();
  rs.interactive = false;
  rs.outputPath = out;
  ReportRequest r;
  r.code = QStringLiteral("LRC473");
  r.title = title;
  r.command = command;
  r.dialog = &dialog;
  RunReportRequest(r);
  return rs.lastRows;
}

const ReportDefinition& definition() {
  static const ReportDefinition d =
      *ReportLibrary({QStringLiteral(LRC_SOURCE_DIR "/reports")}, QStringLiteral("/none"))
           .Find(QStringLiteral("LRC473"), kExcel);
  return d;
}

TParams boundParams() {
  TParams params;
  DeclareParams(definition().queries[0].Text(TSqlDialect::Oracle), params);
  bool flag = false;
  bindScreen(params, flag);
  return params;
}

// The bound values of the report's statement, in the order of its placeholders.
std::vector<QVariant> boundValues(const PositionalSql& sql) {
  const TParams params = boundParams();
  std::vector<QVariant> values;
  for (const QString& name : sql.placeholders)
    values.push_back(BindValueFor(*params.FindParam(name), dtmDBGeral().Database()));
  return values;
}

// The statement through SQLite's own interface: prepared, bound, every row stepped and every
// column read as the engine holds it (a number as a number, a text as its UTF-8). With keep,
// the rows the report shows, as the engine hands them to the writers.
qint64 runStatement(std::vector<ReportRow>* keep = nullptr) {
  const PositionalSql sql = ToPositionalSql(definition().queries[0].Text(TSqlDialect::Oracle));
  const std::vector<QVariant> values = boundValues(sql);
  sqlite3* db = NativeSqliteHandle(dtmDBGeral().Database());
  if (!db) die(QStringLiteral("no SQLite handle"));
  SqliteStatement st;
  const QByteArray text = sql.text.toUtf8();
  if (st.Prepare(db, std::string_view(text.constData(), std::size_t(text.size())), 0) != SQLITE_OK)
    die(QStringLiteral("prepare"));
  for (std::size_t i = 0; i < values.size(); ++i) st.BindValue(int(i) + 1, values[i]);
  const int n = st.ColumnCount();
  qint64 rows = 0, sum = 0;
  std::size_t bytes = 0;
  int rc;
  while ((rc = st.Step()) == SQLITE_ROW) {
    for (int c = 0; c < n; ++c) {
      switch (st.ColumnType(c)) {
        case SQLITE_INTEGER:
          sum += st.ColumnInt64(c);
          break;
        case SQLITE_FLOAT:
          sum += qint64(st.ColumnDouble(c));
          break;
        case SQLITE_NULL:
          break;
        default:
          bytes += st.ColumnText(c).size();
      }
    }
    ++rows;
  }
  if (rc != SQLITE_DONE) die(QStringLiteral("step"));
  benchmark::DoNotOptimize(sum);
  benchmark::DoNotOptimize(bytes);
  if (keep) {
    // The rows as the engine hands them on: through the report's cursor, typed by column.
    ReportCursor cursor(dtmDBGeral().Database(), definition().queries[0].Text(TSqlDialect::Oracle),
                        boundParams());
    while (cursor.Next()) {
      std::vector<QVariant> cells;
      for (const ReportColumn& col : definition().queries[0].columns) {
        QVariant v = cursor.Value(cursor.ColumnOf(col.field));
        // figures rounded to their column as the engine rounds them
        if (v.metaType().id() == QMetaType::Double || v.metaType().id() == QMetaType::LongLong)
          v = v.toDouble();
        cells.push_back(v);
      }
      keep->push_back(RowOf(cells));
    }
  }
  return rows;
}

// The same statement through Qt's SQL driver, every value taken as a QVariant: the anchor of
// the figures before the report pipeline read SQLite through its own interface.
qint64 runDirectQt() {
  const PositionalSql sql = ToPositionalSql(definition().queries[0].Text(TSqlDialect::Oracle));
  const std::vector<QVariant> values = boundValues(sql);
  QSqlQuery q(dtmDBGeral().Database());
  q.setForwardOnly(true);
  if (!q.prepare(sql.text)) die(QStringLiteral("prepare"));
  for (const QVariant& v : values) q.addBindValue(v);
  if (!q.exec()) die(QStringLiteral("exec"));
  const int n = q.record().count();
  qint64 rows = 0;
  std::vector<QVariant> row(static_cast<std::size_t>(n));
  while (q.next()) {
    for (int c = 0; c < n; ++c) row[std::size_t(c)] = q.value(c);
    benchmark::DoNotOptimize(row.data());
    ++rows;
  }
  return rows;
}

// The query with its values written in, as the sqlite3 shell runs it.
QString literalQuery() {
  const TParams params = boundParams();
  const PositionalSql sql = ToPositionalSql(definition().queries[0].Text(TSqlDialect::Oracle));
  QString out;
  qsizetype at = 0;
  for (const QString& name : sql.placeholders) {
    const qsizetype q = sql.text.indexOf(QLatin1Char('?'), at);
    out += sql.text.mid(at, q - at);
    const QVariant v = BindValueFor(*params.FindParam(name), dtmDBGeral().Database());
    out += v.isNull()
               ? QStringLiteral("NULL")
               : QLatin1Char('\'') + v.toString().replace(QLatin1Char('\''), QStringLiteral("''")) +
                     QLatin1Char('\'');
    at = q + 1;
  }
  return out + sql.text.mid(at);
}

// The sqlite3 shell running the statement and writing its rows to /dev/null.
qint64 runSqliteShell() {
  QProcess p;
  p.setStandardOutputFile(QStringLiteral("/dev/null"));
  p.start(QStringLiteral("sqlite3"),
          {QStringLiteral("-csv"), dtmDBGeral().Settings().path, literalQuery()});
  if (!p.waitForFinished(-1) || p.exitCode() != 0) die(QStringLiteral("sqlite3 failed"));
  return 0;
}

// The writer alone, fed rows already in memory (the report's own breaks are not involved).
void runWriter(ReportSink& sink, const std::vector<ReportRow>& rows) {
  ReportHeading heading;
  heading.code = QStringLiteral("LRC473");
  heading.title = kExcel;
  heading.issued = QDateTime::currentDateTime();
  sink.Begin(heading);
  sink.BeginSection(definition().queries[0]);
  ReportRow row;
  for (const ReportRow& r : rows) {
    row = r;  // the writer may take the row it is handed
    sink.Row(row);
  }
  sink.EndSection();
  sink.End();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

template <class F>
double millis(F f) {
  const auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// One round: the statement through SQLite's own interface, the same through Qt's driver
// (the earlier anchor), the sqlite3 shell writing to /dev/null, the writer alone over the rows
// in memory (up to 100,000 rows), then the command, one after the other so they share the
// machine's load. "x_statement" is command / statement (the goal), "x_query_qt" command /
// the query through Qt's driver (the anchor before), "x_sqlite3" command / the shell's run;
// "ratio" is command / (1.5 x statement + writer) (goal <= 1).
void BM_Round(benchmark::State& state, const QString& title, ReportCommand command,
              const char* kind, std::unique_ptr<ReportSink> (*make)(const QString&)) {
  const int items = int(state.range(0));
  useDatabase(items);
  const bool withWriter = items <= 100000;
  std::vector<ReportRow> rows;
  if (withWriter) runStatement(&rows);
  std::vector<double> statement, qt, shell, writer, full, ratio, xStatement, xQt, xShell;
  qint64 n = 0;
  for (auto _ : state) {
    statement.push_back(millis([&] { runStatement(); }));
    qt.push_back(millis([&] { runDirectQt(); }));
    shell.push_back(millis([&] { runSqliteShell(); }));
    if (withWriter)
      writer.push_back(millis([&] {
        const auto sink = make(outputFor(kind));
        runWriter(*sink, rows);
      }));
    full.push_back(millis([&] { n = runCommand(title, command, outputFor(kind)); }));
    if (withWriter) ratio.push_back(full.back() / (1.5 * statement.back() + writer.back()));
    xStatement.push_back(full.back() / statement.back());
    xQt.push_back(full.back() / qt.back());
    xShell.push_back(full.back() / shell.back());
  }
  state.counters["rows"] = double(n);
  state.counters["command_p50_ms"] = median(full);
  state.counters["statement_p50_ms"] = median(statement);
  state.counters["query_qt_p50_ms"] = median(qt);
  state.counters["sqlite3_p50_ms"] = median(shell);
  state.counters["x_statement_p50"] = median(xStatement);
  state.counters["x_query_qt_p50"] = median(xQt);
  state.counters["x_sqlite3_p50"] = median(xShell);
  if (withWriter) {
    state.counters["writer_p50_ms"] = median(writer);
    state.counters["ratio_p50"] = median(ratio);
  }
  state.counters["file_mb"] = double(QFileInfo(outputFor(kind)).size()) / 1e6;
}

std::unique_ptr<ReportSink> xlsxSink(const QString& path) {
  return MakeXlsxSink(path);
}

std::unique_ptr<ReportSink> pdfSink(const QString& path) {
  return MakePdfSink(path, true);
}

void registerAll() {
  for (int items : {10000, 100000, 1000000}) {
    const int rounds = items >= 1000000 ? 1 : items > 10000 ? 3 : 5;
    benchmark::RegisterBenchmark("item_report_xlsx", BM_Round, kExcel, ReportCommand::SaveAs,
                                 "xlsx", &xlsxSink)
        ->Arg(items)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(rounds);
    benchmark::RegisterBenchmark("item_report_txt", BM_Round, kTxt, ReportCommand::SaveAs, "txt",
                                 &MakeTxtSink)
        ->Arg(items)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(rounds);
    benchmark::RegisterBenchmark("item_report_pdf", BM_Round, kExcel, ReportCommand::Print, "pdf",
                                 &pdfSink)
        ->Arg(items)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(rounds);
  }
}

long peakRssKiB() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

// One command in a fresh process; prints the peak RSS before and after it.
int peakRss(const char* kind, int items) {
  useDatabase(items);
  const long before = peakRssKiB();
  qint64 rows = 0;
  if (std::strcmp(kind, "xlsx") == 0)
    rows = runCommand(kExcel, ReportCommand::SaveAs, outputFor(kind));
  else if (std::strcmp(kind, "txt") == 0)
    rows = runCommand(kTxt, ReportCommand::SaveAs, outputFor(kind));
  else if (std::strcmp(kind, "pdf") == 0)
    rows = runCommand(kExcel, ReportCommand::Print, outputFor(kind));
  else if (std::strcmp(kind, "statement") == 0)
    rows = runStatement();
  else if (std::strcmp(kind, "direct") == 0)
    rows = runDirectQt();
  else
    return 2;
  std::printf("%s %d rows=%lld peak_rss_before_kib=%ld peak_rss_kib=%ld\n", kind, items,
              static_cast<long long>(rows), before, peakRssKiB());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  qputenv("LRC_USER_REPORTS_DIR", QByteArray(LRC_BINARY_DIR "/bench-data/no-user-reports"));
  QApplication app(argc, argv);
  RegisterReportParams(QStringLiteral("LRC473"), lrc47300::ReportParamTable());
  if (argc == 4 && std::strcmp(argv[1], "--peak-rss") == 0) {
    // A database still to be built is built by this process and measured by a fresh one,
    // so the figure is the report's alone.
    const int items = std::atoi(argv[3]);
    if (!QFileInfo::exists(dataFolder() + QStringLiteral("/itens99_%1.db").arg(items))) {
      itemDatabase(items);
      return QProcess::execute(QString::fromLocal8Bit(argv[0]),
                               {QStringLiteral("--peak-rss"), QString::fromLocal8Bit(argv[2]),
                                QString::fromLocal8Bit(argv[3])});
    }
    return peakRss(argv[2], items);
  }
  registerAll();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  dtmDBGeral().Close();
  return 0;
}
