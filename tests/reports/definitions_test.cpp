/*
 * Checks the report definitions in the source tree and the code that loads them. A library built
 * over those files supplies the definitions, and one ordered list of titles ties each position to
 * the parameters, output kind and heading expected of it. Further tests feed broken definitions to
 * the parser, replace a definition with a user's copy, and put an unreadable file beside good
 * ones. Two tests change environment variables of the process and put them back or clear them, so
 * they must not run in parallel with others in the same process.
 */
#include "tests/reports/report_fixture.h"

#include "platform/base/exceptions.h"
#include "platform/reportpack/reportcommands.h"
#include "platform/reportpack/reportdesignerdialog.h"
#include "platform/reportpack/reportengine.h"
#include "platform/reportpack/reportlibrary.h"
#include "platform/reportpack/reportsql.h"

#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QTemporaryDir>

#include <pwd.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

// The order is part of the expectation. The tests below address a title by its row, counted from
// 1, so inserting or moving one shifts the row numbers in their conditions.
const QStringList kTitles = {
    QStringLiteral("Registro de Apuração Contribuições"),
    QStringLiteral("Registro de Entradas - Contribuições"),
    QStringLiteral("Registro de Saídas - Contribuições"),
    QStringLiteral("Benfeitoria/Amortização por Período"),
    QStringLiteral("Pré-validação - SPED Contribuições"),
    QStringLiteral("Registro de Apuração - Regime de Caixa"),
    QStringLiteral("Controle do Diferimento PIS/COFINS"),
    QStringLiteral("Registro de Entradas - Contribuições (Família de Produtos)"),
    QStringLiteral("Registro de Saídas - Contribuições (Família de Produtos)"),
    QStringLiteral("Registro de Entradas por Item - Contribuições (Excel)"),
    QStringLiteral("Registro de Entradas por Item - Contribuições (txt)"),
    QStringLiteral("Devolução de Compras por Item - Contribuições (Excel)"),
    QStringLiteral("Devolução de Compras por Item - Contribuições (txt)"),
    QStringLiteral("Devolução de Vendas por Item - Contribuições (Excel)"),
    QStringLiteral("Devolução de Vendas por Item - Contribuições (txt)"),
    QStringLiteral("Registro de Saídas por Item (NF's) - Contribuições (Excel)"),
    QStringLiteral("Registro de Saídas por Item (NF's) - Contribuições (txt)"),
    QStringLiteral("Vendas (ECF) - Contribuições (Excel)"),
    QStringLiteral("Vendas (ECF) - Contribuições (txt)"),
    QStringLiteral("Vendas (SAT/NFC-e) - Contribuições (Excel)"),
    QStringLiteral("Vendas (SAT/NFC-e) - Contribuições (txt)"),
};

const TSqlDialect kDialects[] = {TSqlDialect::Oracle, TSqlDialect::MsSql, TSqlDialect::InterBase};

// Without a folder of its own a test gets a user root that is not meant to exist, so copies edited
// on the developer's machine cannot replace the definitions under test.
ReportLibrary shipped(const QString& userRoot = QString()) {
  return ReportLibrary({QStringLiteral(LRC_SOURCE_DIR "/reports")},
                       userRoot.isEmpty() ? QStringLiteral("/nonexistent") : userRoot);
}

// Collects the parameter names over all queries and all three dialects, each name once and in the
// order first met.
QStringList declared(const ReportDefinition& d) {
  QStringList names;
  for (const ReportQuery& q : d.queries)
    for (TSqlDialect dialect : kDialects)
      for (const QString& n : DeclaredParamNames(q.Text(dialect)))
        if (!names.contains(n)) names << n;
  return names;
}

TEST(ShippedDefinitions, OneFilePerTitleInCatalogueOrderWithTheExactTitles) {
  const std::vector<ReportDefinition> defs = shipped().Load(QStringLiteral("LRC473"));
  QStringList titles;
  for (const ReportDefinition& d : defs) titles << d.title;
  // Comparing the lists as a whole catches a missing, an extra, a misspelt and a misplaced title
  // alike.
  EXPECT_EQ(titles, kTitles);
  for (const ReportDefinition& d : defs) EXPECT_EQ(d.code, QStringLiteral("LRC473"));
}

