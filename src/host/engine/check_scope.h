// What one check of a module sees, whichever engine runs the rules: the
// module, its evaluator, the instances checked in this pass, the user's rule
// blocks and the merged views of blocks that override files change. The
// runner service (rules in a plug-in process) and the module runner (rules
// in this process) both answer from here, so that a rule sees the same
// values, ranges and errors through either.
//
// Thread safety: a scope serves one check on one thread at a time.
#ifndef OSTREL_HOST_ENGINE_CHECK_SCOPE_H_
#define OSTREL_HOST_ENGINE_CHECK_SCOPE_H_

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "cty/type.h"
#include "cty/value.h"
#include "host/eval/evaluator.h"
#include "host/eval/instances.h"
#include "host/config/merged_body.h"
#include "host/config/module.h"
#include "host/config/rule_config.h"
#include "host/report/report.h"
#include "sdk/ostrel/client/wire.h"
#include "sdk/ostrel/runner.h"

namespace host {

// An expression fragment parsed again where it stands, in the syntax of its
// file; fails when it does not parse.
base::Result<hcl::Expression> ParseFragment(std::string_view text, const hcl::Range& at);

// What an evaluation gives a rule: a value converted to the type it wants,
// or the error record that says why there is none (a warning-level record
// for unknown and null values, which rules pass over).
struct EvalAnswer {
  cty::Value value;
  base::Error err;
};

// Where an expression was written, in the module's files: known already,
// or worked out from the expression when first asked for (most
// evaluations never need it).
class Written {
 public:
  explicit Written(const hcl::Range& known) : known_(&known) {}
  Written(const hcl::Expression& expr, const MergedBodies& merged) : expr_(&expr), merged_(&merged) {}

  const hcl::Range& get() const {
    if (known_) return *known_;
    if (!found_) found_ = merged_->Original(expr_->Range());
    return *found_;
  }

 private:
  const hcl::Range* known_ = nullptr;
  const hcl::Expression* expr_ = nullptr;
  const MergedBodies* merged_ = nullptr;
  mutable std::optional<hcl::Range> found_;
};

class CheckScope {
 public:
  // `module`, `evaluator`, `rule_blocks` and `plan` must outlive the scope
  // (a temporary `rule_blocks` would not).
  // With a plan, the walks hand out the resources checked in `pass`, and
  // expressions inside a resource evaluate in its instance of that pass.
  CheckScope(const Module& module, Evaluator& evaluator, const RuleBlocks& rule_blocks,
             const InstancePlan* plan = nullptr, size_t pass = 0);

  const Module& module() const { return module_; }
  const Evaluator& evaluator() const { return evaluator_; }
  const MergedBodies& merged() const { return merged_; }
  const RuleBlocks& rule_blocks() const { return rule_blocks_; }

  // The managed resources of `type` checked in this pass, in module order:
  // their indices, found as they are iterated.
  class ResourceList {
   public:
    class iterator {
     public:
      iterator(const CheckScope& scope, const uint32_t* at, const uint32_t* end) : scope_(&scope), at_(at), end_(end) {
        Skip();
      }
      size_t operator*() const { return *at_; }
      iterator& operator++() {
        ++at_;
        Skip();
        return *this;
      }
      bool operator!=(const iterator& o) const { return at_ != o.at_; }

     private:
      void Skip() {
        while (at_ != end_ && !(scope_->module_.resources[*at_].managed() && scope_->Checked(*at_))) ++at_;
      }
      const CheckScope* scope_;
      const uint32_t* at_;
      const uint32_t* end_;
    };
    iterator begin() const { return iterator(*scope_, list_->data(), list_->data() + list_->size()); }
    iterator end() const { return iterator(*scope_, list_->data() + list_->size(), list_->data() + list_->size()); }

   private:
    friend class CheckScope;
    ResourceList(const CheckScope& scope, const std::vector<uint32_t>& list) : scope_(&scope), list_(&list) {}
    const CheckScope* scope_;
    const std::vector<uint32_t>* list_;
  };
  ResourceList Resources(std::string_view type) const { return ResourceList(*this, module_.ResourcesOfType(type)); }

  // Evaluates `expr`, written at `where`, in the instance of the resource
  // that holds it.
  cty::Value Evaluate(const hcl::Expression& expr, const Written& where, hcl::Diagnostics& diags);

  // The answer to a rule's evaluation of `expr` into a variable of type
  // `want`.
  EvalAnswer AnswerEval(const hcl::Expression& expr, const Written& where, const cty::Type& want);
  // Whether `expr` evaluates to null; or the error record that says why
  // that cannot be told.
  base::Result<bool> AnswerIsNull(const hcl::Expression& expr, const Written& where);

  // An expression of a merged body stands past the end of its file, where
  // a plug-in can cut no source text from the file: its text and range in
  // the file that sets it, to evaluate it there. nullopt for a range
  // elsewhere.
  std::optional<Fragment> WrittenAt(const hcl::Range& range) const;

  // The issue a rule emits at `location` (as the rule sees it) with the
  // expression's source text `source`.
  Issue MakeIssue(const client::RuleObject& rule, std::string message, const hcl::Range& location,
                  std::string source) const;

  // The records the whole-block walks and look-ups hand out, with bodies
  // merged with their overrides.
  client::Resource WireResource(size_t index) const;
  // A nested block of a resource, for the block walks.
  client::Block WireBlock(const hcl::Block& block) const;
  client::ModuleCall WireModuleCall(const std::string& name) const;
  std::optional<client::Backend> WireBackend() const;
  std::optional<client::Provider> WireRootProvider(std::string_view name) const;
  client::Config WireConfig() const;

 private:
  bool Checked(size_t index) const { return !plan_ || plan_->Checked(index, pass_); }

  const Module& module_;
  Evaluator& evaluator_;
  const RuleBlocks& rule_blocks_;
  const InstancePlan* const plan_;
  const size_t pass_;
  const MergedBodies merged_;
};

// The type a rule wants for a variable of the record encoding's kind
// `kind` ("string", "int64", "[]string", ...): dynamic for kinds it has no
// type for.
cty::Type WantedType(std::string_view kind);

}  // namespace host

#endif  // OSTREL_HOST_ENGINE_CHECK_SCOPE_H_
