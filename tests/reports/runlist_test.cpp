// erp-host --run-list end to end: the real host running the batch runs of a list on the suite's
// demo database, the outputs and resumo.csv read back, --resume and --verify on what it wrote,
// and the faults of a list told with their line before anything runs.
#include "tests/reports/batch_fixture.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include <signal.h>
#include <utime.h>

namespace {

// The helpers below make up one round trip: writeList puts the JSON on disk, runList starts the
// host on it with environment(), and summary, sha256 and filesUnder read back what the run left.
// They are static and keep no state of their own, so a test may run several lists on the same
// output folder.
class RunListTest : public BatchTest {
protected:
  // erp-host --run-list FILE --settings <the suite's> ARGS, with the suite's user folders.
  static BatchResult runList(const QString& file, const QStringList& args,
                             const QString& settings = dir->filePath(QStringLiteral("host.ini")),
                             const QStringList& extraEnv = {}) {
    QProcess p;
    QProcessEnvironment env = environment();
    // Each entry is NAME=value, cut at the first '=' only: "A=b=c" sets A to "b=c". These come
    // after environment(), so a test can replace one of its values.
    for (const QString& kv : extraEnv) env.insert(kv.section('=', 0, 0), kv.section('=', 1));
    p.setProcessEnvironment(env);
    p.start(
        QStringLiteral(LRC_BINARY_DIR "/bin/erp-host"),
        QStringList{QStringLiteral("--run-list"), file, QStringLiteral("--settings"), settings} +
            args);
    BatchResult r;
    // A host that does not start, or is still running after four minutes, gives back the result as
    // it was constructed, with no output read. The QProcess destructor then kills a process that
    // is still running.
    if (!p.waitForFinished(240000)) return r;
    // A crash has no meaningful exit code, so it becomes -2, which cannot be taken for the 0, 1 or
    // 2 that the tests expect.
    r.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -2;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
  }
  // Starts from the caller's environment, so PATH and library paths still work, and replaces only
  // what must differ: the offscreen platform needs no display, and the two folders under dir keep
  // the user's own reports and data out of the run.
  static QProcessEnvironment environment() {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("LRC_USER_REPORTS_DIR"), dir->filePath(QStringLiteral("user")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), dir->filePath(QStringLiteral("data")));
    return env;
  }
  // Writing truncates, so a name can be used again: the fault cases all write the same one. The
  // QFile closes as it goes out of scope, so the whole text is on disk before the host is started
  // on the returned path.
  static QString writeList(const char* name, const QByteArray& json) {
    const QString file = path(name);
    QFile f(file);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(json);
    return file;
  }
  // resumo.csv by file: the fields of each line, the UTF-8 mark and the head left out.
  static std::map<QString, QStringList> summary(const QString& folder) {
    // A summary that cannot be opened gives an empty map, which the row counts of the tests then
    // report.
    QFile f(QDir(folder).filePath(QStringLiteral("resumo.csv")));
    std::map<QString, QStringList> rows;
    if (!f.open(QIODevice::ReadOnly)) return rows;
    const QByteArray bytes = f.readAll();
    EXPECT_TRUE(bytes.startsWith("\xEF\xBB\xBF")) << "the mark that makes a spreadsheet read UTF-8";
    // The three bytes of the mark are dropped before decoding. Every line ends in CRLF, so the
    // split leaves an empty piece after the last one, which SkipEmptyParts removes.
    const QStringList lines =
        QString::fromUtf8(bytes.mid(3)).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    EXPECT_EQ(lines.value(0), QStringLiteral("trabalho;empresa;relatorio;situacao;mensagem;"
                                             "registros;arquivo;sha256;segundos;parametros"));
    for (qsizetype i = 1; i < lines.size(); ++i) {
      const QStringList fields = lines[i].split(QLatin1Char(';'));  // no ';' in these values
      EXPECT_EQ(fields.size(), 10) << lines[i].toStdString();
      // The key is the output path relative to the folder, in the form fileOf builds. Two lines
      // for one file would fall together here, so a test that counts the rows also checks that the
      // paths differ.
      rows[fields.value(6)] = fields;
    }
    return rows;
  }
  // The digest is in lower-case hexadecimal, the form the summary's sha256 column is compared
  // with. A file that cannot be read gives an empty string.
  static QString sha256(const QString& file) {
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QString::fromLatin1(
        QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256).toHex());
  }
  static QStringList filesUnder(const QString& folder) {
    QStringList files;
    // Hidden files are included so that a leftover whose name starts with a dot is seen too.
    // Without FollowSymlinks the iterator does not go into linked folders, and a folder that does
    // not exist gives an empty list.
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) files << QDir(folder).relativeFilePath(it.next());
    // The iterator promises no order; sorting gives the same list on each file system.
    files.sort();
    return files;
  }

  // Three titles for five companies, the month before 15/02/2025. The item register asks for
  // branch 0002, which company 06 (one branch) does not have: that job alone fails, in the
  // screen's branch check.
  static QByteArray threeTitles(const char* itemCompanies,
                                const char* companies = R"(["01", "02", "03", "05", "06"])") {
    // The raw string needs its own delimiter because the titles contain )" as in "(Excel)", which
    // would end a plain R"( literal. The first two jobs take companies and the third
    // itemCompanies, so the defaults with five item companies make 5 + 5 + 5 = 15 jobs.
    return QString::fromUtf8(R"json({
  "versao": 1,
  "trabalhos": [
    {"relatorio": "Registro de Apuração Contribuições",
     "empresas": @ALL@,
     "parametros": {"livro": "0000000001", "periodo": "mes-anterior"}},
    {"relatorio": "Vendas (ECF) - Contribuições (Excel)",
     "empresas": @ALL@,
     "parametros": {"imposto": "50", "periodo": "mes-anterior", "prodini": "101001",
                    "prodfin": "402002", "nivel": "1"}},
    {"relatorio": "Registro de Entradas por Item - Contribuições (txt)",
     "empresas": @ITEM@,
     "parametros": {"imposto": "50", "periodo": "mes-anterior", "prodini": "101001",
                    "prodfin": "402002", "nivel": "2", "filiais": "0002"}}
  ]
})json")
        .replace(QStringLiteral("@ALL@"), QString::fromUtf8(companies))
        .replace(QStringLiteral("@ITEM@"), QString::fromUtf8(itemCompanies))
        .toUtf8();
  }
  // Gives the summary's key for a January output, such as "01/2025-01/Registro de Apuração
  // Contribuições.pdf". The month is fixed because the tests that use it run with --hoje
  // 15/02/2025 and the period "mes-anterior".
  static QString fileOf(const char* company, const char* title, const char* ext) {
    return QStringLiteral("%1/2025-01/%2.%3")
        .arg(QLatin1String(company), QString::fromUtf8(title), QLatin1String(ext));
  }
};