TEST(ShippedDefinitions, EveryDialectDeclaresTheSameParametersAmongTheTwelve) {
  for (const ReportDefinition& d : shipped().Load(QStringLiteral("LRC473"))) {
    for (const ReportQuery& q : d.queries) {
      QStringList oracle = DeclaredParamNames(q.Text(TSqlDialect::Oracle));
      // Sorted on both sides, because a parameter may stand at a different place in the text of
      // another dialect.
      oracle.sort();
      for (TSqlDialect dialect : {TSqlDialect::MsSql, TSqlDialect::InterBase}) {
        QStringList other = DeclaredParamNames(q.Text(dialect));
        other.sort();
        EXPECT_EQ(other, oracle) << d.title.toStdString() << " / " << q.name.toStdString();
      }
      for (const QString& n : oracle) EXPECT_TRUE(ReportParamNames().contains(n));
    }
  }
}

TEST(ShippedDefinitions, EachTitleAsksForTheParametersOfItsGroups) {
  const QStringList item = {"P_PRODUTOINI", "P_PRODUTOFIN", "P_NVTOT",   "P_REGIME",   "P_CDFILIAL",
                            "P_CDIMPOSTO",  "P_DTINICIO",   "P_DTFINAL", "P_CDEMPRESA"};
  const std::vector<ReportDefinition> defs = shipped().Load(QStringLiteral("LRC473"));
  ASSERT_EQ(defs.size(), 21u);
  for (int row = 1; row <= 21; ++row) {
    const ReportDefinition& d = defs[std::size_t(row - 1)];
    const QStringList names = declared(d);
    SCOPED_TRACE(d.title.toStdString());
    // From row 10 on come the reports by item, written to a file; rows 1 to 9 are paginated and
    // must not ask for a branch.
    if (row >= 10) {
      for (const QString& n : item) EXPECT_TRUE(names.contains(n)) << n.toStdString();
      // Rows 10 to 17 ask for the operation type; rows 18 to 21, the ECF and SAT/NFC-e sales, must
      // not.
      EXPECT_EQ(names.contains(QStringLiteral("P_CDTIPOOPER")), row <= 17);
      // The item reports come in pairs, the workbook on the even row and the text file on the odd
      // one: row 10 is Xlsx, row 11 Txt.
      EXPECT_EQ(d.OutputKind(), row % 2 == 0 ? ReportOutputKind::Xlsx : ReportOutputKind::Txt);
    } else {
      EXPECT_EQ(d.OutputKind(), ReportOutputKind::Paginated);
      EXPECT_FALSE(names.contains(QStringLiteral("P_CDFILIAL")));
    }
    if (row == 8 || row == 9) {
      for (const char* n : {"P_PRODUTOINI", "P_PRODUTOFIN", "P_NVTOT", "P_REGIME"})
        EXPECT_TRUE(names.contains(QLatin1String(n))) << n;
      // The product family reports show their detail rows only when the user asked for the product
      // list.
      EXPECT_EQ(d.queries[0].detailsWhen.ToString(), QStringLiteral("P_LISTAPROD=S"));
    }
    if (row == 1) {
      EXPECT_TRUE(names.contains(QStringLiteral("P_CDLIVROMAG")));
    }
    if (row == 6) {
      EXPECT_TRUE(names.contains(QStringLiteral("P_CDIMPOSTO")));
    }
    if (row == 2 || row == 3 || row == 7) {
      EXPECT_TRUE(names.contains(QStringLiteral("P_REGIME")));
    }
  }
}

// The heading of a report on the book page left out the book the user had to choose (only
// the calculation register's text reads it): the first query of every title asks for the
// book or the tax of its page, so the heading's block shows it.
TEST(ShippedDefinitions, TheHeadingIsAskedForTheBookOrTheTaxOfTheTitlesPage) {
  // The database stays without tables, since the test only binds parameters and runs no report.
  QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("heads"));
  db.setDatabaseName(QStringLiteral(":memory:"));
  ASSERT_TRUE(db.open());
  {
    TReportDesignerDialog dialog;
    ReportRunContext ctx;
    ctx.dialog = &dialog;
    ctx.db = db;
    const std::vector<ReportDefinition> defs = shipped().Load(QStringLiteral("LRC473"));
    ASSERT_EQ(defs.size(), 21u);
    for (int row = 1; row <= 21; ++row) {
      const ReportDefinition& d = defs[std::size_t(row - 1)];
      SCOPED_TRACE(d.title.toStdString());
      QStringList asked;
      // Set again for each title because it writes to that round's own list; the previous one is
      // gone by then.
      dialog.BeforeGetQueryParams = [&](TParams& params, bool&) {
        for (int i = 0; i < params.Count(); ++i) asked << params[i].Name;
      };
      BindQueryParams(d.code, d.queries[0], ctx);
      // Row 6 and rows 10 to 21 belong to the tax page, the other eight to the book page.
      const bool taxPage = row == 6 || row >= 10;
      EXPECT_EQ(asked.contains(QStringLiteral("P_CDLIVROMAG")), !taxPage);
      EXPECT_EQ(asked.contains(QStringLiteral("P_CDIMPOSTO")), taxPage);
      // Counted and not just looked up: the register's own text already uses the book, and asking
      // for it again for the heading must not bind it twice.
      EXPECT_EQ(asked.count(QStringLiteral("P_CDLIVROMAG")), taxPage ? 0 : 1);
    }
  }
  db.close();
  db = QSqlDatabase();
  QSqlDatabase::removeDatabase(QStringLiteral("heads"));
}

