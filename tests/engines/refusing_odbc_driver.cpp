// An ODBC driver for tests that refuses every connection the way a database server's driver
// does (SQL Server's and Oracle's drivers say 28000 for a wrong login): SQLDriverConnect fails
// with the SQLSTATE given as DATABASE= of the connection text (28000 when none), and its
// diagnostic echoes the whole connection text, password included, as careless drivers do.
// Loaded by unixODBC from DRIVER=<path of this library>; no connection ever opens.

#include <sql.h>
#include <sqlext.h>

#include <cstring>
#include <string>

namespace {

struct Handle {
  int kind;
  std::string state;    // the last failure's SQLSTATE; empty when none
  std::string message;  // its sentence
};

std::string valueOf(const std::string& text, const char* key) {
  const std::string k = std::string(key) + "=";
  std::size_t at = 0;
  while ((at = text.find(k, at)) != std::string::npos) {
    if (at == 0 || text[at - 1] == ';') {
      const std::size_t from = at + k.size(), to = text.find(';', from);
      return text.substr(from, to == std::string::npos ? std::string::npos : to - from);
    }
    ++at;
  }
  return {};
}

}  // namespace

extern "C" {

SQLRETURN SQL_API SQLAllocHandle(SQLSMALLINT kind, SQLHANDLE, SQLHANDLE* out) {
  *out = new Handle{kind, {}, {}};
  return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLFreeHandle(SQLSMALLINT, SQLHANDLE handle) {
  delete static_cast<Handle*>(handle);
  return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLSetEnvAttr(SQLHENV, SQLINTEGER, SQLPOINTER, SQLINTEGER) {
  return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLSetConnectAttr(SQLHDBC, SQLINTEGER, SQLPOINTER, SQLINTEGER) {
  return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLDriverConnect(SQLHDBC dbc, SQLHWND, SQLCHAR* in, SQLSMALLINT length, SQLCHAR*,
                                   SQLSMALLINT, SQLSMALLINT*, SQLUSMALLINT) {
  auto* h = static_cast<Handle*>(dbc);
  const std::string text = length == SQL_NTS ? std::string(reinterpret_cast<char*>(in))
                                             : std::string(reinterpret_cast<char*>(in), length);
  h->state = valueOf(text, "DATABASE");
  if (h->state.size() != 5) h->state = "28000";
  h->message = "[Recusa] Login failed for user '" + valueOf(text, "UID") + "' (" + text + ")";
  return SQL_ERROR;
}

SQLRETURN SQL_API SQLDisconnect(SQLHDBC) {
  return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLGetDiagRec(SQLSMALLINT, SQLHANDLE handle, SQLSMALLINT record, SQLCHAR* state,
                                SQLINTEGER* native, SQLCHAR* message, SQLSMALLINT room,
                                SQLSMALLINT* length) {
  auto* h = static_cast<Handle*>(handle);
  if (!h || record != 1 || h->state.empty()) return SQL_NO_DATA;
  if (state) std::memcpy(state, h->state.c_str(), 6);
  if (native) *native = 18456;
  if (length) *length = SQLSMALLINT(h->message.size());
  if (message && room > 0) {
    const std::size_t n = std::min<std::size_t>(h->message.size(), std::size_t(room - 1));
    std::memcpy(message, h->message.data(), n);
    message[n] = 0;
  }
  return SQL_SUCCESS;
}

}  // extern "C"
