// The host's runner service as the host side of the rule-set service takes
// it. `Server` names seven operations; a runner service that a host serves
// answers all thirteen "Plugin.*" methods, so the six others have default
// answers that report the method as not served.
//
// Thread safety: the RPC layer may call the methods from several threads.
#ifndef OSTREL_SDK_OSTREL_SERVER_SERVER_H_
#define OSTREL_SDK_OSTREL_SERVER_SERVER_H_

#include "base/error.h"
#include "pluginserver/rpc.h"
#include "sdk/ostrel/client/wire.h"

namespace server {

using namespace client;  // the wire records  // NOLINT

class Server {
 public:
  virtual ~Server() = default;
  virtual base::Error Attributes(const AttributesRequest& req, AttributesResponse* resp) = 0;
  virtual base::Error Backend(const BackendRequest& req, BackendResponse* resp) = 0;
  virtual base::Error Blocks(const BlocksRequest& req, BlocksResponse* resp) = 0;
  virtual base::Error EmitIssue(const EmitIssueRequest& req, pluginserver::gob::Interface* resp) = 0;
  virtual base::Error EvalExpr(const EvalExprRequest& req, EvalExprResponse* resp) = 0;
  virtual base::Error ModuleCalls(const ModuleCallsRequest& req, ModuleCallsResponse* resp) = 0;
  virtual base::Error Resources(const ResourcesRequest& req, ResourcesResponse* resp) = 0;

  // The other methods of the runner service.
  virtual base::Error Config(const ConfigRequest& req, ConfigResponse* resp);
  virtual base::Error File(const FileRequest& req, FileResponse* resp);
  virtual base::Error RootProvider(const RootProviderRequest& req, RootProviderResponse* resp);
  virtual base::Error RuleConfig(const RuleConfigRequest& req, RuleConfigResponse* resp);
  virtual base::Error EvalExprOnRootCtx(const EvalExprRequest& req, EvalExprResponse* resp);
  virtual base::Error IsNullExpr(const IsNullExprRequest& req, IsNullExprResponse* resp);
};

// Registers all thirteen methods of `service` on `rpc` as "Plugin.<Method>".
// `service` must outlive the server's use.
base::Error RegisterRunnerService(pluginserver::RpcServer& rpc, Server& service);

}  // namespace server

#endif  // OSTREL_SDK_OSTREL_SERVER_SERVER_H_
