/*
 * Looks up a built-in rule by name in a map made on the first call, and copies what the rule says
 * of itself into a RuleInfo.
 */
#include "host/engine/rule_info.h"

#include <map>

#include "rules/apispec/attribute_rule.h"
#include "rules/provider.h"

namespace host {

std::optional<RuleInfo> BuiltinRuleInfo(const std::string& name) {
  // Built once, over the process's rule list, which is kept until exit.
  static const std::map<std::string, const ostrel::Rule*> by_name = [] {
    std::map<std::string, const ostrel::Rule*> m;
    for (const auto& r : rules::Rules()) m[r->Name()] = r.get();
    return m;
  }();
  auto it = by_name.find(name);
  if (it == by_name.end()) return std::nullopt;
  const ostrel::Rule& r = *it->second;
  RuleInfo info{r.Severity(), r.Link(), "", ""};
  // Only rules of this class supply the two texts; for others they stay empty.
  if (const auto* a = dynamic_cast<const rules::apispec::AttributeRule*>(&r)) {
    info.summary = a->Summary();
    info.description = a->Description();
  }
  return info;
}

}  // namespace host
