// The generated rule list: the 261 attribute-value rules, in catalogue order.
#ifndef OSTREL_RULES_APISPEC_PROVIDER_H_
#define OSTREL_RULES_APISPEC_PROVIDER_H_

#include "sdk/ostrel/ruleset.h"

namespace rules::apispec {

// Builds a new list of new rule records, compiling each distinct pattern
// once and sharing it between the rules that use it.
ostrel::RuleList NewRules();

// The process's generated list, built on first use and kept until exit.
const ostrel::RuleList& Rules();

}  // namespace rules::apispec

#endif  // OSTREL_RULES_APISPEC_PROVIDER_H_
