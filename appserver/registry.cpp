/*
 * Finds modules and methods by linear search over their exact names, and turns a call's JSON
 * arguments into the Arg values a handler reads. The handlers index that array unchecked, so
 * BindArgs has to succeed before one is called.
 */
#include "appserver/registry.h"

#include <string>

namespace appserver {

const Method* RemoteModule::Find(std::string_view method) const {
  for (const Method& m : methods)
    if (m.name == method) return &m;
  return nullptr;
}

// The pointer aims into m_modules, so a later Add may reallocate the vector and leave it dangling.
const RemoteModule* Registry::Find(std::string_view name) const {
  for (const RemoteModule& m : m_modules)
    if (m.name == name) return &m;
  return nullptr;
}

Registry BuiltinModules() {
  Registry r;
  r.Add(RegApurContribModule());
  return r;
}

std::optional<RpcError> BindArgs(const Method& m, const rapidjson::Value* params, Arg* args) {
  // Absent params count as an empty list, which suits a method that takes no arguments.
  const rapidjson::SizeType given = params ? params->Size() : 0;
  if (given != m.args.size()) {
    return RpcError{kInvalidParams,
                    "O método " + std::string(m.name) + " espera " + std::to_string(m.args.size()) +
                        " argumento" + (m.args.size() == 1 ? "" : "s") + " (" +
                        std::string(m.signature) + "); recebeu " + std::to_string(given) + "."};
  }
  for (rapidjson::SizeType i = 0; i < given; ++i) {
    const rapidjson::Value& v = (*params)[i];
    const bool text = m.args[i] == ArgType::Text;
    bool ok = false;
    if (text && v.IsString()) {
      // A view, not a copy: the request's document must outlive args.
      args[i].text = std::string_view(v.GetString(), v.GetStringLength());
      ok = true;
    } else if (!text) {
      if (const auto d = AsOleDate(v)) {
        args[i].date = *d;
        ok = true;
      }
    }
    if (!ok) {
      return RpcError{kInvalidParams, "O argumento " + std::to_string(i + 1) + " do método " +
                                          std::string(m.name) + " deve ser " +
                                          (text ? "um texto." : "uma data válida.")};
    }
  }
  return std::nullopt;
}

}  // namespace appserver
