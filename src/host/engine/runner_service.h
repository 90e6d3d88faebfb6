// The host's runner service over one check of a module: the thirteen
// "Plugin.*" methods that a plug-in calls during a check. Fragments that
// the plug-in sends back are parsed again at their ranges; issues that it
// emits are collected.
//
// Thread safety: the RPC layer may call methods from several threads; the
// service serialises them with one lock.
#ifndef OSTREL_HOST_ENGINE_RUNNER_SERVICE_H_
#define OSTREL_HOST_ENGINE_RUNNER_SERVICE_H_

#include <memory>
#include <vector>

#include "base/mutex.h"
#include "host/engine/check_scope.h"
#include "host/report/report.h"
#include "sdk/ostrel/server/server.h"

namespace host {

class RunnerService final : public server::Server {
 public:
  // `scope` must outlive the service.
  explicit RunnerService(CheckScope& scope) : scope_(scope) {}
  // A service over the whole of `module`, without instances: for tools
  // that serve one module. `module` and `evaluator` must outlive it.
  RunnerService(const Module& module, Evaluator& evaluator, RuleBlocks rule_blocks = {})
      : owned_blocks_(std::move(rule_blocks)),
        owned_scope_(std::make_unique<CheckScope>(module, evaluator, owned_blocks_)),
        scope_(*owned_scope_) {}

  base::Error Attributes(const server::AttributesRequest& req, server::AttributesResponse* resp) override;
  base::Error Backend(const server::BackendRequest& req, server::BackendResponse* resp) override;
  base::Error Blocks(const server::BlocksRequest& req, server::BlocksResponse* resp) override;
  base::Error EmitIssue(const server::EmitIssueRequest& req, pluginserver::gob::Interface* resp) override;
  base::Error EvalExpr(const server::EvalExprRequest& req, server::EvalExprResponse* resp) override;
  base::Error ModuleCalls(const server::ModuleCallsRequest& req, server::ModuleCallsResponse* resp) override;
  base::Error Resources(const server::ResourcesRequest& req, server::ResourcesResponse* resp) override;
  base::Error Config(const server::ConfigRequest& req, server::ConfigResponse* resp) override;
  base::Error File(const server::FileRequest& req, server::FileResponse* resp) override;
  base::Error RootProvider(const server::RootProviderRequest& req, server::RootProviderResponse* resp) override;
  base::Error RuleConfig(const server::RuleConfigRequest& req, server::RuleConfigResponse* resp) override;
  base::Error EvalExprOnRootCtx(const server::EvalExprRequest& req, server::EvalExprResponse* resp) override;
  base::Error IsNullExpr(const server::IsNullExprRequest& req, server::IsNullExprResponse* resp) override;

  // The issues emitted so far.
  std::vector<Issue> TakeIssues();

 private:
  base::Error Eval(const server::EvalExprRequest& req, server::EvalExprResponse* resp);

  const RuleBlocks owned_blocks_;
  const std::unique_ptr<CheckScope> owned_scope_;
  base::Mutex mu_;
  CheckScope& scope_ GUARDED_BY(mu_);
  std::vector<Issue> issues_ GUARDED_BY(mu_);
};

}  // namespace host

#endif  // OSTREL_HOST_ENGINE_RUNNER_SERVICE_H_
