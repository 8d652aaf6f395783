// The SQLite demo database copied from the file shipped with the program when that file was
// built from the scripts the program carries, and built from the scripts otherwise.
#include "engines.h"
#include "platform/base/exceptions.h"
#include "platform/db/demodatabase.h"

#include <QDir>
#include <QFile>
#include <QSqlQuery>

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <csignal>

namespace {

DatabaseSettings sqliteAt(const QString& file) {
  DatabaseSettings s;
  s.path = TestFolder() + QLatin1Char('/') + file;
  return s;
}

QVariant scalar(const DatabaseSettings& s, const QString& sql) {
  UseDatabase(s);
  QSqlQuery q(dtmDBGeral().Database());
  const QVariant v = q.exec(sql) && q.next() ? q.value(0) : QVariant();
  q = QSqlQuery();
  dtmDBGeral().Close();
  return v;
}

void run(const DatabaseSettings& s, const QString& sql) {
  UseDatabase(s);
  QSqlQuery q(dtmDBGeral().Database());
  ASSERT_TRUE(q.exec(sql)) << sql.toStdString();
  q = QSqlQuery();
  dtmDBGeral().Close();
}

const QString kMarked = QStringLiteral("SELECT COUNT(*) FROM sqlite_master WHERE name = 'MARCA'");

TEST(PrebuiltDemoDatabase, AFileOfTheSameScriptsIsCopiedAndOneOfOtherScriptsIsNot) {
  // The file shipped: the scripts' database, told apart by a table of its own.
  const DatabaseSettings shipped = sqliteAt(QStringLiteral("shipped.db"));
  CreateDemoDatabase(shipped, QString());
  const QVariant stamp = scalar(shipped, QStringLiteral("PRAGMA user_version"));
  ASSERT_NE(stamp.toInt(), 0) << "the database carries the mark of its scripts";
  run(shipped, QStringLiteral("CREATE TABLE MARCA (X INTEGER)"));

  const DatabaseSettings copied = sqliteAt(QStringLiteral("copied.db"));
  CreateDemoDatabase(copied, shipped.path);
  EXPECT_EQ(scalar(copied, kMarked).toInt(), 1) << "the shipped file was copied";
  EXPECT_EQ(scalar(copied, QStringLiteral("SELECT COUNT(*) FROM PRODUTO")).toInt(), 42);

  // Shipped by a program of other scripts: built from this program's scripts instead.
  run(shipped, QStringLiteral("PRAGMA user_version = 12345"));
  const DatabaseSettings built = sqliteAt(QStringLiteral("built.db"));
  CreateDemoDatabase(built, shipped.path);
  EXPECT_EQ(scalar(built, kMarked).toInt(), 0);
  EXPECT_EQ(scalar(built, QStringLiteral("PRAGMA user_version")), stamp);
  EXPECT_EQ(scalar(built, QStringLiteral("SELECT COUNT(*) FROM PRODUTO")).toInt(), 42);

  // A shipped file that is not there, or not a database.
  QFile::remove(shipped.path);
  ASSERT_TRUE(QFile(shipped.path).open(QIODevice::WriteOnly));
  const DatabaseSettings fallback = sqliteAt(QStringLiteral("fallback.db"));
  CreateDemoDatabase(fallback, shipped.path);
  EXPECT_EQ(scalar(fallback, QStringLiteral("PRAGMA user_version")), stamp);
}

// The copy of the shipped file on a disk that takes only part of it: the run fails naming the
// file and the cause, and the user's database is byte for byte what it was. The room is a
// file-size limit of this process (its soft limit, raised back after), SIGXFSZ ignored.
TEST(PrebuiltDemoDatabase, ACopyThatDoesNotFitLeavesTheOldDatabaseAsItWas) {
  const DatabaseSettings shipped = sqliteAt(QStringLiteral("shipped-full.db"));
  CreateDemoDatabase(shipped, QString());
  const DatabaseSettings target = sqliteAt(QStringLiteral("full/lrc47300.db"));
  ASSERT_TRUE(QDir().mkpath(QFileInfo(target.path).absolutePath()));
  const QByteArray old = "the user's own company database";
  {
    QFile f(target.path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(old);
  }
  rlimit before{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
  const auto previous = std::signal(SIGXFSZ, SIG_IGN);
  rlimit room = before;
  room.rlim_cur = rlim_t(QFileInfo(shipped.path).size() / 2);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &room), 0);
  QString failure;
  try {
    CreateDemoDatabase(target, shipped.path);
  } catch (const EDatabaseError& e) {
    failure = e.Message();
  }
  setrlimit(RLIMIT_FSIZE, &before);
  std::signal(SIGXFSZ, previous);

  EXPECT_TRUE(failure.contains(QStringLiteral("'%1'").arg(target.path))) << failure.toStdString();
  EXPECT_TRUE(failure.contains(QStringLiteral("passou do tamanho máximo")))
      << failure.toStdString();
  QFile f(target.path);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll(), old);
  EXPECT_EQ(QDir(QFileInfo(target.path).absolutePath())
                .entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList{QStringLiteral("lrc47300.db")})
      << "nothing left beside it";
}

}  // namespace
