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

#include <QDirIterator>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>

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
