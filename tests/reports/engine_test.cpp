#include "tests/reports/report_fixture.h"

#include "platform/base/exceptions.h"
#include "platform/reportpack/reportdesignerdialog.h"
#include "platform/reportpack/reportengine.h"
#include "platform/reportpack/reportproof.h"
#include "platform/reportpack/reportsink.h"

#include <QCoreApplication>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <cmath>
#include <limits>
#include <random>

#include <gtest/gtest.h>

namespace {

// Every event the engine hands a writer, as one line of text.
class RecordingSink final : public ReportSink {
public:
  QStringList events;
  bool ended = false, abandoned = false;
  void Begin(const ReportHeading& h) override {
    events << QStringLiteral("begin %1 [%2]").arg(h.title, h.params.join(QStringLiteral("; ")));
  }
  void BeginSection(const ReportQuery& q) override {
    events << QStringLiteral("section ") + q.name;
  }
  void GroupHeader(int level, const QString& text) override {
    events << QStringLiteral("header%1 %2").arg(level).arg(text);
  }
  void Row(ReportRow& values) override {
    QStringList cells;
    for (const QVariant& v : VariantsOf(values)) cells << v.toString();
    events << QStringLiteral("row ") + cells.join(QLatin1Char('|'));
  }
  void TotalRow(int level, const QString& label, const std::vector<QVariant>& values) override {
    QStringList cells;
    for (const QVariant& v : values)
      cells << (v.isNull() ? QString() : FormatCell(v, ReportFormat::Money));
    events << QStringLiteral("total%1 %2 %3").arg(level).arg(label, cells.join(QLatin1Char('|')));
  }
  void NoRows(const QString& text) override { events << QStringLiteral("none ") + text; }
  void EndSection() override { events << QStringLiteral("end section"); }
  void End() override { ended = true; }
  void Abandon() override { abandoned = true; }
};

class ReportEngineTest : public ::testing::Test {
protected:
  void SetUp() override {
    db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("engine_test"));
    db.setDatabaseName(QStringLiteral(":memory:"));
    ASSERT_TRUE(db.open());
    QSqlQuery q(db);
    ASSERT_TRUE(
        q.exec("CREATE TABLE V (FAM VARCHAR(3), NMFAM VARCHAR(20), PROD VARCHAR(6), "
               "DT DATE, VL NUMERIC(15,2), EMP VARCHAR(2))"));
    ASSERT_TRUE(
        q.exec("INSERT INTO V VALUES ('101', 'Refrigerantes', '101001', '2025-01-05', 10.50, '01'),"
               " ('101', 'Refrigerantes', '101002', '2025-01-06', 4.25, '01'),"
               " ('102', 'Sucos', '102001', '2025-01-07', 100, '01'),"
               " ('102', 'Sucos', '102002', '2025-01-08', 0.01, '02')"));
    query.name = QStringLiteral("itens");
    query.oracle = query.mssql = query.ib = {
        QStringLiteral("SELECT FAM, NMFAM, PROD, DT, VL FROM V"),
        QStringLiteral(" WHERE EMP = :P_CDEMPRESA AND DT BETWEEN :P_DTINICIO AND :P_DTFINAL"),
        QStringLiteral(" ORDER BY FAM, PROD")};
    query.columns = {
        {QStringLiteral("PROD"), QStringLiteral("Produto"), 6, ReportAlign::Left,
         ReportFormat::Text},
        {QStringLiteral("DT"), QStringLiteral("Data"), 10, ReportAlign::Left, ReportFormat::Date},
        {QStringLiteral("VL"), QStringLiteral("Valor"), 12, ReportAlign::Right,
         ReportFormat::Money}};
    query.totals = {QStringLiteral("VL")};
    query.groups = {{QStringLiteral("FAM"),
                     QStringLiteral("Família {FAM} - {NMFAM}"),
                     QStringLiteral("Total {NMFAM}"),
                     {}}};
    def.code = QStringLiteral("LRC473");
    def.title = QStringLiteral("Teste");
    def.queries = {query};

    dialog.BeforeGetQueryParams = [this](TParams& params, bool&) {
      seenBeforeBinding.clear();
      for (int i = 0; i < params.Count(); ++i)
        seenBeforeBinding << params[i].Name + (params[i].IsNull() ? "=null" : "=set");
      params.ParamByName(QStringLiteral("P_CDEMPRESA")).SetAsString(company);
      params.ParamByName(QStringLiteral("P_DTINICIO")).SetAsDate(QDate(2025, 1, 1));
      params.ParamByName(QStringLiteral("P_DTFINAL")).SetAsDate(QDate(2025, 1, 31));
    };
    ctx.dialog = &dialog;
    ctx.db = db;
  }
  void TearDown() override {
    ctx.db = QSqlDatabase();
    db.close();
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("engine_test"));
  }

  QSqlDatabase db;
  ReportQuery query;
  ReportDefinition def;
  TReportDesignerDialog dialog;
  ReportRunContext ctx;
  QString company = QStringLiteral("01");
  QStringList seenBeforeBinding;
};

