/*
 * Writes a file by filling a temporary one in the target's folder and renaming it over the target
 * at the end. Open settles the target and creates the temporary file, writes made through
 * QIODevice arrive in writeData and go to the descriptor, and Commit closes and renames. m_fd and
 * m_temporary stand for what still has to be cleaned up, so both are reset as soon as they are
 * given up. A failure text in m_failure blocks writes, ReadAt, CutTo and Commit until Open clears
 * it.
 */
#include "platform/base/checkedfile.h"

#include "platform/base/exceptions.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

#include <utility>

namespace {

QString shown(const QString& path) {
  return QDir::toNativeSeparators(path);
}

QString folderOf(const QString& path) {
  return shown(QFileInfo(path).absolutePath());
}

// A system error without the system's own (English) words: its number and symbolic name.
QString systemError(int error) {
  // The name is null for a number the C library does not know, and then the number stands alone.
  // Error 26 on Linux reads "erro 26 do sistema, ETXTBSY".
  const char* name = strerrorname_np(error);
  return name ? QStringLiteral("erro %1 do sistema, %2").arg(error).arg(QLatin1String(name))
              : QStringLiteral("erro %1 do sistema").arg(error);
}

}  // namespace

QString CheckedFile::WriteFailure(const QString& path, int error) {
  const QString file = shown(path);
  switch (error) {
    case ENOSPC:
      return QStringLiteral("Não há espaço suficiente no disco para gravar o arquivo '%1'.")
          .arg(file);
    case EDQUOT:
      return QStringLiteral("A cota de disco do usuário se esgotou ao gravar o arquivo '%1'.")
          .arg(file);
    case EFBIG:
      return QStringLiteral(
                 "O arquivo '%1' passou do tamanho máximo que o sistema permite a "
                 "este programa gravar.")
          .arg(file);
    case EIO:
      return QStringLiteral("O disco falhou ao gravar o arquivo '%1' (erro de entrada e saída).")
          .arg(file);
    case EROFS:
      return QStringLiteral("O arquivo '%1' não pôde ser gravado: o disco só permite leitura.")
          .arg(file);
    // The folder is named because creating the temporary file and renaming it both need write
    // permission there, whatever the target's own mode is.
    case EACCES:
    case EPERM:
      return QStringLiteral(
                 "O arquivo '%1' não pôde ser gravado: não há permissão de gravação "
                 "na pasta '%2'.")
          .arg(file, folderOf(path));
    case EISDIR:
      return QStringLiteral(
                 "O arquivo '%1' não pôde ser gravado: já existe uma pasta com esse "
                 "nome.")
          .arg(file);
    case ENOMEM:
      return QStringLiteral("Faltou memória para gravar o arquivo '%1'.").arg(file);
    default:
      return QStringLiteral("O arquivo '%1' não pôde ser gravado (%2).")
          .arg(file, systemError(error));
  }
}

QString CheckedFile::CreateFailure(const QString& path, int error) {
  const QString file = shown(path);
  switch (error) {
    case ENOENT:
    case ENOTDIR:
      return QStringLiteral("O arquivo '%1' não pôde ser criado: a pasta '%2' não existe.")
          .arg(file, folderOf(path));
    case ENAMETOOLONG:
      return QStringLiteral("O arquivo '%1' não pôde ser criado: o nome é longo demais.").arg(file);
    case EMFILE:
    case ENFILE:
      return QStringLiteral("O arquivo '%1' não pôde ser criado: há arquivos abertos demais.")
          .arg(file);
    // These causes read the same for a creation as for a write, so they share the sentences of
    // WriteFailure.
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
    case EIO:
    case EROFS:
    case EACCES:
    case EPERM:
    case EISDIR:
    case ENOMEM:
      return WriteFailure(path, error);
    default:
      return QStringLiteral("O arquivo '%1' não pôde ser criado (%2).")
          .arg(file, systemError(error));
  }
}

CheckedFile::CheckedFile(QString path, Access access, bool sync)
    : m_path(std::move(path)), m_access(access), m_sync(sync) {}

CheckedFile::~CheckedFile() {
  Discard();
}

// If the write or Commit throws, the destructor of the local writer removes the temporary file.
void CheckedFile::WriteWhole(const QString& path, const QByteArray& bytes, Access access) {
  CheckedFile file(path, access);
  file.Open();
  if (file.write(bytes) != bytes.size()) throw Exception(file.Failure());
  file.Commit();
}

void CheckedFile::Open() {
  m_failure.clear();
  QString target = QFileInfo(m_path).absoluteFilePath();
  // A link is replaced by writing beside what it points to, so that the link stays.
  const QFileInfo info(target);
  if (info.isSymLink()) target = info.symLinkTarget();
  // A rename cannot put a file over a folder, so this is refused before any bytes are written.
  if (QFileInfo(target).isDir()) fail(WriteFailure(m_path, EISDIR));
  const QString folder = QFileInfo(target).absolutePath();
  const QString name = QFileInfo(target).fileName();
  // O_EXCL makes a name already in use fail with EEXIST, and only that error leads to another
  // attempt with a new random number. For "a.pdf" and the number 42 the candidate is
  // ".a.pdf.0000002a.tmp"; the leading dot hides it in usual listings.
  for (int attempt = 0; attempt < 100 && m_fd < 0; ++attempt) {
    const QString candidate = folder + QStringLiteral("/.") + name +
                              QStringLiteral(".%1.tmp").arg(QRandomGenerator::global()->generate(),
                                                            8, 16, QLatin1Char('0'));
    // 0666: the umask gives a new file its usual permissions.
    const int fd =
        ::open(QFile::encodeName(candidate).constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC,
               m_access == Access::Private ? 0600 : 0666);
    if (fd >= 0) {
      m_fd = fd;
      m_temporary = candidate;
    } else if (errno != EEXIST) {
      fail(CreateFailure(m_path, errno));
    }
  }
  if (m_fd < 0) fail(CreateFailure(m_path, EEXIST));
  m_target = target;
  // Unbuffered, so that each write reaches the descriptor at once: its error comes back from that
  // same write, and ReadAt and CutTo see every byte written so far.
  QIODevice::open(QIODevice::WriteOnly | QIODevice::Unbuffered);
}

