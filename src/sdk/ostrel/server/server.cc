/*
 * Exposes a Server's methods over RPC. RegisterRunnerService binds each "Plugin.*" name to a
 * handler that calls the matching virtual method through Guarded, so an exception fails that one
 * call and goes no further. Methods that a subclass leaves alone end in NotServed.
 */
#include "sdk/ostrel/server/server.h"

#include <exception>
#include <string>

namespace server {
namespace {

// The name is registered all the same, so this error comes from the handler: "File" gives "rpc:
// can't find method Plugin.File".
base::Error NotServed(const char* method) {
  return base::Error::New(std::string("rpc: can't find method Plugin.") + method);
}

}  // namespace

base::Error Server::Config(const ConfigRequest&, ConfigResponse*) { return NotServed("Config"); }
base::Error Server::File(const FileRequest&, FileResponse*) { return NotServed("File"); }
base::Error Server::RootProvider(const RootProviderRequest&, RootProviderResponse*) {
  return NotServed("RootProvider");
}
base::Error Server::RuleConfig(const RuleConfigRequest&, RuleConfigResponse*) { return NotServed("RuleConfig"); }
base::Error Server::EvalExprOnRootCtx(const EvalExprRequest&, EvalExprResponse*) {
  return NotServed("EvalExprOnRootCtx");
}
base::Error Server::IsNullExpr(const IsNullExprRequest&, IsNullExprResponse*) { return NotServed("IsNullExpr"); }

namespace {

// Runs one method as an answer: a failure of the system inside it (out of
// memory) becomes the call's error instead of ending the host.
template <typename F>
base::Error Guarded(const char* method, F&& f) {
  // Errors that f returns pass through unchanged; only exceptions are converted. A
  // std::runtime_error("x") thrown in File becomes "Plugin.File: x".
  try {
    return f();
  } catch (const std::exception& e) {
    return base::Error::New(std::string("Plugin.") + method + ": " + e.what());
  } catch (...) {
    return base::Error::New(std::string("Plugin.") + method + ": internal error");
  }
}

}  // namespace

// Stops at the first registration that fails and returns its error; methods registered before it
// are not taken back. The handlers keep a reference to s, not a copy.
base::Error RegisterRunnerService(pluginserver::RpcServer& rpc, Server& s) {
  using pluginserver::RpcServer;
// One argument gives both the wire name and the member called, so the two cannot drift apart: File
// registers "Plugin.File" and calls s.File. The return inside leaves RegisterRunnerService itself.
#define OSTREL_REGISTER(Method, Req, Resp)                                                     \
  if (base::Error err = rpc.Register<Req, Resp>(                                               \
          "Plugin." #Method,                                                                   \
          [&s](const Req& req, Resp* resp) { return Guarded(#Method, [&] { return s.Method(req, resp); }); }); \
      !err.ok()) {                                                                             \
    return err;                                                                                \
  }
  // EvalExpr and EvalExprOnRootCtx share their request and response records, so only the method
  // name tells the two apart.
  OSTREL_REGISTER(Attributes, AttributesRequest, AttributesResponse)
  OSTREL_REGISTER(Blocks, BlocksRequest, BlocksResponse)
  OSTREL_REGISTER(Resources, ResourcesRequest, ResourcesResponse)
  OSTREL_REGISTER(ModuleCalls, ModuleCallsRequest, ModuleCallsResponse)
  OSTREL_REGISTER(Backend, BackendRequest, BackendResponse)
  OSTREL_REGISTER(Config, ConfigRequest, ConfigResponse)
  OSTREL_REGISTER(File, FileRequest, FileResponse)
  OSTREL_REGISTER(RootProvider, RootProviderRequest, RootProviderResponse)
  OSTREL_REGISTER(RuleConfig, RuleConfigRequest, RuleConfigResponse)
  OSTREL_REGISTER(EvalExpr, EvalExprRequest, EvalExprResponse)
  OSTREL_REGISTER(EvalExprOnRootCtx, EvalExprRequest, EvalExprResponse)
  OSTREL_REGISTER(IsNullExpr, IsNullExprRequest, IsNullExprResponse)
  OSTREL_REGISTER(EmitIssue, EmitIssueRequest, pluginserver::gob::Interface)
#undef OSTREL_REGISTER
  return base::Error();
}

}  // namespace server
