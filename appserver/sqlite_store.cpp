#include "appserver/store.h"

#include <sqlite3.h>

#include <array>
#include <utility>

namespace appserver {

namespace {

constexpr std::size_t kQueryCount = 5;

// A failure of the connection itself (the file unreadable, emptied, not a database): the
// connection is dropped and the next call opens it anew.
class ConnectionFailed : public StoreError {
public:
  using StoreError::StoreError;
};

bool isBusy(int rc) {
  return (rc & 0xff) == SQLITE_BUSY;
}

class SqliteStore final : public Store {
public:
  SqliteStore(std::string path, StoreShared& shared) : m_path(std::move(path)), m_shared(shared) {
    try {
      open();
    } catch (const StoreBusy&) {
      // A writer holds the lock now; the first call opens the connection.
    }
    m_shared.Opened(m_file);
  }

  ~SqliteStore() override { close(); }

  void Run(Query q, std::initializer_list<QueryParam> params, PacketWriter& out,
           std::size_t maxRows) override {
    if (m_check.Due()) Refresh();
    if (!m_db) open();
    try {
      run(q, params, out, maxRows);
    } catch (const ConnectionFailed&) {
      close();
      throw;
    }
  }

  void Refresh() override {
    const auto now = FileIdOf(m_path);
    if (now == m_file) return;
    close();
    m_file = now;
    m_shared.Replaced(m_path, now);
  }

private:
  void open() {
    try {
      m_file = FileIdOf(m_path);
      // Read-only, one connection per thread: no SQLite mutex on the hot path.
      if (sqlite3_open_v2(m_path.c_str(), &m_db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX,
                          nullptr) != SQLITE_OK)
        fail(SQLITE_ERROR, "cannot open the database");
      // No busy handler: a call that meets a writer's lock is answered busy at once, and the
      // server runs it again later without blocking its thread.
      sqlite3_busy_timeout(m_db, 0);
      // Preparing every query at once also proves that the tables are there.
      for (std::size_t i = 0; i < kQueryCount; ++i) {
        const int rc = sqlite3_prepare_v3(m_db, TextOf(static_cast<Query>(i)).sql, -1,
                                          SQLITE_PREPARE_PERSISTENT, &m_stmts[i], nullptr);
        if (rc != SQLITE_OK) fail(rc, "cannot prepare a query");
      }
    } catch (...) {
      close();
      throw;
    }
  }

  void run(Query q, std::initializer_list<QueryParam> params, PacketWriter& out,
           std::size_t maxRows) {
    sqlite3_stmt* st = m_stmts[static_cast<std::size_t>(q)];
    const QueryText& text = TextOf(q);
    struct Reset {
      sqlite3_stmt* st;
      ~Reset() {
        sqlite3_reset(st);
        sqlite3_clear_bindings(st);
      }
    } reset{st};

    int index = 1;
    for (const QueryParam& p : params) {
      int rc;
      if (p.isDay) {
        const std::string iso = IsoDate(p.day);
        rc = sqlite3_bind_text(st, index, iso.data(), static_cast<int>(iso.size()),
                               SQLITE_TRANSIENT);
      } else {
        rc = sqlite3_bind_text(st, index, p.text.data(), static_cast<int>(p.text.size()),
                               SQLITE_STATIC);
      }
      if (rc != SQLITE_OK) fail(rc, "cannot bind a parameter");
      ++index;
    }

    std::size_t rows = 0;
    for (;;) {
      const int rc = sqlite3_step(st);
      if (rc == SQLITE_DONE) break;
      if (rc != SQLITE_ROW) fail(rc, "cannot read a query's rows");
      if (rows++ == maxRows) break;
      out.BeginRow();
      int col = 0;
      for (ColumnType type : text.columns) {
        const int kind = sqlite3_column_type(st, col);
        if (kind == SQLITE_NULL) {
          out.Null();
        } else {
          const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, col));
          const std::string_view s(p ? p : "",
                                   static_cast<std::size_t>(sqlite3_column_bytes(st, col)));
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
    for (sqlite3_stmt*& s : m_stmts) sqlite3_finalize(std::exchange(s, nullptr));
    sqlite3_close(std::exchange(m_db, nullptr));
  }

  // A lock held by a writer keeps the connection; anything else drops it.
  [[noreturn]] void fail(int rc, const char* what) {
    const std::string detail =
        std::string("SQLite: ") + what + ": " + (m_db ? sqlite3_errmsg(m_db) : "out of memory");
    if (isBusy(rc)) throw StoreBusy(detail);
    throw ConnectionFailed(detail);
  }

  std::string m_path;
  StoreShared& m_shared;
  std::optional<FileId> m_file;  // the file the connection opened
  FileCheck m_check;
  sqlite3* m_db = nullptr;
  std::array<sqlite3_stmt*, kQueryCount> m_stmts{};
};

}  // namespace

std::unique_ptr<Store> OpenSqliteStore(const std::string& path, StoreShared& shared) {
  return std::make_unique<SqliteStore>(path, shared);
}

}  // namespace appserver
