/*
 * Builds documentation links by plain concatenation, so a rule name goes in exactly as given.
 */
#include "project/project.h"

namespace project {

std::string ReferenceLink(std::string_view ruleName) {
  std::string link(kReferenceBase);
  link.append("/blob/v").append(Version).append("/docs/rules/").append(ruleName).append(".md");
  return link;
}

}  // namespace project
