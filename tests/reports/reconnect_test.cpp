// A desktop that stays up while its database goes away and comes back: after a restart of the
// Firebird server, or a SQLite file replaced under it, the next report and the next lookup run
// on the database as it is now, without restarting the host.
#include "tests/data/engines.h"
#include "tests/engines/database_servers.h"
#include "tests/reports/report_fixture.h"

#include "platform/base/exceptions.h"
#include "platform/db/connection.h"
#include "platform/db/odbc.h"
#include "platform/kit/adoibquery.h"
#include "platform/kit/environment.h"
#include "platform/reportpack/reportengine.h"
#include "platform/reportpack/reportlibrary.h"

#include <QFile>
#include <QSqlError>
#include <QSqlQuery>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <thread>

namespace {

// The number of rows of the entries register of company 01.
struct ReportRun {
  qint64 rows = -1;
};

class RowsSink final : public ReportSink {
public:
  ReportRun run;
  void Begin(const ReportHeading&) override {}
  void BeginSection(const ReportQuery&) override {}
  void GroupHeader(int, const QString&) override {}
  void Row(ReportRow&) override { ++run.rows; }
  void TotalRow(int, const QString&, const std::vector<QVariant>&) override {}
  void NoRows(const QString&) override {}
  void EndSection() override {}
  void End() override {}
};

// The report as the report commands run it: on the report connection, asked for at the run.
ReportRun RunEntries() {
  const ReportLibrary lib({QStringLiteral(LRC_SOURCE_DIR "/reports")}, QStringLiteral("/none"));
  const std::optional<ReportDefinition> d =
      lib.Find(QStringLiteral("LRC473"), QStringLiteral("Registro de Entradas - Contribuições"));
  EXPECT_TRUE(d);
  if (!d) return {};
  TReportDesignerDialog dialog;
  dialog.BeforeGetQueryParams = [](TParams& params, bool&) {
    BindDemoParams(params, QDate(2025, 12, 31));
  };
  ReportRunContext ctx;
  ctx.dialog = &dialog;
  ctx.db = ReportConnection();
  RowsSink sink;
  sink.run.rows = 0;
  RunReport(*d, sink, ctx);
  return sink.run;
}

// The company's name through the screen's query component, on the shared connection.
QString CompanyName() {
  TADOIBQuery q;
  q.SQL_ORACLE = q.SQL_MSSQL =
      q.SQL_IB = {QStringLiteral("SELECT NMEMPRESA FROM EMPRESA WHERE CDEMPRESA = '01'")};
  q.AddField<TADOIBStringField>(QStringLiteral("NMEMPRESA"), TFieldType::String, 40);
  q.Open();
  const QString name = q.FieldByName(QStringLiteral("NMEMPRESA")).AsString();
  q.Close();
  return name;
}

TEST(FbServerReconnect, ReportsAndLookupsAfterTheDatabaseServerRestartedAreAnswered) {
  QString why;
  const std::optional<DatabaseSettings> db = DemoDatabase(TestEngine::FirebirdServer, &why);
  LRC_REQUIRE_ENGINE(db, TestEngine::FirebirdServer, why);
  UseDatabase(*db);
  const ReportRun before = RunEntries();
  ASSERT_GT(before.rows, 0);
  const QString name = CompanyName();
  ASSERT_FALSE(name.isEmpty());

  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(testservers::FirebirdServer::Shared().Restart())
        << testservers::FirebirdServer::Shared().Why().toStdString();
    ReportRun after;
    ASSERT_NO_THROW(after = RunEntries());
    EXPECT_EQ(after.rows, before.rows);
    QString again;
    ASSERT_NO_THROW(again = CompanyName());
    EXPECT_EQ(again, name);
    // The next screen reads the code pictures on the connection opened anew.
    ResetPictures();
    EXPECT_NO_THROW(DBPict(TPictType::Produto));
  }
  // Down at a lookup: the lookup says why; back, the next one is answered.
  testservers::FirebirdServer::Shared().Stop();
  EXPECT_THROW(CompanyName(), EDatabaseError);
  EXPECT_THROW(RunEntries(), EDatabaseError);
  ASSERT_TRUE(testservers::FirebirdServer::Shared().Restart());
  EXPECT_EQ(CompanyName(), name);
  EXPECT_EQ(RunEntries().rows, before.rows);
  dtmDBGeral().Close();
}

