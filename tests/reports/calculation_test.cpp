// Figures an auditor checks: on the demo data every contribution shown beside its base and
// rate is base x rate rounded to the cent (half up), every total is the sum of its lines, and
// the calculation register carries the non-cumulative credit from map to map; on a fixture of
// maps the carried credit is checked in the text, the workbook and the PDF.
#include "tests/data/engines.h"
#include "tests/reports/report_fixture.h"

#include "platform/base/exceptions.h"
#include "platform/reportpack/reportdesignerdialog.h"
#include "platform/reportpack/reportengine.h"
#include "platform/reportpack/reportlibrary.h"
#include "platform/reportpack/reportsink.h"

#include <QDate>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>

namespace {

// These texts double as keys. The first finds the report in the library; the other four are
// compared with the line texts of the query and with the labels in the text, PDF and workbook, so
// a new wording in the definition has to be repeated here.
const QString kTitle = QStringLiteral("Registro de Apuração Contribuições");
const QString kBrought = QStringLiteral("Saldo de créditos do período anterior");
const QString kUsed = QStringLiteral("Crédito descontado no período");
const QString kToPay = QStringLiteral("Contribuição a recolher");
const QString kCarried = QStringLiteral("Saldo de créditos a utilizar em períodos futuros");

// Amounts are compared as whole thousandths, so binary fractions cannot make two equal figures
// differ: 15.51 becomes 15510. A stray third decimal still shows, which whole cents would hide.
qint64 milli(const QVariant& v) {
  return std::llround(NumberOf(v) * 1000);
}

// base x rate (percent) rounded to the cent, half up, in thousandths.
qint64 contributionOf(const QVariant& base, const QVariant& rate) {
  // The base becomes whole cents and the rate whole ten-thousandths of a percent, so dividing
  // their product by 1000000 gives cents. Base 10,00 at 1,65 gives 1000 x 16500 = 16500000; with
  // the half added, the division yields 17 cents, returned as 170 thousandths.
  const qint64 cents = std::llround(NumberOf(base) * 100);
  const qint64 rate4 = std::llround(NumberOf(rate) * 10000);
  const qint64 p = cents * rate4;
  // Half is added to the absolute value and the sign put back afterwards, because integer division
  // truncates toward zero. A product of -16500000 thus gives -17 cents, the mirror of the positive
  // case, where adding half directly would give -16.
  const qint64 rounded = (std::abs(p) + 500000) / 1000000;
  return (p < 0 ? -rounded : rounded) * 10;
}

// rows and block run in parallel: block[r] is the index in blockHeader of the header that was open
// when row r arrived, or -1 when none had come yet.
struct Section {
  QString name;
  std::vector<std::vector<QVariant>> rows;
  std::vector<int> block;   // per row: the innermost group it belongs to, counted
  QStringList blockHeader;  // per group counted: its header
};

// Checks each section as the engine hands it over: the contribution beside a rate column
// (the money column before it is the base, the one after it the value) and every total line
// against the rows of its group. Keeps the rows for the checks of a report's own.
class AuditSink final : public ReportSink {
public:
  // Rows whose contribution may differ from base x rate: the pre-validation's findings.
  std::function<bool(const ReportQuery&, const std::vector<QVariant>&)> exempt;
  // One entry per BeginSection, in the order of the calls. checkCarriedCredit pairs these
  // positions with the positions in the definition's queries.
  std::vector<Section> sections;
  QStringList faults;
  // The counts let a caller tell a run without faults from a run in which nothing was compared.
  int checkedLines = 0, checkedTotals = 0;

