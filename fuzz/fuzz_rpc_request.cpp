// The server's handling of what a client sends: the bytes as an HTTP request through the
// server's parser limits, and as a JSON-RPC body through parsing, argument checks and the
// module's reply writing. Every reply must be one well-formed JSON-RPC object.

#include "appserver/dispatch.h"

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <cstdint>
#include <cstdlib>

namespace {

using namespace appserver;
namespace beast = boost::beast;
namespace http = beast::http;

// Answers every query with one row made of its own text parameters and dates, so the reply
// writer sees whatever texts the request carried.
class EchoStore final : public Store {
public:
  void Run(Query q, std::initializer_list<QueryParam> params, PacketWriter& out,
           std::size_t maxRows) override {
    if (maxRows == 0) return;
    out.BeginRow();
    auto p = params.begin();
    for (ColumnType type : TextOf(q).columns) {
      const bool have = p != params.end();
      if (type == ColumnType::Text)
        out.Text(have && !p->isDay ? p->text : "x");
      else
        out.Date(have && p->isDay ? static_cast<double>(p->day) : 0.5);
      if (have) ++p;
    }
    out.EndRow();
  }
};

// A reply is UTF-8 JSON: {"jsonrpc":"2.0","id":<text, number or null>, and a result or an
// error with its code and message.
void checkReply(const rapidjson::StringBuffer& out, int status) {
  if (status == 204) {
    if (out.GetSize() != 0) std::abort();
    return;
  }
  rapidjson::Document d;
  d.Parse<rapidjson::kParseValidateEncodingFlag>(out.GetString(), out.GetSize());
  if (d.HasParseError() || !d.IsObject() || !d.HasMember("jsonrpc") || !d.HasMember("id") ||
      (d.HasMember("result") == d.HasMember("error")))
    std::abort();
  const rapidjson::Value& id = d["id"];
  if (!id.IsString() && !id.IsNumber() && !id.IsNull()) std::abort();
  if (d.HasMember("error")) {
    const rapidjson::Value& e = d["error"];
    if (!e.IsObject() || !e.HasMember("code") || !e["code"].IsInt() || !e.HasMember("message") ||
        !e["message"].IsString())
      std::abort();
  }
}

void dispatch(std::string_view target, std::string_view body) {
  static const Registry registry = BuiltinModules();
  EchoStore store;
  rapidjson::StringBuffer out;
  const DispatchResult r = Dispatch(registry, target, body, store, out, nullptr);
  checkReply(out, r.httpStatus);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  dispatch("/rpc/LRC47300.rdmRegApurContrib", bytes);

  http::request_parser<http::string_body> parser;
  parser.header_limit(8 * 1024);
  parser.body_limit(64 * 1024);
  beast::error_code ec;
  parser.put(boost::asio::buffer(data, size), ec);
  if (!ec && parser.is_done()) {
    const auto target = parser.get().target();
    dispatch(std::string_view(target.data(), target.size()), parser.get().body());
  }
  return 0;
}
