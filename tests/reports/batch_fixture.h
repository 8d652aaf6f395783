/*
 * Runs erp-host as a separate process and gives tests its exit status, its printed text and a
 * direct way into the database it reads. The suite's set-up leaves a folder, a settings file and
 * the connection e2e, which its tests share until the tear-down. batch starts the program on that
 * settings file, while scalar and column query through e2e, so expected figures do not come from
 * the program under test. Files named through path stay for later tests, so a test that expects a
 * file to be absent needs a name of its own.
 */
#pragma once

// erp-host --batch run as a user runs it: the real host, module and screen, on a demo
// database of the suite's own (SQLite) in a temporary folder, with the user's folders there too.

#include "platform/base/exceptions.h"
#include "platform/db/demodatabase.h"
#include "platform/screenbase/dtmdbgeral.h"

#include <QDir>
#include <QFile>
#include <QLocale>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

// A status of -1 means the run did not finish in its time, with both texts left empty; -2 means it
// crashed. Other values are the program's exit code.
struct BatchResult {
  int status = -1;
  QString out, err;
};

class BatchTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    dir = new QTemporaryDir;
    DatabaseSettings s;
    s.engine = DatabaseSettings::Engine::SQLite;
    s.path = dir->filePath(QStringLiteral("demo.db"));
    CreateDemoDatabase(s);
    QFile ini(dir->filePath(QStringLiteral("host.ini")));
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    ini.write(QStringLiteral("[database]\ndriver=sqlite\npath=%1\n").arg(s.path).toUtf8());
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("e2e"));
    db.setDatabaseName(s.path);
    ASSERT_TRUE(db.open());
  }
  static void TearDownTestSuite() {
    // The temporary handle ends with this statement, so no copy of the connection is left when
    // removeDatabase runs.
    QSqlDatabase::database(QStringLiteral("e2e")).close();
    QSqlDatabase::removeDatabase(QStringLiteral("e2e"));
    delete dir;
    dir = nullptr;
  }

  // childSetup runs in the child between fork and exec (async-signal-safe calls only).
  static BatchResult batch(const QStringList& args, const QStringList& extraEnv = {},
                           const std::function<void()>& childSetup = {}) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("LRC_USER_REPORTS_DIR"), dir->filePath(QStringLiteral("user")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), dir->filePath(QStringLiteral("data")));
    // Split at the first = alone, so a value may hold more of them, and "LANGUAGE=" sets an empty
    // value. Inserted last, so an entry can replace one set above.
    for (const QString& kv : extraEnv) env.insert(kv.section('=', 0, 0), kv.section('=', 1));
    p.setProcessEnvironment(env);
    if (childSetup) p.setChildProcessModifier(childSetup);
    p.start(QStringLiteral(LRC_BINARY_DIR "/bin/erp-host"),
            QStringList{QStringLiteral("--batch"), QStringLiteral("--settings"),
                        dir->filePath(QStringLiteral("host.ini"))} +
                args);
    BatchResult r;
    if (!p.waitForFinished(60000)) return r;
    r.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -2;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
  }

  // erp-host --verify FILE: whether the file is as it was made.
  static BatchResult verify(const QString& file) {
    QProcess p;
    p.start(QStringLiteral(LRC_BINARY_DIR "/bin/erp-host"), {QStringLiteral("--verify"), file});
    BatchResult r;
    if (!p.waitForFinished(30000)) return r;
    r.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -2;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
  }

  // The first column of the first row of a direct query on the demo database.
  static QVariant scalar(const QString& sql) {
    QSqlQuery q(QSqlDatabase::database(QStringLiteral("e2e")));
    // EXPECT and not ASSERT, because gtest's fatal assertions need a function that returns void.
    EXPECT_TRUE(q.exec(sql)) << sql.toStdString();
    return q.next() ? q.value(0) : QVariant();
  }
  static QStringList column(const QString& sql) {
    QSqlQuery q(QSqlDatabase::database(QStringLiteral("e2e")));
    EXPECT_TRUE(q.exec(sql)) << sql.toStdString();
    QStringList out;
    while (q.next()) out << q.value(0).toString();
    return out;
  }
  static QString money(double v) {
    // For example, 1234.5 becomes 1.234,50.
    return QLocale(QLocale::Portuguese, QLocale::Brazil).toString(v, 'f', 2);
  }
  static QString tool(const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    // The marker keeps a failed tool apart from one that printed nothing, which some tests expect
    // as success.
    if (!p.waitForFinished(30000) || p.exitCode() != 0) return QStringLiteral("<failed>");
    return QString::fromUtf8(p.readAllStandardOutput());
  }
  static QString path(const char* name) { return dir->filePath(QLatin1String(name)); }

  static inline QTemporaryDir* dir = nullptr;
};
