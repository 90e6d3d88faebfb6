// The runner that rules in this process use: it answers from the host's own
// records of the module (the parsed attributes and blocks, the evaluator,
// the instance plan) without a plug-in, a connection or a copy of the
// files. What a rule sees through it (values, ranges, errors, issues) is
// what it would see through the plug-in protocol.
//
// Thread safety: a ModuleRunner serves one check on one thread.
#ifndef OSTREL_HOST_ENGINE_MODULE_RUNNER_H_
#define OSTREL_HOST_ENGINE_MODULE_RUNNER_H_

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/log.h"
#include "host/engine/check_scope.h"
#include "host/report/report.h"
#include "sdk/ostrel/runner.h"

namespace host {

class ModuleRunner final : public ostrel::Runner {
 public:
  // `scope` must outlive the runner; emitted issues go to `issues`.
  ModuleRunner(CheckScope& scope, std::vector<Issue>& issues)
      : scope_(scope), issues_(issues), debug_(base::LogKept("[DEBUG]")) {}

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
  // The module's file of that name, or the error a rule gets without one.
  base::Result<const LoadedFile*> FindFile(const std::string& filename) const;
  // Whether the file `expr` stands in is one of the module's (else the
  // error a rule gets).
  base::Error InModule(const ostrel::Expression& expr);
  // The module's file whose parse `expr` belongs to, else null.
  const LoadedFile* OwnFile(const ostrel::Expression& expr);
  // For a finding of an enumeration rule on `expr`: the allowed value the
  // author clearly meant, and the fix when the value is written literally.
  void Suggest(const ostrel::Rule& rule, const ostrel::Expression& expr, Issue& issue);
  // Sets the issue's fix: `old_text` at `range` (the default of
  // `variable`, when one is named) becomes `new_text`, when the range is in
  // one of the module's files and holds that text; else why not.
  void SetFix(const hcl::Range& range, const std::string& old_text, const std::string& new_text,
              const std::string& variable, Issue& issue) const;
  // `expr` as the host evaluates it for a plug-in: itself, or for one of a
  // merged body, parsed again where it was written (CheckScope::WrittenAt).
  base::Result<hcl::Expression> AsWritten(const hcl::Expression& expr) const;

  CheckScope& scope_;
  std::vector<Issue>& issues_;
  const bool debug_;  // whether the walks' debug lines are written at all
  // The file OwnFile found last, by its parse: a rule reads one resource's
  // expressions after another's, mostly in one file.
  const hcl::SourceFile* last_source_ = nullptr;
  const LoadedFile* last_file_ = nullptr;
  // The suggestion for each rule and value met so far.
  std::map<std::pair<const ostrel::Rule*, std::string>, std::optional<std::string>> suggested_;
};

}  // namespace host

#endif  // OSTREL_HOST_ENGINE_MODULE_RUNNER_H_