TEST_F(ReportEngineTest, RaisesTheParametersBeforeReadingThemAndRunsWithExactlyThoseValues) {
  QStringList bound;
  ctx.paramsBound = [&](const QString& name, const TParams& params) {
    for (int i = 0; i < params.Count(); ++i)
      bound << name + ":" + params[i].Name + "=" + params[i].AsString();
  };
  RecordingSink sink;
  company = QStringLiteral("02");
  const ReportRunResult r = RunReport(def, sink, ctx);
  EXPECT_EQ(seenBeforeBinding,
            (QStringList{"P_CDEMPRESA=null", "P_DTINICIO=null", "P_DTFINAL=null"}));
  EXPECT_EQ(bound, (QStringList{"itens:P_CDEMPRESA=02", "itens:P_DTINICIO=2025-01-01",
                                "itens:P_DTFINAL=2025-01-31"}));
  EXPECT_EQ(r.rows, 1) << "only the row of company 02";
  EXPECT_TRUE(sink.ended);
}

TEST_F(ReportEngineTest, BreaksAndTotalsFollowTheDefinition) {
  RecordingSink sink;
  RunReport(def, sink, ctx);
  EXPECT_EQ(
      sink.events,
      (QStringList{QStringLiteral("begin Teste [Empresa: 01; Período: 01/01/2025 a 31/01/2025]"),
                   "section itens", "header0 Família 101 - Refrigerantes",
                   "row 101001|2025-01-05|10.5", "row 101002|2025-01-06|4.25",
                   "total0 Total Refrigerantes ||14,75", "header0 Família 102 - Sucos",
                   "row 102001|2025-01-07|100", "total0 Total Sucos ||100,00",
                   "total-1 Total geral ||114,75", "end section"}));
}

TEST_F(ReportEngineTest, HiddenDetailsLeaveOneTotalLinePerGroup) {
  def.queries[0].detailsWhen = ReportCondition::Parse(QStringLiteral("P_CDEMPRESA=99"));
  RecordingSink sink;
  RunReport(def, sink, ctx);
  EXPECT_EQ(sink.events.filter(QRegularExpression("^(row|header|total)")),
            (QStringList{"total0 Total Refrigerantes ||14,75", "total0 Total Sucos ||100,00",
                         "total-1 Total geral ||114,75"}));
}

TEST_F(ReportEngineTest, AConditionOnANameTheTextLacksIsRaisedAndHonoured) {
  def.queries[0].detailsWhen = ReportCondition::Parse(QStringLiteral("P_LISTAPROD=S"));
  QString listar = QStringLiteral("S");
  dialog.BeforeGetQueryParams = [&, bind = dialog.BeforeGetQueryParams](TParams& p, bool& f) {
    bind(p, f);
    p.ParamByName(QStringLiteral("P_LISTAPROD")).SetAsString(listar);
  };
  RecordingSink shown;
  RunReport(def, shown, ctx);
  EXPECT_EQ(shown.events.filter(QStringLiteral("row ")).size(), 3);
  EXPECT_TRUE(seenBeforeBinding.contains(QStringLiteral("P_LISTAPROD=null")));
  listar = QStringLiteral("N");
  RecordingSink hidden;
  RunReport(def, hidden, ctx);
  EXPECT_TRUE(hidden.events.filter(QStringLiteral("row ")).isEmpty());
}

TEST_F(ReportEngineTest, AGroupWhoseConditionFailsIsLeftOut) {
  def.queries[0].groups[0].when = ReportCondition::Parse(QStringLiteral("P_CDEMPRESA<>01"));
  RecordingSink sink;
  RunReport(def, sink, ctx);
  EXPECT_TRUE(sink.events.filter(QStringLiteral("header")).isEmpty());
  EXPECT_EQ(sink.events.filter(QStringLiteral("total")),
            (QStringList{"total-1 Total geral ||114,75"}));
}

TEST_F(ReportEngineTest, NoRowsIsSaidInTheSection) {
  company = QStringLiteral("77");
  RecordingSink sink;
  EXPECT_EQ(RunReport(def, sink, ctx).rows, 0);
  EXPECT_TRUE(
      sink.events.contains("none Nenhum registro encontrado para os parâmetros informados."));
  EXPECT_TRUE(sink.events.filter(QStringLiteral("total")).isEmpty());
}

TEST_F(ReportEngineTest, AFailureAbandonsTheOutput) {
  def.queries[0].columns[0].field = QStringLiteral("NAO_EXISTE");
  RecordingSink sink;
  EXPECT_THROW(RunReport(def, sink, ctx), Exception);
  EXPECT_TRUE(sink.abandoned);
  EXPECT_FALSE(sink.ended);
}

// A progress that cancels at its first report, as the dialog's cancel button does.
class CancelAtOnce final : public ReportProgress {
public:
  void Step(qint64) override { throw EAbort(QStringLiteral("cancelado")); }
};

TEST_F(ReportEngineTest, ACancelledFileReportLeavesNoFileBehind) {
  QSqlQuery q(db);
  ASSERT_TRUE(
      q.exec("WITH RECURSIVE N(I) AS (SELECT 1 UNION ALL SELECT I + 1 FROM N WHERE "
             "I < 2000) INSERT INTO V SELECT '103', 'Águas', '103001', '2025-01-09', "
             "1, '01' FROM N"));
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("r.txt"));
  CancelAtOnce cancel;
  ctx.progress = &cancel;
  const auto sink = MakeTxtSink(path);
  EXPECT_THROW(RunReport(def, *sink, ctx), EAbort);
  EXPECT_FALSE(QFile::exists(path));
  EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).isEmpty());
}

// A cancel asked while the engine sorts, before the first row: the statement is stopped in
// the engine, the run ends as cancelled, and no writer leaves a file.
class CancelInTheEngine final : public ReportProgress {
public:
  int asked = 0, steps = 0;
  void Step(qint64) override { ++steps; }
  bool Cancelled() override { return ++asked > 0; }
};

