// The --list-rules text: the rule set's rules sorted by name, marking the
// enabled ones; as a JSON document with each rule's state, severity (as the
// configuration sets it) and page.
#ifndef OSTREL_HOST_CLI_RULE_LIST_H_
#define OSTREL_HOST_CLI_RULE_LIST_H_

#include <string>
#include <vector>

#include "host/config/rule_config.h"
#include "host/engine/engine.h"

namespace host {

std::string RenderRuleList(std::vector<std::string> names, const RuleConfiguration& rc, bool json, Engine& engine);

}  // namespace host

#endif  // OSTREL_HOST_CLI_RULE_LIST_H_
