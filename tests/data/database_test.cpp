// dtmDBGeral and the company database: settings, opening on each engine and its failures,
// the demo database scripts and the product picture.
#include "engines.h"

#include "platform/base/exceptions.h"
#include "platform/db/demodatabase.h"
#include "platform/db/sqlscript.h"
#include "platform/kit/environment.h"
#include "tests/engines/database_servers.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QSqlDriver>
#include <QSqlQuery>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

// Returns the message of a failed open, or the marker "<opened>", which matches no expected
// message, so an unexpected success fails the caller's comparison. A failed open must also leave
// the shared connection closed. Exceptions of other types pass through and fail the test.
QString openError(const DatabaseSettings& s) {
  try {
    dtmDBGeral().Open(s);
  } catch (const EDatabaseError& e) {
    EXPECT_FALSE(dtmDBGeral().IsOpen());
    return e.Message();
  }
  return QStringLiteral("<opened>");
}

DatabaseSettings settingsOf(DatabaseSettings::Engine e, const QString& path) {
  DatabaseSettings s;
  s.engine = e;
  s.path = path;
  return s;
}

TEST(DatabaseSettingsFile, ReadsTheDatabaseGroup) {
  const QString file = TestFolder() + "/settings.ini";
  {
    // The inner block destroys the writer, which saves its pending values to the file, before a
    // second QSettings reads them back.
    QSettings ini(file, QSettings::IniFormat);
    ini.setValue("database/driver", "Firebird");
    ini.setValue("database/path", "/srv/empresa.fdb");
    ini.setValue("database/host", "dbserver");
    ini.setValue("database/port", 3051);
    ini.setValue("database/user", "LRC");
    ini.setValue("database/passwordEnv", "LRC_TEST_PW");
  }
  QSettings ini(file, QSettings::IniFormat);
  const DatabaseSettings s = DatabaseSettings::FromSettings(ini);
  EXPECT_EQ(s.engine, DatabaseSettings::Engine::Firebird);
  EXPECT_EQ(s.path, "/srv/empresa.fdb");
  EXPECT_EQ(s.host, "dbserver");
  EXPECT_EQ(s.port, 3051);
  EXPECT_EQ(s.user, "LRC");
  EXPECT_EQ(s.passwordEnv, "LRC_TEST_PW");
  EXPECT_TRUE(s.password.isEmpty()) << "the password is not read from the settings";
  // The text has the form host/port:path after the engine name, and leaves out the user and the
  // password variable.
  EXPECT_EQ(s.Describe(), "Firebird 'dbserver/3051:/srv/empresa.fdb'");
}

TEST(DatabaseSettingsFile, DefaultsToSQLiteAndTheStandardPasswordVariable) {
  // Nothing is written to this file here, so the keys are absent and FromSettings has to supply
  // its defaults.
  QSettings ini(TestFolder() + "/empty.ini", QSettings::IniFormat);
  const DatabaseSettings s = DatabaseSettings::FromSettings(ini);
  EXPECT_EQ(s.engine, DatabaseSettings::Engine::SQLite);
  EXPECT_EQ(s.passwordEnv, "LRC_DB_PASSWORD");
}

TEST(DatabaseSettingsFile, UnknownDriverIsNamed) {
  const QString file = TestFolder() + "/bad-driver.ini";
  // The temporary QSettings is destroyed at the end of the statement and saves the value then,
  // before the next line opens the file.
  QSettings(file, QSettings::IniFormat).setValue("database/driver", "oracle9");
  QSettings ini(file, QSettings::IniFormat);
  try {
    DatabaseSettings::FromSettings(ini);
    FAIL() << "no error";
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Message(),
              "Configuração do banco de dados inválida: driver 'oracle9' "
              "desconhecido (use sqlite, firebird ou odbc).");
  }
}