// The database file replaced under the host (a backup put back in its place): the reports and
// the lookups read the file the path names now, not the one opened at start.
TEST(ReportsReconnect, ASqliteFileReplacedUnderTheHostIsOpenedAnew) {
  QString why;
  const std::optional<DatabaseSettings> demo = DemoDatabase(TestEngine::SQLite, &why);
  ASSERT_TRUE(demo) << why.toStdString();
  QTemporaryDir dir;
  DatabaseSettings s = *demo;
  s.path = dir.filePath(QStringLiteral("empresa.db"));
  const QString replacement = dir.filePath(QStringLiteral("restaurado.db"));
  ASSERT_TRUE(QFile::copy(demo->path, s.path));
  ASSERT_TRUE(QFile::copy(demo->path, replacement));
  dtmDBGeral().Open(s);
  const ReportRun before = RunEntries();
  ASSERT_GT(before.rows, 0);
  const QString name = CompanyName();
  {
    QSqlDatabase other = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), "restaurado");
    other.setDatabaseName(replacement);
    ASSERT_TRUE(other.open());
    QSqlQuery q(other);
    ASSERT_TRUE(q.exec("UPDATE EMPRESA SET NMEMPRESA = 'Restaurada' WHERE CDEMPRESA = '01'"));
    ASSERT_TRUE(
        q.exec("DELETE FROM ITEMDOCFISCAL WHERE NRSEQDOC IN (SELECT NRSEQDOC FROM "
               "DOCFISCAL WHERE CDEMPRESA = '01')"));
    ASSERT_TRUE(q.exec("DELETE FROM DOCFISCAL WHERE CDEMPRESA = '01'"));
  }
  QSqlDatabase::removeDatabase(QStringLiteral("restaurado"));
  ASSERT_EQ(std::rename(QFile::encodeName(replacement).constData(),
                        QFile::encodeName(s.path).constData()),
            0);
  // A report looks at the path when it starts; a lookup within the check interval.
  EXPECT_EQ(RunEntries().rows, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(kFileCheckIntervalMs + 50));
  EXPECT_EQ(CompanyName(), QStringLiteral("Restaurada")) << "was " << name.toStdString();

  // Deleted: the old file is not read, and each try says why; put back, it is read again.
  const QString aside = dir.filePath(QStringLiteral("fora.db"));
  ASSERT_TRUE(QFile::rename(s.path, aside));
  EXPECT_THROW(RunEntries(), EDatabaseError);
  EXPECT_THROW(CompanyName(), EDatabaseError);
  EXPECT_FALSE(QFile::exists(s.path)) << "no empty database is made in its place";
  ASSERT_TRUE(QFile::rename(aside, s.path));
  EXPECT_EQ(CompanyName(), QStringLiteral("Restaurada"));
  EXPECT_EQ(RunEntries().rows, 0);
  dtmDBGeral().Close();
}

// What tells a lost connection: Firebird's sentences, and on ODBC the standard's SQLSTATE class
// 08 or a driver that holds the connection dead, as the ODBC errors' notes say them.
TEST(ReconnectRules, ALostConnectionIsToldByFirebirdsWordsOrAnOdbcConnectionException) {
  const struct {
    QStringList states;
    bool dead;
    bool lost;
  } kCases[] = {
      {{"08S01"}, false, true},
      {{"08003"}, false, true},
      {{"01000", "08007"}, false, true},
      {{"HY000"}, true, true},
      {{}, true, true},
      {{"42P01"}, false, false},
      {{"HY000"}, false, false},
      {{"S1000", "40001"}, false, false},
  };
  for (const auto& c : kCases) {
    const QString text =
        QStringLiteral("A consulta falhou: erro ") + OdbcFailureNote(c.states, c.dead);
    EXPECT_EQ(ConnectionLost(text), c.lost) << text.toStdString();
  }
  EXPECT_EQ(OdbcFailureNote({}, false), QString());
  EXPECT_EQ(OdbcFailureNote({"08S01", "08S01"}, false), QStringLiteral("[SQLSTATE 08S01]"));
  EXPECT_TRUE(ConnectionLost(QStringLiteral("Error reading data from the connection.")));
  // A code like one of class 08 inside other words is not one.
  EXPECT_FALSE(ConnectionLost(QStringLiteral("nota 108S01X do pedido 08003")));
}