TEST_F(ReportEngineTest, ACancelStopsTheQueryInTheEngineAndNoWriterLeavesAFile) {
  QSqlQuery q(db);
  ASSERT_TRUE(
      q.exec("WITH RECURSIVE N(I) AS (SELECT 1 UNION ALL SELECT I + 1 FROM N WHERE "
             "I < 20000) INSERT INTO V SELECT '103', 'Águas', printf('%06d', I), '2025-01-09', "
             "1, '01' FROM N"));
  const std::pair<const char*, std::unique_ptr<ReportSink> (*)(const QString&)> writers[] = {
      {"r.txt", [](const QString& p) { return MakeTxtSink(p); }},
      {"r.xlsx", [](const QString& p) { return MakeXlsxSink(p); }},
      {"r.pdf", [](const QString& p) { return MakePdfSink(p, true); }}};
  for (const auto& [name, make] : writers) {
    SCOPED_TRACE(name);
    QTemporaryDir dir;
    CancelInTheEngine cancel;
    ctx.progress = &cancel;
    const auto sink = make(dir.filePath(QLatin1String(name)));
    EXPECT_THROW(RunReport(def, *sink, ctx), EAbort);
    EXPECT_GT(cancel.asked, 0);
    EXPECT_EQ(cancel.steps, 0) << "stopped before the first rows";
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).isEmpty());
  }
  ctx.progress = nullptr;
  RecordingSink sink;
  EXPECT_EQ(RunReport(def, sink, ctx).rows, 20003) << "the connection runs on as before";
}

// A writer that fails at a given row, as a full disk does.
class FailingSink final : public ReportSink {
public:
  explicit FailingSink(int failAt) : m_failAt(failAt) {}
  int rows = 0;
  bool ended = false, abandoned = false;
  void Begin(const ReportHeading&) override {}
  void BeginSection(const ReportQuery&) override {}
  void GroupHeader(int, const QString&) override {}
  void Row(ReportRow&) override {
    if (++rows == m_failAt) throw Exception(QStringLiteral("disco cheio"));
  }
  void TotalRow(int, const QString&, const std::vector<QVariant>&) override {}
  void NoRows(const QString&) override {}
  void EndSection() override {}
  void End() override { ended = true; }
  void Abandon() override { abandoned = true; }

private:
  int m_failAt;
};

// The writer on a thread of its own sees the events a writer sees on the query's thread; its
// failure, early or at the last rows, ends the run with its own exception and abandons it,
// and a cancel of the query stops it without a file left behind.
TEST_F(ReportEngineTest, AWriterOnItsOwnThreadGetsEveryEventAndStopsWithTheRun) {
  QSqlQuery q(db);
  ASSERT_TRUE(
      q.exec("WITH RECURSIVE N(I) AS (SELECT 1 UNION ALL SELECT I + 1 FROM N WHERE "
             "I < 3000) INSERT INTO V SELECT '10' || (I % 7), 'Família', printf('%06d', I), "
             "'2025-01-09', I * 0.25, '01' FROM N"));
  RecordingSink direct;
  RunReport(def, direct, ctx);
  {
    auto owned = std::make_unique<RecordingSink>();
    RecordingSink& inner = *owned;
    const auto threaded = MakeThreadedSink(std::move(owned));
    RunReport(def, *threaded, ctx);
    EXPECT_EQ(inner.events, direct.events);
    EXPECT_TRUE(inner.ended);
    EXPECT_FALSE(inner.abandoned);
  }
  for (const int failAt : {1, 1500, 3003}) {
    SCOPED_TRACE(failAt);
    auto owned = std::make_unique<FailingSink>(failAt);
    FailingSink& inner = *owned;
    const auto threaded = MakeThreadedSink(std::move(owned));
    try {
      RunReport(def, *threaded, ctx);
      ADD_FAILURE() << "the run went on";
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), QStringLiteral("disco cheio"));
    }
    EXPECT_EQ(inner.rows, failAt) << "nothing more after the failure";
    EXPECT_TRUE(inner.abandoned);
    EXPECT_FALSE(inner.ended);
  }
  for (const auto make : {&MakeTxtSink, +[](const QString& p) { return MakeXlsxSink(p); },
                          +[](const QString& p) { return MakePdfSink(p, true); }}) {
    QTemporaryDir dir;
    CancelAtOnce cancel;
    ctx.progress = &cancel;
    const auto threaded = MakeThreadedSink(make(dir.filePath(QStringLiteral("r"))));
    EXPECT_THROW(RunReport(def, *threaded, ctx), EAbort);
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).isEmpty());
  }
  ctx.progress = nullptr;
}

// The writers, checked by reading their files back.
class ReportWritersTest : public ReportEngineTest {
protected:
  QString run(std::unique_ptr<ReportSink> (*make)(const QString&), const char* name) {
    const QString path = dir.filePath(QLatin1String(name));
    const auto sink = make(path);
    RunReport(def, *sink, ctx);
    return path;
  }
  static QString tool(const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(30000) || p.exitCode() != 0) return QStringLiteral("<failed>");
    return QString::fromUtf8(p.readAllStandardOutput());
  }
  QTemporaryDir dir;
};

