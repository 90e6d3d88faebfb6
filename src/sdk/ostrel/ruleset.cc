/*
 * Chooses which rules run and runs them. Applying a configuration filters the full list into
 * EnabledRules, which Check then walks in order; that list starts empty, so a configuration has to
 * be applied first. The lazy set puts off building its inner set until a call needs it.
 */
#include "sdk/ostrel/ruleset.h"

#include "base/log.h"

namespace ostrel {

base::Error BuiltinRuleSet::ApplyConfig(const Config& config) {
  ApplyCommonConfig(config);
  return base::Error();
}

RuleList SelectRules(const RuleList& rules, const Config& config) {
  RuleList enabled;
  if (config.DisabledByDefault) base::Log("[DEBUG] Only mode is enabled. Ignoring default plugin rules");
  for (const auto& rule : rules) {
    bool on = rule->Enabled();
    auto it = config.Rules.find(rule->Name());
    // A null entry counts as no entry: with DisabledByDefault set, such a rule ends up off even if
    // its own Enabled() is true.
    if (it != config.Rules.end() && it->second) {
      on = it->second->Enabled;
    } else if (config.DisabledByDefault) {
      on = false;
    }
    if (on) enabled.push_back(rule);
  }
  return enabled;
}

base::Error CheckRules(const RuleList& rules, Runner& runner) {
  for (const auto& rule : rules) {
    base::Error err = rule->Check(runner);
    if (!err.ok()) {
      // Only the text of the rule's error goes on from here, so callers cannot filter the result
      // by Level.
      return base::Error::New("Failed to check `" + rule->Name() + "` rule: " + err.Text());
    }
  }
  return base::Error();
}

void BuiltinRuleSet::ApplyCommonConfig(const Config& config) { EnabledRules = SelectRules(Rules, config); }

base::Error BuiltinRuleSet::Check(Runner& runner) { return CheckRules(EnabledRules, runner); }

std::vector<std::string> BuiltinRuleSet::RuleNames() const {
  std::vector<std::string> names;
  names.reserve(Rules.size());
  for (const auto& rule : Rules) names.push_back(rule->Name());
  return names;
}

RuleSet& LazyRuleSet::Made() const {
  // If make_ throws, the flag stays unset and the next call tries again.
  std::call_once(once_, [this] { set_ = make_(); });
  return *set_;
}

}  // namespace ostrel