TEST(DatabaseOpen, MissingFileIsNamedInOneSentence) {
  // The complete sentence is compared, because it is shown to the user and must name both the
  // engine and the path.
  EXPECT_EQ(openError(settingsOf(DatabaseSettings::Engine::SQLite, "/nao/existe/empresa.db")),
            "Não foi possível abrir o banco de dados SQLite '/nao/existe/empresa.db': "
            "arquivo não encontrado.");
  EXPECT_EQ(openError(settingsOf(DatabaseSettings::Engine::Firebird, "/x/y.fdb")),
            "Não foi possível abrir o banco de dados Firebird '/x/y.fdb': arquivo não "
            "encontrado.");
  EXPECT_EQ(openError(settingsOf(DatabaseSettings::Engine::SQLite, "")),
            "Não foi possível abrir o banco de dados SQLite '': caminho do arquivo não "
            "informado.");
}

TEST(DatabaseOpen, FileThatIsNoDatabaseIsRefused) {
  const QString path = TestFolder() + "/not-a-database.db";
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  // The file exists and has a plausible size, so the missing-file check does not catch it. SQLite
  // reads the header only on first access, not when the file is opened, so Open has to touch the
  // content to refuse it.
  f.write(QByteArray(4096, 'x'));
  f.close();
  const QString msg = openError(settingsOf(DatabaseSettings::Engine::SQLite, path));
  EXPECT_TRUE(msg.contains("não é um banco de dados SQLite válido")) << msg.toStdString();
}

TEST(DatabaseOpen, OdbcFailureNeverShowsThePassword) {
  qputenv("LRC_TEST_SECRET", "s3gr3d0-n4o-m0str4r");
  DatabaseSettings s;
  s.engine = DatabaseSettings::Engine::Odbc;
  s.odbcDsn = "LRC_NAO_EXISTE";
  s.user = "lrc";
  // The settings carry the name of the variable, not the password; Open has to fetch the value
  // from the environment, and it could then leak through the driver's error text.
  s.passwordEnv = "LRC_TEST_SECRET";
  const QString msg = openError(s);
  EXPECT_TRUE(msg.startsWith("Não foi possível abrir o banco de dados ODBC 'LRC_NAO_EXISTE'"))
      << msg.toStdString();
  // Looks for a fragment of the password, so a message that shows it partly cut also fails.
  EXPECT_FALSE(msg.contains("s3gr3d0")) << msg.toStdString();
  // The settings kept by dtmDBGeral can be read by other code, so the fetched password must not
  // stay in them after the failure.
  EXPECT_FALSE(dtmDBGeral().Settings().password.contains("s3gr3d0"));
  // The variable belongs to the whole process and would otherwise be visible to later tests.
  qunsetenv("LRC_TEST_SECRET");
}

TEST(DatabaseOpen, OdbcWithoutDataSourceOrDriverIsASettingsError) {
  // With neither a data source nor a driver name there is nothing to connect to, so the message
  // must name the two settings to fill in.
  DatabaseSettings s;
  s.engine = DatabaseSettings::Engine::Odbc;
  EXPECT_TRUE(openError(s).contains("informe odbcDsn ou odbcDriver"));
}

TEST(DemoDatabase, EveryScriptOfTheDbFolderIsEmbedded) {
  for (const char* engine : {"sqlite", "firebird"}) {
    const QString folder = QStringLiteral(LRC_SOURCE_DIR "/db/") + engine;
    const QStringList onDisk = QDir(folder).entryList({"*.sql"}, QDir::Files, QDir::Name);
    // The ":/db/" path reads the Qt resources compiled into the program. Both lists are sorted by
    // name, so they can be compared directly, and a script added to the folder but not to the
    // resource list shows as a difference.
    const QStringList embedded =
        QDir(QStringLiteral(":/db/") + engine).entryList({"*.sql"}, QDir::Files, QDir::Name);
    // Without this, a wrong source folder would give two empty lists that compare equal.
    EXPECT_FALSE(onDisk.isEmpty());
    EXPECT_EQ(embedded, onDisk) << engine << ": list every script in platform/db/db.qrc";
  }
}

