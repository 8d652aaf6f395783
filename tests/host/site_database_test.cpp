// A desktop with a settings file works on the database the file names or says why: never
// on the demo database, and a database server without a password is logged into.

#include "host/host_settings.h"

#include "host/login_dialog.h"
#include "platform/base/exceptions.h"
#include "platform/db/connection.h"
#include "platform/db/demodatabase.h"
#include "platform/db/firebirdread.h"
#include "platform/kit/adoibquery.h"
#include "platform/screenbase/dtmdbgeral.h"
#include "tests/engines/database_servers.h"

#include <QApplication>
#include <QDirIterator>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

QString WriteIni(const QTemporaryDir& dir, const QString& text) {
  const QString path = dir.filePath(QStringLiteral("erp-host.ini"));
  QFile f(path);
  f.open(QIODevice::WriteOnly);
  f.write(text.toUtf8());
  return path;
}

// Every database file under a folder: none may appear where the host was told of none.
QStringList DatabaseFiles(const QString& folder) {
  QStringList found;
  QDirIterator it(folder, {QStringLiteral("*.db"), QStringLiteral("*.fdb")}, QDir::Files,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) found << it.next();
  return found;
}

struct HostRun {
  int status;
  QString err;
};

// The host in a home folder of its own, so that a fallback to the demo database would leave
// its file there.
HostRun RunHost(const QTemporaryDir& home, const QStringList& args) {
  QProcess p;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("HOME"), home.path());
  env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  env.insert(QStringLiteral("LRC_DB_PASSWORD"), QStringLiteral("some-password"));
  p.setProcessEnvironment(env);
  p.start(QStringLiteral(LRC_BINARY_DIR "/bin/erp-host"), args);
  if (!p.waitForFinished(60000)) return {-1, QStringLiteral("did not finish")};
  return {p.exitCode(), QString::fromLocal8Bit(p.readAllStandardError())};
}

