#pragma once

// One JSON-RPC call, transport aside: the module named by the request target, the method,
// its arguments, the reply written into out.

#include "appserver/registry.h"

#include <functional>
#include <string_view>

namespace appserver {

struct DispatchResult {
  int httpStatus;  // 200 with a reply in out; 204 for a notification (out empty); 404
  bool busy = false;
};

// Failures of the database are logged through log (what failed, never a password) and
// answered with a sentence that names nothing of the connection. A database locked by another
// writer is not logged: the reply is the busy error and busy is set, so that the caller may
// run the call again a moment later.

DispatchResult Dispatch(const Registry& registry, std::string_view target, std::string_view body,
                        Store& store, rapidjson::StringBuffer& out, const LogFunction& log);

}  // namespace appserver