// "Emitido por" was left out where the environment has no USER (a service, a desktop that
// does not set it): the login name of the process's user stands in.
TEST(ReportHeading, TheIssuerIsUserElseTheLoginName) {
  const QByteArray saved = qgetenv("USER");
  // qgetenv returns an empty value both for an unset and for an empty variable, so whether it was
  // set is kept apart. If it was not, the unset below already leaves things as they were.
  const bool had = qEnvironmentVariableIsSet("USER");
  qputenv("USER", "contador");
  EXPECT_EQ(ReportIssuer(), QStringLiteral("contador"));
  qunsetenv("USER");
  // The expected name comes from the effective user id, so the test holds under whichever account
  // runs it.
  const passwd* me = getpwuid(geteuid());
  ASSERT_TRUE(me);
  EXPECT_EQ(ReportIssuer(), QString::fromLocal8Bit(me->pw_name));
  EXPECT_FALSE(ReportIssuer().isEmpty());
  if (had) qputenv("USER", saved);
}

// what describes the case in a failure message, json is the whole definition, and inMessage is a
// fragment the error text has to contain.
struct InvalidCase {
  const char* what;
  const char* json;
  const char* inMessage;
};

class InvalidDefinitionTest : public ::testing::TestWithParam<InvalidCase> {};

TEST_P(InvalidDefinitionTest, IsRefusedWithASentenceNamingTheFault) {
  const InvalidCase& c = GetParam();
  try {
    ReportDefinition::FromJson(QByteArray(c.json), QStringLiteral("x.json"));
    // Reached only when the parser accepts the definition, which is the failure this test looks
    // for.
    FAIL() << c.what;
  } catch (const Exception& e) {
    EXPECT_TRUE(e.Message().contains(QString::fromUtf8(c.inMessage)))
        << c.what << ": " << e.Message().toStdString();
    // The message also has to name the file, so that a user with many definitions can find the bad
    // one.
    EXPECT_TRUE(e.Message().contains(QStringLiteral("x.json")));
  }
}

// Builds a definition with one query by joining string literals. Each sql argument is a list of
// JSON strings with their quotes, in the order Oracle, SQL Server, InterBase. rest follows a
// comma, so it needs at least one member; that is why the case without columns passes a dummy one.
#define QUERY(sqlo, sqlm, sqli, rest)                                                            \
  "{\"code\":\"LRC473\",\"title\":\"T\",\"queries\":[{\"name\":\"q\",\"sql\":{\"oracle\":[" sqlo \
  "],\"mssql\":[" sqlm "],\"ib\":[" sqli "]}," rest "}]}"
#define COLS "\"columns\":[{\"field\":\"A\"}]"

