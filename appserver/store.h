#pragma once

// Reading the company database for the remote modules: a handful of fixed queries, run
// with bound parameters on a connection owned by one server thread.

#include "appserver/rpc.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

struct DatabaseSettings;

namespace appserver {

// The queries of the server, with the same standard SQL text for every engine.
enum class Query { AllBooks, OneBook, MapsOf, MapsEndingFrom, MapHolding };
enum class ColumnType { Text, Date };

struct QueryText {
  const char* sql;
  std::initializer_list<ColumnType> columns;
  // Per parameter, in order: the width in characters of the text column it is compared
  // with (0 for a date).
  std::initializer_list<int> widths;
};
const QueryText& TextOf(Query q);

// A bound value: a text, or a calendar day (OLE day number) compared with DATE columns.
struct QueryParam {
  static QueryParam Text(std::string_view t) { return {false, t, 0}; }
  static QueryParam Day(std::int64_t oleDay) { return {true, {}, oleDay}; }
  bool isDay;
  std::string_view text;
  std::int64_t day;
};

// Writes a data packet into a JSON writer: the field list, then the rows cell by cell.
class PacketWriter {
public:
  struct FieldDecl {
    const char* name;
    ColumnType type;
    int size;  // characters of a text field
  };
  explicit PacketWriter(JsonWriter& w) : m_w(w) {}
  void Begin(std::initializer_list<FieldDecl> fields);
  void BeginRow() { m_w.StartArray(); }
  void EndRow() { m_w.EndArray(); }
  void Text(std::string_view s);  // throws StoreError when s is not UTF-8
  void Date(double ole);
  void Null() { m_w.Null(); }
  void End();

private:
  JsonWriter& m_w;
};

// A failure of the database. detail names what failed for the server's log; it is never
// sent to a client.
class StoreError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// The database is locked by another writer: the same call may succeed a moment later. The
// connection is kept.
class StoreBusy : public StoreError {
public:
  using StoreError::StoreError;
};

// Where a database file is: device and inode. The path naming another file than the one a
// connection opened means the database was replaced under the server.
struct FileId {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool operator==(const FileId&) const = default;
};
// The file the path names now; nullopt when it names none.
std::optional<FileId> FileIdOf(const std::string& path);

// The database file's path is looked at at most this often by all the connections of a server
// together (a stat costs as much as a short call); a connection told that the file was replaced
// looks at once.
inline constexpr std::chrono::milliseconds kFileCheckInterval{100};

// What a connection's data is: equal versions mean that nothing was committed to the file in
// between, so that a reply computed at one version is the reply at the other.
struct DataVersion {
  FileId file;
  std::uint64_t opening = 0;   // counts the connection's openings
  std::uint32_t counter = 0;   // SQLite's file change counter (offset 24 of the header)
  std::uint32_t pages = 0;     // and the rest of what SQLite compares to trust its page cache
  std::uint64_t freelist = 0;  // (offsets 28 to 39)
  bool operator==(const DataVersion&) const = default;
};

using LogFunction = std::function<void(std::string_view)>;

// What the connections of one server share: the log, and the database file they last saw,
// so that a replaced file is logged once rather than once per connection.
class StoreShared {
public:
  explicit StoreShared(LogFunction log = {}) : m_log(std::move(log)) {}
  // True when the calling connection should look at the database file's path now: once per
  // kFileCheckInterval for one connection of the server, and for every connection that has not
  // looked since the path was last seen naming another file (seen: the connection's own
  // Generation when it last looked, updated here).
  bool FileCheckDue(std::uint64_t& seen);
  // Grows each time the path is seen naming another file.
  std::uint64_t Generation() const { return m_generation.load(std::memory_order_acquire); }
  void Log(std::string_view line) const;
  // Run when a connection finds the file replaced; the server asks every connection's thread
  // to Refresh, so that idle connections let go of the old file too.
  void OnReplaced(std::function<void()> notify) { m_notify = std::move(notify); }
  // A connection opened the file; the first one tells which file the path names.
  void Opened(const std::optional<FileId>& id);
  // A connection looked at the path (now: the file it names, nullopt when none). Logged, and
  // every connection told, the first time the path is seen naming another file.
  void Replaced(const std::string& path, const std::optional<FileId>& now);

