#include "appserver/store.h"

#include "platform/base/exceptions.h"
#include "platform/db/connection.h"
#include "platform/db/odbc.h"
#include "platform/db/sqlengine.h"

#include <QDate>
#include <QDateTime>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace appserver {

namespace {

constexpr std::size_t kQueryCount = 5;

int dbmsOf(const QSqlDatabase& db) {
  return EngineOfConnection(db).dbmsType;
}

double oleOf(const QDate& d) {
  return static_cast<double>(OleDayFromCivil(
      {d.year(), static_cast<unsigned>(d.month()), static_cast<unsigned>(d.day())}));
}

// When a Firebird database was created, as its header page holds it (days since 1858-11-17,
// and ten-thousandths of a second into the day): what tells one database file from another
// at the same path.
struct CreationStamp {
  std::int32_t day = 0;
  std::uint32_t time = 0;
  bool operator==(const CreationStamp&) const = default;
};

// The stamp in the header page of the file at path, when that file is still `file` and its
// header is one of on-disk structure 12 (Firebird 3, whose MON$CREATION_DATE is the header's
// value as it stands); nullopt otherwise.
std::optional<CreationStamp> creationStampOf(const std::string& path,
                                             const std::optional<FileId>& file) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  unsigned char header[52];
  struct stat st {};
  const bool read = ::fstat(fd, &st) == 0 &&
                    ::pread(fd, header, sizeof header, 0) == static_cast<ssize_t>(sizeof header);
  ::close(fd);
  if (!read ||
      file != FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)})
    return std::nullopt;
  // The page is written in the machine's own byte order.
  std::uint16_t ods = 0;
  CreationStamp stamp;
  std::memcpy(&ods, header + 18, sizeof ods);
  std::memcpy(&stamp.day, header + 44, sizeof stamp.day);
  std::memcpy(&stamp.time, header + 48, sizeof stamp.time);
  if (header[0] != 1 || ods != (0x8000u | 12u)) return std::nullopt;
  return stamp;
}

// Firebird (embedded or on a server) and the ODBC drivers of the customer sites. The
// connection belongs to the thread that opened it, as Qt SQL requires.
class QtSqlStore final : public FileStore {
public:
  QtSqlStore(const DatabaseSettings& settings, const std::string& name, StoreShared& shared)
      : FileStore(shared), m_settings(settings), m_name(QString::fromStdString(name)) {
    // The embedded engine opens a file here; a server's path is the server's own.
    if (settings.engine == DatabaseSettings::Engine::Firebird && settings.host.isEmpty())
      m_path = settings.path.toStdString();
    open();
    m_shared.Opened(m_file);
  }

  ~QtSqlStore() override { close(); }

  void Run(Query q, std::initializer_list<QueryParam> params, PacketWriter& out,
           std::size_t maxRows) override {
    const QueryText& text = TextOf(q);
    // The engine refuses such a text ("string right truncation"); it cannot be in the column.
    if (!FitsColumns(text, params)) return;
    RefreshWhenDue();
    // A connection opened by an earlier call may have been lost since (the database ended the
    // attachment, the file was shut down): a call that fails on it before a row was written
    // is run once more on a new connection. The queries only read, so running one again is
    // harmless.
    for (bool retried = false;; retried = true) {
      const bool fresh = !m_db.isOpen();
      if (fresh) open();  // a failure earlier dropped the connection
      std::size_t rows = 0;
      try {
        runOnce(q, text, params, out, maxRows, rows);
        return;
      } catch (const StoreError& e) {
        // failed() dropped the connection; a bad value in a row keeps it. An ODBC driver says
        // whether the connection was lost (a SQLSTATE of class 08, or held dead): any other
        // failure there is the call's own and would only fail again.
        if (m_db.isValid() || fresh || retried || rows > 0) throw;
        if (m_settings.engine == DatabaseSettings::Engine::Odbc &&
            !ConnectionLost(QString::fromUtf8(e.what())))
          throw;
        m_shared.Log(std::string("a conexão com o banco de dados se perdeu (") + e.what() +
                     "); a chamada é feita de novo numa conexão nova");
      }
    }
  }

