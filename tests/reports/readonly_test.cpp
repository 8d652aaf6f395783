// A report only reads, whoever wrote its SQL: the shipped definitions, a user's copy (what
// "Editar relatório" saves), the designer's test and the batch all run a report's text through
// the same cursor, and on every engine a text that would write, lock or change the schema is
// refused with one sentence, at once, with the database left as it was.
#include "tests/data/engines.h"
#include "tests/engines/database_servers.h"
#include "tests/reports/report_fixture.h"

#include "platform/base/exceptions.h"
#include "platform/db/connection.h"
#include "platform/db/firebirdread.h"
#include "platform/db/readonlysql.h"
#include "platform/kit/testing/recording_interaction.h"
#include "platform/reportpack/reportdesigner.h"
#include "platform/reportpack/reportdesignerdialog.h"
#include "platform/reportpack/reportlibrary.h"
#include "platform/reportpack/reportsql.h"

#include <QCryptographicHash>
#include <QDate>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const QString kTitle = QStringLiteral("Registro de Entradas por Item - Contribuições (Excel)");

QString refusal(const QString& statement) {
  return QStringLiteral("O relatório só pode consultar dados; a instrução \"%1\" foi recusada.")
      .arg(statement);
}

// What a refused statement must leave as it was: the rows of the tables it aims at, the
// schema, and on SQLite the file's bytes.
QString fingerprint(const DatabaseSettings& s) {
  const QSqlDatabase db = dtmDBGeral().Database();
  const bool firebird = s.engine == DatabaseSettings::Engine::Firebird;
  QStringList parts;
  for (const QString& sql :
       {QStringLiteral("SELECT COUNT(*) FROM EMPRESA"),
        QStringLiteral("SELECT COUNT(*) FROM FILIAL"),
        QStringLiteral("SELECT MAX(NMEMPRESA) FROM EMPRESA"),
        firebird ? QStringLiteral("SELECT COUNT(*) FROM RDB$RELATION_FIELDS")
                 : QStringLiteral("SELECT COUNT(*) || group_concat(sql) FROM sqlite_master"),
        firebird ? QStringLiteral("SELECT COUNT(*) FROM RDB$PROCEDURES")
                 : QStringLiteral("PRAGMA user_version")}) {
    QSqlQuery q(db);
    EXPECT_TRUE(q.exec(sql)) << sql.toStdString();
    parts << (q.next() ? q.value(0).toString() : QStringLiteral("?"));
  }
  if (s.engine == DatabaseSettings::Engine::SQLite) {
    QFile f(s.path);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    parts << QString::fromLatin1(
        QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256).toHex());
  }
  return parts.join(QLatin1Char('|'));
}

QString iniOf(const DatabaseSettings& s) {
  QString ini = QStringLiteral("[database]\n");
  switch (s.engine) {
    case DatabaseSettings::Engine::SQLite:
      ini += QStringLiteral("driver=sqlite\n");
      break;
    case DatabaseSettings::Engine::Firebird:
      ini += QStringLiteral("driver=firebird\n");
      break;
    case DatabaseSettings::Engine::Odbc:
      ini += QStringLiteral("driver=odbc\n");
      break;
  }
  if (!s.path.isEmpty()) ini += QStringLiteral("path=%1\n").arg(s.path);
  if (!s.host.isEmpty()) ini += QStringLiteral("host=%1\n").arg(s.host);
  if (s.port > 0) ini += QStringLiteral("port=%1\n").arg(s.port);
  if (!s.user.isEmpty()) ini += QStringLiteral("user=%1\n").arg(s.user);
  if (!s.odbcDsn.isEmpty()) ini += QStringLiteral("odbcDsn=%1\n").arg(s.odbcDsn);
  if (!s.odbcDriver.isEmpty()) ini += QStringLiteral("odbcDriver=%1\n").arg(s.odbcDriver);
  ini += QStringLiteral("passwordEnv=%1\n").arg(s.passwordEnv);
  return ini;
}