  // Connections of an engine that finds an open database by its path (embedded Firebird):
  // every one open on a replaced file must be closed before one opens the new file, or it
  // would join the old database. Attach and Detach tell which file a connection holds.
  void Attach(const std::optional<FileId>& id);
  void Detach(const std::optional<FileId>& id);
  // True while a connection holds another file than now.
  bool OtherFileAttached(const std::optional<FileId>& now);

private:
  LogFunction m_log;
  std::function<void()> m_notify;
  std::atomic<std::int64_t> m_nextCheck{0};  // steady clock, nanoseconds
  std::atomic<std::uint64_t> m_generation{0};
  std::mutex m_mutex;
  bool m_known = false;
  std::optional<FileId> m_current;
  std::vector<std::optional<FileId>> m_attached;  // the file of each open connection
};

class Store {
public:
  virtual ~Store();
  // Runs the query with its parameters in order and writes at most maxRows rows.
  virtual void Run(Query q, std::initializer_list<QueryParam> params, PacketWriter& out,
                   std::size_t maxRows = SIZE_MAX) = 0;
  // Between calls, on the connection's thread: closes the connection when its file was
  // replaced (the next call opens the new one). A call does the same when
  // StoreShared::FileCheckDue says so.
  virtual void Refresh() {}
  // The version of the data the next call reads, where the engine gives an exact one (SQLite
  // in rollback-journal mode: the file header's counters, as SQLite compares them to trust its
  // own page cache); nullopt otherwise (a write-ahead log, Firebird, ODBC, a connection not
  // open or a file too short to be a database). Looks at the file's path when due.
  virtual std::optional<DataVersion> Version() { return std::nullopt; }
  // For the health check: why the database cannot be read now, empty when it can. A
  // connection that failed is opened anew to tell; an open one to a database server is asked
  // with a round trip. Engines on a local file answer empty (a call tells their faults).
  virtual std::string Unreachable() { return {}; }
};

// A store whose engine reads a database file by its path (SQLite, embedded Firebird; on a
// database server the path is empty and nothing is looked at). Refresh closes the connection
// (Close) when the path names another file than the one it opened, takes that file as its own
// and tells the shared state (logged once per server).
class FileStore : public Store {
public:
  void Refresh() final;

protected:
  explicit FileStore(StoreShared& shared) : m_shared(shared) {}
  // Lets go of the connection; the next call opens it again.
  virtual void Close() = 0;
  // Refresh when StoreShared::FileCheckDue says so, before a call.
  void RefreshWhenDue() {
    if (m_shared.FileCheckDue(m_generation)) Refresh();
  }

  StoreShared& m_shared;
  std::string m_path;            // the database file; empty on a server
  std::optional<FileId> m_file;  // the file the connection opened

private:
  std::uint64_t m_generation = 0;  // of the path, when this connection last looked
};

// Opens a connection for the calling thread (SQLite through its C API; Firebird on a server
// through its client library's interfaces; embedded Firebird and ODBC through Qt SQL under the
// connection name). Throws StoreError; a database locked by a
// writer while it opens is no failure (the first call opens it).
//
// A connection that failed is dropped and opened anew by the next call. Before a call the
// path of a database file (SQLite, embedded Firebird) is checked (at most once per
// kFileCheckInterval): when it names another file, the connection is opened anew on it. A text
// longer than the column it is compared with cannot be there: the query finds nothing, without
// asking the database.
std::unique_ptr<Store> OpenStore(const DatabaseSettings& settings,
                                 const std::string& connectionName, StoreShared& shared);
std::unique_ptr<Store> OpenSqliteStore(const std::string& path, StoreShared& shared);
// Firebird on a server (settings.host set) is read through the client library's own
// interfaces, in a read-only read-committed transaction; OpenStore throws StoreError when the
// library does not load or LRC_APPSERVER_QTSQL asks for Qt SQL there (its driver never sees
// other connections' commits), and serves other engines through Qt SQL.
bool FirebirdClientAvailable();
std::unique_ptr<Store> OpenFirebirdStore(const DatabaseSettings& settings, StoreShared& shared);
std::unique_ptr<Store> OpenQtSqlStore(const DatabaseSettings& settings,
                                      const std::string& connectionName, StoreShared& shared);

// False when a text parameter is longer, in characters without its trailing blanks, than the
// width of its column.
bool FitsColumns(const QueryText& text, std::initializer_list<QueryParam> params);

}  // namespace appserver