// These must stay equal to the titles in threeTitles, accents included, since the title is also
// the file name. The first is written as pdf, the second as xlsx and the third as txt.
const char* const kCalc = "Registro de Apuração Contribuições";
const char* const kEcf = "Vendas (ECF) - Contribuições (Excel)";
const char* const kItems = "Registro de Entradas por Item - Contribuições (txt)";

// Three runs share one output folder, and each relies on what the one before left there: the full
// list with one failure, a --resume after one output is deleted, and a --resume a month later. The
// rows of the first run are kept for comparison with the second.
TEST_F(RunListTest, AFailedJobStopsNoOtherTheSummaryTellsEachAndResumeRunsOnlyWhatIsMissing) {
  const QString out = path("mes");
  const QString list = writeList("tres.json", threeTitles(R"(["01", "02", "03", "05", "06"])"));
  BatchResult r = runList(list, {"--out", out, "--hoje", "15/02/2025", "--jobs", "4"});
  // Status 1 means that the list ran and a job did not succeed; a list refused before running
  // gives 2, as the fault cases below check.
  EXPECT_EQ(r.status, 1) << r.out.toStdString() << r.err.toStdString();

  std::map<QString, QStringList> rows = summary(out);
  // Three titles for five companies, the failed job included. This stops the test because the
  // lines below index into the fields, and operator[] on a missing key would give an empty list.
  ASSERT_EQ(rows.size(), 15u) << r.out.toStdString();
  const QString failed = fileOf("06", kItems, "txt");
  EXPECT_EQ(rows[failed][3], QStringLiteral("falhou"));
  // The message must name the branch that company 06 does not have, so that the reader of the
  // summary knows what to correct.
  EXPECT_TRUE(rows[failed][4].contains(QStringLiteral("0002"))) << rows[failed][4].toStdString();
  EXPECT_FALSE(QFile::exists(QDir(out).filePath(failed)));
  // Looks for a table line that starts with job 15 and company 06 and later says "falhou"; the
  // leading spaces are the column's padding.
  EXPECT_TRUE(r.out.contains(QRegularExpression(QStringLiteral("\\n +15 +06 .* falhou "))))
      << "the terminal's table names the failure\n"
      << r.out.toStdString();
  int written = 0;
  for (const auto& [file, fields] : rows) {
    // The failed job has no file, so it has no digest or row count to check.
    if (file == failed) continue;
    ++written;
    EXPECT_EQ(fields[3], QStringLiteral("gravado")) << file.toStdString();
    // The digest is computed again from the file on disk, which shows that the summary describes
    // the bytes that were really left there.
    EXPECT_EQ(fields[7], sha256(QDir(out).filePath(file))) << file.toStdString();
    EXPECT_GT(fields[5].toInt(), 0) << file.toStdString() << " rows";
    // Seconds have a decimal comma and two places, such as "3,07".
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d+,\\d\\d$")).match(fields[8]).hasMatch());
    // The parameters column holds 64 lower-case hexadecimal digits, not the values themselves.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{64}$")).match(fields[9]).hasMatch());
  }
  EXPECT_EQ(written, 14);
  // The jobs are numbered in the list's order, companies in theirs.
  EXPECT_EQ(rows[fileOf("01", kCalc, "pdf")][0], QStringLiteral("1"));
  // Five companies of the first title take the numbers 1 to 5, so company 01 of the second title
  // is job 6.
  EXPECT_EQ(rows[fileOf("01", kEcf, "xlsx")][1], QStringLiteral("01"));
  EXPECT_EQ(rows[fileOf("01", kEcf, "xlsx")][0], QStringLiteral("6"));
  // The last company of the third title: 5 + 5 + 5 = 15. The run used --jobs 4, so the number must
  // not depend on which job ended first.
  EXPECT_EQ(rows[failed][0], QStringLiteral("15"));
  // The text report of a company holds its own rows: company 02's differs from 01's.
  EXPECT_NE(rows[fileOf("01", kItems, "txt")][7], rows[fileOf("02", kItems, "txt")][7]);

  // The failing job left out, one output deleted and the others made old: --resume runs the
  // deleted one alone and leaves the rest as they were.
  const QString again = fileOf("03", kEcf, "xlsx");
  // Without this file, --resume has exactly one output of the new list to make again.
  ASSERT_TRUE(QFile::remove(QDir(out).filePath(again)));
  // Access and modification time, in seconds since 1970: a moment in 2001 that no file written
  // during the test can have by itself.
  const utimbuf old{1000000000, 1000000000};
  for (const auto& [file, fields] : rows) {
    // These two have no file on disk, and utime would fail on them.
    if (file != again && file != failed) {
      ASSERT_EQ(::utime(QFile::encodeName(QDir(out).filePath(file)).constData(), &old), 0);
    }
  }
  // Company 06 leaves the item register, which takes the job that cannot succeed out of the list:
  // 5 + 5 + 4 = 14 jobs. The list has another file name, but the output folder is the same.
  const QString fixed = writeList("tres-sem-06.json", threeTitles(R"(["01", "02", "03", "05"])"));
  r = runList(fixed, {"--out", out, "--hoje", "15/02/2025", "--resume"});
  EXPECT_EQ(r.status, 0) << r.out.toStdString() << r.err.toStdString();
  const std::map<QString, QStringList> resumed = summary(out);
  // The summary is that of the second list, so the row that failed in the first run is gone and
  // the outputs that were kept still have theirs.
  ASSERT_EQ(resumed.size(), 14u);
  for (const auto& [file, fields] : resumed) {
    const QFileInfo info(QDir(out).filePath(file));
    if (file == again) {
      EXPECT_EQ(fields[3], QStringLiteral("gravado"));
      EXPECT_TRUE(info.exists());
      // The digest must be that of the new file; it is not compared with the first run's.
      EXPECT_EQ(fields[7], sha256(info.filePath()));
    } else {
      EXPECT_EQ(fields[3], QStringLiteral("mantido")) << file.toStdString();
      // The old time is what proves that the file was left alone: a file written again with the
      // same bytes would pass the digest check below.
      EXPECT_EQ(info.lastModified().toSecsSinceEpoch(), 1000000000) << file.toStdString();
      EXPECT_EQ(fields[7], rows[file][7]) << "the digest of the earlier run";
      EXPECT_EQ(fields[5], rows[file][5]) << "its rows";
    }
  }

  // A month later the same list gives February's files: nothing of January is kept for them
  // (companies 01 to 03: the others have no maps after January).
  const QString later =
      writeList("tres-fev.json", threeTitles(R"(["01", "02", "03"])", R"(["01", "02", "03"])"));
  // On 15/03/2025 "mes-anterior" means February, so the paths change from 2025-01 to 2025-02
  // although the parameters in the list are the same. January's files are still in the folder and
  // must not count as done.
  r = runList(later, {"--out", out, "--hoje", "15/03/2025", "--resume", "--jobs", "1"});
  EXPECT_EQ(r.status, 0) << r.out.toStdString() << r.err.toStdString();
  // The summary holds this run's jobs only, so a January path here would mean that an old output
  // was taken for a February one.
  for (const auto& [file, fields] : summary(out)) {
    EXPECT_TRUE(file.contains(QStringLiteral("/2025-02/"))) << file.toStdString();
    EXPECT_EQ(fields[3], QStringLiteral("gravado")) << file.toStdString();
  }
}