struct WriteCase {
  const char* what;
  const char* sql;
  const char* refused;  // the statement the refusal names; null: the whole text
};

// The same text in the three dialects of the definition.
ReportDefinition withText(ReportDefinition d, const QString& sql) {
  d.queries.resize(1);
  d.queries[0].oracle = d.queries[0].mssql = d.queries[0].ib = QStringList{sql};
  return d;
}

// Each text as a report's SQL: run by the batch from the user's copy (what "Editar relatório"
// saves), and tried in the designer: refused with the sentence, at once, nothing changed.
void writesAreRefused(TestEngine engine) {
  QString why;
  const std::optional<DatabaseSettings> db = DemoDatabase(engine, &why);
  LRC_REQUIRE_ENGINE(db, engine, why);
  UseDatabase(*db);
  const bool firebird = db->engine == DatabaseSettings::Engine::Firebird;
  QTemporaryDir dir;
  const QString attached = dir.filePath(QStringLiteral("novo.db"));
  if (firebird) {
    // A selectable procedure that writes: a select of it must fail in the engine.
    QSqlQuery q(dtmDBGeral().Database());
    q.exec(QStringLiteral("DROP PROCEDURE LRC_GRAVA"));
    ASSERT_TRUE(
        q.exec(QStringLiteral("CREATE PROCEDURE LRC_GRAVA RETURNS (N INTEGER) AS BEGIN "
                              "DELETE FROM FILIAL; N = 1; SUSPEND; END")))
        << q.lastError().text().toStdString();
  }
  const std::string procedure =
      firebird ? "SELECT N FROM LRC_GRAVA" : "WITH X AS (SELECT 1 AS N) DELETE FROM FILIAL";
  const std::string attach = "ATTACH DATABASE '" + attached.toStdString() + "' AS NOVO";
  const WriteCase cases[] = {
      {"insert", "INSERT INTO EMPRESA (CDEMPRESA, NMEMPRESA) VALUES ('99', 'Nova')", nullptr},
      {"insert returning", "INSERT INTO EMPRESA (CDEMPRESA) VALUES ('99') RETURNING CDEMPRESA",
       nullptr},
      {"update", "UPDATE EMPRESA SET NMEMPRESA = 'Trocada'", nullptr},
      {"update returning", "UPDATE EMPRESA SET NMEMPRESA = 'Trocada' RETURNING CDEMPRESA", nullptr},
      {"delete", "DELETE FROM FILIAL", nullptr},
      {"delete returning", "DELETE FROM EMPRESA RETURNING CDEMPRESA", nullptr},
      {"drop table", "DROP TABLE FILIAL", nullptr},
      {"alter table", "ALTER TABLE EMPRESA ADD NOVA INTEGER", nullptr},
      {"attach", attach.c_str(), nullptr},
      {"writing pragma", "PRAGMA user_version = 7", nullptr},
      {"execute block", "EXECUTE BLOCK AS BEGIN DELETE FROM FILIAL; END", nullptr},
      {"a select that writes", procedure.c_str(), nullptr},
      {"two statements", "SELECT CDEMPRESA FROM EMPRESA;\nDELETE FROM FILIAL",
       "DELETE FROM FILIAL"},
  };
  const QString before = fingerprint(*db);

  const ReportLibrary shipped({QStringLiteral(LRC_SOURCE_DIR "/reports")}, QStringLiteral("/none"));
  const std::optional<ReportDefinition> base = shipped.Find(QStringLiteral("LRC473"), kTitle);
  ASSERT_TRUE(base);
  QFile ini(dir.filePath(QStringLiteral("host.ini")));
  ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
  ini.write(iniOf(*db).toUtf8());
  ini.close();
  const QString userRoot = dir.filePath(QStringLiteral("user"));
  QDir().mkpath(userRoot + QStringLiteral("/LRC473"));

  for (const WriteCase& c : cases) {
    SCOPED_TRACE(c.what);
    const QString sql = QString::fromUtf8(c.sql);
    const QString expected = refusal(c.refused ? QString::fromUtf8(c.refused) : sql.simplified());
    const ReportDefinition def = withText(*base, sql);

    // The designer's test.
    {
      RecordingInteractionGuard guard;
      TReportDesignerDialog dialog;
      dialog.BeforeGetQueryParams = [](TParams&, bool&) {};
      TReportDesignerWindow w(def, dialog,
                              ReportLibrary({QStringLiteral(LRC_SOURCE_DIR "/reports")}, userRoot));
      QElapsedTimer clock;
      clock.start();
      try {
        w.TryQuery();
        ADD_FAILURE() << "the designer ran it";
      } catch (const EStatementRefused& e) {
        EXPECT_EQ(e.Message().toStdString(), expected.toStdString());
      } catch (const Exception& e) {
        ADD_FAILURE() << "not refused as a write: " << e.Message().toStdString();
      }
      EXPECT_LT(clock.elapsed(), 5000) << "no wait on a lock";
    }
    EXPECT_EQ(fingerprint(*db), before);

    // The batch, from the user's copy. Firebird's embedded engine lets one process at a time
    // open the file: the test's own connection is closed meanwhile.
    QFile copy(userRoot + QStringLiteral("/LRC473/") + QFileInfo(base->sourcePath).fileName());
    ASSERT_TRUE(copy.open(QIODevice::WriteOnly));
    copy.write(def.ToJson());
    copy.close();
    const bool embedded = db->EmbeddedFirebird();
    if (embedded) dtmDBGeral().Close();
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("LRC_USER_REPORTS_DIR"), userRoot);
    env.insert(QStringLiteral("XDG_DATA_HOME"), dir.filePath(QStringLiteral("data")));
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(LRC_BINARY_DIR "/bin/erp-host"),
            {QStringLiteral("--batch"),
             QStringLiteral("--settings"),
             ini.fileName(),
             QStringLiteral("--report"),
             kTitle,
             QStringLiteral("--empresa"),
             QStringLiteral("01"),
             QStringLiteral("--imposto"),
             QStringLiteral("50"),
             QStringLiteral("--inicio"),
             QStringLiteral("01/01/2025"),
             QStringLiteral("--fim"),
             QStringLiteral("31/01/2025"),
             QStringLiteral("--prodini"),
             QStringLiteral("101001"),
             QStringLiteral("--prodfin"),
             QStringLiteral("402002"),
             QStringLiteral("--nivel"),
             QStringLiteral("1"),
             QStringLiteral("--out"),
             dir.filePath(QStringLiteral("saida.xlsx"))});
    ASSERT_TRUE(p.waitForFinished(60000)) << "the batch hung";
    const QString err = QString::fromUtf8(p.readAllStandardError());
    EXPECT_EQ(p.exitCode(), 3) << err.toStdString();
    EXPECT_TRUE(err.contains(expected)) << err.toStdString();
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("saida.xlsx"))));
    if (embedded) UseDatabase(*db);
    EXPECT_EQ(fingerprint(*db), before);
  }
  EXPECT_FALSE(QFile::exists(attached)) << "ATTACH made no file";
  if (firebird) {
    QSqlQuery q(dtmDBGeral().Database());
    q.exec(QStringLiteral("DROP PROCEDURE LRC_GRAVA"));
  }
}

