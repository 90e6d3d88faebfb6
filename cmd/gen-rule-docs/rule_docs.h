// Renders the rule documentation pages from the rule list.
#ifndef OSTREL_CMD_GEN_RULE_DOCS_RULE_DOCS_H_
#define OSTREL_CMD_GEN_RULE_DOCS_RULE_DOCS_H_

#include <map>
#include <string>

namespace ruledocs {

// File name (relative to docs/rules) to page text: one page per rule and
// README.md with the table of all rules.
std::map<std::string, std::string> RenderPages();

}  // namespace ruledocs

#endif  // OSTREL_CMD_GEN_RULE_DOCS_RULE_DOCS_H_