  void Begin(const ReportHeading&) override {}
  // The query is copied because Row and TotalRow receive values alone and need its columns, totals
  // and groups to interpret them.
  void BeginSection(const ReportQuery& q) override {
    m_q = q;
    sections.push_back({q.name, {}, {}, {}});
    // One set of sums for the grand total and one per group level: with two groups, [0] is the
    // grand total, [1] the outer group and [2] the inner one.
    m_sums.assign(q.groups.size() + 1, {});
  }
  void GroupHeader(int level, const QString& text) override {
    // Only a header of the innermost level opens a block; the outer headers do not count, so block
    // numbers follow the smallest groups.
    if (std::size_t(level) + 1 == m_q.groups.size()) sections.back().blockHeader << text;
    // A new header restarts the sums of its own level and of the levels inside it. Level 0 clears
    // [1] and [2], level 1 clears [2] alone, and the grand total in [0] runs on.
    for (std::size_t l = std::size_t(level) + 1; l < m_sums.size(); ++l) m_sums[l].clear();
  }
  void Row(ReportRow& row) override {
    const std::vector<QVariant> v = VariantsOf(row);
    sections.back().rows.push_back(v);
    sections.back().block.push_back(int(sections.back().blockHeader.size()) - 1);
    // The first and last columns are left out because a rate needs a base on its left and a value
    // on its right. Writing i + 1 < size instead of i < size - 1 also keeps an empty column list
    // from wrapping around.
    for (std::size_t i = 1; i + 1 < m_q.columns.size(); ++i) {
      if (m_q.columns[i].format != ReportFormat::Rate || v[i - 1].isNull() || v[i + 1].isNull())
        continue;
      // Counted after the null test, so a line without a base or a contribution does not pass as
      // checked.
      ++checkedLines;
      // exempt is asked only once a figure is off, and a sink without the function set accepts no
      // difference at all.
      if (milli(v[i + 1]) != contributionOf(v[i - 1], v[i]) && !(exempt && exempt(m_q, v)))
        faults << QStringLiteral("%1: %2 x %3 %% gives %4")
                      .arg(m_q.name, v[i - 1].toString(), v[i].toString(), v[i + 1].toString());
    }
    // Each row is added to all levels at once, in whole thousandths. The total of an outer group
    // is therefore checked against the lines themselves and not against the totals of its inner
    // groups.
    for (const QString& t : m_q.totals) {
      const int c = m_q.ColumnIndex(t);
      for (auto& level : m_sums) level[c] += milli(v[std::size_t(c)]);
    }
  }
  void TotalRow(int level, const QString& label, const std::vector<QVariant>& v) override {
    // A negative level means the grand total at [0]; group level 0 is at [1], level 1 at [2].
    auto& sums = m_sums[std::size_t(level < 0 ? 0 : level + 1)];
    for (const QString& t : m_q.totals) {
      const int c = m_q.ColumnIndex(t);
      ++checkedTotals;
      // A column with no entry yet reads as zero from the map, so a total over no rows has to be
      // zero.
      if (milli(v[std::size_t(c)]) != sums[c])
        faults << QStringLiteral("%1, %2, %3: %4, the lines add up to %5")
                      .arg(m_q.name, label, t, v[std::size_t(c)].toString())
                      .arg(double(sums[c]) / 1000);
    }
    // The next total of this level starts from zero, even if no header comes between the two.
    sums.clear();
  }
  void NoRows(const QString&) override {}
  void EndSection() override {}
  void End() override {}

private:
  ReportQuery m_q;
  std::vector<std::map<int, qint64>> m_sums;  // per column, [0] the grand total
};

using Values = std::map<QString, QVariant>;

Values valuesFor(const QString& company, const QString& tax, QDate from, QDate to) {
  Values v;
  // Each known parameter gets an empty text first, because runInto looks names up with at(), which
  // throws for a missing one. The lines below then fill in those the audit needs.
  for (const QString& n : ReportParamNames()) v[n] = QString();
  v[QStringLiteral("P_CDEMPRESA")] = company;
  v[QStringLiteral("P_CDLIVROMAG")] = QStringLiteral("0000000001");
  v[QStringLiteral("P_CDIMPOSTO")] = tax;
  // The dates stay QDate values and not text, since runInto chooses the setter by the type stored
  // here.
  v[QStringLiteral("P_DTINICIO")] = from;
  v[QStringLiteral("P_DTFINAL")] = to;
  v[QStringLiteral("P_LISTAPROD")] = QStringLiteral("S");
  v[QStringLiteral("P_NVTOT")] = QStringLiteral("2");
  return v;
}

void runInto(const ReportDefinition& d, ReportSink& sink, const Values& values,
             const QSqlDatabase& db) {
  TReportDesignerDialog dialog;
  // The callback stands in for the user's answers in the dialog. It holds a reference to values,
  // which is fine as the dialog does not outlive this call. A parameter that values does not know
  // ends in std::out_of_range.
  dialog.BeforeGetQueryParams = [&](TParams& params, bool&) {
    for (int i = 0; i < params.Count(); ++i) {
      const QVariant& v = values.at(params[i].Name);
      if (v.metaType().id() == QMetaType::QDate)
        params[i].SetAsDate(v.toDate());
      else
        params[i].SetAsString(v.toString());
    }
  };
  ReportRunContext ctx;
  ctx.dialog = &dialog;
  ctx.db = db;
  RunReport(d, sink, ctx);
}

QString cell(const std::vector<QVariant>& row, const ReportQuery& q, const char* field) {
  // The field has to be a column of q: a negative index would turn into a huge one in the cast.
  // Callers with an arbitrary query test ColumnIndex first.
  return row[std::size_t(q.ColumnIndex(QLatin1String(field)))].toString();
}

// The calculation register's worked lines, block by block: each block's figures follow from
// its own lines and the balance the block before it left.
void checkCarriedCredit(const ReportDefinition& d, const AuditSink& sink, QStringList& faults) {
  const ReportQuery& q = d.queries[0];
  const int desc = q.ColumnIndex(QStringLiteral("DSLINHA"));
  const int value = q.ColumnIndex(QStringLiteral("VLLINHA"));
  const Section& lines = sink.sections[0];
  // Both maps start at zero for a new key, so the first block of a tax and regime passes only when
  // it brings nothing forward. The period therefore has to begin with the earliest map; the
  // fixture further down, whose January brings 3,30, compares fixed figures instead.
  std::map<QString, qint64> left, toPay;  // by tax and regime, from the first map
  std::vector<std::map<QString, qint64>> blocks(std::size_t(lines.blockHeader.size()));
  for (std::size_t r = 0; r < lines.rows.size(); ++r) {
    const auto& row = lines.rows[r];
    const QString text = row[std::size_t(desc)].toString();
    const qint64 v = milli(row[std::size_t(value)]);
    auto& b = blocks[std::size_t(lines.block[r])];
    // Returns reduce the contribution due and reversals reduce the credit, so both are subtracted
    // although they are printed as positive amounts. All other lines are stored under their own
    // text, where the balance constants find them again.
    if (text.startsWith(QStringLiteral("Receita")))
      b[QStringLiteral("due")] += v;
    else if (text.startsWith(QStringLiteral("(-) Devoluções")))
      b[QStringLiteral("due")] -= v;
    else if (text.startsWith(QStringLiteral("(-) Créditos")))
      b[QStringLiteral("credit")] += v;
    else if (text.startsWith(QStringLiteral("(+) Estorno")))
      b[QStringLiteral("credit")] -= v;
    else
      b[text] = v;
  }
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    auto& b = blocks[i];
    const QString key = lines.blockHeader[int(i)];
    // Returns larger than the revenue would make the amount due negative; it then counts as zero
    // and the excess is not moved to the next block.
    const qint64 due = std::max<qint64>(b[QStringLiteral("due")], 0);
    // The regime is read from the end of the block's header. Cumulative blocks carry no credit, so
    // the whole amount due has to be paid.
    if (!key.endsWith(QStringLiteral("Não cumulativo"))) {
      // count() is used because operator[] would insert the missing line as zero, and a credit
      // line of 0,00 is a fault here too.
      if (b.count(kBrought) || b.count(kUsed) || b.count(kCarried))
        faults << QStringLiteral("block %1: a cumulative block with credit lines").arg(i);
      if (b[kToPay] != due) faults << QStringLiteral("block %1: cumulative to pay").arg(i);
      toPay[key] += b[kToPay];
      continue;
    }
    // With 3,30 left before, 12,54 of new credit and 31,35 due, 15,84 is available and all of it
    // used, 15,51 is to pay and nothing is carried. With 49,50 available against 16,50 due, 16,50
    // is used and 33,00 carried.
    const qint64 available = left[key] + b[QStringLiteral("credit")];
    const qint64 used = std::min(available, due);
    if (b[kBrought] != left[key] || b[kUsed] != used || b[kToPay] != due - used ||
        b[kCarried] != available - used)
      faults << QStringLiteral("block %1 (%2): brought %3 used %4 to pay %5 carried %6")
                    .arg(i)
                    .arg(key)
                    .arg(b[kBrought])
                    .arg(b[kUsed])
                    .arg(b[kToPay])
                    .arg(b[kCarried]);
    // The balance worked out here goes on to the next block, not the printed one, so a wrong
    // carried figure cannot justify itself in the block after it.
    left[key] = available - used;
    toPay[key] += b[kToPay];
  }
  // The summary: what each contribution has to pay in the period and the balance it leaves.
  const ReportQuery& s = d.queries[1];
  for (const auto& row : sink.sections[1].rows) {
    // The summary names each contribution with the same text as the block headers, which is what
    // makes the sums collected above findable.
    const QString key = cell(row, s, "DSTRIBUTO");
    const QString& what = key;
    if (milli(row[std::size_t(s.ColumnIndex(QStringLiteral("VLRECOLHER")))]) != toPay[key])
      faults << what + QStringLiteral(": summary to pay");
    const QVariant end = row[std::size_t(s.ColumnIndex(QStringLiteral("VLSALDO")))];
    // A non-cumulative row has to show the last balance, while a cumulative row has to leave the
    // column null: a zero there is a fault.
    if (key.endsWith(QStringLiteral("Não cumulativo")) ? milli(end) != left[key] : !end.isNull())
      faults << what + QStringLiteral(": summary balance at the end");
  }
}