// Behind the text's check SQLite refuses on its own: the report connection cannot write, and
// a select the check lets through but that would load code is refused by the authorizer.
void theReportConnectionCannotWrite(TestEngine engine) {
  QString why;
  const std::optional<DatabaseSettings> db = DemoDatabase(engine, &why);
  LRC_REQUIRE_ENGINE(db, engine, why);
  UseDatabase(*db);
  const QString before = fingerprint(*db);
  {
    QSqlQuery write(ReportConnection());
    EXPECT_FALSE(write.exec(QStringLiteral("DELETE FROM FILIAL")));
    EXPECT_FALSE(write.exec(QStringLiteral("CREATE TABLE NOVA (N INTEGER)")));
  }
  if (engine == TestEngine::SQLite) {
    try {
      ReportCursor(ReportConnection(), QStringLiteral("SELECT load_extension('/tmp/x.so')"),
                   TParams());
      ADD_FAILURE() << "ran";
    } catch (const EStatementRefused& e) {
      EXPECT_EQ(e.Message(), refusal(QStringLiteral("SELECT load_extension('/tmp/x.so')")));
    }
  }
  EXPECT_EQ(fingerprint(*db), before);
}

TEST(ReadOnlyReports, TheReportConnectionCannotWriteOnSQLite) {
  theReportConnectionCannotWrite(TestEngine::SQLite);
}
// A writer killed inside its transaction left a hot journal that the read-only report
// connection cannot roll back: the report rolls it back once and reads the data as it was.
TEST(ReadOnlyReports, AJournalLeftByAKilledWriterIsRolledBackAndTheReportReadsRight) {
  QString why;
  const std::optional<DatabaseSettings> db = DemoDatabase(TestEngine::SQLite, &why);
  ASSERT_TRUE(db) << why.toStdString();
  UseDatabase(*db);
  const QString before = fingerprint(*db);
  const auto companies = [] {
    ReportCursor c(ReportConnection(), QStringLiteral("SELECT NMEMPRESA FROM EMPRESA ORDER BY 1"),
                   TParams());
    QStringList names;
    while (c.Next()) names << c.Value(0).toString();
    return names;
  };
  const QStringList names = companies();

  ASSERT_TRUE(
      testservers::KillWriterMidTransaction(db->path,
                                            "UPDATE EMPRESA SET NMEMPRESA = 'gravação pela metade';"
                                            " UPDATE ITEMDOCFISCAL SET VLITEM = VLITEM + 1;"))
      << "the writer's transaction did not start";
  ASSERT_GT(QFileInfo(db->path + QStringLiteral("-journal")).size(), 0);

  EXPECT_EQ(companies(), names);
  EXPECT_EQ(fingerprint(*db), before);
}