// A head longer than its column ("Produto" over 6 characters, "Base de cálculo" over 14) was
// cut mid-word ("Produt", "Base de cálcul"): the column widens to its head.
TEST_F(ReportWritersTest, TextKeepsEveryColumnAtItsWidthAndHeadsWhole) {
  QFile f(run(&MakeTxtSink, "r.txt"));
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QStringList lines = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'));
  EXPECT_TRUE(lines.contains(QStringLiteral("Produto Data              Valor")));
  EXPECT_TRUE(lines.contains(QStringLiteral("------- ---------- ------------")));
  EXPECT_TRUE(lines.contains(QStringLiteral("101001  05/01/2025        10,50")));
  EXPECT_TRUE(lines.contains(QStringLiteral("Total geral              114,75")));
  EXPECT_TRUE(lines.contains(QStringLiteral("Família 101 - Refrigerantes")));
  EXPECT_TRUE(lines.contains(QStringLiteral("Total Refrigerante        14,75")))
      << "a label is cut to the columns it spans";
}

// A grand total of 1.800.004.665,06 shifted its line by 2-3 characters, a large item row by 14
// (a 256-wide line under a 242-wide rule): a column is as wide as the widest value it shows,
// so the rule, the heads, every row and every total line end at the same place; a code wider
// than its column is written whole, a name is cut (a text wider than a code), a line break in
// a value stays in its line.
TEST_F(ReportWritersTest, TextColumnsWidenToTheirWidestValueAndNoValueMovesAColumn) {
  QSqlQuery q(db);
  ASSERT_TRUE(
      q.exec("INSERT INTO V VALUES ('102', 'Sucos de frutas tropicais', '1020030044', "
             "'2025-01-09', 1800004550.31, '01'), ('102', 'Sucos', 'a\nb', '2025-01-10', "
             "0, '01')"));
  def.queries[0].columns.insert(
      def.queries[0].columns.begin(),
      {QStringLiteral("NMFAM"), QStringLiteral("Nome"), 15, ReportAlign::Left, ReportFormat::Text});
  QFile f(run(&MakeTxtSink, "w.txt"));
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QStringList lines = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'));
  const qsizetype rule = lines.indexOf(QRegularExpression(QStringLiteral("^-+ -+ -+ -+$")));
  ASSERT_GE(rule, 1) << lines.join(QLatin1Char('\n')).toStdString();
  EXPECT_EQ(lines[rule], QStringLiteral("--------------- ---------- ---------- ----------------"));
  EXPECT_EQ(lines[rule - 1],
            QStringLiteral("Nome            Produto    Data                  Valor"));
  QStringList table;
  // The table: every line after the rule but the group heads and the digest line at the end.
  for (qsizetype i = rule + 1; i < lines.size() - 2; ++i)
    if (!lines[i].startsWith(QStringLiteral("Família")) && !lines[i].isEmpty()) table << lines[i];
  EXPECT_TRUE(lines[lines.size() - 2].startsWith(QStringLiteral("SHA-256: ")));
  const QStringList want = {
      QStringLiteral("Refrigerantes   101001     05/01/2025            10,50"),
      QStringLiteral("Refrigerantes   101002     06/01/2025             4,25"),
      QStringLiteral("Total Refrigerantes                              14,75"),
      QStringLiteral("Sucos           102001     07/01/2025           100,00"),
      QStringLiteral("Sucos de frutas 1020030044 09/01/2025 1.800.004.550,31"),
      QStringLiteral("Sucos           a b        10/01/2025             0,00"),
      QStringLiteral("Total Sucos                           1.800.004.650,31"),
      QStringLiteral("Total geral                           1.800.004.665,06")};
  EXPECT_EQ(table, want);
  for (const QString& l : table) EXPECT_EQ(l.size(), lines[rule].size()) << l.toStdString();
}

// A name wider than its column is cut to the column's width in characters as Qt counts them
// (a character outside the BMP is two), between characters: the line keeps its width and the
// file stays UTF-8, whatever accents or symbols the name holds.
TEST_F(ReportWritersTest, TextCutsANameBetweenCharactersWhateverItsLetters) {
  QSqlQuery q(db);
  ASSERT_TRUE(q.exec(QString::fromUtf8(
      "INSERT INTO V VALUES ('103', 'Águas açucaradas tropicais', '103001', '2025-01-12', 1, "
      "'03'), ('103', 'Chá verde mate\U0001F375 gelado', '103002', '2025-01-13', 2, '03'), "
      "('103', 'Maçã', '103003', '2025-01-14', 3, '03')")));
  company = QStringLiteral("03");
  def.queries[0].columns.insert(
      def.queries[0].columns.begin(),
      {QStringLiteral("NMFAM"), QStringLiteral("Nome"), 15, ReportAlign::Left, ReportFormat::Text});
  QFile f(run(&MakeTxtSink, "cortes.txt"));
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QByteArray bytes = f.readAll();
  EXPECT_TRUE(ValidUtf8(std::string_view(bytes.constData(), std::size_t(bytes.size()))));
  const QStringList lines = QString::fromUtf8(bytes).split(QLatin1Char('\n'));
  const qsizetype rule = lines.indexOf(QRegularExpression(QStringLiteral("^-+ -+ -+ -+$")));
  ASSERT_GE(rule, 1) << lines.join(QLatin1Char('\n')).toStdString();
  const QStringList want = {QString::fromUtf8("Águas açucarada 103001  12/01/2025         1,00"),
                            QString::fromUtf8("Chá verde mate  103002  13/01/2025         2,00"),
                            QString::fromUtf8("Maçã            103003  14/01/2025         3,00")};
  for (const QString& w : want) {
    EXPECT_TRUE(lines.contains(w)) << w.toStdString() << "\n"
                                   << lines.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(w.size(), lines[rule].size());
  }
}