// Every title, for every company and both contributions over the whole demo period.
void auditDemoData(TestEngine engine) {
  QString why;
  const std::optional<DatabaseSettings> settings = DemoDatabase(engine, &why);
  LRC_REQUIRE_ENGINE(settings, engine, why);
  UseDatabase(*settings);
  const QSqlDatabase db = dtmDBGeral().Database();
  // The user folder is a path meant to hold nothing, because a user's copy would take the place of
  // the definition under audit.
  const ReportLibrary lib({QStringLiteral(LRC_SOURCE_DIR "/reports")}, QStringLiteral("/none"));
  const std::vector<ReportDefinition> defs = lib.Load(QStringLiteral("LRC473"));
  const auto prevalidation =
      lib.Find(QStringLiteral("LRC473"), QStringLiteral("Pré-validação - SPED Contribuições"));
  ASSERT_TRUE(prevalidation);
  const QDate from(2025, 1, 1), to(2026, 12, 31);

  int lines = 0, totals = 0;
  QStringList mismatches;  // the pre-validation's findings of a contribution off base x rate
  for (const QString company : {"01", "02", "03"}) {
    // The pre-validation runs first for each company. The documents it reports as off base x rate
    // are the only ones whose difference the other reports may show.
    AuditSink found;
    runInto(*prevalidation, found, valuesFor(company, QStringLiteral("50"), from, to), db);
    const ReportQuery& pq = prevalidation->queries[0];
    std::set<QString> exempt;
    for (const auto& row : found.sections[0].rows)
      if (cell(row, pq, "DSOCORRENCIA").contains(QStringLiteral("difere de base x alíquota"))) {
        // Branch, date, document number and item identify a line. The exemption below builds the
        // same key, so fields, order and separators have to match in both places.
        const QString key = cell(row, pq, "CDFILIAL") + " " + cell(row, pq, "DTDOCUMENTO") + " " +
                            cell(row, pq, "NRDOCUMENTO") + " " + cell(row, pq, "NRITEM");
        exempt.insert(key);
        mismatches << company + " " + key + " " + cell(row, pq, "DSOCORRENCIA").trimmed();
      }
    for (const QString tax : {"50", "60"})
      for (const ReportDefinition& d : defs) {
        SCOPED_TRACE((d.title + " " + company + " " + tax).toStdString());
        AuditSink sink;
        sink.exempt = [&](const ReportQuery& q, const std::vector<QVariant>& v) {
          // A query without an item number cannot be matched to a finding, so nothing in it is
          // exempt; leaving here also keeps cell from using a negative column.
          if (q.ColumnIndex(QStringLiteral("NRITEM")) < 0) return false;
          return exempt.count(cell(v, q, "CDFILIAL") + " " + cell(v, q, "DTDOCUMENTO") + " " +
                              cell(v, q, "NRDOCUMENTO") + " " + cell(v, q, "NRITEM")) > 0;
        };
        try {
          runInto(d, sink, valuesFor(company, tax, from, to), db);
        } catch (const Exception& e) {
          // A report that throws is recorded as a failure and the loop moves on, so one broken
          // title does not hide the results of the others.
          ADD_FAILURE() << e.Message().toStdString();
          continue;
        }
        // This adds to the same fault list, so it has to run before the list is tested on the next
        // line.
        if (d.title == kTitle) checkCarriedCredit(d, sink, sink.faults);
        EXPECT_TRUE(sink.faults.isEmpty()) << sink.faults.mid(0, 10).join('\n').toStdString();
        lines += sink.checkedLines;
        totals += sink.checkedTotals;
      }
  }
  // The one planted contribution fault, and nothing else off base x rate.
  EXPECT_EQ(mismatches.join('\n').toStdString(),
            "01 0001 2025-03-02 000009 1 Valor do PIS difere de base x alíquota");
  // Lower bounds, not exact counts: they fail a run over an empty or badly filtered database,
  // which would otherwise pass for lack of anything to compare.
  EXPECT_GT(lines, 10000) << "the checks saw the lines";
  EXPECT_GT(totals, 1000);
}

