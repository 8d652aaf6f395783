// A file written whole or not at all, on a disk that is really full: a small tmpfs of the
// test's own (skipped where this process may not mount one).
#include "platform/base/checkedfile.h"
#include "platform/base/exceptions.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Mounts a 64 KB file system inside a temporary directory for the length of one test.
class FullDisk : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(m_dir.isValid());
    m_mount = m_dir.filePath(QStringLiteral("disk"));
    ASSERT_TRUE(QDir().mkpath(m_mount));
    // Waits for the command to end. A mount that is refused and a mount program that cannot be
    // started both give a non-zero result and skip the test.
    if (QProcess::execute(QStringLiteral("mount"),
                          {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                           QStringLiteral("size=64k"), QStringLiteral("tmpfs"), m_mount}) != 0)
      GTEST_SKIP() << "no tmpfs can be mounted here";
    m_mounted = true;
  }
  void TearDown() override {
    // Unmounting comes before m_dir is destroyed, since a directory with a mount in it cannot be
    // removed. The flag keeps a skipped test from unmounting.
    if (m_mounted) QProcess::execute(QStringLiteral("umount"), {m_mount});
  }
  QTemporaryDir m_dir;
  QString m_mount;
  bool m_mounted = false;
};

TEST_F(FullDisk, AWriteThatFindsNoRoomIsToldInPortugueseAndLeavesTheOldFile) {
  const QString target = m_mount + QStringLiteral("/relatorio.txt");
  {
    QFile old(target);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("old report\n");
  }
  // The disk filled up but for a few bytes.
  {
    QFile fill(m_mount + QStringLiteral("/fill"));
    ASSERT_TRUE(fill.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
    const QByteArray block(4096, 'x');
    // Unbuffered, so each result tells what the disk really took; the loop ends at the first short
    // or failed write.
    while (fill.write(block) == block.size()) {
    }
  }
  CheckedFile file(target);
  QString failure;
  try {
    file.Open();
    const QByteArray report(16384, 'r');
    // Lack of room may show here or only in Commit, and both paths end in the same catch.
    if (file.write(report) != report.size()) throw Exception(file.Failure());
    file.Commit();
  } catch (const Exception& e) {
    failure = e.Message();
  }
  EXPECT_EQ(
      failure,
      QStringLiteral("Não há espaço suficiente no disco para gravar o arquivo '%1'.").arg(target));
  QFile old(target);
  ASSERT_TRUE(old.open(QIODevice::ReadOnly));
  EXPECT_EQ(old.readAll(), QByteArray("old report\n"));
  // Hidden files are listed too, so a leftover temporary file would be noticed.
  EXPECT_EQ(QDir(m_mount).entryList(QDir::Files | QDir::Hidden),
            (QStringList{QStringLiteral("fill"), QStringLiteral("relatorio.txt")}));
}

}  // namespace