TEST(DemoDatabase, ReplacingKeepsOneFreshCopy) {
  DatabaseSettings s =
      settingsOf(DatabaseSettings::Engine::SQLite, TestFolder() + "/sub/folder/replaced.db");
  CreateDemoDatabase(s);
  dtmDBGeral().Open(s);
  // Leaves 39 companies, so the count of 40 at the end can come only from a new copy and not from
  // the old file.
  QSqlQuery(dtmDBGeral().Database()).exec("DELETE FROM EMPRESA WHERE CDEMPRESA = '03'");
  CreateDemoDatabase(s);  // closes the shared connection open on that file
  EXPECT_FALSE(dtmDBGeral().IsOpen());
  dtmDBGeral().Open(s);
  QSqlQuery q(dtmDBGeral().Database());
  ASSERT_TRUE(q.exec("SELECT COUNT(*) FROM EMPRESA"));
  ASSERT_TRUE(q.next());
  EXPECT_EQ(q.value(0).toInt(), 40);
  // No side file with the .new suffix may remain once the database is in place.
  EXPECT_FALSE(QFile::exists(s.path + ".new"));
}

TEST(DemoDatabase, NotPossibleOverOdbcOrOnAFirebirdServer) {
  DatabaseSettings odbc;
  odbc.engine = DatabaseSettings::Engine::Odbc;
  odbc.odbcDsn = "X";
  EXPECT_THROW(CreateDemoDatabase(odbc), EDatabaseError);
  DatabaseSettings remote = settingsOf(DatabaseSettings::Engine::Firebird, "/srv/x.fdb");
  // A host turns these into settings for a Firebird server. The host name alone does not rule out
  // a demo database, since FbServerDemo has erp-host make one on a server; here only the path and
  // the host are given, and the call must throw.
  remote.host = "dbserver";
  EXPECT_THROW(CreateDemoDatabase(remote), EDatabaseError);
}

TEST(SqlScript, SplitsOnTheTerminatorOutsideLiteralsAndComments) {
  // Covers the cases where a semicolon does not end a statement: in a line comment, a literal, a
  // block comment, and a procedure body while SET TERM has made ^ the terminator.
  const QString script =
      "-- heading; with a semicolon\n"
      "CREATE TABLE T (A VARCHAR(5));\n"
      "INSERT INTO T VALUES ('a;b');  /* ; */ INSERT INTO T VALUES ('it''s');\n"
      "SET TERM ^ ;\n"
      "CREATE PROCEDURE P AS BEGIN X = 1; Y = 2; END^\n"
      "SET TERM ; ^\n"
      "COMMIT;\n"
      "SELECT 1\n";
  const QStringList got = SplitSqlScript(script);
  // Comments and the two SET TERM lines yield no statement, and terminators are cut off. The
  // procedure keeps its inner semicolons because ^ ends it, the doubled quote in 'it''s' stays as
  // written, and the last SELECT counts although nothing terminates it.
  const QStringList want{"CREATE TABLE T (A VARCHAR(5))",
                         "INSERT INTO T VALUES ('a;b')",
                         "INSERT INTO T VALUES ('it''s')",
                         "CREATE PROCEDURE P AS BEGIN X = 1; Y = 2; END",
                         "COMMIT",
                         "SELECT 1"};
  EXPECT_EQ(got, want);
}

TEST(SqlScript, FailingStatementIsNamedAndItsTransactionUndone) {
  const QString path = TestFolder() + "/script.db";
  // A file left by an earlier run would already hold table T and make the CREATE TABLE fail.
  QFile::remove(path);
  {
    // The block limits the life of db and q: Qt requires that no QSqlDatabase or query still uses
    // a connection when removeDatabase is called.
    QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "script-test");
    db.setDatabaseName(path);
    ASSERT_TRUE(db.open());
    // The table comes from a script of its own, so undoing the second script leaves it in place to
    // be counted.
    ApplySqlScript(db, "CREATE TABLE T (A INTEGER PRIMARY KEY);", "01_t.sql");
    try {
      // The second insert repeats primary key 1, so command 2 is the one that must be named.
      ApplySqlScript(db, "INSERT INTO T VALUES (1);\nINSERT INTO T VALUES (1);", "02_dados.sql");
      ADD_FAILURE() << "no error";
    } catch (const EDatabaseError& e) {
      EXPECT_TRUE(e.Message().startsWith("Erro no script 02_dados.sql, comando 2"))
          << e.Message().toStdString();
    }
    QSqlQuery q(db);
    ASSERT_TRUE(q.exec("SELECT COUNT(*) FROM T"));
    ASSERT_TRUE(q.next());
    // The first insert succeeded by itself; a count of 0 instead of 1 shows that it was rolled
    // back with the failing one.
    EXPECT_EQ(q.value(0).toInt(), 0);
  }
  QSqlDatabase::removeDatabase("script-test");
}

