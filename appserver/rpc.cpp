/*
 * Turns a JSON-RPC body into a checked RpcRequest, writes the envelope of replies, and converts
 * dates between OLE numbers, ISO text and the wire's date objects. ParseRequest vets the whole
 * document before it reads a member. The id, method and params it hands out point into that
 * document and live only as long as it does. A result is written as BeginResult, exactly one
 * value, then EndResult, while WriteError produces a whole reply by itself.
 */
#include "appserver/rpc.h"

#include <cmath>
#include <vector>

namespace appserver {

namespace {

RpcError invalidRequest(const char* message) {
  return {kInvalidRequest, message};
}

// Reads exactly n ASCII digits at pos, with no sign or blank allowed. It checks the length itself,
// so callers may pass a pos beyond the end; on false, out may hold a partial number.
bool digits(std::string_view s, std::size_t pos, std::size_t n, int& out) {
  if (pos + n > s.size()) return false;
  out = 0;
  for (std::size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

// m must be 1 to 12, since it indexes the table. Century years are leap only when divisible by
// 400: February has 29 days in 2000 but 28 in 1900.
unsigned daysInMonth(int y, unsigned m) {
  static const unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return m == 2 && leap ? 29 : kDays[m - 1];
}

// Every string (names too) is UTF-8 the reply writer accepts and every number is finite.
// RapidJSON 1.1 decodes an escaped lone low surrogate ("\uDC00") into bytes that are not
// UTF-8, and may round a number just above the largest double to infinity; echoed in a reply,
// either would leave the writer halfway through a value, and neither is a text or number a
// method could use. Iterative, like the parse.
bool writableValues(const rapidjson::Value& root) {
  using namespace rapidjson;
  // Validate copies what it reads to an output stream; only its verdict is wanted here.
  struct Discard {
    void Put(char) {}
  } discard;
  const auto utf8 = [&discard](const Value& s) {
    GenericStringStream<UTF8<>> is(s.GetString());
    while (is.Tell() < s.GetStringLength())
      if (!Transcoder<UTF8<>, UTF8<>>::Validate(is, discard)) return false;
    return true;
  };
  std::vector<const Value*> pending{&root};
  while (!pending.empty()) {
    const Value& v = *pending.back();
    pending.pop_back();
    if (v.IsString()) {
      if (!utf8(v)) return false;
    } else if (v.IsDouble()) {
      if (!std::isfinite(v.GetDouble())) return false;
    } else if (v.IsArray()) {
      for (const Value& e : v.GetArray()) pending.push_back(&e);
    } else if (v.IsObject()) {
      for (const auto& m : v.GetObject()) {
        if (!utf8(m.name)) return false;
        pending.push_back(&m.value);
      }
    }
  }
  return true;
}

}  // namespace

std::optional<RpcError> ParseRequest(std::string_view body, RpcRequest& req) {
  using namespace rapidjson;
  // Iterative parsing: a deeply nested body must not exhaust a worker's stack.
  req.doc.Parse<kParseIterativeFlag | kParseValidateEncodingFlag>(body.data(), body.size());
  if (req.doc.HasParseError() || !writableValues(req.doc))
    return RpcError{kParseError, "O corpo da requisição não é um JSON válido."};
  if (req.doc.IsArray())
    return invalidRequest("Lotes de chamadas não são aceitos: envie uma chamada por requisição.");
  if (!req.doc.IsObject()) return invalidRequest("A requisição não é uma chamada JSON-RPC 2.0.");

  // The id is read before the other members so that an error found further down can still be
  // answered under it. An id of a wrong type leaves req.id null.
  const auto id = req.doc.FindMember("id");
  if (id != req.doc.MemberEnd()) {
    if (!id->value.IsString() && !id->value.IsNumber() && !id->value.IsNull())
      return invalidRequest("O identificador da chamada deve ser um texto ou um número.");
    req.id = &id->value;
  }
  const auto version = req.doc.FindMember("jsonrpc");
  if (version == req.doc.MemberEnd() || !version->value.IsString() ||
      std::string_view(version->value.GetString(), version->value.GetStringLength()) != "2.0")
    return invalidRequest("A requisição não é uma chamada JSON-RPC 2.0.");
  const auto method = req.doc.FindMember("method");
  if (method == req.doc.MemberEnd() || !method->value.IsString())
    return invalidRequest("A chamada não informa o nome do método.");
  req.method = std::string_view(method->value.GetString(), method->value.GetStringLength());
  const auto params = req.doc.FindMember("params");
  if (params != req.doc.MemberEnd()) {
    // Named params are legal JSON-RPC, so they get the invalid-params code; a params value that is
    // neither object nor array makes the request itself invalid.
    if (params->value.IsObject())
      return RpcError{kInvalidParams, "Os argumentos devem ser posicionais, numa lista."};
    if (!params->value.IsArray())
      return invalidRequest("Os argumentos da chamada devem ser uma lista.");
    req.params = &params->value;
  }
  // An explicit "id": null is not a notification: req.id then points at a null value and is not
  // nullptr.
  req.notification = req.id == nullptr;
  return std::nullopt;
}

namespace {
// {"jsonrpc":"2.0","id":<id or null>, — the opening of every reply.
void writeHead(JsonWriter& w, const rapidjson::Value* id) {
  w.StartObject();
  w.Key("jsonrpc");
  w.String("2.0");
  w.Key("id");
  if (id)
    id->Accept(w);
  else
    w.Null();
}
}  // namespace

void BeginResult(JsonWriter& w, const rapidjson::Value* id) {
  writeHead(w, id);
  w.Key("result");
}

void EndResult(JsonWriter& w) {
  w.EndObject();
}

void WriteError(rapidjson::StringBuffer& out, const rapidjson::Value* id, const RpcError& error) {
  // Drops whatever the buffer already holds, such as a half-written result, so the error is the
  // only reply in it.
  out.Clear();
  JsonWriter w(out);
  writeHead(w, id);
  w.Key("error");
  w.StartObject();
  w.Key("code");
  w.Int(error.code);
  w.Key("message");
  w.String(error.message.data(), static_cast<rapidjson::SizeType>(error.message.size()));
  w.EndObject();
  w.EndObject();
}

bool IsText(const rapidjson::Value& v) {
  return v.IsString();
}

std::optional<double> AsOleDate(const rapidjson::Value& v) {
  // The object must have $date as its sole member; an extra one makes it no date.
  if (!v.IsObject() || v.MemberCount() != 1) return std::nullopt;
  const auto m = v.MemberBegin();
  if (std::string_view(m->name.GetString(), m->name.GetStringLength()) != "$date" ||
      !m->value.IsNumber())
    return std::nullopt;
  const double d = m->value.GetDouble();
  if (!OleDateInRange(d)) return std::nullopt;
  return d;
}

std::string IsoDate(std::int64_t oleDay) {
  const CivilDate c = CivilFromOleDay(oleDay);
  char buf[16];
  // Each digit is taken by division, so 987 gives "0987"; the year has room for four digits only.
  buf[0] = static_cast<char>('0' + c.year / 1000 % 10);
  buf[1] = static_cast<char>('0' + c.year / 100 % 10);
  buf[2] = static_cast<char>('0' + c.year / 10 % 10);
  buf[3] = static_cast<char>('0' + c.year % 10);
  buf[4] = '-';
  buf[5] = static_cast<char>('0' + c.month / 10);
  buf[6] = static_cast<char>('0' + c.month % 10);
  buf[7] = '-';
  buf[8] = static_cast<char>('0' + c.day / 10);
  buf[9] = static_cast<char>('0' + c.day % 10);
  return std::string(buf, 10);
}

std::optional<double> OleFromIsoText(std::string_view s) {
  int y = 0, m = 0, d = 0;
  // The order matters: the length is tested before s[4] and s[7] are read, and the month range
  // before daysInMonth uses it as an index.
  if (!digits(s, 0, 4, y) || s.size() < 10 || s[4] != '-' || !digits(s, 5, 2, m) || s[7] != '-' ||
      !digits(s, 8, 2, d) || m < 1 || m > 12 || d < 1 ||
      static_cast<unsigned>(d) > daysInMonth(y, static_cast<unsigned>(m)) || y < 100)
    return std::nullopt;
  const double day =
      static_cast<double>(OleDayFromCivil({y, static_cast<unsigned>(m), static_cast<unsigned>(d)}));
  double frac = 0;
  if (s.size() > 10) {
    int hh = 0, mi = 0, ss = 0;
    if ((s[10] != ' ' && s[10] != 'T') || !digits(s, 11, 2, hh) || s.size() < 16 || s[13] != ':' ||
        !digits(s, 14, 2, mi) || hh > 23 || mi > 59)
      return std::nullopt;
    // Seconds are optional: 16 characters end at the minutes and leave ss at 0, while anything
    // longer must go on with a colon and two digits.
    if (s.size() > 16 && (s[16] != ':' || !digits(s, 17, 2, ss) || ss > 59)) return std::nullopt;
    // Fractions of a second and zone suffixes are not part of the stored form.
    if (s.size() > 19) return std::nullopt;
    frac = (hh * 3600 + mi * 60 + ss) / 86400.0;
  }
  // In an OLE date the fraction counts away from zero, even before day 0 (1899-12-30): 06:00 is
  // 0.25, so 1899-12-29 06:00 is -1.25, not -0.75.
  return day < 0 ? day - frac : day + frac;
}

// Compares bytes with ASCII ranges, so an accented letter, a space, a quote or a control character
// fails, as does an empty text or one over 100 bytes.
bool IsPlainName(std::string_view text) {
  if (text.empty() || text.size() > 100) return false;
  for (char c : text)
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
          c == '_' || c == '-'))
      return false;
  return true;
}

}  // namespace appserver
