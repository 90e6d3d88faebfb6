#include "sdk/plugin/plugin.h"

#include "base/log.h"
#include "pluginserver/connection.h"
#include "pluginserver/server.h"
#include "sdk/plugin/server.h"

namespace plugin {

void Serve(const ServeOpts& opts) {
  // Lives until the process ends: serving tasks may still use it at exit.
  static pluginserver::ServerConfig* config = new pluginserver::ServerConfig();
  config->Handshake = pluginserver::DefaultHandshake();
  config->Plugins["ruleset"] = std::make_shared<RuleSetPlugin>(opts.RuleSet);
  pluginserver::RunServer(*config, pluginserver::NewConnectionServe());
}

}  // namespace plugin