// Runs the same tests against the demo database of each engine in the instantiations below. SetUp
// obtains the settings for the engine and makes them the shared connection that the tests reach
// through dtmDBGeral.
class DatabaseOnEngine : public ::testing::TestWithParam<TestEngine> {
protected:
  void SetUp() override {
    QString why;
    demo_ = DemoDatabase(GetParam(), &why);
    // Must come before the dereference below, because demo_ is empty when no database could be
    // supplied; why then holds the reason.
    LRC_REQUIRE_ENGINE(demo_, GetParam(), why);
    UseDatabase(*demo_);
  }
  std::optional<DatabaseSettings> demo_;
};

// Returns the first column of the first row as a number, or -1 when the statement fails or gives
// no row, so that an error cannot pass for a count of 0.
int count(const QString& sql) {
  QSqlQuery q(dtmDBGeral().Database());
  EXPECT_TRUE(q.exec(sql)) << sql.toStdString();
  return q.next() ? q.value(0).toInt() : -1;
}

TEST_P(DatabaseOnEngine, DemoDataIsComplete) {
  EXPECT_EQ(count("SELECT COUNT(*) FROM EMPRESA"), 40);
  EXPECT_EQ(count("SELECT COUNT(*) FROM FILIAL WHERE CDEMPRESA = '01'"), 4);
  EXPECT_EQ(count("SELECT COUNT(*) FROM PRODUTO WHERE CDNVPRODUTO = '3'"), 28);
  // These two books and the taxes 50 and 60 make the factor 4 in the next count: 3 companies x 4 x
  // 24 months are 288 rows, and 37 x 4 are 148, together 436.
  EXPECT_EQ(count("SELECT COUNT(*) FROM LIVROMAG"), 2);
  // Companies 01 to 03: every book and the taxes 50 and 60, every month of 2025 and 2026; the
  // 37 companies of the month close, January 2025.
  EXPECT_EQ(count("SELECT COUNT(*) FROM MAPAAPUR"), 3 * 4 * 24 + 37 * 4);
  // Every company has branches and, in January 2025, documents with items and a calculation.
  EXPECT_EQ(count("SELECT COUNT(*) FROM EMPRESA E"
                  " WHERE EXISTS (SELECT 1 FROM FILIAL F WHERE F.CDEMPRESA = E.CDEMPRESA)"
                  " AND EXISTS (SELECT 1 FROM DOCFISCAL D JOIN ITEMDOCFISCAL I"
                  " ON I.NRSEQDOC = D.NRSEQDOC WHERE D.CDEMPRESA = E.CDEMPRESA"
                  " AND D.DTDOCUMENTO BETWEEN '2025-01-01' AND '2025-01-31')"
                  " AND EXISTS (SELECT 1 FROM APURCONTRIB A WHERE A.CDEMPRESA = E.CDEMPRESA"
                  " AND A.DTINIPERIODO = '2025-01-01')"),
            40);
  // The codes are text of two digits with a leading zero, so comparing them as text keeps numeric
  // order and > '03' selects company 04 onwards.
  EXPECT_EQ(count("SELECT COUNT(*) FROM DOCFISCAL WHERE CDEMPRESA > '03'"
                  " AND DTDOCUMENTO NOT BETWEEN '2025-01-01' AND '2025-01-31'"),
            0);
  // The newest period comes first, so the first row is the last of the 24 months, December 2026.
  QSqlQuery q(dtmDBGeral().Database());
  ASSERT_TRUE(
      q.exec("SELECT NMMAPAAPUR, DTINIPERIODO, DTFIMPERIODO FROM MAPAAPUR "
             "WHERE CDEMPRESA = '02' AND CDLIVROIMP = '60' "
             "ORDER BY DTINIPERIODO DESC"));
  ASSERT_TRUE(q.next());
  EXPECT_EQ(q.value(0).toString(), "Dezembro/2026");
  // toDate gives the same value whether the driver returns a date or ISO text, which lets one
  // check serve the different engines.
  EXPECT_EQ(q.value(1).toDate(), QDate(2026, 12, 1));
  EXPECT_EQ(q.value(2).toDate(), QDate(2026, 12, 31));
}