// The companies through the report engine on the report connection, as the report commands
// run a report: a definition of one query.
qint64 CompanyRows() {
  ReportQuery q;
  q.name = QStringLiteral("empresas");
  q.oracle = q.mssql =
      q.ib = {QStringLiteral("SELECT CDEMPRESA, NMEMPRESA FROM EMPRESA ORDER BY CDEMPRESA")};
  q.columns = {{QStringLiteral("NMEMPRESA"), QStringLiteral("Empresa"), 40, ReportAlign::Left,
                ReportFormat::Text}};
  ReportDefinition d;
  d.code = QStringLiteral("LRC473");
  d.title = QStringLiteral("Empresas");
  d.queries = {q};
  TReportDesignerDialog dialog;
  ReportRunContext ctx;
  ctx.dialog = &dialog;
  ctx.db = ReportConnection();
  RowsSink sink;
  sink.run.rows = 0;
  RunReport(d, sink, ctx);
  return sink.run.rows;
}

// A site on a database server reached through ODBC (SQL Server, Oracle): here PostgreSQL
// behind psqlODBC, whose restart ends every connection with an ODBC diagnostic. The lookups,
// the code pictures and the reports each meet a connection the server ended, and are answered
// on one opened anew; an error that is not a lost connection is not run again.
TEST(OdbcServerReconnect, LookupsPicturesAndReportsAfterTheDatabaseServerRestartedAreAnswered) {
  testservers::PostgresServer& pg = testservers::PostgresServer::Shared();
  if (!pg.Running()) {
    if (testservers::PostgresServer::Installed()) FAIL() << pg.Why().toStdString();
    GTEST_SKIP() << pg.Why().toStdString();
  }
  const DatabaseSettings s = pg.OdbcSettings();
  {
    QSqlDatabase admin = OpenNamedConnection(QStringLiteral("pg-esquema"), s);
    QSqlQuery q(admin);
    for (const char* sql :
         {"DROP TABLE IF EXISTS EMPRESA", "DROP TABLE IF EXISTS PICTURE",
          "CREATE TABLE EMPRESA (CDEMPRESA VARCHAR(2) PRIMARY KEY, NMEMPRESA VARCHAR(40))",
          "INSERT INTO EMPRESA VALUES ('01', 'Comercial Ipiranga Ltda'), ('02', 'Filial Sul')",
          "CREATE TABLE PICTURE (TPPICTURE INTEGER PRIMARY KEY, DSPICTURE VARCHAR(40))",
          "INSERT INTO PICTURE VALUES (0, '999.999.999')"})
      ASSERT_TRUE(q.exec(QString::fromLatin1(sql)))
          << sql << ": " << q.lastError().text().toStdString();
    q = QSqlQuery();
    admin = QSqlDatabase();
    CloseConnection(QStringLiteral("pg-esquema"));
  }
  dtmDBGeral().Open(s);
  ResetPictures();
  ASSERT_EQ(CompanyName(), QStringLiteral("Comercial Ipiranga Ltda"));
  ASSERT_EQ(DBPict(TPictType::Produto), QStringLiteral("999.999.999"));
  ASSERT_EQ(CompanyRows(), 2);

  // Each round another of them meets the shared connection the restart ended first; the
  // report always meets its own.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(pg.Restart()) << pg.Why().toStdString();
    EXPECT_NO_THROW(EXPECT_EQ(CompanyRows(), 2));
    if (round == 0) {
      EXPECT_NO_THROW(EXPECT_EQ(CompanyName(), QStringLiteral("Comercial Ipiranga Ltda")));
    } else {
      ResetPictures();
      EXPECT_NO_THROW(EXPECT_EQ(DBPict(TPictType::Produto), QStringLiteral("999.999.999")));
    }
  }

  // An error of the statement itself names its SQLSTATE and is not taken for a lost one.
  TADOIBQuery missing;
  missing.SQL_ORACLE = missing.SQL_MSSQL =
      missing.SQL_IB = {QStringLiteral("SELECT X FROM NAO_EXISTE")};
  try {
    missing.Open();
    ADD_FAILURE() << "a missing table was read";
  } catch (const EDatabaseError& e) {
    EXPECT_TRUE(e.Message().contains(QStringLiteral("[SQLSTATE 42P01]")))
        << e.Message().toStdString();
    EXPECT_FALSE(ConnectionLost(e.Message()));
  }

  // Down at a lookup and a report: both say why; back, both are answered.
  pg.Stop();
  EXPECT_THROW(CompanyName(), EDatabaseError);
  EXPECT_THROW(CompanyRows(), EDatabaseError);
  ASSERT_TRUE(pg.Restart()) << pg.Why().toStdString();
  EXPECT_EQ(CompanyName(), QStringLiteral("Comercial Ipiranga Ltda"));
  EXPECT_EQ(CompanyRows(), 2);
  dtmDBGeral().Close();
}

}  // namespace
