#pragma once

#include "platform/base/export.h"

#include <QIODevice>
#include <QString>

// A file written whole or not at all. The bytes go to a new temporary file beside the target
// (the same folder, so that putting it in place is one rename); every write is checked, and
// Commit flushes it to the disk (fsync), closes it, checks each step and only then renames it
// over the target. Until then, and after any failure, the target is as it was: no new file,
// an existing one byte for byte. A file that is not committed is removed when the writer goes.
//
// Every failure is one sentence in Portuguese naming the file and the cause ("Não há espaço
// suficiente no disco para gravar o arquivo '/x/a.pdf'."): Open and Commit raise it as an
// Exception; a write that fails removes the temporary file, returns -1 and keeps the sentence
// in errorString() (and in Failure()), and every later write and the Commit fail with it. The file
// takes the permissions of the target it replaces, or those of a new file (0666 less the umask); a
// private file is the user's alone (0600) from its creation.
class HOSTKIT_EXPORT CheckedFile final : public QIODevice {
public:
  enum class Access { Usual, Private };
  // sync: whether Commit waits until the bytes are on the disk (a user's document); off for
  // scratch files whose loss a crash may cause.
  explicit CheckedFile(QString path, Access access = Access::Usual, bool sync = true);
  ~CheckedFile() override;
  CheckedFile(const CheckedFile&) = delete;
  CheckedFile& operator=(const CheckedFile&) = delete;

  // The whole file at once: Open, the bytes, Commit; raises as they do.
  static void WriteWhole(const QString& path, const QByteArray& bytes,
                         Access access = Access::Usual);

  const QString& Path() const { return m_path; }

  // Creates the temporary file (the device is then open for writing). Raises Exception when
  // the folder does not exist or takes no new file.
  void Open();
  // Puts the complete file in place. Raises Exception with the first failure of a write, the
  // flush, the close or the rename; the temporary file is then removed.
  void Commit();
  // For a writer that lays a part of its file out again: the size bytes written at offset
  // (false when they cannot be read), and the file cut back to size bytes, the next write
  // going there (raises Exception as Commit does, the temporary file then removed).
  bool ReadAt(qint64 offset, char* data, qint64 size);
  void CutTo(qint64 size);
  // Drops what was written; the target stays as it was. Nothing is raised.
  void Discard() noexcept;

  bool Failed() const { return !m_failure.isEmpty(); }
  const QString& Failure() const { return m_failure; }

  bool isSequential() const override { return true; }

  // The sentence for a system error number met while writing path ("Não há espaço suficiente
  // no disco para gravar o arquivo '…'."), for writers that call the system themselves.
  static QString WriteFailure(const QString& path, int error);
  // The sentence for a file that could not be created in its folder.
  static QString CreateFailure(const QString& path, int error);

protected:
  qint64 readData(char* data, qint64 maxSize) override;
  qint64 writeData(const char* data, qint64 size) override;

private:
  [[noreturn]] void fail(const QString& failure);
  void removeTemporary() noexcept;

  QString m_path;
  QString m_target;  // the file replaced (what a link points to)
  QString m_temporary;
  Access m_access;
  bool m_sync;
  int m_fd = -1;
  QString m_failure;
};