TEST_P(DatabaseOnEngine, AccentedNamesRoundTrip) {
  QSqlQuery q(dtmDBGeral().Database());
  ASSERT_TRUE(
      q.exec("SELECT NMTIPOOPER FROM TIPOOPERAC WHERE IDENTRSAIDOP = 'S' "
             "AND CDTIPOOPER = '05'"));
  ASSERT_TRUE(q.next());
  // Compares decoded text, so a wrong character set in the script load or in the connection shows
  // up as a different string.
  EXPECT_EQ(q.value(0).toString(), QStringLiteral("Transferência de saída"));
}

TEST_P(DatabaseOnEngine, PictureIsReadOnceUntilReset) {
  // An earlier test may have left a picture in the cache, which would hide what this database
  // holds.
  ResetPictures();
  EXPECT_EQ(DBPict(TPictType::Produto), "9.99.999;0; ");
  QSqlQuery w(dtmDBGeral().Database());
  // Changes the row behind the cache's back, so the next call shows whether DBPict reads the table
  // again.
  ASSERT_TRUE(w.exec("UPDATE PICTURE SET DSPICTURE = '99.99;0; ' WHERE TPPICTURE = 0"));
  EXPECT_EQ(DBPict(TPictType::Produto), "9.99.999;0; ") << "the same text while it lives";
  ResetPictures();
  EXPECT_EQ(DBPict(TPictType::Produto), "99.99;0; ");
  // Puts the original picture back for later tests that use this database; the reset after it
  // drops the changed text from the cache.
  ASSERT_TRUE(w.exec("UPDATE PICTURE SET DSPICTURE = '9.99.999;0; ' WHERE TPPICTURE = 0"));
  ResetPictures();
}

TEST_P(DatabaseOnEngine, MissingPictureRowIsAnError) {
  QSqlQuery w(dtmDBGeral().Database());
  ASSERT_TRUE(w.exec("DELETE FROM PICTURE"));
  // Without the reset a cached picture would be returned and the missing row would go unnoticed.
  ResetPictures();
  EXPECT_THROW(DBPict(TPictType::Produto), EDatabaseError);
  ASSERT_TRUE(w.exec("INSERT INTO PICTURE (TPPICTURE, DSPICTURE) VALUES (0, '9.99.999;0; ')"));
  ResetPictures();
  // Shows that the earlier failure was not remembered: once the row is back, the next call reads
  // it.
  EXPECT_EQ(DBPict(TPictType::Produto), "9.99.999;0; ");
}

// One instantiation per engine puts the engine's name at the front of the test names, so a single
// engine can be selected by filter.
INSTANTIATE_TEST_SUITE_P(SQLite, DatabaseOnEngine, ::testing::Values(TestEngine::SQLite));
INSTANTIATE_TEST_SUITE_P(Firebird, DatabaseOnEngine, ::testing::Values(TestEngine::Firebird));
INSTANTIATE_TEST_SUITE_P(FbServer, DatabaseOnEngine, ::testing::Values(TestEngine::FirebirdServer));
INSTANTIATE_TEST_SUITE_P(Odbc, DatabaseOnEngine, ::testing::Values(TestEngine::Odbc));

