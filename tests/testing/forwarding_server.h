// A runner service that passes every one of the thirteen methods on to
// another; tests and benchmarks derive from it to count or alter calls.
#ifndef OSTREL_TESTS_TESTING_FORWARDING_SERVER_H_
#define OSTREL_TESTS_TESTING_FORWARDING_SERVER_H_

#include "sdk/ostrel/server/server.h"

namespace testing_support {

// Hands each request and response pointer unchanged to the wrapped server and returns that
// server's error as its own, so a caller gets the same outcome as from a direct call. A derived
// class overrides just the methods it wants to watch or change, and reaches the plain behaviour by
// calling the base version. Counters or other state belong in the derived class, since the
// reference is all that is held here. Calls the wrapped server makes on its own methods do not
// come back through an override.
class ForwardingServer : public server::Server {
 public:
  // `inner` must outlive this object.
  explicit ForwardingServer(server::Server& inner) : inner_(inner) {}

  base::Error Attributes(const server::AttributesRequest& q, server::AttributesResponse* r) override {
    return inner_.Attributes(q, r);
  }
  base::Error Backend(const server::BackendRequest& q, server::BackendResponse* r) override {
    return inner_.Backend(q, r);
  }
  base::Error Blocks(const server::BlocksRequest& q, server::BlocksResponse* r) override {
    return inner_.Blocks(q, r);
  }
  base::Error EmitIssue(const server::EmitIssueRequest& q, pluginserver::gob::Interface* r) override {
    return inner_.EmitIssue(q, r);
  }
  base::Error EvalExpr(const server::EvalExprRequest& q, server::EvalExprResponse* r) override {
    return inner_.EvalExpr(q, r);
  }
  base::Error ModuleCalls(const server::ModuleCallsRequest& q, server::ModuleCallsResponse* r) override {
    return inner_.ModuleCalls(q, r);
  }
  base::Error Resources(const server::ResourcesRequest& q, server::ResourcesResponse* r) override {
    return inner_.Resources(q, r);
  }
  base::Error Config(const server::ConfigRequest& q, server::ConfigResponse* r) override {
    return inner_.Config(q, r);
  }
  base::Error File(const server::FileRequest& q, server::FileResponse* r) override { return inner_.File(q, r); }
  base::Error RootProvider(const server::RootProviderRequest& q, server::RootProviderResponse* r) override {
    return inner_.RootProvider(q, r);
  }
  base::Error RuleConfig(const server::RuleConfigRequest& q, server::RuleConfigResponse* r) override {
    return inner_.RuleConfig(q, r);
  }
  // Shares its request and response types with EvalExpr, so forwarding to the wrong one of the two
  // would still compile.
  base::Error EvalExprOnRootCtx(const server::EvalExprRequest& q, server::EvalExprResponse* r) override {
    return inner_.EvalExprOnRootCtx(q, r);
  }
  base::Error IsNullExpr(const server::IsNullExprRequest& q, server::IsNullExprResponse* r) override {
    return inner_.IsNullExpr(q, r);
  }

 private:
  // Not owned; being a reference, it also rules out assignment between forwarders.
  server::Server& inner_;
};

}  // namespace testing_support

#endif  // OSTREL_TESTS_TESTING_FORWARDING_SERVER_H_
