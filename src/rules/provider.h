// The full rule list: the five virtual-machine size rules, then the
// generated list.
#ifndef OSTREL_RULES_PROVIDER_H_
#define OSTREL_RULES_PROVIDER_H_

#include "sdk/ostrel/ruleset.h"

namespace rules {

// Builds a new full list over the given generated list (its records are
// shared, not copied).
ostrel::RuleList NewRules(const ostrel::RuleList& generated);

// The process's full list (266 rules) over apispec::Rules(), built on first
// use and kept until exit.
const ostrel::RuleList& Rules();

}  // namespace rules

#endif  // OSTREL_RULES_PROVIDER_H_