// The procedure the InterBase texts join: exactly one row, the argument unchanged.
class FirebirdParam : public ::testing::Test {
protected:
  void SetUp() override {
    QString why;
    demo_ = DemoDatabase(TestEngine::Firebird, &why);
    LRC_REQUIRE_ENGINE(demo_, TestEngine::Firebird, why);
    UseDatabase(*demo_);
  }
  std::optional<DatabaseSettings> demo_;
};

TEST_F(FirebirdParam, OneRowHoldingTheArgumentAndNullStaysNull) {
  // The values are an ordinary code, a null string and a text full of quotes. The last must come
  // back character by character, as a bound value and not as part of the SQL.
  for (const QVariant& v : {QVariant(QString("01")), QVariant(QMetaType::fromType<QString>()),
                            QVariant(QString("' OR '1'='1"))}) {
    QSqlQuery q(dtmDBGeral().Database());
    ASSERT_TRUE(q.prepare("SELECT PARAM FROM PARAM(?)"));
    q.addBindValue(v);
    ASSERT_TRUE(q.exec());
    ASSERT_TRUE(q.next());
    // Null is compared separately, because toString turns a null into an empty text and would hide
    // the difference.
    EXPECT_EQ(q.value(0).isNull(), v.isNull());
    if (!v.isNull()) {
      EXPECT_EQ(q.value(0).toString(), v.toString());
    }
    // The procedure is used in joins, where a second row would double the rows of the query and no
    // row would lose them.
    EXPECT_FALSE(q.next()) << "exactly one row";
  }
}

TEST_F(FirebirdParam, EmbeddedOpenNeedsNoServerOrPassword) {
  EXPECT_TRUE(dtmDBGeral().Settings().host.isEmpty());
  // Qt reports Firebird under its InterBase type, so code that chooses SQL by DbmsType has to test
  // for Interbase.
  EXPECT_EQ(dtmDBGeral().DbmsType(), QSqlDriver::Interbase);
}

}  // namespace

// The demo database on a Firebird server: erp-host makes it from a settings file (user and
// password from the environment), and a database already at that path is never replaced.
class FbServerDemo : public ::testing::Test {
protected:
  void SetUp() override {
    testservers::FirebirdServer& server = testservers::FirebirdServer::Shared();
    if (!server.Running()) {
      // An installed server that does not start is a failure, not a skip; otherwise a broken setup
      // would look like a machine without Firebird.
      if (EngineInstalled(TestEngine::FirebirdServer))
        FAIL() << "the Firebird server is installed but did not start: "
               << server.Why().toStdString();
      GTEST_SKIP() << server.Why().toStdString();
    }
  }
  // Opens the database, counts its companies and closes it again, so that no connection of this
  // process stays open when another program or CreateDemoDatabase uses the database. Returns -1
  // when the query fails.
  static int companies(const DatabaseSettings& s) {
    UseDatabase(s);
    int n = -1;
    {
      // The query lives in its own block so that it is destroyed before the connection it uses is
      // closed.
      QSqlQuery q(dtmDBGeral().Database());
      if (q.exec("SELECT COUNT(*) FROM EMPRESA") && q.next()) n = q.value(0).toInt();
    }
    dtmDBGeral().Close();
    return n;
  }
};

