#include "appserver/store.h"

#include "platform/db/sqlite.h"

#include <array>
#include <utility>

namespace appserver {

namespace {

constexpr std::size_t kQueryCount = 5;

// A failure of the connection itself (the file unreadable, emptied, not a database): the
// connection is dropped and the next call opens it anew.
class ConnectionFailed : public StoreError {
public:
  ConnectionFailed(const std::string& what, int code) : StoreError(what), code(code) {}
  int code;  // the engine's extended result code
};

bool isBusy(int rc) {
  return (rc & 0xff) == SQLITE_BUSY;
}

class SqliteStore final : public FileStore {
public:
  SqliteStore(std::string path, StoreShared& shared) : FileStore(shared) {
    m_path = std::move(path);
    try {
      open();
    } catch (const StoreBusy&) {
      // A writer holds the lock now; the first call opens the connection.
    } catch (const ConnectionFailed& e) {
      if (e.code != SQLITE_READONLY_ROLLBACK || !RollBackHotJournal(m_path.c_str())) throw;
      open();
    }
    m_shared.Opened(m_file);
  }

  ~SqliteStore() override { close(); }

  void Run(Query q, std::initializer_list<QueryParam> params, PacketWriter& out,
           std::size_t maxRows) override {
    RefreshWhenDue();
    for (bool recovered = false, retried = false;;) {
      const bool fresh = !m_db;
      std::size_t rows = 0;
      try {
        if (fresh) open();
        run(q, params, out, maxRows, rows);
        return;
      } catch (const ConnectionFailed& e) {
        close();
        if (rows > 0) throw;
        // The hot journal is met before any row is read: the call runs again once rolled back.
        if (!recovered && e.code == SQLITE_READONLY_ROLLBACK &&
            RollBackHotJournal(m_path.c_str())) {
          recovered = true;
          continue;
        }
        // A connection of an earlier call that fails (its file emptied, or replaced since the
        // path was last looked at): once more on the file the path names now.
        if (fresh || retried) throw;
        retried = true;
        m_shared.Log(std::string("a conexão com o banco de dados falhou (") + e.what() +
                     "); a chamada é feita de novo numa conexão nova");
        Refresh();
      }
    }
  }

  void Close() override { close(); }

  std::optional<DataVersion> Version() override {
    RefreshWhenDue();
    if (!m_db || !m_file) return std::nullopt;
    // Read through the connection's own file, without a lock: a commit writes the header's
    // counters before it ends, so a commit that ended before this read is seen by it, and one
    // under way is seen by the next call; the caller reads again after its query to know that
    // nothing came in between.
    sqlite3_file* file = nullptr;
    if (sqlite3_file_control(m_db.Handle(), "main", SQLITE_FCNTL_FILE_POINTER, &file) !=
            SQLITE_OK ||
        !file || !file->pMethods)
      return std::nullopt;
    unsigned char h[22];  // offsets 18 to 39
    if (file->pMethods->xRead(file, h, sizeof h, 18) != SQLITE_OK) return std::nullopt;
    // Format versions 1: rollback journal. With a write-ahead log (2) commits go to the log,
    // not to the header.
    if (h[0] != 1 || h[1] != 1) return std::nullopt;
    const auto be32 = [&h](int at) {
      return std::uint32_t{h[at]} << 24 | std::uint32_t{h[at + 1]} << 16 |
             std::uint32_t{h[at + 2]} << 8 | std::uint32_t{h[at + 3]};
    };
    return DataVersion{*m_file, m_openings, be32(6), be32(10),
                       std::uint64_t{be32(14)} << 32 | be32(18)};
  }

private:
  void open() {
    ++m_openings;
    try {
      m_file = FileIdOf(m_path);
      // Read-only, one connection per thread: no SQLite mutex on the hot path.
      if (m_db.Open(m_path.c_str(), SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX) != SQLITE_OK)
        fail(SQLITE_ERROR, "não foi possível abrir o banco de dados");
      // No busy handler: a call that meets a writer's lock is answered busy at once, and the
      // server runs it again later without blocking its thread.
      m_db.SetBusyTimeout(0);
      // Preparing every query at once also proves that the tables are there.
      for (std::size_t i = 0; i < kQueryCount; ++i) {
        const int rc = m_stmts[i].Prepare(m_db.Handle(), TextOf(static_cast<Query>(i)).sql,
                                          SQLITE_PREPARE_PERSISTENT);
        if (rc != SQLITE_OK) fail(rc, "não foi possível preparar as consultas");
      }
    } catch (...) {
      close();
      throw;
    }
  }

  void run(Query q, std::initializer_list<QueryParam> params, PacketWriter& out,
           std::size_t maxRows, std::size_t& rows) {
    SqliteStatement& st = m_stmts[static_cast<std::size_t>(q)];
    const QueryText& text = TextOf(q);
    struct Reset {
      SqliteStatement& st;
      ~Reset() {
        st.Reset();
        st.ClearBindings();
      }
    } reset{st};

    int index = 1;
    for (const QueryParam& p : params) {
      int rc;
      if (p.isDay) {
        const CivilDate c = CivilFromOleDay(p.day);
        rc = st.BindDay(index, c.year, static_cast<int>(c.month), static_cast<int>(c.day));
      } else {
        rc = st.BindText(index, p.text, false);
      }
      if (rc != SQLITE_OK) fail(rc, "não foi possível passar um parâmetro à consulta");
      ++index;
    }

    for (;;) {
      const int rc = st.Step();
      if (rc == SQLITE_DONE) break;
      if (rc != SQLITE_ROW) fail(rc, "não foi possível ler o resultado de uma consulta");
      if (rows++ == maxRows) break;
      out.BeginRow();
      int col = 0;
      for (ColumnType type : text.columns) {
        const int kind = st.ColumnType(col);
        if (kind == SQLITE_NULL) {
          out.Null();
        } else {
          const std::string_view s = st.ColumnText(col);
          if (type == ColumnType::Text) {
            out.Text(s);
          } else {
            const auto ole = kind == SQLITE_TEXT ? OleFromIsoText(s) : std::nullopt;
            if (!ole) throw StoreError("a date column holds a value that is not a YYYY-MM-DD text");
            out.Date(*ole);
          }
        }
        ++col;
      }
      out.EndRow();
    }
  }

  void close() {
    for (SqliteStatement& s : m_stmts) s.Finalize();
    m_db.Close();
  }

  // A lock held by a writer keeps the connection; anything else drops it. The text says in
  // Portuguese what failed and, for the file's faults, why, the engine's sentence after it.
  [[noreturn]] void fail(int rc, const char* what) {
    const std::string detail =
        std::string("SQLite: ") + what + ": " + SqliteErrorText(m_db.Handle()).toStdString();
    if (isBusy(rc)) throw StoreBusy(detail);
    throw ConnectionFailed(detail, m_db.Handle() ? sqlite3_extended_errcode(m_db.Handle()) : rc);
  }

  std::uint64_t m_openings = 0;
  SqliteDatabase m_db;
  std::array<SqliteStatement, kQueryCount> m_stmts;
};

}  // namespace

std::unique_ptr<Store> OpenSqliteStore(const std::string& path, StoreShared& shared) {
  return std::make_unique<SqliteStore>(path, shared);
}

}  // namespace appserver