// --verify takes every file the list wrote, and refuses a copy with one digit of one amount
// changed.
TEST_F(RunListTest, VerifyTakesEveryOutputOfTheListAndRefusesOneDigitChanged) {
  // A folder of its own holds the outputs of one list without failures: 5 + 5 + 4 = 14 files, each
  // then given to --verify.
  const QString out = path("prova");
  const QString list = writeList("prova.json", threeTitles(R"(["01", "02", "03", "05"])"));
  const BatchResult r = runList(list, {"--out", out, "--hoje", "15/02/2025"});
  ASSERT_EQ(r.status, 0) << r.out.toStdString() << r.err.toStdString();
  int checked = 0;
  for (const QString& file : filesUnder(out)) {
    // The summary lies in the same folder but is not a report, so it is not given to --verify.
    if (file == QLatin1String("resumo.csv")) continue;
    ++checked;
    const BatchResult v = verify(QDir(out).filePath(file));
    EXPECT_EQ(v.status, 0) << file.toStdString() << v.err.toStdString();
  }
  EXPECT_EQ(checked, 14) << "five PDF files, five workbooks, four text files";

  // The script writes an altered copy of company 02's workbook, and the original stays as it was.
  // An empty string from tool is the expected result; any text stops the test, since there would
  // be no proper copy to check.
  ASSERT_EQ(
      tool(QStringLiteral("python3"),
           {QStringLiteral(LRC_SOURCE_DIR "/tests/reports/xlsx_proof.py"), QStringLiteral("tamper"),
            QDir(out).filePath(fileOf("02", kEcf, "xlsx")), path("alterado.xlsx")}),
      QString());
  BatchResult v = verify(path("alterado.xlsx"));
  // Status 1 with the message below tells a changed file from one that was taken, which gives 0.
  EXPECT_EQ(v.status, 1);
  EXPECT_TRUE(v.err.contains(QStringLiteral("foi alterado depois de gerado")))
      << v.err.toStdString();

  QFile txt(QDir(out).filePath(fileOf("05", kItems, "txt")));
  ASSERT_TRUE(txt.open(QIODevice::ReadOnly));
  QByteArray text = txt.readAll();
  // Finds the first digit, comma, two digits in the text. Latin-1 makes one character of each
  // byte, so a position in the string is also a position in the byte array, whatever the file's
  // encoding.
  const QRegularExpressionMatch amount =
      QRegularExpression(QStringLiteral("\\d,\\d\\d")).match(QString::fromLatin1(text));
  ASSERT_TRUE(amount.hasMatch());
  // The match starts at the digit before the comma, so + 2 is the first decimal: in "7,50" it is
  // the 5.
  const qsizetype at = amount.capturedStart() + 2;  // read as Latin-1: one byte a character
  // Always gives a different digit: "7,50" becomes "7,10" and "7,10" becomes "7,20". The length
  // stays the same, so only the content can give the change away.
  text[at] = text[at] == '1' ? '2' : '1';
  QFile changed(path("alterado.txt"));
  ASSERT_TRUE(changed.open(QIODevice::WriteOnly));
  changed.write(text);
  // Closing flushes the text; the verifying process must find the complete file.
  changed.close();
  v = verify(path("alterado.txt"));
  EXPECT_EQ(v.status, 1);
  EXPECT_TRUE(v.err.contains(QStringLiteral("foi alterado depois de gerado")))
      << v.err.toStdString();
}