// A section larger than the writer keeps in memory (its lines wait in a temporary file), whose
// last records widen two columns: every line of it, the first as the last, at the final
// widths; nothing lost, nothing left in the temporary folder.
TEST_F(ReportWritersTest, ALongSectionWidenedAtItsEndIsLaidOutAgainWhole) {
  QSqlQuery q(db);
  ASSERT_TRUE(
      q.exec("WITH RECURSIVE N(I) AS (SELECT 1 UNION ALL SELECT I + 1 FROM N WHERE I < 130000)"
             " INSERT INTO V SELECT CASE WHEN I <= 65000 THEN '103' ELSE '104' END,"
             " 'Grupo ' || (I / 65001), printf('%06d', I), '2025-01-20', I / 100.0, '01' FROM N"));
  ASSERT_TRUE(
      q.exec("INSERT INTO V VALUES ('104', 'Grupo 1', '10400000001', '2025-01-21', "
             "98765432101.99, '01')"));
  // The spool is a temporary file of this program's (QTemporaryFile's own name).
  const QDir temp(QDir::tempPath(), QCoreApplication::applicationName() + QStringLiteral(".*"));
  const QStringList before = temp.entryList(QDir::Files);
  QFile f(run(&MakeTxtSink, "longo.txt"));
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QStringList lines = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'));
  const qsizetype rule = lines.indexOf(QRegularExpression(QStringLiteral("^-+ -+ -+$")));
  ASSERT_GE(rule, 1);
  EXPECT_EQ(lines[rule], QStringLiteral("----------- ---------- -----------------"));
  int records = 0;
  EXPECT_TRUE(lines[lines.size() - 2].startsWith(QStringLiteral("SHA-256: ")));
  for (qsizetype i = rule + 1; i < lines.size() - 2; ++i) {  // up to the digest line
    const QString& l = lines[i];
    if (l.isEmpty() || l.startsWith(QStringLiteral("Família"))) continue;
    ASSERT_EQ(l.size(), lines[rule].size()) << "line " << i + 1 << ": " << l.toStdString();
    if (!l.startsWith(QLatin1String("Total"))) ++records;
  }
  EXPECT_EQ(records, 3 + 130000 + 1);
  EXPECT_TRUE(lines.contains(QStringLiteral("000001") + QString(6, QLatin1Char(' ')) +
                             QStringLiteral("20/01/2025") + QString(14, QLatin1Char(' ')) +
                             QStringLiteral("0,01")));
  EXPECT_TRUE(lines.contains(QStringLiteral("10400000001 21/01/2025 98.765.432.101,99")));
  EXPECT_TRUE(lines.last().isEmpty() &&
              lines[lines.size() - 3].startsWith(QLatin1String("Total geral")));
  EXPECT_EQ(temp.entryList(QDir::Files), before) << "the spool is gone";
  EXPECT_EQ(VerifyReportFile(f.fileName()).result, ProofCheck::Result::Intact);
}

// A text file whose section is larger than the writer keeps in memory carried a digest that
// left the section out (its lines went from the spool to the file undigested), so the file
// as made was told "alterado": the digest holds every byte, with a section of any size,
// widened or not, first or later.
TEST_F(ReportWritersTest, ALongTextReportCarriesTheDigestOfEveryByte) {
  QSqlQuery q(db);
  ASSERT_TRUE(
      q.exec("WITH RECURSIVE N(I) AS (SELECT 1 UNION ALL SELECT I + 1 FROM N WHERE I < 60000)"
             " INSERT INTO V SELECT '105', 'Grupo', printf('%06d', I), '2025-01-22', 1, '01'"
             " FROM N"));
  def.queries.push_back(def.queries[0]);  // a second section, as long
  def.queries[1].name = QStringLiteral("de novo");
  QFile f(run(&MakeTxtSink, "sem-alargar.txt"));
  EXPECT_GT(f.size(), 2 << 20);
  const ProofCheck check = VerifyReportFile(f.fileName());
  EXPECT_EQ(check.result, ProofCheck::Result::Intact) << check.message.toStdString();
}

// The records' sheet holds the records alone; the group and grand totals go to the next sheet.
TEST_F(ReportWritersTest, XlsxHoldsNumbersAndDatesAsCells) {
  const QString path = run([](const QString& p) { return MakeXlsxSink(p); }, "r.xlsx");
  const QString script = QStringLiteral(
      "import sys, zipfile, re\n"
      "z = zipfile.ZipFile(sys.argv[1])\n"
      "for n in (1, 2):\n"
      "  x = z.read('xl/worksheets/sheet%d.xml' % n).decode()\n"
      "  print(' '.join(re.findall(r'<c r=\"C\\d+\"[^>]*><v>([^<]*)</v>', x)), end=' | ')\n"
      "  print(' '.join(re.findall(r'<c r=\"B\\d+\"[^>]*><v>([^<]*)</v>', x)), end=' | ')\n");
  const QString out = tool(QStringLiteral("python3"), {QStringLiteral("-c"), script, path});
  // Money cells as numbers; dates as serial days (45662 = 05/01/2025).
  EXPECT_EQ(out.trimmed(),
            QStringLiteral("10.5 4.25 100 | 45662 45663 45664 | 14.75 100 114.75 |  |"))
      << out.toStdString();
}

