// The user's rule configuration: `.ostrel.hcl` (in the working directory,
// else in the home directory, or a file named on the command line) and the
// command line's rule choices. The rule set receives it whole; the runner
// hands each rule its own block; the report applies the severities.
#ifndef OSTREL_HOST_CONFIG_RULE_CONFIG_H_
#define OSTREL_HOST_CONFIG_RULE_CONFIG_H_

#include <map>
#include <string>
#include <vector>

#include "base/error.h"
#include "hcl/pos.h"
#include "host/report/report.h"
#include "sdk/ostrel/config.h"

namespace host {

// A rule's configuration block from the user's configuration file.
struct RuleBlock {
  std::string source;  // the body's bytes
  hcl::Range range;    // where they stand
};
using RuleBlocks = std::map<std::string, RuleBlock>;

struct RuleConfiguration {
  ostrel::MarshalledConfig marshalled;            // for the rule set
  RuleBlocks blocks;                              // for the runner
  std::map<std::string, std::string> severities;  // rule name to the severity to report ("Error", ...)
};

// What the command line says about rules.
struct RuleChoice {
  bool config_file_given = false;  // with --config: `config_file`; else the default places
  std::string config_file;
  std::string home;         // the home directory, for the user's own file; empty: none
  std::vector<std::string> only;
  std::vector<std::string> enable;
  std::vector<std::string> disable;
};

struct LoadedRuleConfiguration {
  RuleConfiguration config;
  std::string path;   // the file read; empty when there was none
  std::string bytes;  // its bytes, for showing the lines of its errors
  std::vector<LintError> errors;
  std::string failure;  // set when the file is not valid; `config` is then not usable
};

// Reads the configuration file and applies the choices. Fails only when a
// file that is there (or was named) cannot be read.
base::Result<LoadedRuleConfiguration> LoadRuleConfiguration(const RuleChoice& choice);

}  // namespace host

#endif  // OSTREL_HOST_CONFIG_RULE_CONFIG_H_
