#pragma once

// One JSON-RPC call, transport aside: the module named by the request target, the method,
// its arguments, the reply written into out.

#include "appserver/registry.h"

#include <functional>
#include <string_view>

namespace appserver {

struct DispatchResult {
  int httpStatus;  // 200 with a reply in out; 204 for a notification (out empty); 404
};

// Failures of the database are logged through log (what failed, never a password) and
// answered with a sentence that names nothing of the connection.
using LogFunction = std::function<void(std::string_view)>;

DispatchResult Dispatch(const Registry& registry, std::string_view target, std::string_view body,
                        Store& store, rapidjson::StringBuffer& out, const LogFunction& log);

}  // namespace appserver