  void Close() override { close(); }

private:
  void runOnce(Query q, const QueryText& text, std::initializer_list<QueryParam> params,
               PacketWriter& out, std::size_t maxRows, std::size_t& rows) {
    QSqlQuery& query = *m_queries[static_cast<std::size_t>(q)];
    int index = 0;
    for (const QueryParam& p : params) {
      if (p.isDay) {
        const CivilDate c = CivilFromOleDay(p.day);
        const QDate day(c.year, static_cast<int>(c.month), static_cast<int>(c.day));
        query.bindValue(index++, SqlBindValue(day, SqlType::Date, dbmsOf(m_db)));
      } else {
        query.bindValue(index++,
                        QString::fromUtf8(p.text.data(), static_cast<qsizetype>(p.text.size())));
      }
    }
    if (!query.exec()) failed(query, "não foi possível executar uma consulta");

    while (rows < maxRows && query.next()) {
      ++rows;
      out.BeginRow();
      int col = 0;
      for (ColumnType type : text.columns) {
        const QVariant v = query.value(col++);
        if (v.isNull()) {
          out.Null();
        } else if (type == ColumnType::Text) {
          const QByteArray utf8 = v.toString().toUtf8();
          out.Text(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
        } else {
          out.Date(dateOf(v));
        }
      }
      out.EndRow();
    }
    if (query.lastError().isValid())
      failed(query, "não foi possível ler o resultado de uma consulta");
    query.finish();
  }

  void open() {
    if (!m_path.empty()) {
      m_file = FileIdOf(m_path);
      // The engine would hand this connection the old database while another holds it.
      if (m_shared.OtherFileAttached(m_file))
        throw StoreBusy("the replaced database file is still open on another connection");
    }
    try {
      m_db = OpenNamedConnection(m_name, m_settings);
    } catch (const Exception& e) {
      throw StoreError(e.Message().toStdString());
    }
    if (!m_path.empty()) {
      m_shared.Attach(m_file);
      m_attached = true;
      // A database whose last attachment has just ended is still shutting down inside the
      // engine for a moment, and an attachment by its path made meanwhile joins it: the
      // replaced file, not the one the path names now.
      if (const auto onDisk = creationStampOf(m_path, m_file);
          onDisk && attachedStamp() != *onDisk) {
        close();
        throw StoreBusy("the engine still serves the replaced database file by its path");
      }
    }
    for (std::size_t i = 0; i < kQueryCount; ++i) {
      m_queries[i].emplace(m_db);
      m_queries[i]->setForwardOnly(true);
      if (!m_queries[i]->prepare(QString::fromLatin1(TextOf(static_cast<Query>(i)).sql)))
        failed(*m_queries[i], "não foi possível preparar as consultas");
    }
  }

  // The stamp of the database this connection is attached to, as the engine tells it.
  CreationStamp attachedStamp() {
    QSqlError error;
    {
      QSqlQuery q(m_db);
      q.setForwardOnly(true);
      if (q.exec(QStringLiteral(
              "SELECT DATEDIFF(DAY FROM DATE '1858-11-17' TO CAST(MON$CREATION_DATE AS DATE)),"
              " CAST(EXTRACT(HOUR FROM MON$CREATION_DATE) * 36000000"
              " + EXTRACT(MINUTE FROM MON$CREATION_DATE) * 600000"
              " + EXTRACT(SECOND FROM MON$CREATION_DATE) * 10000 AS INTEGER)"
              " FROM MON$DATABASE")) &&
          q.next())
        return CreationStamp{static_cast<std::int32_t>(q.value(0).toLongLong()),
                             static_cast<std::uint32_t>(q.value(1).toLongLong())};
      error = q.lastError();
    }
    failed(error, "não foi possível ler a identificação do banco de dados");
  }

  void close() {
    if (m_attached) m_shared.Detach(m_file);
    m_attached = false;
    for (auto& q : m_queries) q.reset();
    if (m_db.isValid()) m_db.close();
    m_db = QSqlDatabase();
    QSqlDatabase::removeDatabase(m_name);
  }

  // The connection is dropped so that the next call opens it anew (a server restarted).
  [[noreturn]] void failed(const QSqlQuery& query, const char* what) {
    failed(query.lastError(), what, OdbcFailureNote(query));
  }
  [[noreturn]] void failed(const QSqlError& error, const char* what, const QString& note = {}) {
    const QString detail = note.isEmpty() ? error.text() : error.text() + QLatin1Char(' ') + note;
    close();
    throw StoreError(std::string(what) + ": " + detail.toStdString());
  }

  double dateOf(const QVariant& v) {
    switch (v.metaType().id()) {
      case QMetaType::QDate:
        return oleOf(v.toDate());
      case QMetaType::QDateTime: {
        const QDateTime dt = v.toDateTime();
        const double day = oleOf(dt.date());
        const double frac = dt.time().msecsSinceStartOfDay() / 86400000.0;
        return day < 0 ? day - frac : day + frac;
      }
      default: {
        const QByteArray text = v.toString().toUtf8();
        if (const auto ole = OleFromIsoText(std::string_view(text.constData(), text.size())))
          return *ole;
        throw StoreError("a date column holds a value that is not a date");
      }
    }
  }

  DatabaseSettings m_settings;
  QString m_name;
  bool m_attached = false;  // counted in m_shared as holding m_file
  QSqlDatabase m_db;
  std::array<std::optional<QSqlQuery>, kQueryCount> m_queries;
};

}  // namespace

std::unique_ptr<Store> OpenQtSqlStore(const DatabaseSettings& settings, const std::string& name,
                                      StoreShared& shared) {
  return std::make_unique<QtSqlStore>(settings, name, shared);
}

}  // namespace appserver

namespace appserver {

std::unique_ptr<Store> OpenStore(const DatabaseSettings& settings, const std::string& name,
                                 StoreShared& shared) {
  if (settings.engine == DatabaseSettings::Engine::SQLite)
    return OpenSqliteStore(settings.path.toStdString(), shared);
  if (settings.engine == DatabaseSettings::Engine::Firebird && !settings.host.isEmpty()) {
    // Qt's InterBase driver reads in a read-write snapshot transaction per statement, kept
    // while the statement is: a server on it keeps serving what the database held at its
    // first call, and holds write transactions open.
    if (std::getenv("LRC_APPSERVER_QTSQL"))
      throw StoreError(
          "LRC_APPSERVER_QTSQL não serve um servidor Firebird: pelo Qt SQL o servidor de "
          "aplicação não veria o que outros gravam. Retire a variável do ambiente do serviço.");
    if (!FirebirdClientAvailable())
      throw StoreError(
          "a biblioteca cliente do Firebird (libfbclient.so.2) não pôde ser carregada; "
          "instale o pacote libfbclient2.");
    return OpenFirebirdStore(settings, shared);
  }
  return OpenQtSqlStore(settings, name, shared);
}

}  // namespace appserver