qint64 CheckedFile::readData(char*, qint64) {
  return -1;
}

qint64 CheckedFile::writeData(const char* data, qint64 size) {
  if (Failed() || m_fd < 0) return -1;
  qint64 done = 0;
  while (done < size) {
    // The system may take fewer bytes than offered, so the loop goes on from where it stopped: of
    // 10 bytes with 4 taken, the next call offers 6 from offset 4. An interrupted call is
    // repeated.
    const ssize_t n = ::write(m_fd, data + done, std::size_t(size - done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write that takes nothing sets no errno, so it is reported as a full disk instead of
      // looping forever.
      m_failure = WriteFailure(m_path, n < 0 ? errno : ENOSPC);
      setErrorString(m_failure);
      // Nothing of a file that cannot be whole stays on the disk, even while the writer lives.
      removeTemporary();
      return -1;
    }
    done += n;
  }
  return done;
}

void CheckedFile::Commit() {
  // Nothing is open here: Open was not called, or the file was already committed or discarded.
  if (m_fd < 0 && !Failed()) fail(CreateFailure(m_path, EBADF));
  if (Failed()) fail(m_failure);
  // The file keeps the permissions of the one it replaces.
  struct stat old {};
  // The mask keeps the permission bits and drops the file type. fchmod is not subject to the
  // umask, so a target with mode 0664 is replaced by a file with 0664. A private file skips this
  // and stays at 0600 even over a more open target.
  if (m_access == Access::Usual && ::stat(QFile::encodeName(m_target).constData(), &old) == 0)
    ::fchmod(m_fd, old.st_mode & 07777);
  // The bytes must be on the disk before the rename; otherwise a crash could leave the target's
  // name on a file with missing content.
  if (m_sync && ::fsync(m_fd) != 0) fail(WriteFailure(m_path, errno));
  // The member is reset before the close because Linux releases the descriptor even when close
  // reports an error. The cleanup in fail would otherwise close the number a second time, when it
  // may already belong to another file.
  const int fd = std::exchange(m_fd, -1);
  // A close that fails may have lost written bytes (a network file system): the file is not
  // put in place.
  if (::close(fd) != 0) fail(WriteFailure(m_path, errno));
  // m_temporary is still set here, so a failed rename removes the temporary file through fail.
  // After success it is cleared, and the destructor finds nothing to unlink.
  if (::rename(QFile::encodeName(m_temporary).constData(),
               QFile::encodeName(m_target).constData()) != 0)
    fail(WriteFailure(m_path, errno));
  m_temporary.clear();
  if (m_sync) {
    // The rename itself on the disk; a folder that cannot be synced changes nothing here.
    const int dir = ::open(QFile::encodeName(QFileInfo(m_target).absolutePath()).constData(),
                           O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
      ::fsync(dir);
      ::close(dir);
    }
  }
  QIODevice::close();
}

// pread leaves the write position alone, so the next write still goes to the end of what was
// written. Reaching the end of the file before size bytes gives false, with data perhaps partly
// filled; m_failure is not set.
bool CheckedFile::ReadAt(qint64 offset, char* data, qint64 size) {
  if (Failed() || m_fd < 0) return false;
  qint64 done = 0;
  while (done < size) {
    const ssize_t n = ::pread(m_fd, data + done, std::size_t(size - done), off_t(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += n;
  }
  return true;
}

void CheckedFile::CutTo(qint64 size) {
  if (m_fd < 0 && !Failed()) fail(CreateFailure(m_path, EBADF));
  if (Failed()) fail(m_failure);
  // ftruncate does not move the write position. Without the seek, the next write after a cut from
  // 100 to 40 bytes would land at 100 and leave zeros between.
  if (::ftruncate(m_fd, off_t(size)) != 0 || ::lseek(m_fd, off_t(size), SEEK_SET) != off_t(size))
    fail(WriteFailure(m_path, errno));
}

// Can be called repeatedly and after Commit: with m_fd at -1 and no temporary name there is
// nothing left to remove. It leaves m_failure as it is.
void CheckedFile::Discard() noexcept {
  removeTemporary();
  if (isOpen()) QIODevice::close();
}

// The text is stored before the cleanup, so Failed() holds for a caller that catches the exception
// and goes on using the writer.
void CheckedFile::fail(const QString& failure) {
  m_failure = failure;
  setErrorString(failure);
  Discard();
  throw Exception(failure);
}

void CheckedFile::removeTemporary() noexcept {
  if (m_fd >= 0) ::close(std::exchange(m_fd, -1));
  if (!m_temporary.isEmpty())
    ::unlink(QFile::encodeName(std::exchange(m_temporary, {})).constData());
}
