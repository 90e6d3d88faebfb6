// The runner client: the Runner that the rule set uses during a check,
// implemented as calls to the host's runner service ("Plugin.*") over one
// RpcClient. Every fragment that comes back is parsed again with true file
// positions. The one thing kept between operations is the parse of the last
// few whole files: every operation still fetches its file ("Plugin.File"),
// and a parse is reused only when the name, the start position and every
// byte fetched are those it was made from.
//
// Thread safety: a Client serves one check on one thread.
#ifndef OSTREL_SDK_OSTREL_CLIENT_CLIENT_H_
#define OSTREL_SDK_OSTREL_CLIENT_CLIENT_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "pluginserver/rpc.h"
#include "sdk/ostrel/runner.h"

namespace client {

// The record encoding's name for the kind of variable `target` points to
// ("string", "int64", "[]string", ...).
const char* TargetKindName(const ostrel::EvalTarget& target);

// Stores an evaluated value of `expr` into the rule's variable. A value
// that does not fit fails with the "E:TypeMismatch" record naming where the
// expression starts, and logs it.
base::Error StoreValue(const cty::Value& v, const ostrel::EvalTarget& target, const ostrel::Expression& expr);

class Client final : public ostrel::Runner {
 public:
  // `rpcClient` must outlive the Client.
  explicit Client(pluginserver::RpcClient* rpcClient) : rpcClient_(rpcClient) {}

  base::Error WalkResourceAttributes(std::string_view resourceType, std::string_view attributeName,
                                     const Callback<ostrel::ConfigAttribute>& callback) override;
  base::Error WalkResourceBlocks(std::string_view resourceType, std::string_view block_type,
                                 const Callback<ostrel::ConfigBlock>& callback) override;
  base::Error WalkResources(std::string_view resourceType, const Callback<configs::Resource>& callback) override;
  base::Error WalkModuleCalls(const Callback<configs::ModuleCall>& callback) override;
  base::Result<std::shared_ptr<const configs::Backend>> Backend() override;
  base::Result<std::shared_ptr<const configs::Config>> Config() override;
  base::Result<ostrel::ConfigFile> File(std::string_view filename) override;
  base::Result<std::shared_ptr<const configs::Provider>> RootProvider(std::string_view name) override;
  base::Error DecodeRuleConfig(std::string_view rule_name, const ostrel::RuleConfigDecoder& decode) override;
  base::Error EvaluateExpr(const ostrel::Expression& expr, ostrel::EvalTarget target,
                           const cty::Type* want_type) override;
  base::Error EvaluateExprOnRootCtx(const ostrel::Expression& expr, ostrel::EvalTarget target,
                                    const cty::Type* want_type) override;
  base::Result<bool> IsNullExpr(const ostrel::Expression& expr) override;
  base::Error EmitIssueOnExpr(const ostrel::Rule& rule, std::string_view message,
                              const ostrel::Expression& expr) override;
  base::Error EmitIssue(const ostrel::Rule& rule, std::string_view message, const hcl::Range& location) override;
  base::Error EnsureNoError(const base::Error& err, const std::function<base::Error()>& proc) override;

 private:
  base::Error Evaluate(const char* method, const ostrel::Expression& expr, ostrel::EvalTarget target,
                       const cty::Type* want_type);

  // A whole file's parse and what it was made from: the name, the start and
  // the first `size` bytes of the parse's own bytes (a line feed may follow).
  struct ParsedFile {
    std::string filename;
    hcl::Pos start;
    size_t size = 0;
    ostrel::ConfigFile file;
  };
  // Most recently used first; one per name, at most kParsedFiles, and
  // beyond the newest at most kParsedBytes of fetched bytes in all.
  static constexpr size_t kParsedFiles = 64;
  static constexpr size_t kParsedBytes = 8u << 20;

  pluginserver::RpcClient* rpcClient_;
  std::vector<ParsedFile> parsedFiles_;
};

}  // namespace client

#endif  // OSTREL_SDK_OSTREL_CLIENT_CLIENT_H_
