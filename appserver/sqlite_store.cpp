#include "appserver/store.h"

#include <sqlite3.h>

#include <array>
#include <utility>

namespace appserver {

namespace {

constexpr std::size_t kQueryCount = 5;

class SqliteStore final : public Store {
public:
  explicit SqliteStore(const std::string& path) {
    try {
      // Read-only, one connection per thread: no SQLite mutex on the hot path.
      if (sqlite3_open_v2(path.c_str(), &m_db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX,
                          nullptr) != SQLITE_OK)
        fail("cannot open the database");
      sqlite3_busy_timeout(m_db, 2000);
      // Preparing every query at once also proves that the tables are there.
      for (std::size_t i = 0; i < kQueryCount; ++i) {
        if (sqlite3_prepare_v3(m_db, TextOf(static_cast<Query>(i)).sql, -1,
                               SQLITE_PREPARE_PERSISTENT, &m_stmts[i], nullptr) != SQLITE_OK)
          fail("cannot prepare a query");
      }
    } catch (...) {
      close();
      throw;
    }
  }

  ~SqliteStore() override { close(); }

  void Run(Query q, std::initializer_list<QueryParam> params, PacketWriter& out,
           std::size_t maxRows) override {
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
      if (rc != SQLITE_OK) fail("cannot bind a parameter");
      ++index;
    }

    std::size_t rows = 0;
    for (;;) {
      const int rc = sqlite3_step(st);
      if (rc == SQLITE_DONE) break;
      if (rc != SQLITE_ROW) fail("cannot read a query's rows");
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

private:
  void close() {
    for (sqlite3_stmt*& s : m_stmts) sqlite3_finalize(std::exchange(s, nullptr));
    sqlite3_close(std::exchange(m_db, nullptr));
  }

  [[noreturn]] void fail(const char* what) {
    throw StoreError(std::string("SQLite: ") + what + ": " +
                     (m_db ? sqlite3_errmsg(m_db) : "out of memory"));
  }

  sqlite3* m_db = nullptr;
  std::array<sqlite3_stmt*, kQueryCount> m_stmts{};
};

}  // namespace

std::unique_ptr<Store> OpenSqliteStore(const std::string& path) {
  return std::make_unique<SqliteStore>(path);
}

}  // namespace appserver