// Past the first case, the text is well-formed JSON, so the refusal has to come from the rule
// named and not from the JSON parser. The SQL of a single blank shows that blank text counts as no
// text.
INSTANTIATE_TEST_SUITE_P(
    Cases, InvalidDefinitionTest,
    ::testing::Values(
        InvalidCase{"not JSON", "{", "JSON"},
        InvalidCase{"a parameter outside the twelve",
                    QUERY("\"SELECT :P_OUTRO\"", "\"S\"", "\"S\"", COLS), "P_OUTRO"},
        InvalidCase{"a dialect without text", QUERY("\"SELECT 1\"", "\" \"", "\"S\"", COLS),
                    "SQL Server"},
        InvalidCase{"a total that is not a column",
                    QUERY("\"S\"", "\"S\"", "\"S\"", COLS ",\"totals\":[\"B\"]"), "'B'"},
        InvalidCase{"a query without columns", QUERY("\"S\"", "\"S\"", "\"S\"", "\"x\":1"),
                    "colunas"},
        InvalidCase{
            "an unknown format",
            QUERY("\"S\"", "\"S\"", "\"S\"", "\"columns\":[{\"field\":\"A\",\"format\":\"euro\"}]"),
            "euro"},
        InvalidCase{"a condition on a foreign name",
                    QUERY("\"S\"", "\"S\"", "\"S\"", COLS ",\"detailsWhen\":\"X=1\""), "'X'"},
        InvalidCase{"a heading parameter outside the twelve",
                    QUERY("\"S\"", "\"S\"", "\"S\"", COLS ",\"headingParams\":[\"P_X\"]"),
                    "'P_X'"}));

TEST(ReportLibrary, TheUsersCopyTakesThePlaceOfTheShippedDefinition) {
  QTemporaryDir user;
  const ReportLibrary lib = shipped(user.path());
  // Index 9 is the tenth title, the item report of entries as a workbook.
  std::optional<ReportDefinition> d = lib.Find(QStringLiteral("LRC473"), kTitles[9]);
  ASSERT_TRUE(d);
  EXPECT_FALSE(d->userCopy);
  d->queries[0].columns[0].title = QStringLiteral("Família editada");
  const QString path = lib.SaveUserCopy(*d);
  EXPECT_TRUE(path.startsWith(user.path()));
  // The user's own: no other user of the computer reads the copy or its folder.
  EXPECT_EQ(QFile::permissions(path),
            QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);
  EXPECT_EQ(QFile::permissions(QFileInfo(path).absolutePath()),
            QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadUser |
                QFile::WriteUser | QFile::ExeUser);

  const std::vector<ReportDefinition> all = lib.Load(QStringLiteral("LRC473"));
  ASSERT_EQ(all.size(), 21u) << "the copy replaces, it does not add a title";
  // The copy keeps the place of the definition it replaces, so index 9 still holds the same title.
  EXPECT_TRUE(all[9].userCopy);
  EXPECT_EQ(all[9].queries[0].columns[0].title, QStringLiteral("Família editada"));

  // Removing the copy is enough to bring the original back, as saving never touched the file in
  // the source tree.
  EXPECT_TRUE(lib.RemoveUserCopy(all[9]));
  EXPECT_FALSE(lib.Find(QStringLiteral("LRC473"), kTitles[9])->userCopy);
}

TEST(ReportLibrary, ABrokenFileIsReportedAndTheOtherTitlesStillListed) {
  QTemporaryDir root;
  QDir().mkpath(root.filePath(QStringLiteral("LRC473")));
  for (const ReportDefinition& d : shipped().Load(QStringLiteral("LRC473"))) {
    // Stopping here relies on Load returning the definitions by rising order; the first two files
    // are copied and the rest left out.
    if (d.order > 2) break;
    QFile::copy(d.sourcePath,
                root.filePath(QStringLiteral("LRC473/") + QFileInfo(d.sourcePath).fileName()));
  }
  QFile broken(root.filePath(QStringLiteral("LRC473/99_broken.json")));
  ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
  // The object ends after the key, so parsing fails before a title can be read and the message can
  // name only the file.
  broken.write("{\"title\": ");
  broken.close();

  // ReportTitles takes a report code and no library, so the test's folders reach it through the
  // environment.
  qputenv("LRC_REPORTS_DIR", root.path().toUtf8());
  qputenv("LRC_USER_REPORTS_DIR", root.filePath(QStringLiteral("user")).toUtf8());
  // Records the message in place of showing it, so the test can count it and read its text.
  RecordingInteractionGuard guard;
  const QStringList titles = ReportTitles(QStringLiteral("LRC473"));
  // Cleared straight after the call and before any assertion that could leave the test, so later
  // tests see the usual folders.
  qunsetenv("LRC_REPORTS_DIR");
  qunsetenv("LRC_USER_REPORTS_DIR");
  EXPECT_EQ(titles, (QStringList{kTitles[0], kTitles[1]}));
  // One broken file gives one message, and the two good titles above are still returned.
  ASSERT_EQ(guard.recorder.messages.size(), 1u);
  EXPECT_TRUE(guard.recorder.lastText().contains(QStringLiteral("99_broken.json")));
}

}  // namespace
