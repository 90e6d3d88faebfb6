// Rules, rule sets, and the built-in rule set that runs the enabled rules.
#ifndef OSTREL_SDK_OSTREL_RULESET_H_
#define OSTREL_SDK_OSTREL_RULESET_H_

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/error.h"
#include "sdk/ostrel/config.h"
#include "sdk/ostrel/runner.h"

namespace ostrel {

// A rule. Rule records are immutable after construction and may serve
// several checks at once.
class Rule {
 public:
  virtual ~Rule() = default;
  // Inspects the configuration through `runner` and emits issues; an error
  // stops the whole check.
  virtual base::Error Check(Runner& runner) const = 0;
  // Whether the rule runs when the configuration says nothing about it.
  virtual bool Enabled() const = 0;
  virtual std::string Link() const = 0;
  virtual std::string Name() const = 0;
  virtual std::string Severity() const = 0;
};

using RuleList = std::vector<std::shared_ptr<const Rule>>;

// The rules of `rules` that `config` enables, in their order: a rule the
// configuration names is enabled as it says; with DisabledByDefault the
// others are off, else as their Enabled() says.
RuleList SelectRules(const RuleList& rules, const Config& config);

// Runs `rules` in order through `runner`; the first failure ends the check
// as "Failed to check `<rule>` rule: <error>".
base::Error CheckRules(const RuleList& rules, Runner& runner);

// What the rule-set service needs.
class RuleSet {
 public:
  virtual ~RuleSet() = default;
  virtual base::Error ApplyConfig(const Config& config) = 0;
  virtual base::Error Check(Runner& runner) = 0;
  virtual std::vector<std::string> RuleNames() const = 0;
  virtual std::string RuleSetName() const = 0;
  virtual std::string RuleSetVersion() const = 0;
};

// Thread safety: none. ApplyConfig replaces the enabled list that Check
// walks, so callers must not overlap the two.
class BuiltinRuleSet : public RuleSet {
 public:
  BuiltinRuleSet(std::string name, std::string version, RuleList rules)
      : Name(std::move(name)), Version(std::move(version)), Rules(std::move(rules)) {}

  base::Error ApplyConfig(const Config& config) override;
  // Rebuilds EnabledRules from Rules and `config`.
  void ApplyCommonConfig(const Config& config);
  // Runs the enabled rules in order; the first failure ends the check as
  // "Failed to check `<rule>` rule: <error>".
  base::Error Check(Runner& runner) override;
  std::vector<std::string> RuleNames() const override;
  std::string RuleSetName() const override { return Name; }
  std::string RuleSetVersion() const override { return Version; }

  const std::string Name;
  const std::string Version;
  const RuleList Rules;          // all rules, in catalogue order
  RuleList EnabledRules;         // a subsequence of Rules
};

// A rule set made on its first use, so that a process that serves one need
// not build every rule before it can announce itself. Every call forwards
// to the made set.
//
// Thread safety: the first call, from any thread, makes the set once; calls
// that come meanwhile wait for it. Beyond that, as the made set.
class LazyRuleSet final : public RuleSet {
 public:
  using Maker = std::function<std::unique_ptr<RuleSet>()>;
  // `make` must return a set (not null).
  explicit LazyRuleSet(Maker make) : make_(std::move(make)) {}

  base::Error ApplyConfig(const Config& config) override { return Made().ApplyConfig(config); }
  base::Error Check(Runner& runner) override { return Made().Check(runner); }
  std::vector<std::string> RuleNames() const override { return Made().RuleNames(); }
  std::string RuleSetName() const override { return Made().RuleSetName(); }
  std::string RuleSetVersion() const override { return Made().RuleSetVersion(); }

 private:
  RuleSet& Made() const;

  Maker make_;
  mutable std::once_flag once_;
  mutable std::unique_ptr<RuleSet> set_;  // written once, under once_
};

}  // namespace ostrel

#endif  // OSTREL_SDK_OSTREL_RULESET_H_