// On a terminal a bar shows how far the list got and the time left; it is drawn on stderr
// only, so the job lines and the table stay as they are when the output goes to a file.
TEST_F(RunListTest, OnATerminalABarShowsHowFarTheListGotAndTheTimeLeft) {
  // Three titles for three companies make the 9 jobs that the bar counts to.
  const QString list =
      writeList("barra.json", threeTitles(R"(["01", "02", "03"])", R"(["01", "02", "03"])"));
  // runList would give the host pipes for its output, so the process is started here through
  // script. There, -e passes on the exit code of the command, -q leaves out script's own messages,
  // and /dev/null takes the recording.
  QProcess p;
  p.setProcessEnvironment(environment());
  // script(1) runs the list on a pseudo-terminal of its own.
  p.start(QStringLiteral("script"),
          {QStringLiteral("-qec"),
           QStringLiteral("%1 --run-list %2 --settings %3 --out %4 --hoje 15/02/2025 --jobs 1")
               .arg(QStringLiteral(LRC_BINARY_DIR "/bin/erp-host"), list,
                    dir->filePath(QStringLiteral("host.ini")), path("barra")),
           QStringLiteral("/dev/null")});
  ASSERT_TRUE(p.waitForFinished(120000));
  EXPECT_EQ(p.exitCode(), 0);
  // The pseudo-terminal carries the host's stdout and stderr together, so the bar is found here on
  // the standard output of script.
  const QString shown = QString::fromUtf8(p.readAllStandardOutput());
  // Each drawing goes back to the start of the line and clears it (ESC [K). The pattern wants at
  // least one '#' and one '-', so it matches only a bar that is partly filled, with 1 to 8 of 9
  // jobs done and a time left in seconds.
  EXPECT_TRUE(shown.contains(
      QRegularExpression(QStringLiteral("\\r\\x1b\\[K\\[#+-+\\] [1-8]/9 \\d+%  restam \\d+ s"))))
      << shown.toStdString();
  // The finished bar is 30 '#' with no '-' left.
  EXPECT_TRUE(shown.contains(QStringLiteral("[") + QString(30, QLatin1Char('#')) +
                             QStringLiteral("] 9/9 100%")))
      << shown.toStdString();

  // The same list with its output going to pipes, into another folder so that the first run's
  // files play no part.
  const BatchResult piped = runList(list, {"--out", path("barra2"), "--hoje", "15/02/2025"});
  EXPECT_EQ(piped.status, 0);
  EXPECT_FALSE(piped.err.contains(QStringLiteral("restam"))) << piped.err.toStdString();
}

