// Serving a rule set as a plug-in: the handshake settings shared with the
// host and Serve, which hands the process to the plug-in server.
#ifndef OSTREL_SDK_PLUGIN_PLUGIN_H_
#define OSTREL_SDK_PLUGIN_PLUGIN_H_

#include "pluginserver/handshake.h"
#include "sdk/ostrel/ruleset.h"

namespace plugin {

struct ServeOpts {
  ostrel::RuleSet* RuleSet = nullptr;  // must live as long as the process
};

// Puts the rule set into the plug-in map under "ruleset" and runs the
// plug-in server; returns when the host quits (or the listener cannot be
// opened). Ends the process itself in the cases the plug-in server lists.
void Serve(const ServeOpts& opts);

}  // namespace plugin

#endif  // OSTREL_SDK_PLUGIN_PLUGIN_H_