// Sheet names were cut at 24 characters mid-word ("Itens devolvidos a forne") and the totals'
// sheet kept the blank the cut left before " - Totais" ("...SAT  - Totais"). Each section
// here is named by its title; the workbook's names are read with a strict XML parser.
TEST_F(ReportWritersTest, SheetNamesAreCutAtAWordWithoutDoubledBlanksAndAreUnique) {
  const struct {
    const char* title;
    const char* records;
    const char* totals;
  } cases[] = {
      {"Itens devolvidos a fornecedores", "Itens devolvidos a", "Itens devolvidos a - Totais"},
      {"Itens vendidos em SAT CF-e e NFC-e", "Itens vendidos em SAT",
       "Itens vendidos em SAT - Totais"},
      {"Dois  espaços   no meio", "Dois espaços no meio", "Dois espaços no meio - Totais"},
      {"Contribuições", "Contribuições", "Contribuições - Totais"},
      {"Abcdefghijklmnopqrstuvwxyz0123456789", "Abcdefghijklmnopqrstuvwx",
       "Abcdefghijklmnopqrstuv - Totais"},
      // The same title again: its sheets are numbered, within 31 characters.
      {"Itens devolvidos a fornecedores", "Itens devolvidos a 2", "Itens devolvidos a - Totais 2"},
  };
  def.queries.clear();
  QStringList expected;
  for (const auto& c : cases) {
    ReportQuery q = query;
    q.title = QString::fromUtf8(c.title);
    def.queries.push_back(q);
    expected << QString::fromUtf8(c.records) << QString::fromUtf8(c.totals);
  }
  expected << QStringLiteral("Parâmetros");
  const QString path = run([](const QString& p) { return MakeXlsxSink(p); }, "r.xlsx");
  const QString script = QStringLiteral(
      "import sys, zipfile\n"
      "from xml.etree import ElementTree as ET\n"
      "ns = '{http://schemas.openxmlformats.org/spreadsheetml/2006/main}'\n"
      "root = ET.fromstring(zipfile.ZipFile(sys.argv[1]).read('xl/workbook.xml'))\n"
      "for s in root.iter(ns + 'sheet'): print(s.get('name'))\n");
  const QStringList names = tool(QStringLiteral("python3"), {QStringLiteral("-c"), script, path})
                                .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  EXPECT_EQ(names.join(" | ").toStdString(), expected.join(" | ").toStdString());
  for (const QString& n : names) EXPECT_LE(n.size(), 31) << n.toStdString();
}

TEST_F(ReportWritersTest, PdfHasTheHeadingTheRowsAndTheTotals) {
  const QString path = run([](const QString& p) { return MakePdfSink(p, true); }, "r.pdf");
  const QString text =
      tool(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), path, QStringLiteral("-")});
  for (const char* s : {"Teste", "Página 1", "Empresa: 01", "101001", "05/01/2025", "14,75",
                        "Total geral", "114,75"})
    EXPECT_TRUE(text.contains(QString::fromUtf8(s))) << s << "\n" << text.toStdString();
  // The fonts go in the file as subsets, each with the map that gives its text back.
  const QStringList fonts =
      tool(QStringLiteral("pdffonts"), {path}).split(QLatin1Char('\n'), Qt::SkipEmptyParts).mid(2);
  EXPECT_EQ(fonts.size(), 2) << "DejaVu Sans and its bold";
  for (const QString& f : fonts)
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[A-Z]{6}\\+DejaVuSans.* CID TrueType +"
                                                  "Identity-H +yes +yes +yes "))
                    .match(f)
                    .hasMatch())
        << f.toStdString();
}

}  // namespace

namespace {

// The writers' own figure and date formatting gives exactly QLocale's pt-BR text.
TEST(CellFormat, FiguresAndDatesAreWrittenAsQLocaleWritesThem) {
  const QLocale brazil(QLocale::Portuguese, QLocale::Brazil);
  const double figures[] = {0,       -0.001, 0.005, 1234.5, -1234567.891,   1e15,
                            999.995, 12,     -5,    0.125,  123456789.0125, -0.5};
  const std::pair<ReportFormat, int> formats[] = {{ReportFormat::Money, 2},
                                                  {ReportFormat::Rate, 4},
                                                  {ReportFormat::Quantity, 3},
                                                  {ReportFormat::Integer, 0}};
  for (const double f : figures)
    for (const auto& [format, decimals] : formats)
      EXPECT_EQ(FormatCell(f, format), brazil.toString(f, 'f', decimals)) << f << " " << decimals;
  // The figures the engine hands over (whole numbers of their column's units, of every size
  // up to 10^15 units) and their neighbours one ulp away, as QLocale writes them.
  std::mt19937_64 random(47300);
  for (const auto& [format, decimals] : formats) {
    const double scale = std::pow(10.0, decimals);
    for (int i = 0; i < 3000; ++i) {
      const qint64 units = qint64(random() % 1000000000000000ull) >> (random() % 50);
      for (const double f : {units / scale, -units / scale, std::nextafter(units / scale, 1e300),
                             std::nextafter(units / scale, -1e300)})
        ASSERT_EQ(FormatCell(f, format), brazil.toString(f, 'f', decimals))
            << units << " " << decimals;
    }
  }
  EXPECT_EQ(FormatCell(QStringLiteral("12.5"), ReportFormat::Money), QStringLiteral("12,50"));
  EXPECT_EQ(FormatCell(QStringLiteral("abc"), ReportFormat::Money), QStringLiteral("abc"));

  const struct {
    QVariant value;
    const char* shown;
  } dates[] = {{QStringLiteral("2025-01-05"), "05/01/2025"},
               {QStringLiteral("2025-01-05 10:30:00"), "05/01/2025"},
               {QStringLiteral("2025-02-30"), "2025-02-30"},
               {QStringLiteral("05/01/2025"), "05/01/2025"},
               {QStringLiteral("1899-12-30"), ""},
               {QDate(1899, 12, 30), ""},
               {QDate(2026, 12, 31), "31/12/2026"},
               {QVariant(), ""}};
  for (const auto& d : dates)
    EXPECT_EQ(FormatCell(d.value, ReportFormat::Date), QString::fromUtf8(d.shown))
        << d.value.toString().toStdString();
}

}  // namespace