// A run list that is stopped (Ctrl+C, a shutdown) ends the jobs that are running: none leaves
// a file at its path, nor the writer's temporary file, and the summary says which were cancelled.
TEST_F(RunListTest, AStoppedListLeavesNoPartialFile) {
  // The list must be long enough to be stopped in the middle, and the signal must come when at
  // least one job has ended, so that the run leaves both written and cancelled jobs to check.
  const QString out = path("parado");
  // "todas" stands for each company in the database. Three titles give the 120 jobs counted below,
  // so 40 companies each.
  const QString list = writeList("parado.json", R"json({"trabalhos": [
    {"relatorio": "Registro de Saídas por Item (NF's) - Contribuições (Excel)",
     "empresas": "todas",
     "parametros": {"imposto": "50", "periodo": "mes-anterior", "prodini": "101001",
                    "prodfin": "402002", "nivel": "2"}},
    {"relatorio": "Registro de Saídas por Item (NF's) - Contribuições (txt)",
     "empresas": "todas",
     "parametros": {"imposto": "50", "periodo": "mes-anterior", "prodini": "101001",
                    "prodfin": "402002", "nivel": "2"}},
    {"relatorio": "Registro de Apuração Contribuições", "empresas": "todas",
     "parametros": {"livro": "0000000001", "periodo": "mes-anterior"}}]})json");
  // Started here and not by runList, which waits for the end: the test needs the process id while
  // the list is running.
  QProcess p;
  p.setProcessEnvironment(environment());
  p.start(QStringLiteral(LRC_BINARY_DIR "/bin/erp-host"),
          {QStringLiteral("--run-list"), list, QStringLiteral("--settings"),
           dir->filePath(QStringLiteral("host.ini")), QStringLiteral("--out"), out,
           QStringLiteral("--jobs"), QStringLiteral("4"), QStringLiteral("--hoje"),
           QStringLiteral("15/02/2025")});
  // The output is gathered in one buffer because a read may end in the middle of a line and cut
  // the mark in two. The wait ends when a job line has come, when the host ends, or after a minute
  // without output.
  QByteArray seen;
  while (!seen.contains("/120] ") && p.waitForReadyRead(60000)) seen += p.readAllStandardOutput();
  // Without a job line the signal would test the start of the host and not a running list. The
  // signal goes to the host's process alone, so ending the jobs it started is left to the host.
  ASSERT_TRUE(seen.contains("/120] ")) << "a first job ended\n" << seen.toStdString();
  ::kill(pid_t(p.processId()), SIGTERM);
  ASSERT_TRUE(p.waitForFinished(60000));
  // The host ends by itself with status 1 after the signal and still writes the summary, which is
  // read next.
  EXPECT_EQ(p.exitCode(), 1);
  const std::map<QString, QStringList> rows = summary(out);
  // Every job has its row, also those that had not begun when the signal came.
  EXPECT_EQ(rows.size(), 120u);
  int cancelled = 0;
  for (const auto& [file, fields] : rows) {
    const QString at = QDir(out).filePath(file);
    // A job is either cancelled with nothing at its path, or written in full with a digest that
    // agrees. A third state, such as "falhou", fails the check in the other branch.
    if (fields[3] == QLatin1String("cancelado")) {
      ++cancelled;
      EXPECT_FALSE(QFile::exists(at)) << file.toStdString();
    } else {
      EXPECT_EQ(fields[3], QStringLiteral("gravado")) << file.toStdString();
      EXPECT_EQ(fields[7], sha256(at)) << file.toStdString();
    }
  }
  // At least one job must have been cut off; otherwise the checks above would have seen only a
  // normal run.
  EXPECT_GT(cancelled, 0);
  // Looks at the whole tree, hidden files too, since a temporary file has no row in the summary.
  for (const QString& file : filesUnder(out))
    EXPECT_FALSE(file.endsWith(QLatin1String(".tmp"))) << file.toStdString();
}

// A folder of the output that is a link to elsewhere never takes a file out of it: that job
// fails, the others are written.
TEST_F(RunListTest, ALinkInTheOutputFolderNeverTakesAFileOutOfIt) {
  const QString out = path("links");
  const QString elsewhere = path("fora");
  // Both folders must exist before the link is made: one holds the link and the other is its
  // target.
  ASSERT_TRUE(QDir().mkpath(out) && QDir().mkpath(elsewhere));
  // The link takes the place of the folder "02", where the default path puts company 02's file.
  // Followed blindly, it would lead the output into the other folder.
  ASSERT_TRUE(QFile::link(elsewhere, QDir(out).filePath(QStringLiteral("02"))));
  const QString list = writeList("links.json", R"json({"trabalhos": [
    {"relatorio": "Registro de Apuração Contribuições", "empresas": ["01", "02"],
     "parametros": {"livro": "0000000001", "periodo": "mes-anterior"}}]})json");
  const BatchResult r = runList(list, {"--out", out, "--hoje", "15/02/2025"});
  EXPECT_EQ(r.status, 1) << r.out.toStdString() << r.err.toStdString();
  // Company 01 has an ordinary folder and must be written, so the refusal concerns the one job and
  // not the list.
  std::map<QString, QStringList> rows = summary(out);
  EXPECT_EQ(rows[fileOf("01", kCalc, "pdf")][3], QStringLiteral("gravado"));
  EXPECT_EQ(rows[fileOf("02", kCalc, "pdf")][3], QStringLiteral("falhou"));
  EXPECT_TRUE(rows[fileOf("02", kCalc, "pdf")][4].contains(QStringLiteral("link")));
  // Nothing at all may arrive at the target, not even a temporary file or one in a subfolder.
  EXPECT_EQ(filesUnder(elsewhere), QStringList());
}

