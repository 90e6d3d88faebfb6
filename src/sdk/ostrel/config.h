// The user's rule configuration as the rule set applies it, and the form in
// which the host sends it.
#ifndef OSTREL_SDK_OSTREL_CONFIG_H_
#define OSTREL_SDK_OSTREL_CONFIG_H_

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "hcl/hcl.h"
#include "hcl/pos.h"

namespace ostrel {

// One rule's configuration. Name is informational: the map key decides.
struct RuleConfig {
  std::string Name;
  bool Enabled = false;
};

// Rule name to its configuration; an entry may be null.
using RuleConfigMap = std::map<std::string, std::shared_ptr<RuleConfig>>;

struct Config {
  RuleConfigMap Rules;
  bool DisabledByDefault = false;
  // The parsed configuration body; the built-in rule set does not read it.
  hcl::Body Body;
};

struct MarshalledConfig {
  RuleConfigMap Rules;
  bool DisabledByDefault = false;
  std::vector<uint8_t> BodyBytes;  // HCL native syntax
  hcl::Range BodyRange;   // where BodyBytes stand in the host's file

  // Parses the body (always native syntax, positions from BodyRange's
  // start) into a Config; the parse's diagnostics are the error when they
  // hold an error.
  base::Result<Config> Unmarshal() const;
};

}  // namespace ostrel

#endif  // OSTREL_SDK_OSTREL_CONFIG_H_