namespace {

// A record's values reach the writers typed (a figure as a number, a text as the engine's
// UTF-8): each is shown as its QVariant was, in every format, whichever path the writer
// takes (the text of a cell, or its UTF-8).
TEST(CellFormat, RowValuesAreShownAsTheirQVariantsAre) {
  const QVariant values[] = {QVariant(),
                             QString(),
                             QStringLiteral("Não cumulativo"),
                             QString::fromUtf8("ch\u00e1 \U0001F375"),
                             QStringLiteral("2025-01-05"),
                             QStringLiteral("2025-01-05T10:30:00"),
                             QStringLiteral("2025-02-30"),
                             QStringLiteral("1899-12-30"),
                             QStringLiteral("05/01/2025"),
                             QStringLiteral("12.5"),
                             QStringLiteral("1.5e-05"),
                             QStringLiteral("n/d"),
                             QStringLiteral("23456789000101"),
                             QStringLiteral("101001"),
                             QStringLiteral("1010010000000000000"),
                             0.0,
                             -0.001,
                             0.125,
                             999.995,
                             -1234567.891,
                             1e300,
                             std::numeric_limits<double>::quiet_NaN(),
                             std::numeric_limits<double>::infinity(),
                             QDate(2025, 1, 5),
                             QDate(1899, 12, 30),
                             QVariant(qlonglong(42))};
  const ReportFormat formats[] = {
      ReportFormat::Text,     ReportFormat::Date,    ReportFormat::Money,   ReportFormat::Rate,
      ReportFormat::Quantity, ReportFormat::Integer, ReportFormat::Product, ReportFormat::Document};
  const ReportRow row = RowOf(std::vector<QVariant>(std::begin(values), std::end(values)));
  for (std::size_t i = 0; i < row.size(); ++i)
    for (const ReportFormat f : formats) {
      const QString want = FormatCell(values[i], f);
      SCOPED_TRACE(testing::Message()
                   << values[i].toString().toStdString() << " format " << int(f));
      EXPECT_EQ(FormatCell(row[i], f), want);
      std::string utf8 = "x";  // appended to what is there
      AppendCell(utf8, row[i], f);
      EXPECT_EQ(utf8, "x" + want.toStdString());
    }
}

// What the engine takes for UTF-8 as it stands: the rest is read as Qt reads it.
TEST(CellFormat, Utf8IsValidatedAsTheStandardDefinesIt) {
  const std::pair<const char*, bool> cases[] = {
      {"", true},
      {"plain ASCII, longer than eight bytes", true},
      {"Não cumulativo", true},
      {"\xf0\x9f\x8d\xb5 \xef\xbf\xbf", true},  // U+1F375, U+FFFF
      {"\xf4\x8f\xbf\xbf", true},               // U+10FFFF, the last
      {"ASCII then \xff", false},               // no byte of UTF-8
      {"\xc3", false},                          // cut short
      {"\xc3(", false},                         // not a continuation
      {"\xc0\xaf", false},                      // overlong '/'
      {"\xe0\x80\xaf", false},                  // overlong, three bytes
      {"\xed\xa0\x80", false},                  // a surrogate
      {"\xf4\x90\x80\x80", false},              // past U+10FFFF
      {"12345678\x80", false}};                 // a lone continuation after 8
  for (const auto& [bytes, valid] : cases) EXPECT_EQ(ValidUtf8(bytes), valid) << bytes;
}

// The registers showed "23456789000101" where a CNPJ is written 23.456.789/0001-01.
TEST(CellFormat, DocumentsAreWrittenAsCnpjOrCpf) {
  const std::pair<const char*, const char*> cases[] = {{"23456789000101", "23.456.789/0001-01"},
                                                       {"12345678909", "123.456.789-09"},
                                                       {" 12345678000190 ", "12.345.678/0001-90"},
                                                       {"ISENTO", "ISENTO"},
                                                       {"1234", "1234"},
                                                       {"", ""}};
  for (const auto& [stored, shown] : cases)
    EXPECT_EQ(FormatCell(QString::fromUtf8(stored), ReportFormat::Document),
              QString::fromUtf8(shown))
        << stored;
}

}  // namespace