// The jobs read the user's variants, and never write their file: a job keeps its last values in
// a copy, so what the user saves meanwhile is not lost to a job that read the file before.
TEST_F(RunListTest, JobsReadTheUsersVariantsAndLeaveTheirFileAsItWas) {
  const QString folder = path("variantes-da-lista");
  // The batch run that saves the variant and the list that uses it get the same variants folder,
  // so both work on one file.
  const QStringList env = {QStringLiteral("LRC_USER_VARIANTS_DIR=") + folder};
  // Saves the variant with the period given as "mes-anterior" on 15/02/2025, when it means
  // January. The list below runs with another date to see which of the two was kept, the rule or
  // the month.
  BatchResult r = batch({"--report", QString::fromUtf8(kCalc), "--empresa", "01", "--livro",
                         "0000000001", "--periodo", "mes-anterior", "--hoje", "15/02/2025",
                         "--save-variant", "Fechamento", "--out", path("fechamento.pdf")},
                        env);
  ASSERT_EQ(r.status, 0) << r.err.toStdString();
  QFile variants(folder + QStringLiteral("/LRC47300.json"));
  ASSERT_TRUE(variants.open(QIODevice::ReadOnly));
  const QByteArray before = variants.readAll();
  // Closed so that it can be opened again after the list has run and read from the start.
  variants.close();

  const QString out = path("variante");
  // The list gives no "parametros": book and period come from the variant, while the companies
  // come from the list and not from the run for company 01 that saved it.
  const QString list = writeList("variante.json", R"json({"trabalhos": [
    {"relatorio": "Registro de Apuração Contribuições", "empresas": ["02", "03"],
     "variante": "Fechamento"}]})json");
  r = runList(list, {"--out", out, "--hoje", "15/03/2025"},
              dir->filePath(QStringLiteral("host.ini")), env);
  EXPECT_EQ(r.status, 0) << r.out.toStdString() << r.err.toStdString();
  const std::map<QString, QStringList> rows = summary(out);
  // One output for each of the two companies; their paths are checked next.
  EXPECT_EQ(rows.size(), 2u);
  for (const char* company : {"02", "03"})
    EXPECT_EQ(rows.count(QStringLiteral("%1/2025-02/%2.pdf")
                             .arg(QLatin1String(company), QString::fromUtf8(kCalc))),
              1u)
        << "the variant's rule gives February on 15/03/2025";
  ASSERT_TRUE(variants.open(QIODevice::ReadOnly));
  // Compared byte by byte, so even a rewrite with the same values in another layout would show.
  EXPECT_EQ(variants.readAll(), before);
}

// Adds to the list helpers a way to watch the host's child processes, which needs Linux's /proc.
// It shows that the jobs really overlap, which neither the summary nor the exit code can tell.
class FirebirdRunList : public RunListTest {
protected:
  // The most processes that /proc shows as children of pid at once, looked at every 5 ms until
  // it ends.
  static int mostChildrenAtOnce(QProcess& p) {
    const QByteArray parent = QByteArray::number(p.processId());
    int most = 0;
    QElapsedTimer clock;
    clock.start();
    // waitForFinished is also the pause between two looks: it returns false after 5 ms while the
    // host runs and true once it has ended. The clock bounds the loop at four minutes.
    while (!p.waitForFinished(5) && clock.elapsed() < 240000) {
      int now = 0;
      for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
        // Skips entries of /proc that are not processes, and processes that ended after the folder
        // was listed.
        if (!stat.open(QIODevice::ReadOnly)) continue;
        // pid (comm) state ppid ...: the fields after the command's closing parenthesis.
        const QByteArray line = stat.readAll();
        // The command may itself hold spaces and parentheses, so the split starts after the last
        // ')'. From "12 (a b) S 7 1" the + 2 leaves "S 7 1", where field 0 is the state and field
        // 1 the parent, 7.
        const QList<QByteArray> rest = line.mid(line.lastIndexOf(')') + 2).split(' ');
        // Only direct children count; a process started by a child has that child as its parent.
        if (rest.value(1) == parent) ++now;
      }
      most = std::max(most, now);
    }
    return most;
  }
};

