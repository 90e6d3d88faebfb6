#include "sdk/ostrel/ruleset.h"

#include "base/log.h"

namespace ostrel {

base::Error BuiltinRuleSet::ApplyConfig(const Config& config) {
  ApplyCommonConfig(config);
  return base::Error();
}

void BuiltinRuleSet::ApplyCommonConfig(const Config& config) {
  EnabledRules.clear();
  if (config.DisabledByDefault) base::Log("[DEBUG] Only mode is enabled. Ignoring default plugin rules");
  for (const auto& rule : Rules) {
    bool enabled = rule->Enabled();
    auto it = config.Rules.find(rule->Name());
    if (it != config.Rules.end() && it->second) {
      enabled = it->second->Enabled;
    } else if (config.DisabledByDefault) {
      enabled = false;
    }
    if (enabled) EnabledRules.push_back(rule);
  }
}

base::Error BuiltinRuleSet::Check(Runner& runner) {
  for (const auto& rule : EnabledRules) {
    base::Error err = rule->Check(runner);
    if (!err.ok()) {
      return base::Error::New("Failed to check `" + rule->Name() + "` rule: " + err.Text());
    }
  }
  return base::Error();
}

std::vector<std::string> BuiltinRuleSet::RuleNames() const {
  std::vector<std::string> names;
  names.reserve(Rules.size());
  for (const auto& rule : Rules) names.push_back(rule->Name());
  return names;
}

RuleSet& LazyRuleSet::Made() const {
  std::call_once(once_, [this] { set_ = make_(); });
  return *set_;
}

}  // namespace ostrel
