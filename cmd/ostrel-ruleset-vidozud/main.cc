// The plug-in executable: builds the rule set and serves it to the host.
#include "base/log.h"
#include "base/os.h"
#include "project/project.h"
#include "rules/provider.h"
#include "sdk/plugin/plugin.h"
#include "sdk/plugin/server.h"

int main() {
  base::CaptureLogOutput();
  // The Error record must be known to the record encoding before the host
  // can send one; registration of fixed names cannot fail.
  plugin::RegisterTypes().Ignore();
  static ostrel::BuiltinRuleSet* ruleSet =
      new ostrel::BuiltinRuleSet("vidozud", std::string(project::Version), rules::Rules());
  plugin::Serve(plugin::ServeOpts{ruleSet});
  // Connection tasks may still run: end without tearing down what they use.
  base::os::Exit(0);
}