// Embedded Firebird shares its file between the jobs: --jobs 4 runs them at once, and every one
// is written.
TEST_F(FirebirdRunList, EmbeddedRunsItsJobsAtOnce) {
  // Makes the Firebird file first, in a run of its own that must have ended before the jobs open
  // it.
  QProcess init;
  init.start(QStringLiteral(LRC_BINARY_DIR "/bin/erp-host"),
             {QStringLiteral("--init-db"), path("lista.fdb")});
  ASSERT_TRUE(init.waitForFinished(120000));
  ASSERT_EQ(init.exitCode(), 0) << init.readAllStandardError().toStdString();
  // Settings of its own, because the suite's host.ini is not used here: the driver is firebird and
  // the path is the file just made.
  QFile ini(path("firebird.ini"));
  ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
  ini.write(
      QStringLiteral("[database]\ndriver=firebird\npath=%1\n").arg(path("lista.fdb")).toUtf8());
  // Flushes the settings to disk before the host reads them.
  ini.close();
  const QString out = path("firebird");
  const QString list =
      writeList("firebird.json", threeTitles(R"(["01", "02"])", R"(["01", "02"])"));
  // Started here because the children must be counted while the host runs, and runList only
  // returns when it has ended.
  QProcess p;
  p.setProcessEnvironment(environment());
  p.start(QStringLiteral(LRC_BINARY_DIR "/bin/erp-host"),
          {QStringLiteral("--run-list"), list, QStringLiteral("--settings"), path("firebird.ini"),
           QStringLiteral("--out"), out, QStringLiteral("--hoje"), QStringLiteral("15/02/2025"),
           QStringLiteral("--jobs"), QStringLiteral("4")});
  // This call is also the wait for the end. QProcess keeps the output meanwhile, so both streams
  // are read afterwards.
  const int most = mostChildrenAtOnce(p);
  ASSERT_EQ(p.exitStatus(), QProcess::NormalExit);
  const QString stdOut = QString::fromUtf8(p.readAllStandardOutput());
  const QString stdErr = QString::fromUtf8(p.readAllStandardError());
  EXPECT_EQ(p.exitCode(), 0) << stdOut.toStdString() << stdErr.toStdString();
  // The host says how many processes it uses, and must not announce on stderr that it runs the
  // jobs one at a time.
  EXPECT_TRUE(stdOut.contains(QStringLiteral("4 processo(s) em paralelo"))) << stdOut.toStdString();
  EXPECT_FALSE(stdErr.contains(QStringLiteral("um de cada vez"))) << stdErr.toStdString();
  // Two are enough as proof. The count comes from samples, and short jobs may never be seen all
  // four together.
  EXPECT_GE(most, 2) << "the jobs' batch processes ran side by side\n" << stdOut.toStdString();
  const std::map<QString, QStringList> rows = summary(out);
  // Three titles for two companies.
  EXPECT_EQ(rows.size(), 6u);
  for (const auto& [file, fields] : rows)
    EXPECT_EQ(fields[3], QStringLiteral("gravado"))
        << file.toStdString() << fields[4].toStdString();
}

// One faulty list and what the host must say about it. The members are pointers to string
// literals, so the cases can be copied freely.
struct BadList {
  // Says what is wrong and also becomes the test's name, so two cases must still differ once their
  // spaces are turned into '_'.
  const char* what;
  const char* json;
  // A part of the message is enough, since it is searched for in stderr.
  const char* message;  // what stderr says, line included
};

// Joins the helpers of RunListTest with a BadList parameter; the cases are at the end.
class RunListFaults : public RunListTest, public ::testing::WithParamInterface<BadList> {};

// Each fault of a list is told with its line, and nothing runs: status 2, no file written.
TEST_P(RunListFaults, NamesTheLineAndRunsNothing) {
  const BadList& c = GetParam();
  const QString out = path("nada");
  // Every case uses the same output path, so what an earlier run may have left is removed first.
  // Otherwise the check for no files could fail for another case's sake.
  QDir(out).removeRecursively();
  // The name is part of each expected message, which starts with "ruim.json, linha".
  const QString list = writeList("ruim.json", c.json);
  const BatchResult r = runList(list, {"--out", out, "--hoje", "15/02/2025"});
  // Status 2 is a list refused before any job starts, unlike the 1 of a list that ran with a
  // failure.
  EXPECT_EQ(r.status, 2) << c.what;
  EXPECT_TRUE(r.err.contains(QString::fromUtf8(c.message))) << c.what << "\n"
                                                            << r.err.toStdString();
  EXPECT_EQ(filesUnder(out), QStringList()) << c.what;
}

// A job that is right, for the cases that spoil one thing of it.
#define JOB_HEAD "{\"trabalhos\": [\n{\"relatorio\": \"Registro de Apuração Contribuições\",\n"
#define JOB_PARAMS "\"parametros\": {\"livro\": \"0000000001\", \"periodo\": \"mes-anterior\"}"

