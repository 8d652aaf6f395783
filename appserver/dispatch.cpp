#include "appserver/dispatch.h"

#include <array>
#include <exception>
#include <string>

namespace appserver {

namespace {

constexpr std::string_view kRpcPrefix = "/rpc/";
constexpr std::size_t kMaxArgs = 8;

std::string quoted(std::string_view name) {
  return IsPlainName(name) ? " '" + std::string(name) + "'" : std::string();
}

}  // namespace

DispatchResult Dispatch(const Registry& registry, std::string_view target, std::string_view body,
                        Store& store, rapidjson::StringBuffer& out, const LogFunction& log) {
  out.Clear();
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
  if (method->args.size() > args.size()) {
    WriteError(out, req.id, {kInternalError, "Erro interno no servidor de aplicação."});
    return {200};
  }
  if (auto err = BindArgs(*method, req.params, args.data())) {
    WriteError(out, req.id, *err);
    return {200};
  }

  try {
    JsonWriter w(out);
    BeginResult(w, req.id);
    PacketWriter packet(w);
    method->handler(args.data(), store, packet);
    EndResult(w);
  } catch (const StoreBusy&) {
    WriteError(out, req.id,
               {kDatabaseBusy,
                "O banco de dados da empresa está ocupado com outra gravação. Tente de novo em "
                "instantes."});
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
