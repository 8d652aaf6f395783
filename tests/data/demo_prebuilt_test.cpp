// The SQLite demo database copied from the file shipped with the program when that file was
// built from the scripts the program carries, and built from the scripts otherwise.
#include "engines.h"

#include <QFile>
#include <QSqlQuery>

#include <gtest/gtest.h>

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

}  // namespace
