// What the front end knows of the rules built into this project's plug-in,
// for listing them and for reports that describe rules. A plug-in named
// with --plugin may serve other rules: those are not known here.
#ifndef OSTREL_HOST_ENGINE_RULE_INFO_H_
#define OSTREL_HOST_ENGINE_RULE_INFO_H_

#include <optional>
#include <string>

namespace host {

struct RuleInfo {
  std::string severity;     // "Error", "Warning" or "Notice"
  std::string link;         // its documentation page
  std::string summary;      // one sentence
  std::string description;  // the documentation page's opening paragraph
};

// The built-in rule's record; nullopt for a name that is not one.
std::optional<RuleInfo> BuiltinRuleInfo(const std::string& name);

}  // namespace host

#endif  // OSTREL_HOST_ENGINE_RULE_INFO_H_
