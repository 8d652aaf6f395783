// The exit statuses of erp-host --batch as the README's table gives them: 2 for a wrong
// command line, told before anything is filled; 3 for a check of the screen that failed; 1
// for a failure while making the file; 0 when the report was made.
#include "tests/reports/batch_fixture.h"

namespace {

using BatchStatus = BatchTest;

// Runs the program once for each row of a table and compares three things: the exit status, a part
// of the error output and, where a file is named, that it was not written.
TEST_F(BatchStatus, EachKindOfRunEndsWithItsStatusAndSaysWhy) {
  const QString item = QStringLiteral("Registro de Entradas por Item - Contribuições (Excel)");
  // A complete set of parameters with neither --command nor --out, so each case adds just the part
  // it is about. Alone it stands for a save, as the second case shows: the message asks for the
  // --out that --command save needs.
  const QStringList itemArgs = {"--report",  item,         "--empresa", "01",
                                "--imposto", "50",         "--inicio",  "01/01/2025",
                                "--fim",     "31/01/2025", "--prodini", "101001",
                                "--prodfin", "402002",     "--nivel",   "1"};
  struct Case {
    const char* what;
    QStringList args;
    int status;
    const char* says;  // a part of what is printed
    const char* file;  // what must not be written, or nothing
  };
  // The wanted file names differ from case to case, so a file wrongly written by one run cannot
  // disturb the check of another. The statuses follow how far a run gets: 2 before the screen is
  // filled, 3 at a check, 1 while writing.
  const Case cases[] = {
      {"a title the screen does not list, with the hint to the list",
       {"--report", "Registro de Apuração", "--command", "preview"},
       2,
       "erp-host --list-reports",
       nullptr},
      {"save without a file", itemArgs, 2, "--command save precisa de --out", nullptr},
      {"a spreadsheet saved under a text file's name",
       itemArgs + QStringList{"--out", path("status.txt")}, 2, "terminado em .xlsx", "status.txt"},
      {"a print to a file that is not a PDF",
       itemArgs + QStringList{"--command", "print", "--out", path("status.xlsx")}, 2,
       "terminado em .pdf", "status.xlsx"},
      {"a file named for edit, which writes none",
       itemArgs + QStringList{"--command", "edit", "--out", path("status-edit.pdf")}, 2,
       "--out não vale com --command edit", "status-edit.pdf"},
      {"a file named for preview, which writes none",
       itemArgs + QStringList{"--command", "preview", "--out", path("status-preview.pdf")}, 2,
       "--out não vale com --command preview", "status-preview.pdf"},
      {"a branch code the list dialog does not offer",
       itemArgs + QStringList{"--filiais", "0001,0777", "--out", path("status-fili.xlsx")}, 3,
       "Códigos de filiais que a lista não oferece: 0777.\nControle com o foco: rdbListaFili",
       "status-fili.xlsx"},
      {"an operation code the list dialog does not offer",
       itemArgs + QStringList{"--tpoper", "E01,E77", "--out", path("status-tpoper.xlsx")}, 3,
       "Códigos de tipos de operação que a lista não oferece: E77.\nControle com o foco: "
       "rdbListaTpOp",
       "status-tpoper.xlsx"},
      {"a check of the screen",
       QStringList{"--report", item, "--empresa", "77", "--command", "preview"}, 3,
       "Empresa não cadastrada.\nControle com o foco: medCdEmpresa", nullptr},
      {"a file whose folder does not exist, found while making it",
       itemArgs + QStringList{"--out", path("nowhere/status.xlsx")}, 1, "a pasta",
       "nowhere/status.xlsx"},
      {"the report made", itemArgs + QStringList{"--command", "preview"}, 0, "registro(s) lido(s)",
       nullptr},
  };
  for (const Case& c : cases) {
    const BatchResult r = batch(c.args);
    // EXPECT and not ASSERT, so one wrong case does not hide the ones after it; c.what tells which
    // one failed.
    EXPECT_EQ(r.status, c.status) << c.what << "\n" << r.err.toStdString();
    // The text is looked for in the error output for the successful run too, where it is the count
    // of records read.
    EXPECT_TRUE(r.err.contains(QString::fromUtf8(c.says))) << c.what << "\n" << r.err.toStdString();
    if (c.file) {
      EXPECT_FALSE(QFile::exists(path(c.file))) << c.what;
    }
  }
}

TEST_F(BatchStatus, ListReportsPrintsTheTitlesOfTheScreensList) {
  const BatchResult r = batch({"--list-reports"});
  // Fatal, since the titles below mean nothing if the run failed.
  ASSERT_EQ(r.status, 0) << r.err.toStdString();
  const QStringList titles = r.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  EXPECT_EQ(titles.size(), 21) << r.out.toStdString();
  // value(0) gives an empty string for an empty list, so a run that printed nothing fails here
  // without an access outside the list.
  EXPECT_EQ(titles.value(0), QStringLiteral("Registro de Apuração Contribuições"));
  EXPECT_TRUE(titles.contains(QStringLiteral("Vendas (SAT/NFC-e) - Contribuições (txt)")));
}

// A variants file that cannot be read was named in the window only: a run without windows kept
// no last values and said nothing. The report is still made, and the file left as it is.
TEST_F(BatchStatus, AnUnreadableVariantsFileIsNamedInARunThatWouldKeepLastValues) {
  // A folder of its own, handed over in LRC_USER_VARIANTS_DIR, keeps the broken file away from the
  // variants of other tests.
  const QString folder = path("unreadable-variants");
  ASSERT_TRUE(QDir().mkpath(folder));
  const QString file = folder + QStringLiteral("/LRC47300.json");
  {
    // The inner block destroys the QFile, which closes it, so the bytes are on disk before the
    // program starts.
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("{ not json");
  }
  const BatchResult r =
      batch({"--report", "Controle do Diferimento PIS/COFINS", "--empresa", "01", "--livro",
             "0000000001", "--inicio", "01/01/2025", "--fim", "31/01/2025", "--command", "preview"},
            {QStringLiteral("LRC_USER_VARIANTS_DIR=") + folder});
  // Losing the last values is a warning: the status stays 0, and the reason goes to the error
  // output with the full path of the file.
  EXPECT_EQ(r.status, 0) << r.err.toStdString();
  EXPECT_TRUE(r.err.contains(QStringLiteral("Aviso: Os últimos valores do relatório não foram "
                                            "guardados. O arquivo de variantes '%1' não pôde ser "
                                            "lido")
                                 .arg(file)))
      << r.err.toStdString();
  QFile f(file);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  // Byte for byte the same: the run must not replace a file it could not read with a new one.
  EXPECT_EQ(f.readAll(), QByteArray("{ not json"));
}

}  // namespace
