// The plug-in executable: serves the rule set to the host. The rules are
// built on the host's first call, not before the handshake line.
#include <memory>

#include "base/log.h"
#include "base/os.h"
#include "project/project.h"
#include "rules/provider.h"
#include "sdk/ostrel/ruleset.h"
#include "sdk/plugin/plugin.h"

int main() {
  base::CaptureLogOutput();
  static ostrel::RuleSet* rule_set = new ostrel::LazyRuleSet([]() -> std::unique_ptr<ostrel::RuleSet> {
    return std::make_unique<ostrel::BuiltinRuleSet>("vidozud", std::string(project::Version), rules::Rules());
  });
  plugin::Serve(plugin::ServeOpts{rule_set});
  // Connection tasks may still run: end without tearing down what they use.
  base::os::Exit(0);
}