namespace {

// Keeps the values the engine hands over, as they are.
class ValuesSink final : public ReportSink {
public:
  std::vector<std::vector<QVariant>> rows;
  std::vector<QVariant> grand;
  void Begin(const ReportHeading&) override {}
  void BeginSection(const ReportQuery&) override {}
  void GroupHeader(int, const QString&) override {}
  int invalidTexts = 0;  // handed on as bytes that are no UTF-8
  void Row(ReportRow& values) override {
    for (std::size_t i = 0; i < values.size(); ++i)
      if (values[i].kind() == ReportValue::Kind::Text && !ValidUtf8(values[i].Text()))
        ++invalidTexts;
    rows.push_back(VariantsOf(values));
  }
  void TotalRow(int level, const QString&, const std::vector<QVariant>& values) override {
    if (level < 0) grand = values;
  }
  void NoRows(const QString&) override {}
  void EndSection() override {}
  void End() override {}
};

// Each value takes its column's kind, whatever the engine stored: a whole amount first (an
// integer to SQLite and the drivers), a double with binary noise, a decimal text, a figure
// halfway between two cents, blanks a CHAR column pads with; the totals are exact sums.
TEST(ReportValues, FiguresTakeTheirColumnsDecimalsOnceAndTotalsAreExact) {
  QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("values"));
  db.setDatabaseName(QStringLiteral(":memory:"));
  ASSERT_TRUE(db.open());
  {
    QSqlQuery q(db);
    ASSERT_TRUE(
        q.exec("CREATE TABLE V (N INTEGER, T VARCHAR(20), VL NUMERIC(15,2), "
               "PC NUMERIC(7,4), QT NUMERIC(15,3))"));
    // VL: 56 (integer), 262.08, 0.1 + 0.2 (0.30000000000000004), '7.125' text, -0.005,
    // 'n/d', NULL.
    ASSERT_TRUE(
        q.exec("INSERT INTO V VALUES (1, 'Não cumulativo   ', 56, 1.65, 2),"
               " (2, 'abc', 262.08, 7.6, 0.1 + 0.2), (3, '  x ', 0.1 + 0.2, 0.00005, 1),"
               " (4, 'd', '7.125', 3, 1.0005), (5, 'e', -0.005, 0, 0),"
               " (6, 'f', 'n/d', NULL, NULL), (7, NULL, NULL, 0, 0),"
               " (8, CAST(X'41FF42' AS TEXT), NULL, 0, 0), (9, 12, NULL, 0, 0)"));
  }
  ReportQuery query;
  query.name = QStringLiteral("v");
  query.oracle = query.mssql =
      query.ib = {QStringLiteral("SELECT T, VL, PC, QT FROM V ORDER BY N")};
  query.columns = {
      {QStringLiteral("T"), QStringLiteral("Texto"), 20, ReportAlign::Left, ReportFormat::Text},
      {QStringLiteral("VL"), QStringLiteral("Valor"), 12, ReportAlign::Right, ReportFormat::Money},
      {QStringLiteral("PC"), QStringLiteral("Alíquota"), 8, ReportAlign::Right, ReportFormat::Rate},
      {QStringLiteral("QT"), QStringLiteral("Qtde"), 8, ReportAlign::Right,
       ReportFormat::Quantity}};
  query.totals = {QStringLiteral("VL"), QStringLiteral("QT")};
  ReportDefinition def;
  def.code = QStringLiteral("LRC473");
  def.title = QStringLiteral("Valores");
  def.queries = {query};
  TReportDesignerDialog dialog;
  ReportRunContext ctx;
  ctx.dialog = &dialog;
  ctx.db = db;
  ValuesSink sink;
  RunReport(def, sink, ctx);
  ASSERT_EQ(sink.rows.size(), 9u);

  const QVariant null;
  const std::vector<std::vector<QVariant>> want = {
      {QStringLiteral("Não cumulativo"), 56.0, 1.65, 2.0},
      {QStringLiteral("abc"), 262.08, 7.6, 0.3},
      {QStringLiteral("  x"), 0.3, 0.0001, 1.0},
      {QStringLiteral("d"), 7.13, 3.0, 1.001},
      {QStringLiteral("e"), -0.01, 0.0, 0.0},
      {QStringLiteral("f"), QStringLiteral("n/d"), null, null},
      {null, null, 0.0, 0.0},
      // Bytes that are no UTF-8 are read as Qt reads them; a number in a text column is text.
      {QString::fromUtf8("A\xff"
                         "B"),
       null, 0.0, 0.0},
      {QStringLiteral("12"), null, 0.0, 0.0}};
  for (std::size_t r = 0; r < want.size(); ++r)
    for (std::size_t c = 0; c < want[r].size(); ++c) {
      const QVariant& got = sink.rows[r][c];
      const QVariant& w = want[r][c];
      SCOPED_TRACE(testing::Message() << "row " << r + 1 << " column " << c + 1);
      EXPECT_EQ(got.isNull(), w.isNull());
      EXPECT_EQ(got.metaType(), w.metaType());
      if (w.metaType().id() == QMetaType::Double)
        EXPECT_EQ(got.toDouble(), w.toDouble());  // the very double nearest the decimal figure
      else
        EXPECT_EQ(got.toString(), w.toString());
    }
  EXPECT_EQ(sink.invalidTexts, 0);
  // 56 + 262.08 + 0.3 + 7.13 - 0.01, summed in cents; quantities in thousandths.
  ASSERT_EQ(sink.grand.size(), 4u);
  EXPECT_EQ(sink.grand[1].toDouble(), 325.5);
  EXPECT_EQ(sink.grand[3].toDouble(), 4.301);
  EXPECT_TRUE(sink.grand[0].isNull());
  EXPECT_TRUE(sink.grand[2].isNull());
  ctx.db = QSqlDatabase();
  db.close();
  db = QSqlDatabase();
  QSqlDatabase::removeDatabase(QStringLiteral("values"));
}

}  // namespace
