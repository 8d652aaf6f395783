// A disk that takes only part of a file, through the batch run a user starts: the run fails,
// says in Portuguese which file and why, and leaves no new file and an old one as it was.
// The room is a file-size limit (RLIMIT_FSIZE) set in the child alone, with SIGXFSZ ignored so
// that a write past it fails as on a full disk instead of ending the process.
#include "tests/reports/batch_fixture.h"

#include <QDirIterator>

#include <signal.h>
#include <sys/resource.h>

namespace {

class WriteFaultTest : public BatchTest {
protected:
  static QByteArray contents(const QString& file) {
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
  }
  static void put(const QString& file, const QByteArray& bytes) {
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
  }
  static QStringList filesIn(const QString& folder) {
    QStringList names;
    for (QDirIterator it(folder, QDir::Files | QDir::Hidden); it.hasNext();)
      names << QFileInfo(it.next()).fileName();
    names.sort();
    return names;
  }
};

// A variants file of the user's, readable, with a variant of another report.
const QByteArray kOldVariants =
    R"({"version": 1, "screen": "LRC47300", "variants": [{"name": "Antiga", "report": )"
    R"("Registro de Apuração Contribuições", "saved": "2025-01-05T10:00:00", "values": )"
    R"({"medCdEmpresa": "01"}}], "last": []})"
    "\n";

TEST_F(WriteFaultTest, AFileThatDoesNotFitLeavesNoNewFileAndTheOldOneByteForByte) {
  struct Kind {
    const char* what;
    QStringList args;  // the run; a report's --out is added
    const char* file;  // the report's file, or nothing for the variants file
    QByteArray old;    // what the file held before
  };
  const QStringList ecf = {"--empresa", "01",         "--imposto", "50",
                           "--inicio",  "01/01/2025", "--fim",     "31/01/2025",
                           "--prodini", "101001",     "--prodfin", "402002",
                           "--nivel",   "1",          "--command", "save"};
  const Kind kinds[] = {
      {"PDF",
       {"--report", "Registro de Saídas - Contribuições", "--empresa", "01", "--livro",
        "0000000002", "--inicio", "01/02/2025", "--fim", "28/02/2025", "--command", "save"},
       "saidas.pdf",
       "%PDF-1.4 the user's old report\n"},
      {"XLSX", QStringList{"--report", "Vendas (ECF) - Contribuições (Excel)"} + ecf, "vendas.xlsx",
       "PK the user's old spreadsheet"},
      {"TXT", QStringList{"--report", "Vendas (ECF) - Contribuições (txt)"} + ecf, "vendas.txt",
       "the user's old text\n"},
      {"variants file",
       {"--report", "Registro de Saídas - Contribuições", "--empresa", "01", "--livro",
        "0000000002", "--inicio", "01/02/2025", "--fim", "28/02/2025", "--command", "preview",
        "--save-variant", "Fevereiro"},
       nullptr,
       kOldVariants},
  };
  int round = 0;
  for (const Kind& k : kinds) {
    for (const bool existing : {false, true}) {
      // Each case in a folder of its own, with a variants folder of its own.
      const QString folder = dir->filePath(QStringLiteral("faults%1").arg(++round));
      const QString variants = folder + QStringLiteral("/variants");
      ASSERT_TRUE(QDir().mkpath(variants));
      const QString target = k.file ? folder + QLatin1Char('/') + QLatin1String(k.file)
                                    : variants + QStringLiteral("/LRC47300.json");
      const QStringList args = k.file ? k.args + QStringList{"--out", target} : k.args;
      const QStringList env = {QStringLiteral("LRC_USER_VARIANTS_DIR=") + variants};
      auto prepare = [&] {
        QDir(variants).removeRecursively();
        QDir().mkpath(variants);
        QFile::remove(target);
        if (existing) put(target, k.old);
      };

      // What the whole file takes, written without a limit.
      prepare();
      const BatchResult whole = batch(args, env);
      ASSERT_EQ(whole.status, 0) << k.what << "\n" << whole.err.toStdString();
      const qint64 size = QFileInfo(target).size();
      ASSERT_GT(size, 0) << k.what;

      for (const rlim_t room : {rlim_t(0), rlim_t(size / 2)}) {
        SCOPED_TRACE(QStringLiteral("%1, %2 file, room for %3 of %4 bytes")
                         .arg(QLatin1String(k.what),
                              existing ? QStringLiteral("existing") : QStringLiteral("new"))
                         .arg(room)
                         .arg(size)
                         .toStdString());
        prepare();
        const QStringList before = filesIn(QFileInfo(target).absolutePath());
        const BatchResult r = batch(args, env, [room] {
          signal(SIGXFSZ, SIG_IGN);
          const rlimit limit{room, room};
          setrlimit(RLIMIT_FSIZE, &limit);
        });
        EXPECT_EQ(r.status, 1) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(QDir::toNativeSeparators(target))) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(QStringLiteral("passou do tamanho máximo")))
            << r.err.toStdString();
        for (const char* english : {"File too large", "No space", "Unknown error"})
          EXPECT_FALSE(r.err.contains(QLatin1String(english))) << r.err.toStdString();
        EXPECT_FALSE(r.err.contains(QStringLiteral("Erro desconhecido")));
        EXPECT_FALSE(r.err.contains(QStringLiteral("Relatório gravado")));
        if (existing)
          EXPECT_EQ(contents(target), k.old);
        else
          EXPECT_FALSE(QFile::exists(target));
        EXPECT_EQ(filesIn(QFileInfo(target).absolutePath()), before) << "nothing left beside it";
      }
    }
  }
}

}  // namespace