TEST(SiteDatabase, ASettingsFileWithoutAUsableDatabaseIsNamedAndNoDatabaseIsMade) {
  struct Case {
    const char* what;
    QString ini;
    QString message;
  };
  const int closed = testservers::FreeLoopbackPort();
  const Case cases[] = {
      {"no [database] group", QStringLiteral("[server]\nmode=embedded\n"),
       QStringLiteral("não tem o grupo [database]")},
      {"a SQLite file that is not there",
       QStringLiteral("[database]\ndriver=sqlite\npath=@/empresa.db\n"),
       QStringLiteral("arquivo não encontrado")},
      {"a Firebird server that does not answer",
       QStringLiteral("[database]\ndriver=firebird\nhost=127.0.0.1\nport=%1\npath=@/empresa.fdb\n"
                      "user=LRC\n")
           .arg(closed),
       QStringLiteral("Não foi possível abrir o banco de dados Firebird")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QTemporaryDir home;
    const QString ini = WriteIni(home, QString(c.ini).replace(QLatin1Char('@'), home.path()));
    const QStringList batch = {QStringLiteral("--batch"), QStringLiteral("--settings"), ini,
                               QStringLiteral("--report"),
                               QStringLiteral("Registro de Apuração - Contribuições")};
    const HostRun b = RunHost(home, batch);
    EXPECT_EQ(b.status, 1);
    EXPECT_TRUE(b.err.contains(c.message)) << b.err.toStdString();
    // The window comes up and tells the same (a picture run writes it to the terminal).
    const HostRun gui =
        RunHost(home, {QStringLiteral("--settings"), ini, QStringLiteral("--screenshot"),
                       home.filePath(QStringLiteral("shot.png"))});
    EXPECT_EQ(gui.status, 0) << gui.err.toStdString();
    EXPECT_TRUE(gui.err.contains(c.message)) << gui.err.toStdString();
    EXPECT_EQ(gui.err.count(QStringLiteral("banco de dados")), b.err.count("banco de dados"))
        << "one message, the same in both";
    EXPECT_TRUE(QFile::exists(home.filePath(QStringLiteral("shot.png"))));
    EXPECT_EQ(DatabaseFiles(home.path()), QStringList());
  }
}

// The login on a Firebird server of the test's own: a password variable that is not set.
class SiteLogin : public ::testing::Test {
protected:
  void SetUp() override {
    testservers::FirebirdServer& server = testservers::FirebirdServer::Shared();
    if (!server.Running()) GTEST_SKIP() << server.Why().toStdString();
    static const bool made = [&] {
      const DatabaseSettings owner = server.SettingsFor(QStringLiteral("login.fdb"));
      CreateDemoDatabase(owner);
      dtmDBGeral().Open(owner);
      for (const char* sql : {"CREATE ROLE LRC_LEITURA", "GRANT SELECT ON EMPRESA TO LRC_LEITURA",
                              "GRANT LRC_LEITURA TO USER LRC_TESTE"}) {
        QSqlQuery q(dtmDBGeral().Database());
        EXPECT_TRUE(q.exec(QLatin1String(sql))) << q.lastError().text().toStdString();
      }
      dtmDBGeral().Close();
      return true;
    }();
    (void)made;
    m_settings.database = server.SettingsFor(QStringLiteral("login.fdb"));
    m_settings.database.passwordEnv = QStringLiteral("LRC_TEST_PASSWORD_NOT_SET");
    m_settings.database.role = QStringLiteral("LRC_LEITURA");
    m_settings.databaseIsDefault = false;
    m_right = qEnvironmentVariable(testservers::FirebirdServer::kPasswordEnv);
    dtmDBGeral().Close();
  }
  void TearDown() override { dtmDBGeral().Close(); }
  HostSettings m_settings;
  QString m_right;
};

TEST_F(SiteLogin, AWrongPasswordIsSaidAndTheUserTriesAgain) {
  ASSERT_TRUE(NeedsLogin(m_settings.database));
  QStringList errors;
  const QStringList typed = {QStringLiteral("errada"), m_right};
  LoginPrompt prompt = [&](DatabaseSettings& db, const QString& error) {
    errors << error;
    db.password = typed.value(errors.size() - 1);
    return true;
  };
  HostEnvironment env;
  env.Start(m_settings, prompt);
  EXPECT_EQ(errors, QStringList({QString(), "Usuário ou senha incorretos. Tente de novo."}));
  EXPECT_TRUE(env.Failures().isEmpty()) << env.Failures().join('\n').toStdString();
  ASSERT_TRUE(dtmDBGeral().IsOpen());
  QSqlQuery q(dtmDBGeral().Database());
  ASSERT_TRUE(q.exec(QStringLiteral("SELECT COUNT(*) FROM EMPRESA")) && q.next());
  EXPECT_EQ(q.value(0).toInt(), 40);
  // The connection took the read-only role of the settings, and so do the lookups' and the
  // reports' own attachments, where a desktop user's grants come from.
  ASSERT_TRUE(q.exec(QStringLiteral("SELECT CURRENT_ROLE FROM RDB$DATABASE")) && q.next());
  EXPECT_EQ(q.value(0).toString().trimmed(), QStringLiteral("LRC_LEITURA"));
  TADOIBQuery lookup;
  lookup.SQL_ORACLE = lookup.SQL_MSSQL =
      lookup.SQL_IB = {QStringLiteral("SELECT CURRENT_ROLE AS PAPEL FROM RDB$DATABASE")};
  lookup.AddField<TADOIBStringField>(QStringLiteral("PAPEL"), TFieldType::String, 63);
  lookup.Open();
  EXPECT_EQ(lookup.FieldByName(QStringLiteral("PAPEL")).AsString().trimmed(),
            QStringLiteral("LRC_LEITURA"));
  lookup.Close();
  FirebirdReadCursor report(dtmDBGeral().Database(),
                            QStringLiteral("SELECT CURRENT_ROLE FROM RDB$DATABASE"), {});
  ASSERT_TRUE(report.Next());
  EXPECT_EQ(report.Value(0).toString().trimmed(), QStringLiteral("LRC_LEITURA"));
  env.Stop();
}

// The database server ends the desktop's connection (a restart, an administrator): the next
// lookup opens it anew, with the login given at start, and is answered.
TEST_F(SiteLogin, ALookupAfterTheConnectionWasEndedOpensItAnew) {
  HostEnvironment env;
  env.Start(m_settings, [&](DatabaseSettings& db, const QString&) {
    db.password = m_right;
    return true;
  });
  ASSERT_TRUE(dtmDBGeral().IsOpen());
  TADOIBQuery q;
  q.SQL_ORACLE = q.SQL_MSSQL = q.SQL_IB = {QStringLiteral("SELECT CDEMPRESA FROM EMPRESA")};
  q.AddField<TADOIBStringField>(QStringLiteral("CDEMPRESA"), TFieldType::String, 2);
  for (int round = 0; round < 2; ++round) {
    q.Open();
    EXPECT_EQ(q.FieldByName(QStringLiteral("CDEMPRESA")).AsString(), QStringLiteral("01"));
    q.Close();
    {
      DatabaseSettings admin = testservers::FirebirdServer::Shared().SettingsFor("login.fdb");
      QSqlDatabase killer = OpenNamedConnection(QStringLiteral("killer"), admin);
      QSqlQuery kill(killer);
      EXPECT_TRUE(kill.exec(QStringLiteral(
          "DELETE FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID <> CURRENT_CONNECTION "
          "AND MON$SYSTEM_FLAG = 0")))
          << kill.lastError().text().toStdString();
      kill.finish();
      killer.commit();
    }
    CloseConnection(QStringLiteral("killer"));
    SCOPED_TRACE(round);
    ASSERT_NO_THROW(q.Open());
    EXPECT_EQ(q.FieldByName(QStringLiteral("CDEMPRESA")).AsString(), QStringLiteral("01"));
    q.Close();
  }
  env.Stop();
}

TEST_F(SiteLogin, GivingUpOrNoPromptOpensNothingAndSaysWhy) {
  HostEnvironment env;
  env.Start(m_settings, [](DatabaseSettings&, const QString&) { return false; });
  EXPECT_FALSE(dtmDBGeral().IsOpen());
  ASSERT_EQ(env.Failures().size(), 1);
  EXPECT_TRUE(env.Failures()[0].contains(QStringLiteral("cancelada")));
  // A batch run has no prompt: the variable to set is named, not Firebird's sentence.
  env.Start(m_settings);
  EXPECT_FALSE(dtmDBGeral().IsOpen());
  ASSERT_EQ(env.Failures().size(), 1);
  EXPECT_TRUE(env.Failures()[0].contains(QStringLiteral("LRC_TEST_PASSWORD_NOT_SET")));
  // A password from the environment that is wrong says so too.
  DatabaseSettings wrong = m_settings.database;
  wrong.password = QStringLiteral("errada");
  try {
    dtmDBGeral().Open(wrong);
    ADD_FAILURE() << "opened with a wrong password";
  } catch (const ELoginRefused& e) {
    EXPECT_TRUE(e.Message().contains(QStringLiteral("usuário ou senha incorretos")));
  }
}

// Settings on the test driver that refuses every login with the given SQLSTATE, echoing the
// connection text, password included, in its sentence.
DatabaseSettings RefusingOdbc(const char* state) {
  DatabaseSettings db;
  db.engine = DatabaseSettings::Engine::Odbc;
  db.odbcDriver = QStringLiteral(LRC_BINARY_DIR "/bin/lrc_refusing_odbc_driver.so");
  db.path = QLatin1String(state);
  db.user = QStringLiteral("MARIA");
  db.passwordEnv = QStringLiteral("LRC_TEST_PASSWORD_NOT_SET");
  return db;
}

// Through ODBC the refusal is the standard's SQLSTATE class 28 in the driver's diagnostics,
// which Qt's driver does not keep; any other failure is no refused login. No message holds
// the password, even from a driver that echoes it.
TEST(OdbcLogin, ARefusedLoginIsToldByItsSqlstateAndNoMessageHoldsThePassword) {
  if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QODBC")))
    GTEST_SKIP() << "o driver QODBC do Qt não está instalado";
  const QString password = QStringLiteral("s3gr3d0;UID=x");
  struct Case {
    const char* what;
    const char* state;
    bool refused;
  } cases[] = {
      {"invalid authorization (SQL Server, Oracle)", "28000", true},
      {"a driver's own code of class 28", "28P01", true},
      {"the server not reached", "08001", false},
      {"a login timeout", "HYT00", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DatabaseSettings db = RefusingOdbc(c.state);
    db.password = password;
    try {
      OpenNamedConnection(QStringLiteral("odbc-recusa"), db);
      ADD_FAILURE() << "opened";
    } catch (const ELoginRefused& e) {
      EXPECT_TRUE(c.refused) << e.Message().toStdString();
      EXPECT_EQ(e.Message(),
                QStringLiteral("Não foi possível abrir o banco de dados %1: usuário ou senha "
                               "incorretos.")
                    .arg(db.Describe()));
    } catch (const EDatabaseError& e) {
      EXPECT_FALSE(c.refused) << e.Message().toStdString();
      EXPECT_TRUE(e.Message().contains(QStringLiteral("[SQLSTATE %1]").arg(c.state)))
          << e.Message().toStdString();
      EXPECT_TRUE(e.Message().contains(QStringLiteral("Login failed for user 'MARIA'")))
          << e.Message().toStdString();
      EXPECT_FALSE(e.Message().contains(QStringLiteral("s3gr3d0"))) << e.Message().toStdString();
    }
    EXPECT_FALSE(QSqlDatabase::contains(QStringLiteral("odbc-recusa")));
  }
}

// The host's login dialog itself, on the offscreen platform: each time it comes up it is
// answered from the list (a password, or nothing to cancel), and what it showed is kept.
struct DialogAnswers {
  QStringList passwords;  // an empty one cancels
  QStringList errorsShown;
  void Arm() {
    QTimer::singleShot(0, [this] {
      auto* dialog = qobject_cast<LoginDialog*>(QApplication::activeModalWidget());
      if (!dialog) {
        Arm();  // not up yet
        return;
      }
      errorsShown << (dialog->ErrorLabel()->isHidden() ? QString() : dialog->ErrorLabel()->text());
      const QString typed = passwords.value(errorsShown.size() - 1);
      if (typed.isEmpty()) {
        dialog->reject();
        return;
      }
      dialog->PasswordEdit()->setText(typed);
      Arm();  // the next dialog, when the login is refused
      dialog->accept();
    });
  }
};

TEST(OdbcLogin, TheLoginDialogSaysAWrongPasswordAndAsksAgain) {
  if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QODBC")))
    GTEST_SKIP() << "o driver QODBC do Qt não está instalado";
  HostSettings settings;
  settings.database = RefusingOdbc("28000");
  settings.databaseIsDefault = false;
  ASSERT_TRUE(NeedsLogin(settings.database));
  DialogAnswers answers;
  answers.passwords = {QStringLiteral("errada"), QString()};
  answers.Arm();
  HostEnvironment env;
  env.Start(settings, &LoginDialog::Ask);
  EXPECT_EQ(answers.errorsShown,
            QStringList({QString(), "Usuário ou senha incorretos. Tente de novo."}));
  EXPECT_FALSE(dtmDBGeral().IsOpen());
  ASSERT_EQ(env.Failures().size(), 1);
  EXPECT_TRUE(env.Failures()[0].contains(QStringLiteral("cancelada")));
  env.Stop();
}

// A batch run whose password variable holds a wrong one ends with the database's status and
// the refused login, and makes no database of its own.
TEST(OdbcLogin, ABatchRunWithAWrongPasswordSaysSoAndEnds) {
  if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QODBC")))
    GTEST_SKIP() << "o driver QODBC do Qt não está instalado";
  QTemporaryDir home;
  const QString ini =
      WriteIni(home, QStringLiteral("[database]\ndriver=odbc\nodbcDriver=" LRC_BINARY_DIR
                                    "/bin/lrc_refusing_odbc_driver.so\n"
                                    "path=28000\nuser=MARIA\n"));
  const HostRun b = RunHost(
      home, {QStringLiteral("--batch"), QStringLiteral("--settings"), ini,
             QStringLiteral("--report"), QStringLiteral("Registro de Apuração - Contribuições")});
  EXPECT_EQ(b.status, 1);
  EXPECT_TRUE(b.err.contains(QStringLiteral("usuário ou senha incorretos"))) << b.err.toStdString();
  EXPECT_FALSE(b.err.contains(QStringLiteral("some-password"))) << b.err.toStdString();
  EXPECT_EQ(DatabaseFiles(home.path()), QStringList());
}

// PostgreSQL behind psqlODBC: a database server of the test's own reached through ODBC.
class OdbcServerLogin : public ::testing::Test {
protected:
  void SetUp() override {
    testservers::PostgresServer& pg = testservers::PostgresServer::Shared();
    if (!pg.Running()) {
      if (testservers::PostgresServer::Installed()) FAIL() << pg.Why().toStdString();
      GTEST_SKIP() << pg.Why().toStdString();
    }
    m_settings = pg.OdbcSettings();
    m_right = qEnvironmentVariable(testservers::PostgresServer::kPasswordEnv);
    m_settings.passwordEnv = QStringLiteral("LRC_TEST_PASSWORD_NOT_SET");
  }
  DatabaseSettings m_settings;
  QString m_right;
};

TEST_F(OdbcServerLogin, TheRightPasswordOpensAndAWrongOneIsSaidWithoutIt) {
  DatabaseSettings db = m_settings;
  db.password = QStringLiteral("errada-%1").arg(m_right.left(8));
  // psqlODBC gives a refused login the SQLSTATE of a server not reached (08001) and no code of
  // class 28: the driver's sentence is said as it came.
  try {
    OpenNamedConnection(QStringLiteral("odbc-login"), db);
    ADD_FAILURE() << "opened with a wrong password";
  } catch (const EDatabaseError& e) {
    EXPECT_TRUE(e.Message().startsWith(
        QStringLiteral("Não foi possível abrir o banco de dados %1: ").arg(db.Describe())))
        << e.Message().toStdString();
    EXPECT_TRUE(e.Message().contains(QStringLiteral("[SQLSTATE "))) << e.Message().toStdString();
    EXPECT_FALSE(e.Message().contains(QStringLiteral("errada"))) << e.Message().toStdString();
  }
  EXPECT_FALSE(QSqlDatabase::contains(QStringLiteral("odbc-login")));

  db.password = m_right;
  QSqlDatabase open = OpenNamedConnection(QStringLiteral("odbc-login"), db);
  QSqlQuery q(open);
  EXPECT_TRUE(q.exec(QStringLiteral("SELECT CURRENT_USER")) && q.next());
  EXPECT_EQ(q.value(0).toString(), QLatin1String(testservers::PostgresServer::kUser));
  q = QSqlQuery();
  open = QSqlDatabase();
  CloseConnection(QStringLiteral("odbc-login"));
}

// A password is sent whole, whatever it holds: a ';' cut it (a right one told as wrong) and
// what followed became attributes of the connection.
TEST_F(OdbcServerLogin, APasswordWithTheConnectionTextsSeparatorsOpens) {
  DatabaseSettings admin = m_settings;
  admin.password = m_right;
  const QString password = QStringLiteral(" a;b}c{d=e;DATABASE=template1 ");
  {
    QSqlDatabase db = OpenNamedConnection(QStringLiteral("odbc-admin"), admin);
    QSqlQuery q(db);
    q.exec(QStringLiteral("DROP ROLE IF EXISTS lrc_separadores"));
    ASSERT_TRUE(
        q.exec(QStringLiteral("CREATE ROLE lrc_separadores LOGIN PASSWORD '%1'").arg(password)))
        << q.lastError().text().toStdString();
  }
  CloseConnection(QStringLiteral("odbc-admin"));
  DatabaseSettings db = m_settings;
  db.user = QStringLiteral("lrc_separadores");
  db.password = password;
  {
    QSqlDatabase open;
    ASSERT_NO_THROW(open = OpenNamedConnection(QStringLiteral("odbc-separadores"), db));
    QSqlQuery q(open);
    ASSERT_TRUE(q.exec(QStringLiteral("SELECT CURRENT_USER, CURRENT_DATABASE()")) && q.next());
    EXPECT_EQ(q.value(0).toString(), QStringLiteral("lrc_separadores"));
    EXPECT_EQ(q.value(1).toString(), QStringLiteral("postgres"));
  }
  CloseConnection(QStringLiteral("odbc-separadores"));
  // The same text but one character: refused, and said without it.
  db.password = password.left(password.size() - 2) + QLatin1Char(' ');
  try {
    OpenNamedConnection(QStringLiteral("odbc-separadores"), db);
    ADD_FAILURE() << "opened with a wrong password";
  } catch (const EDatabaseError& e) {
    EXPECT_FALSE(e.Message().contains(QStringLiteral("template"))) << e.Message().toStdString();
  }
}

TEST_F(OdbcServerLogin, AServerThatDoesNotAnswerIsNoRefusedLogin) {
  DatabaseSettings db = testservers::OdbcSources::Shared().AddPostgres(
      QStringLiteral("lrc_pg_fechado"), testservers::FreeLoopbackPort(),
      QStringLiteral("postgres"));
  db.user = m_settings.user;
  db.password = m_right;
  try {
    OpenNamedConnection(QStringLiteral("odbc-closed"), db);
    ADD_FAILURE() << "opened on a closed port";
  } catch (const ELoginRefused& e) {
    ADD_FAILURE() << "told as a refused login: " << e.Message().toStdString();
  } catch (const EDatabaseError& e) {
    EXPECT_TRUE(e.Message().contains(QStringLiteral("[SQLSTATE 08"))) << e.Message().toStdString();
    EXPECT_FALSE(e.Message().contains(m_right));
  }
  EXPECT_FALSE(QSqlDatabase::contains(QStringLiteral("odbc-closed")));
}

TEST(LoginDialog, NamesTheDatabaseAndHidesThePassword) {
  DatabaseSettings db;
  db.engine = DatabaseSettings::Engine::Firebird;
  db.host = QStringLiteral("dbserver");
  db.path = QStringLiteral("/srv/empresa.fdb");
  db.user = QStringLiteral("MARIA");
  LoginDialog dialog(db, QStringLiteral("Usuário ou senha incorretos. Tente de novo."));
  EXPECT_TRUE(dialog.findChild<QLabel*>(QStringLiteral("lblBanco"))
                  ->text()
                  .contains(QStringLiteral("dbserver:/srv/empresa.fdb")));
  QStringList labels;
  for (const QLabel* l : dialog.findChildren<QLabel*>()) labels << l->text();
  EXPECT_TRUE(labels.contains(QStringLiteral("&Usuário:")));
  EXPECT_TRUE(labels.contains(QStringLiteral("&Senha:")));
  EXPECT_FALSE(dialog.ErrorLabel()->isHidden());
  EXPECT_EQ(dialog.PasswordEdit()->echoMode(), QLineEdit::Password);
  EXPECT_EQ(dialog.User(), QStringLiteral("MARIA"));
  dialog.PasswordEdit()->setText(QStringLiteral("segredo"));
  EXPECT_EQ(dialog.Password(), QStringLiteral("segredo"));
}

}  // namespace