// Not through ODBC: the tests' SQLite ODBC driver takes the read-only access mode as a hint,
// as some drivers do; there the text's check and the site's read-only grants stand.

TEST(ReadOnlyReports, WritesAreRefusedOnSQLite) {
  writesAreRefused(TestEngine::SQLite);
}
TEST(FirebirdReadOnly, WritesAreRefusedOnFirebird) {
  writesAreRefused(TestEngine::Firebird);
}
TEST(FbServerReadOnly, WritesAreRefusedOnAFirebirdServer) {
  writesAreRefused(TestEngine::FirebirdServer);
}
TEST(OdbcReadOnly, WritesAreRefusedThroughOdbc) {
  writesAreRefused(TestEngine::Odbc);
}

// What the check reads as code: words in literals, quoted names and comments are text.
TEST(ReadOnlyReports, OnlyTheCodeOfOneSelectingStatementPasses) {
  struct Case {
    const char* what;
    const char* sql;
    bool passes;
  } const cases[] = {
      {"a select with a last ';' and a comment", "SELECT 1 FROM EMPRESA; -- fim", true},
      {"a CTE that reads", "WITH X AS (SELECT 1 AS N) SELECT N FROM X", true},
      {"a select in parentheses", "(SELECT 1)", true},
      {"writing words in a literal, a quoted name and comments",
       "SELECT 'DELETE FROM X' AS \"UPDATE\" /* DROP TABLE */ FROM EMPRESA -- INSERT", true},
      {"a select that locks its rows", "SELECT CDEMPRESA FROM EMPRESA FOR UPDATE", false},
      {"Firebird's lock", "SELECT CDEMPRESA FROM EMPRESA WITH LOCK", false},
      {"SELECT INTO makes a table", "SELECT * INTO COPIA FROM EMPRESA", false},
      {"a CTE that deletes", "WITH X AS (SELECT 1) DELETE FROM FILIAL", false},
      {"nothing but a comment", "-- SELECT 1", false},
      {"a second statement after a comment's ';'", "SELECT 1 /* ; */; SELECT 2", false},
  };
  for (const Case& c : cases) {
    bool passed = true;
    try {
      CheckReadOnlyStatement(QString::fromUtf8(c.sql));
    } catch (const EStatementRefused&) {
      passed = false;
    }
    EXPECT_EQ(passed, c.passes) << c.what;
  }
}