TEST(DemoFigures, EveryLineIsBaseTimesRateAndEveryTotalTheSumOfItsLinesOnSQLite) {
  auditDemoData(TestEngine::SQLite);
}
TEST(FirebirdDemoFigures, EveryLineIsBaseTimesRateAndEveryTotalTheSumOfItsLinesOnFirebird) {
  auditDemoData(TestEngine::Firebird);
}

// Four maps of PIS under the non-cumulative regime: December before the period leaves 3,30 of
// credit; in January the credit (3,30 brought, 13,20 less 0,66 reversed) is below the
// contribution (33,00 less 1,65 of returns), in February equal to it, in March above it.
class CarriedCreditTest : public ::testing::Test {
protected:
  void SetUp() override {
    // The connection has a name of its own, so the default connection of the process is left
    // alone.
    db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("carried_credit"));
    db.setDatabaseName(dir.filePath(QStringLiteral("maps.db")));
    ASSERT_TRUE(db.open());
    QSqlQuery q(db);
    // The inserts below give no column names, so the order of the columns in both tables has to
    // stay in step with them.
    ASSERT_TRUE(
        q.exec("CREATE TABLE MAPAAPUR (CDEMPRESA VARCHAR(2), CDLIVROIMP VARCHAR(10),"
               " DTINIPERIODO DATE, DTFIMPERIODO DATE, NMMAPAAPUR VARCHAR(30))"));
    ASSERT_TRUE(
        q.exec("CREATE TABLE APURCONTRIB (CDEMPRESA VARCHAR(2), CDLIVROIMP VARCHAR(10),"
               " DTINIPERIODO DATE, NRLINHA INTEGER, CDIMPOSTONFE VARCHAR(2),"
               " IDNAOCUMULAT VARCHAR(1), DSLINHA VARCHAR(60), IDTPLINHA VARCHAR(1),"
               " VLBASE NUMERIC(15,2), PCALIQUOTA NUMERIC(7,4), VLLINHA NUMERIC(15,2))"));
    // The amounts are bases, not contributions. At 1,65 % December owes 16,50 on 1000 and has
    // 19,80 of credit on 1200, which leaves the 3,30 that January brings.
    const struct {
      const char *start, *end, *name;
      double revenue, returns, credit, reversal;
    } maps[] = {{"2024-12-01", "2024-12-31", "Dezembro/2024", 1000, 0, 1200, 0},
                {"2025-01-01", "2025-01-31", "Janeiro/2025", 2000, 100, 800, 40},
                {"2025-02-01", "2025-02-28", "Fevereiro/2025", 1000, 0, 1000, 0},
                {"2025-03-01", "2025-03-31", "Março/2025", 1000, 0, 3000, 0}};
    for (const auto& m : maps) {
      q.prepare("INSERT INTO MAPAAPUR VALUES ('01', '0000000001', ?, ?, ?)");
      q.addBindValue(m.start), q.addBindValue(m.end), q.addBindValue(m.name);
      ASSERT_TRUE(q.exec());
      // Four lines are stored per map. The balance brought, the credit used, the amount to pay and
      // the balance carried are absent from the tables, so the report has to work them out.
      const struct {
        int line;
        const char *text, *kind;
        double base;
      } lines[] = {{1, "Receita bruta tributada", "B", m.revenue},
                   {2, "(-) Devoluções de vendas", "V", m.returns},
                   {3, "(-) Créditos sobre aquisições", "C", m.credit},
                   {5, "(+) Estorno de créditos (devolução de compras)", "E", m.reversal}};
      for (const auto& l : lines) {
        q.prepare(
            "INSERT INTO APURCONTRIB VALUES ('01', '0000000001', ?, ?, '50', 'S', ?, ?,"
            " ?, 1.65, ?)");
        q.addBindValue(m.start), q.addBindValue(l.line), q.addBindValue(QString::fromUtf8(l.text));
        q.addBindValue(l.kind), q.addBindValue(l.base);
        // Base times a rate in percent is already in cents, so it is rounded first and divided by
        // 100 after: 40 x 1.65 = 66 gives 0,66.
        q.addBindValue(std::round(l.base * 1.65) / 100);
        ASSERT_TRUE(q.exec());
      }
    }
    const ReportLibrary lib({QStringLiteral(LRC_SOURCE_DIR "/reports")}, QStringLiteral("/none"));
    def = *lib.Find(QStringLiteral("LRC473"), kTitle);
    // December lies outside the period, so its lines must not be listed and its credit can appear
    // only as January's opening balance.
    values = valuesFor(QStringLiteral("01"), QStringLiteral("50"), QDate(2025, 1, 1),
                       QDate(2025, 3, 31));
  }
  void TearDown() override {
    // Qt wants no handle left on a connection when it is removed, so the member is closed and
    // replaced by an empty one before removeDatabase.
    db.close();
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("carried_credit"));
  }
  // name has to be the file the sink was made for, as it serves only to build the returned path.
  // The sink is owned here and destroyed by the end of the caller's statement, before the file is
  // read.
  QString run(std::unique_ptr<ReportSink> sink, const char* name) {
    runInto(def, *sink, values, db);
    return dir.filePath(QLatin1String(name));
  }
  static QString tool(const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    // A program that does not start, runs past 30 seconds or exits with an error yields this
    // marker. It holds no figures, so the comparison that follows fails visibly.
    if (!p.waitForFinished(30000) || p.exitCode() != 0) return QStringLiteral("<failed>");
    return QString::fromUtf8(p.readAllStandardOutput());
  }
  // The figure at the end of each line that starts with label (after any line number), in
  // the order of the text.
  static QStringList figuresAfter(const QString& text, const QString& label) {
    QStringList out;
    // The whole line has to match: an optional line number, the label, then one figure such as
    // 1.234,56. The label is escaped so that its characters stand for themselves, and a line with
    // more text after the figure is not taken.
    const QRegularExpression line(
        QStringLiteral("^\\s*(?:[\\d.,]+\\s+)?%1\\s+(-?[\\d.]+,\\d\\d)\\s*$")
            .arg(QRegularExpression::escape(label)));
    for (const QString& l : text.split(QLatin1Char('\n'))) {
      const auto m = line.match(l);
      if (m.hasMatch()) out << m.captured(1);
    }
    return out;
  }
  // One figure per map, January to March. Due are 31,35, 16,50 and 16,50 against 15,84, 16,50 and
  // 49,50 of available credit, so only January has something to pay and only March leaves a
  // balance.
  void expectFigures(const QString& text) {
    EXPECT_EQ(figuresAfter(text, kBrought), (QStringList{"3,30", "0,00", "0,00"}));
    EXPECT_EQ(figuresAfter(text, kUsed), (QStringList{"15,84", "16,50", "16,50"}));
    EXPECT_EQ(figuresAfter(text, kToPay), (QStringList{"15,51", "0,00", "0,00"}));
    EXPECT_EQ(figuresAfter(text, kCarried), (QStringList{"0,00", "0,00", "33,00"}));
  }

  QTemporaryDir dir;
  QSqlDatabase db;
  ReportDefinition def;
  Values values;
};

