#pragma once

// Reading the company database for the remote modules: a handful of fixed queries, run
// with bound parameters on a connection owned by one server thread.

#include "appserver/rpc.h"

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

struct DatabaseSettings;

namespace appserver {

// The queries of the server, with the same standard SQL text for every engine.
enum class Query { AllBooks, OneBook, MapsOf, MapsEndingFrom, MapHolding };
enum class ColumnType { Text, Date };

struct QueryText {
  const char* sql;
  std::initializer_list<ColumnType> columns;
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

class Store {
public:
  virtual ~Store();
  // Runs the query with its parameters in order and writes at most maxRows rows.
  virtual void Run(Query q, std::initializer_list<QueryParam> params, PacketWriter& out,
                   std::size_t maxRows = SIZE_MAX) = 0;
};

// Opens a connection for the calling thread (SQLite through its C API; Firebird and ODBC
// through Qt SQL under the connection name). Throws StoreError.
std::unique_ptr<Store> OpenStore(const DatabaseSettings& settings,
                                 const std::string& connectionName);
std::unique_ptr<Store> OpenSqliteStore(const std::string& path);
std::unique_ptr<Store> OpenQtSqlStore(const DatabaseSettings& settings,
                                      const std::string& connectionName);

}  // namespace appserver