// Every shipped query on Firebird: the cursor of its own (read-only transaction) gives the
// rows and values Qt's InterBase driver gives.
TEST(FirebirdReadOnly, TheReadOnlyCursorReadsWhatQtsDriverReads) {
  QString why;
  const std::optional<DatabaseSettings> db = DemoDatabase(TestEngine::Firebird, &why);
  LRC_REQUIRE_ENGINE(db, TestEngine::Firebird, why);
  UseDatabase(*db);
  const ReportLibrary lib({QStringLiteral(LRC_SOURCE_DIR "/reports")}, QStringLiteral("/none"));
  const QSqlDatabase shared = dtmDBGeral().Database();
  for (const ReportDefinition& d : lib.Load(QStringLiteral("LRC473"))) {
    for (const ReportQuery& q : d.queries) {
      SCOPED_TRACE((d.title + QLatin1Char('/') + q.name).toStdString());
      const PositionalSql sql = ToPositionalSql(q.Text(TSqlDialect::InterBase));
      std::vector<QVariant> values;
      for (const QString& name : sql.placeholders) {
        if (name.startsWith(QLatin1String("P_DT")))
          values.emplace_back(name == QLatin1String("P_DTINICIO") ? QDate(2025, 1, 1)
                                                                  : QDate(2025, 6, 30));
        else if (name == QLatin1String("P_CDEMPRESA"))
          values.emplace_back(QStringLiteral("01"));
        else if (name == QLatin1String("P_CDIMPOSTO"))
          values.emplace_back(QStringLiteral("50"));
        else if (name == QLatin1String("P_CDLIVROMAG"))
          values.emplace_back(QStringLiteral("0000000001"));
        else if (name == QLatin1String("P_CDFILIAL"))
          values.emplace_back(QStringLiteral("0001,0003"));
        else if (name == QLatin1String("P_PRODUTOINI"))
          values.emplace_back(QStringLiteral("101"));
        else if (name == QLatin1String("P_PRODUTOFIN"))
          values.emplace_back(QStringLiteral("299999"));
        else
          values.emplace_back(QString(""));
      }
      QSqlQuery qt(shared);
      qt.setForwardOnly(true);
      ASSERT_TRUE(qt.prepare(sql.text));
      for (const QVariant& v : values) qt.addBindValue(v);
      ASSERT_TRUE(qt.exec());
      FirebirdReadCursor native(shared, sql.text, values);
      ASSERT_EQ(native.ColumnNames().size(), qt.record().count());
      int rows = 0;
      while (qt.next()) {
        ASSERT_TRUE(native.Next()) << "row " << rows;
        for (int c = 0; c < qt.record().count(); ++c) {
          EXPECT_EQ(native.Value(c), qt.value(c))
              << native.ColumnNames()[c].toStdString() << " row " << rows << ": "
              << native.Value(c).toString().toStdString() << " / "
              << qt.value(c).toString().toStdString() << " " << native.Value(c).typeName() << " / "
              << qt.value(c).typeName();
        }
        ++rows;
      }
      EXPECT_FALSE(native.Next());
    }
  }
}

}  // namespace
