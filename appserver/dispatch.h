#pragma once

// One JSON-RPC call, transport aside: the module named by the request target, the method,
// its arguments, the reply written into out.

#include "appserver/registry.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace appserver {

struct DispatchResult {
  int httpStatus;  // 200 with a reply in out; 204 for a notification (out empty); 404
  bool busy = false;
};

// The result packets of one connection's calls, by module, method and arguments, valid for one
// DataVersion of its data: a call whose data is still at that version is answered from here
// without asking the database. Bounded (kMaxEntries, kMaxBytes; a packet over kMaxPacket is
// not kept); emptied when the version moves. Not shared between threads.
class ReplyCache {
public:
  static constexpr std::size_t kMaxEntries = 4096;
  static constexpr std::size_t kMaxBytes = 16u << 20;
  static constexpr std::size_t kMaxPacket = 1u << 20;

  // The packet kept for key at version, or nullptr.
  const std::string* Find(const std::string& key, const DataVersion& version);
  void Put(std::string key, const DataVersion& version, std::string_view packet);
  std::size_t Size() const { return m_packets.size(); }

private:
  std::optional<DataVersion> m_version;
  std::unordered_map<std::string, std::string> m_packets;
  std::size_t m_bytes = 0;
};

// Failures of the database are logged through log (what failed, never a password) and
// answered with a sentence that names nothing of the connection. A database locked by another
// writer is not logged: the reply is the busy error and busy is set, so that the caller may
// run the call again a moment later. With a cache, a call whose store gives a DataVersion is
// answered from it while the version stays, and a result packet read with the version the
// same before and after the query is kept; errors are never kept.

DispatchResult Dispatch(const Registry& registry, std::string_view target, std::string_view body,
                        Store& store, rapidjson::StringBuffer& out, const LogFunction& log,
                        ReplyCache* cache = nullptr);

}  // namespace appserver