INSTANTIATE_TEST_SUITE_P(
    Lists, RunListFaults,
    ::testing::Values(
        BadList{"text that is not JSON", "{\"trabalhos\": [\n{\"relatorio\": \"x\",\n}\n",
                "ruim.json, linha 3: o arquivo não é JSON válido"},
        BadList{"no jobs", "{\"versao\": 1,\n\"trabalhos\": []}",
                "ruim.json, linha 2: \"trabalhos\" deve ser uma lista com ao menos um trabalho."},
        BadList{"a later version", "{\"versao\": 2,\n\"trabalhos\": [{}]}",
                "ruim.json, linha 1: \"versao\" deve ser 1"},
        BadList{"an unknown key of a job",
                JOB_HEAD "\"empresas\": [\"01\"],\n\"empresa\": \"01\",\n" JOB_PARAMS "}]}",
                "ruim.json, linha 4: chave desconhecida \"empresa\" num trabalho"},
        BadList{"a job without companies", JOB_HEAD JOB_PARAMS "}]}",
                "ruim.json, linha 2: o trabalho não tem \"empresas\""},
        BadList{"a company code of one digit",
                JOB_HEAD "\"empresas\": [\"01\",\n \"1\"],\n" JOB_PARAMS "}]}",
                "ruim.json, linha 4: cada empresa é um código de dois dígitos entre aspas "
                "(\"01\"), não \"1\"."},
        BadList{"a company the database does not have",
                JOB_HEAD "\"empresas\": [\"01\",\n \"41\"],\n" JOB_PARAMS "}]}",
                "ruim.json, linha 4: a empresa \"41\" não existe no banco de dados."},
        BadList{"a title the screen does not list",
                "{\"trabalhos\": [\n{\"relatorio\": \"Registro de Apuração\",\n"
                "\"empresas\": \"todas\"}]}",
                "ruim.json, linha 2: o relatório 'Registro de Apuração' não está na lista"},
        BadList{"a parameter the screen does not have",
                JOB_HEAD "\"empresas\": \"todas\",\n\"parametros\": {\"livro\": \"0000000001\",\n"
                         "\"periodo\": \"mes-anterior\",\n\"filial\": \"0001\"}}]}",
                "ruim.json, linha 6: opção desconhecida: --filial"},
        BadList{"a value its field cannot hold",
                JOB_HEAD "\"empresas\": \"todas\",\n\"parametros\": {\n\"livro\": \"00000000011\","
                         "\n\"periodo\": \"mes-anterior\"}}]}",
                "ruim.json, linha 5: --livro '00000000011': o campo aceita até 10 dígitos."},
        BadList{"a parameter given as a number",
                JOB_HEAD "\"empresas\": \"todas\",\n\"parametros\": {\"livro\": 1}}]}",
                "ruim.json, linha 4: o valor de \"livro\" deve ser um texto entre aspas"},
        BadList{"the company as a parameter",
                JOB_HEAD "\"empresas\": \"todas\",\n\"parametros\": {\"empresa\": \"01\"}}]}",
                "ruim.json, linha 4: \"empresa\" não vale em \"parametros\""},
        BadList{"a variant the report does not have",
                JOB_HEAD "\"empresas\": \"todas\",\n\"variante\": \"Fechamento\"}]}",
                "ruim.json, linha 2: a variante 'Fechamento' do relatório"},
        BadList{"a format the title is not written in",
                JOB_HEAD "\"empresas\": \"todas\",\n" JOB_PARAMS ",\n\"formato\": \"xlsx\"}]}",
                "ruim.json, linha 5: O relatório 'Registro de Apuração Contribuições' é gravado"},
        BadList{"an unknown format",
                JOB_HEAD "\"empresas\": \"todas\",\n" JOB_PARAMS ",\n\"formato\": \"docx\"}]}",
                "ruim.json, linha 5: \"formato\" deve ser \"pdf\", \"xlsx\" ou \"txt\""},
        BadList{"a pattern that climbs out of the folder",
                JOB_HEAD "\"empresas\": \"todas\",\n" JOB_PARAMS
                         ",\n\"arquivo\": \"{empresa}/../../{titulo}.{ext}\"}]}",
                "ruim.json, linha 5: \"arquivo\" não pode subir de pasta com '..'"},
        BadList{"an absolute pattern",
                JOB_HEAD "\"empresas\": \"todas\",\n" JOB_PARAMS
                         ",\n\"arquivo\": \"/tmp/{empresa}.{ext}\"}]}",
                "ruim.json, linha 5: \"arquivo\" deve ser um caminho dentro da pasta de saída"},
        BadList{"a pattern with an unknown field",
                JOB_HEAD "\"empresas\": \"todas\",\n" JOB_PARAMS
                         ",\n\"arquivo\": \"{cnpj}/{titulo}.{ext}\"}]}",
                "ruim.json, linha 5: \"arquivo\" usa o campo desconhecido {cnpj}"},
        BadList{"a pattern without the company for many companies",
                JOB_HEAD "\"empresas\": [\"01\", \"02\"],\n" JOB_PARAMS
                         ",\n\"arquivo\": \"{ano}-{mes}/{titulo}.{ext}\"}]}",
                "ruim.json, linha 5: o arquivo '2025-01/Registro de Apuração Contribuições.pdf' "
                "da empresa 02 é também o de um trabalho da linha 2"},
        BadList{"a pattern that names the summary",
                JOB_HEAD "\"empresas\": [\"01\"],\n" JOB_PARAMS ",\n\"arquivo\": \"resumo.csv\"}]}",
                "ruim.json, linha 5: \"arquivo\" daria 'resumo.csv', que é o resumo da lista."},
        BadList{"a pattern with the month of a job without a period",
                JOB_HEAD "\"empresas\": [\"01\"],\n\"parametros\": {\"livro\": \"0000000001\"}}]}",
                "ruim.json, linha 2: \"arquivo\" usa {ano} ou {mes}, mas o trabalho não dá o "
                "período"}),
    [](const ::testing::TestParamInfo<BadList>& info) {
      // GoogleTest takes only letters, digits and '_' in these names, so "no jobs" becomes
      // "no_jobs". The cast is needed because isalnum is undefined for a negative char.
      std::string name;
      for (const char* s = info.param.what; *s; ++s)
        name += std::isalnum(static_cast<unsigned char>(*s)) ? *s : '_';
      return name;
    });

}  // namespace