TEST_F(FbServerDemo, HostInitDbWritesTheDatabaseOfTheSettingsAndRefusesToReplaceOne) {
  const DatabaseSettings s = testservers::FirebirdServer::Shared().SettingsFor("init-db.fdb");
  const QString ini = TestFolder() + QStringLiteral("/fbserver.ini");
  {
    // The block saves the file before erp-host, a separate process, reads it.
    QSettings w(ini, QSettings::IniFormat);
    w.setValue("database/driver", "firebird");
    w.setValue("database/host", s.host);
    w.setValue("database/port", s.port);
    w.setValue("database/path", s.path);
    w.setValue("database/user", s.user);
    // Only the variable's name goes into the file; the child process inherits the environment and
    // finds the password there.
    w.setValue("database/passwordEnv", s.passwordEnv);
  }
  const QString host = QStringLiteral(LRC_BINARY_DIR "/bin/erp-host");
  QProcess init;
  init.start(host, {"--settings", ini, "--init-db"});
  // False means that the program did not start or ran longer than two minutes, and its exit code
  // would then say nothing.
  ASSERT_TRUE(init.waitForFinished(120000));
  ASSERT_EQ(init.exitCode(), 0) << init.readAllStandardError().toStdString();
  EXPECT_EQ(companies(s), 40);

  // A company's data on the server is never overwritten by the demo.
  UseDatabase(s);
  // Branches go before their company, the order a reference between the two tables would demand.
  // The database then holds 39 companies, which tells it apart from a fresh demo with 40.
  QSqlQuery(dtmDBGeral().Database()).exec("DELETE FROM FILIAL WHERE CDEMPRESA = '03'");
  QSqlQuery(dtmDBGeral().Database()).exec("DELETE FROM EMPRESA WHERE CDEMPRESA = '03'");
  dtmDBGeral().Close();
  // The same QProcess can be started again because the first run has finished.
  init.start(host, {"--settings", ini, "--init-db"});
  ASSERT_TRUE(init.waitForFinished(120000));
  EXPECT_EQ(init.exitCode(), 1);
  EXPECT_TRUE(init.readAllStandardError().startsWith("erp-host: Não foi possível criar"));
  // The refusal must also hold when the function is called directly, not just through the
  // program's exit code.
  EXPECT_THROW(CreateDemoDatabase(s), EDatabaseError);
  EXPECT_EQ(companies(s), 39) << "the database on the server was left as it was";

  // A wrong password is refused and creates nothing.
  DatabaseSettings wrong = s;
  // A fresh path, so that the refusal comes from the password and not from a database that already
  // exists there.
  wrong.path = testservers::FirebirdServer::Shared().SettingsFor("never.fdb").path;
  // The copied settings still name the variable with the right password, so this also checks that
  // a password set directly is the one used.
  wrong.password = QStringLiteral("not-the-password");
  EXPECT_THROW(CreateDemoDatabase(wrong), EDatabaseError);
  // Looks at the local disk, which works because the server keeps its databases on this machine.
  EXPECT_FALSE(QFile::exists(wrong.path));
}

// Without a data source: the ODBC driver named in the settings opens the file in path.
TEST(OdbcConnection, DriverAndFileWithoutADataSource) {
  QString why;
  // Making the ODBC demo also supplies odbc-demo.db, the file that the settings below open by
  // path. The returned settings themselves serve only for the availability check.
  const std::optional<DatabaseSettings> demo = DemoDatabase(TestEngine::Odbc, &why);
  LRC_REQUIRE_ENGINE(demo, TestEngine::Odbc, why);
  DatabaseSettings s;
  s.engine = DatabaseSettings::Engine::Odbc;
  // The name must match a driver registered with the ODBC driver manager; odbcDsn stays unset, so
  // the connection rests on driver and path.
  s.odbcDriver = QStringLiteral("SQLite3 LRC");
  s.path = TestFolder() + QStringLiteral("/odbc-demo.db");
  ASSERT_NO_THROW(dtmDBGeral().Open(s));
  {
    QSqlQuery q(dtmDBGeral().Database());
    ASSERT_TRUE(q.exec("SELECT COUNT(*) FROM EMPRESA"));
    ASSERT_TRUE(q.next());
    EXPECT_EQ(q.value(0).toInt(), 40);
  }
  dtmDBGeral().Close();
  // The path stays the same and is known to open, so the failure can come only from the driver
  // name.
  s.odbcDriver = QStringLiteral("Driver Que Nao Existe");
  // Only the beginning is fixed, since the rest of the message depends on the installed ODBC
  // driver manager.
  EXPECT_THAT(openError(s).toStdString(),
              ::testing::StartsWith("Não foi possível abrir o banco de dados ODBC"));
}
