#pragma once

// The remote data modules the server hosts, by registered name, and their methods.

#include "appserver/rpc.h"
#include "appserver/store.h"

#include <string_view>
#include <vector>

namespace appserver {

enum class ArgType { Text, Date };

// A positional argument after its type was checked: the text, or the OLE date.
struct Arg {
  std::string_view text;
  double date = 0;
};

// A method writes its reply, a data packet, with out; a StoreError becomes a database failure.
using MethodHandler = void (*)(const Arg* args, Store& store, PacketWriter& out);

struct Method {
  std::string_view name;
  std::vector<ArgType> args;
  std::string_view signature;  // the arguments in words, for the wrong-argument message
  MethodHandler handler;
};

struct RemoteModule {
  std::string_view name;
  std::vector<Method> methods;
  const Method* Find(std::string_view method) const;
};

class Registry {
public:
  void Add(RemoteModule module) { m_modules.push_back(std::move(module)); }
  const RemoteModule* Find(std::string_view name) const;

private:
  std::vector<RemoteModule> m_modules;
};

// The registry with every module of this server ("LRC47300.rdmRegApurContrib").
Registry BuiltinModules();
RemoteModule RegApurContribModule();

// Checks a request's positional arguments against a method and fills args (size of the
// method's list). Returns the -32602 error when their number or a type differs.
std::optional<RpcError> BindArgs(const Method& m, const rapidjson::Value* params, Arg* args);

}  // namespace appserver
