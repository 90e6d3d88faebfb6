// The host's runner service over one loaded module: the thirteen
// "Plugin.*" methods that the plug-in calls during a check. Issues that the
// plug-in emits are collected.
//
// Thread safety: the RPC layer may call methods from several threads; the
// service serialises them with one lock.
#ifndef OSTREL_HOST_RUNNER_SERVICE_H_
#define OSTREL_HOST_RUNNER_SERVICE_H_

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "host/evaluator.h"
#include "host/instances.h"
#include "host/merged_body.h"
#include "host/module.h"
#include "host/report.h"
#include "sdk/ostrel/server/server.h"

namespace host {

// A rule's configuration block from the user's configuration file.
struct RuleBlock {
  std::string source;  // the body's bytes
  hcl::Range range;    // where they stand
};

class RunnerService final : public server::Server {
 public:
  // `module`, `evaluator` and `plan` must outlive the service. With a
  // plan, the walks hand out the resources checked in `pass`, and
  // expressions inside a resource evaluate in its instance of that pass.
  RunnerService(const Module& module, Evaluator& evaluator, std::map<std::string, RuleBlock> rule_blocks,
                const InstancePlan* plan = nullptr, size_t pass = 0);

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
  // Parses an expression fragment at its range and evaluates it; fails
  // only when the fragment does not parse. REQUIRES: mu_ held.
  base::Error EvaluateFragment(const std::vector<uint8_t>& src, const hcl::Range& range, cty::Value* value,
                               hcl::Diagnostics& diags);
  // Whether resource `index` of the module is checked in this pass.
  bool Checked(size_t index) const { return !plan_ || plan_->Checked(index, pass_); }

  const Module& module_;
  Evaluator& evaluator_;
  const std::map<std::string, RuleBlock> ruleBlocks_;
  const InstancePlan* const plan_;
  const size_t pass_;
  // The bodies that override files change, as the walks hand them out;
  // ranges in them are moved back to where their items were written.
  const MergedBodies merged_;
  std::mutex mu_;
  std::vector<Issue> issues_;  // guarded by mu_
};

}  // namespace host

#endif  // OSTREL_HOST_RUNNER_SERVICE_H_
