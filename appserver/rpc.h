#pragma once

// JSON-RPC 2.0 as the application server speaks it: parsing a request body, writing a
// result or an error reply, and the OLE dates of the wire. Plain C++ over RapidJSON, no Qt.

#include "platform/base/civildate.h"

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace appserver {

enum ErrorCode : int {
  kParseError = -32700,
  kInvalidRequest = -32600,
  kMethodNotFound = -32601,
  kInvalidParams = -32602,
  kInternalError = -32603,
  kUnknownModule = -32001,
  kDatabaseFailure = -32002,
  kAccessDenied = -32003,
  kDatabaseBusy = -32004,  // locked by another writer for the whole busy time-out
  kServerFull = -32005,    // the server holds as many connections as it may (HTTP 503)
};

// A failure that becomes a JSON-RPC error object; message is a sentence fit for a user.
struct RpcError {
  int code;
  std::string message;
};

// A parsed request; its values live in doc.
struct RpcRequest {
  rapidjson::Document doc;
  const rapidjson::Value* id = nullptr;  // nullptr: no id was given or it could not be read
  bool notification = false;             // a valid request without an id: no reply wanted
  std::string_view method;
  const rapidjson::Value* params = nullptr;  // an array, or nullptr when absent
};

// Parses a request body: one JSON-RPC 2.0 call with positional params (batches and named
// params are refused). A text that is not valid Unicode (an escaped lone surrogate) or a
// number beyond a double makes the body unreadable, like malformed JSON. On failure returns
// the error; req.id is then the request's id when it could be read, for the error reply.
std::optional<RpcError> ParseRequest(std::string_view body, RpcRequest& req);

using JsonWriter =
    rapidjson::Writer<rapidjson::StringBuffer, rapidjson::UTF8<>, rapidjson::UTF8<>,
                      rapidjson::CrtAllocator, rapidjson::kWriteValidateEncodingFlag>;

// Starts {"jsonrpc":"2.0","id":..,"result": and leaves the writer where the result goes;
// EndResult closes the object.
void BeginResult(JsonWriter& w, const rapidjson::Value* id);
void EndResult(JsonWriter& w);
// A whole error reply.
void WriteError(rapidjson::StringBuffer& out, const rapidjson::Value* id, const RpcError& error);

// A positional argument of the wire: a JSON string, or a date object {"$date": <OLE date>}.
bool IsText(const rapidjson::Value& v);
std::optional<double> AsOleDate(const rapidjson::Value& v);

// OLE dates: platform/base/civildate.h.
// "YYYY-MM-DD" (the SQLite text form of a date) of an OLE day.
std::string IsoDate(std::int64_t oleDay);
// Reads "YYYY-MM-DD", optionally followed by " hh:mm[:ss]" or "Thh:mm[:ss]", as an OLE date.
std::optional<double> OleFromIsoText(std::string_view text);

// True when text is safe to quote back in a message (a registered-name like text).
bool IsPlainName(std::string_view text);

}  // namespace appserver
