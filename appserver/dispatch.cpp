/*
 * Turns a request target and a JSON-RPC body into a reply in out. Path, parse, module, method and
 * arguments are checked in that order, and the first failure writes its error and returns, so a
 * handler runs only with bound arguments. With a cache and a store that gives a version, the
 * result packet is built apart from its envelope, so that it can be kept and later wrapped with
 * another call's id; otherwise the handler writes straight into out.
 */
#include "appserver/dispatch.h"

#include <array>
#include <cstdint>
#include <exception>
#include <string>

namespace appserver {

namespace {

constexpr std::string_view kRpcPrefix = "/rpc/";
constexpr std::size_t kMaxArgs = 8;

// The leading space belongs to the result, so a sentence still reads well when a name that is not
// plain is left out.
std::string quoted(std::string_view name) {
  return IsPlainName(name) ? " '" + std::string(name) + "'" : std::string();
}

// Module, method and each argument, length-prefixed so that no two calls share a key.
std::string cacheKey(std::string_view module, const Method& method, const Arg* args) {
  std::string key;
  // The lengths keep the borders: "ab","c" gives 2 ab 1 c, while "a","bc" gives 1 a 2 bc.
  const auto part = [&key](std::string_view bytes) {
    const auto n = static_cast<std::uint32_t>(bytes.size());
    key.append(reinterpret_cast<const char*>(&n), sizeof n);
    key.append(bytes);
  };
  part(module);
  part(method.name);
  for (std::size_t i = 0; i < method.args.size(); ++i) {
    // A date goes in as its raw bytes: 0.0 and -0.0 make two keys, which costs a miss but never a
    // wrong hit.
    if (method.args[i] == ArgType::Text)
      part(args[i].text);
    else
      part(std::string_view(reinterpret_cast<const char*>(&args[i].date), sizeof(double)));
  }
  return key;
}

void writeResult(rapidjson::StringBuffer& out, const rapidjson::Value* id,
                 std::string_view packet) {
  out.Clear();
  JsonWriter w(out);
  BeginResult(w, id);
  // RawValue copies without escaping, so packet must already be a complete JSON value.
  w.RawValue(packet.data(), packet.size(), rapidjson::kObjectType);
  EndResult(w);
}

}  // namespace

// The pointer leads into the map: use it before the next Put, which may clear the entries. Before
// the first Put m_version is empty and equals no version, so every lookup misses.
const std::string* ReplyCache::Find(const std::string& key, const DataVersion& version) {
  if (m_version != version) return nullptr;
  const auto it = m_packets.find(key);
  return it == m_packets.end() ? nullptr : &it->second;
}

void ReplyCache::Put(std::string key, const DataVersion& version, std::string_view packet) {
  // Returning before the clear below lets an oversized packet push nothing out.
  if (packet.size() > kMaxPacket) return;
  // A full cache is emptied whole: at 16,700,000 bytes, an entry of 100,000 would pass the
  // 16,777,216 allowed, so it starts again with that entry alone.
  if (m_version != version || m_packets.size() >= kMaxEntries ||
      m_bytes + key.size() + packet.size() > kMaxBytes) {
    m_packets.clear();
    m_bytes = 0;
    m_version = version;
  }
  // Counted before the move below empties key.
  m_bytes += key.size() + packet.size();
  m_packets.insert_or_assign(std::move(key), std::string(packet));
}

DispatchResult Dispatch(const Registry& registry, std::string_view target, std::string_view body,
                        Store& store, rapidjson::StringBuffer& out, const LogFunction& log,
                        ReplyCache* cache) {
  out.Clear();
  // A target shorter than the prefix yields a shorter piece and compares unequal, so the substr
  // further down stays in range.
  if (target.substr(0, kRpcPrefix.size()) != kRpcPrefix) {
    WriteError(out, nullptr,
               {kInvalidRequest, "Endereço desconhecido: as chamadas vão para /rpc/<módulo>."});
    return {404};
  }
  const std::string_view moduleName = target.substr(kRpcPrefix.size());

  RpcRequest req;
  if (auto err = ParseRequest(body, req)) {
    WriteError(out, req.id, *err);
    return {200};
  }
  // A notification asks for no reply, and every method here only reads: nothing to run.
  if (req.notification) return {204};

  const RemoteModule* module = registry.Find(moduleName);
  if (!module) {
    WriteError(out, req.id,
               {kUnknownModule, "O módulo remoto" + quoted(moduleName) +
                                    " não está registrado no servidor de aplicação."});
    return {200};
  }
  const Method* method = module->Find(req.method);
  if (!method) {
    WriteError(out, req.id,
               {kMethodNotFound, "O método" + quoted(req.method) + " não existe no módulo " +
                                     std::string(module->name) + "."});
    return {200};
  }
  std::array<Arg, kMaxArgs> args{};
  // Must precede BindArgs, which gets a bare pointer and no capacity.
  if (method->args.size() > args.size()) {
    WriteError(out, req.id, {kInternalError, "Erro interno no servidor de aplicação."});
    return {200};
  }
  if (auto err = BindArgs(*method, req.params, args.data())) {
    WriteError(out, req.id, *err);
    return {200};
  }

  try {
    const std::optional<DataVersion> before = cache ? store.Version() : std::nullopt;
    if (!before) {
      JsonWriter w(out);
      BeginResult(w, req.id);
      PacketWriter packet(w);
      method->handler(args.data(), store, packet);
      EndResult(w);
      return {200};
    }
    std::string key = cacheKey(module->name, *method, args.data());
    if (const std::string* kept = cache->Find(key, *before)) {
      writeResult(out, req.id, *kept);
      return {200};
    }
    // A buffer of its own: a handler that throws midway leaves nothing partial in out or in the
    // cache.
    rapidjson::StringBuffer packetText;
    {
      JsonWriter w(packetText);
      PacketWriter packet(w);
      method->handler(args.data(), store, packet);
    }
    const std::string_view packet(packetText.GetString(), packetText.GetSize());
    // If a commit moved the version during the query, the packet may belong to either state: it is
    // answered but not kept.
    if (store.Version() == before) cache->Put(std::move(key), *before, packet);
    writeResult(out, req.id, packet);
  } catch (const StoreBusy&) {
    WriteError(out, req.id,
               {kDatabaseBusy,
                "O banco de dados da empresa está ocupado com outra gravação. Tente de novo em "
                "instantes."});
    // The busy error is already in out, so a caller that stops retrying can send it; a retry
    // begins by clearing out.
    return {200, true};
  } catch (const StoreError& e) {
    if (log) log(std::string(module->name) + "." + std::string(method->name) + ": " + e.what());
    WriteError(out, req.id,
               {kDatabaseFailure, "Não foi possível ler o banco de dados da empresa."});
  } catch (const std::exception& e) {
    if (log) log(std::string(module->name) + "." + std::string(method->name) + ": " + e.what());
    WriteError(out, req.id, {kInternalError, "Erro interno no servidor de aplicação."});
  }
  return {200};
}

}  // namespace appserver
