// An in-memory Runner for rule tests: walks return the attributes given,
// evaluation returns the values or errors given, issues are recorded.
#ifndef OSTREL_TESTS_TESTING_FAKE_RUNNER_H_
#define OSTREL_TESTS_TESTING_FAKE_RUNNER_H_

#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/strings.h"
#include "sdk/ostrel/errors.h"
#include "sdk/ostrel/ruleset.h"

namespace testing_support {

// The defaulted comparison covers rule, message and range, so comparing lists of issues pins the
// position as well.
struct Issue {
  std::string rule;
  std::string message;
  hcl::Range range;
  friend bool operator==(const Issue&, const Issue&) = default;
};

class FakeRunner final : public ostrel::Runner {
 public:
  using Value = std::variant<std::string, int64_t, double, base::Error>;

  // Adds an attribute of `resourceType` whose expression evaluates to
  // `value`; each gets its own line in "main.tf".
  void Add(const std::string& resourceType, const std::string& attribute, Value value) {
    int64_t line = ++lines_;
    hcl::Range r{"main.tf", {line, 3, line * 100}, {line, 10, line * 100 + 7}};
    hcl::Expression expr = hcl::Expression::Static(cty::NilVal(), r);
    values_[line] = std::move(value);
    attributes_[{resourceType, attribute}].push_back(ostrel::ConfigAttribute{attribute, expr, r, r});
  }
  // Applies to the whole resource type, whatever attribute is asked for, and wins over attributes
  // already added. A later call for the same type replaces the error.
  void FailWalk(const std::string& resourceType, base::Error err) { walkErrors_[resourceType] = err; }
  void FailEmit(base::Error err) { emitError_ = std::move(err); }

  const std::vector<Issue>& issues() const { return issues_; }
  int evaluations() const { return evaluations_; }
  const std::vector<std::string>& walks() const { return walks_; }

  // The call is recorded first, so failed and empty walks count too. An unknown pair is a success
  // without callbacks; otherwise attributes come in the order added, and the first callback error
  // ends the walk and is returned.
  base::Error WalkResourceAttributes(std::string_view resourceType, std::string_view attributeName,
                                     const Callback<ostrel::ConfigAttribute>& callback) override {
    walks_.push_back(std::string(resourceType) + "." + std::string(attributeName));
    auto w = walkErrors_.find(std::string(resourceType));
    if (w != walkErrors_.end()) return w->second;
    auto it = attributes_.find({std::string(resourceType), std::string(attributeName)});
    if (it == attributes_.end()) return base::Error();
    for (const auto& a : it->second) {
      base::Error err = callback(a);
      if (!err.ok()) return err;
    }
    return base::Error();
  }

  base::Error EvaluateExpr(const ostrel::Expression& expr, ostrel::EvalTarget target,
                           const cty::Type*) override {
    // Counted before the lookup, so evaluations that end in an error are included.
    ++evaluations_;
    // `at` throws for a line without a value, so expressions have to come from `Add`.
    const Value& v = values_.at(expr.Range().Start.Line);
    if (auto* e = std::get_if<base::Error>(&v)) return *e;
    auto mismatch = [&](const char* cause) {
      return ostrel::MakeError("E:TypeMismatch", "Error",
                               base::Sprintf("Invalid type expression in %s:%lld",
                                             expr.Range().Filename.c_str(),
                                             static_cast<long long>(expr.Range().Start.Line)),
                               base::Error::New(cause));
    };
    if (auto** s = std::get_if<std::string*>(&target)) {
      if (auto* str = std::get_if<std::string>(&v)) {
        **s = *str;
        return base::Error();
      }
      return mismatch("string value is required");
    }
    if (auto** i = std::get_if<int64_t*>(&target)) {
      if (auto* n = std::get_if<int64_t>(&v)) {
        **i = *n;
        return base::Error();
      }
      // A double is accepted for an integer target if it has no fraction: 3.0 stores 3, while 2.5
      // is a mismatch and leaves the target untouched.
      if (auto* d = std::get_if<double>(&v)) {
        if (std::trunc(*d) != *d) {
          return mismatch("value must be a whole number, between -9223372036854775808 and 9223372036854775807");
        }
        **i = static_cast<int64_t>(*d);
        return base::Error();
      }
      return mismatch("number value is required");
    }
    // Targets other than pointers to a string or a 64-bit integer end here, though a stored error
    // is returned before the target is looked at.
    return base::Error::New("fake runner: unsupported target");
  }

  base::Error EmitIssueOnExpr(const ostrel::Rule& rule, std::string_view message,
                              const ostrel::Expression& expr) override {
    // With an emit error set, the issue is dropped instead of recorded, and the error stays in
    // force for later calls.
    if (!emitError_.ok()) return emitError_;
    issues_.push_back(Issue{rule.Name(), std::string(message), expr.Range()});
    return base::Error();
  }
  base::Error EmitIssue(const ostrel::Rule& rule, std::string_view message,
                        const hcl::Range& location) override {
    if (!emitError_.ok()) return emitError_;
    issues_.push_back(Issue{rule.Name(), std::string(message), location});
    return base::Error();
  }
  base::Error EnsureNoError(const base::Error& err, const std::function<base::Error()>& proc) override {
    // Goes through the real level sorting, so a rule under test sees warnings end in success and
    // other errors passed on.
    return ostrel::EnsureNoError(err, proc);
  }

  base::Error WalkResourceBlocks(std::string_view, std::string_view,
                                 const Callback<ostrel::ConfigBlock>&) override {
    return Unsupported();
  }
  base::Error WalkResources(std::string_view, const Callback<configs::Resource>&) override {
    return Unsupported();
  }
  base::Error WalkModuleCalls(const Callback<configs::ModuleCall>&) override { return Unsupported(); }
  base::Result<std::shared_ptr<const configs::Backend>> Backend() override { return Unsupported(); }
  base::Result<std::shared_ptr<const configs::Config>> Config() override { return Unsupported(); }
  base::Result<ostrel::ConfigFile> File(std::string_view) override { return Unsupported(); }
  base::Result<std::shared_ptr<const configs::Provider>> RootProvider(std::string_view) override {
    return Unsupported();
  }
  base::Error DecodeRuleConfig(std::string_view, const ostrel::RuleConfigDecoder&) override { return Unsupported(); }
  base::Error EvaluateExprOnRootCtx(const ostrel::Expression&, ostrel::EvalTarget,
                                    const cty::Type*) override {
    return Unsupported();
  }
  base::Result<bool> IsNullExpr(const ostrel::Expression&) override { return Unsupported(); }

 private:
  // Answers for the operations that have no fake behaviour; a rule that uses one gets an error
  // instead of an empty result it could mistake for success.
  static base::Error Unsupported() { return base::Error::New("fake runner: unsupported operation"); }

  int64_t lines_ = 0;
  int evaluations_ = 0;
  std::map<int64_t, Value> values_;  // by the expression's line
  std::map<std::pair<std::string, std::string>, std::vector<ostrel::ConfigAttribute>> attributes_;
  std::map<std::string, base::Error> walkErrors_;
  base::Error emitError_;
  std::vector<Issue> issues_;
  std::vector<std::string> walks_;
};

}  // namespace testing_support

#endif  // OSTREL_TESTS_TESTING_FAKE_RUNNER_H_