TEST_F(CarriedCreditTest, EachMapCarriesTheCreditItDidNotUseAndTheSummaryShowsWhatIsLeft) {
  AuditSink sink;
  runInto(def, sink, values, db);
  QStringList faults = sink.faults;
  // These are assertions that stop the test, because the lines after them index into the sections
  // and rows.
  ASSERT_EQ(sink.sections.size(), 2u);
  ASSERT_EQ(sink.sections[0].rows.size(), 24u) << "three maps of eight lines";
  EXPECT_TRUE(faults.isEmpty()) << faults.join('\n').toStdString();
  // The summary: three maps, 15,51 to pay in the period and 33,00 left after March.
  ASSERT_EQ(sink.sections[1].rows.size(), 1u);
  const auto& s = sink.sections[1].rows[0];
  EXPECT_EQ(s[0].toString(), QStringLiteral("PIS/Pasep - Não cumulativo"));
  EXPECT_EQ(s[1].toInt(), 3);
  EXPECT_EQ(milli(s[2]), 15510);
  EXPECT_EQ(milli(s[3]), 33000);

  const QString txtPath = run(MakeTxtSink(dir.filePath(QStringLiteral("r.txt"))), "r.txt");
  QFile txt(txtPath);
  ASSERT_TRUE(txt.open(QIODevice::ReadOnly));
  const QString text = QString::fromUtf8(txt.readAll());
  expectFigures(text);
  EXPECT_TRUE(text.contains(
      QRegularExpression(QStringLiteral("PIS/Pasep - Não cumulativo\\s+3\\s+15,51\\s+33,00\\n"))))
      << text.toStdString();

  const QString pdf = run(MakePdfSink(dir.filePath(QStringLiteral("r.pdf")), false), "r.pdf");
  // With -layout the cells of a table row stay on one line, as the patterns need, and the final
  // dash sends the text to standard output, where tool reads it.
  const QString pdfText =
      tool(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), pdf, QStringLiteral("-")});
  expectFigures(pdfText);
  EXPECT_TRUE(pdfText.contains(
      QRegularExpression(QStringLiteral("PIS/Pasep - Não cumulativo\\s+3\\s+15,51\\s+33,00"))))
      << pdfText.toStdString();

  // The workbook: the lines' sheet and the summary's, read by a strict XML parser.
  const QString xlsx = run(MakeXlsxSink(dir.filePath(QStringLiteral("r.xlsx"))), "r.xlsx");
  QStringList rowsText;
  for (const char* sheet : {"1", "2", "3"}) {
    const QString out = tool(
        QStringLiteral("python3"),
        {QStringLiteral(LRC_SOURCE_DIR "/tests/reports/xlsx_rows.py"), xlsx, QLatin1String(sheet)});
    // Output that is not JSON, such as the failure marker, parses to an empty array; the sheet
    // then adds no rows and the missing figures fail the checks below.
    for (const QJsonValue& r : QJsonDocument::fromJson(out.toUtf8()).array()) {
      QStringList cells;
      for (const QJsonValue& c : r.toArray())
        cells << (c.isDouble() ? FormatCell(c.toDouble(), ReportFormat::Money) : c.toString());
      rowsText << cells.join(QLatin1Char(' '));
    }
  }
  expectFigures(rowsText.join(QLatin1Char('\n')));
  // contains on a string list compares whole entries, so the row must hold exactly these four
  // cells.
  EXPECT_TRUE(rowsText.contains(QStringLiteral("PIS/Pasep - Não cumulativo 3,00 15,51 33,00")))
      << rowsText.join('\n').toStdString();
}

}  // namespace
