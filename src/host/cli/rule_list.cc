/*
 * Renders rule names, sorted and without duplicates, as JSON or as plain text under a heading.
 * Both forms share one lookup of the enabled state; only the JSON form adds severity and link, and
 * only the text form asks the engine for the rule set's name and version.
 */
#include "host/cli/rule_list.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <optional>

#include "base/strings.h"
#include "host/engine/rule_info.h"
#include "host/report/severity.h"

namespace host {

std::string RenderRuleList(std::vector<std::string> names, const RuleConfiguration& rc, bool json, Engine& engine) {
  std::sort(names.begin(), names.end());
  // unique removes only neighbouring duplicates, so the sort must come first.
  names.erase(std::unique(names.begin(), names.end()), names.end());
  auto enabled = [&](const std::string& n) {
    bool on = !rc.marshalled.DisabledByDefault;
    auto it = rc.marshalled.Rules.find(n);
    // A rule's own entry beats the default; a null entry leaves the default in force.
    if (it != rc.marshalled.Rules.end() && it->second) on = it->second->Enabled;
    return on;
  };
  if (json) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const std::string& n : names) {
      std::optional<RuleInfo> info = BuiltinRuleInfo(n);
      std::string severity = info ? info->severity : "";
      if (auto it = rc.severities.find(n); it != rc.severities.end()) severity = it->second;
      severity = SeverityKeyword(severity);
      nlohmann::ordered_json rule{{"name", n}, {"enabled", enabled(n)}};
      // With no severity from the configuration or the built-in data, the field is null, not an
      // empty string.
      rule["severity"] = severity.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(severity);
      rule["link"] = info ? nlohmann::ordered_json(info->link) : nlohmann::ordered_json();
      list.push_back(std::move(rule));
    }
    // Invalid UTF-8 is replaced in the output, where the default handler would throw.
    return nlohmann::ordered_json{{"engine", engine.Describe()}, {"rules", list}}.dump(
               2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) +
           "\n";
  }
  auto name = engine.RuleSetName();
  auto version = engine.RuleSetVersion();
  // A name or version that cannot be had shows as "?", and the list is still printed.
  std::string text = base::Sprintf("%s %s (%s): %zu rules (* enabled)\n", name.ok() ? name->c_str() : "?",
                                   version.ok() ? version->c_str() : "?", engine.Describe().c_str(), names.size());
  for (const std::string& n : names) text += std::string(enabled(n) ? "* " : "  ") + n + "\n";
  return text;
}


}  // namespace host
