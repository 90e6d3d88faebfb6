// What the start-up (RunServer, server.h) and the connection layer
// (connection.h) share: the plug-in map, the diverted output pipes, the
// quit signal and the listener. Kept apart from both so that a user of the
// connection layer does not take in the start-up and its TLS.
#ifndef OSTREL_PLUGINSERVER_SERVE_CONTEXT_H_
#define OSTREL_PLUGINSERVER_SERVE_CONTEXT_H_

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "base/os.h"
#include "pluginserver/server_done.h"
#include "pluginserver/server_listener.h"

namespace pluginserver {

// A plug-in record: what the connection layer asks for a service object.
// Defined by the connection layer; RunServer only hands the map on.
class Plugin;
using PluginSet = std::map<std::string, std::shared_ptr<Plugin>>;

// What RunServer hands to the connection layer. Everything it points to
// lives until the process ends.
struct ServeContext {
  const PluginSet* plugins = nullptr;  // the map chosen by the negotiation
  base::os::Handle stdout_pipe = base::os::kInvalidHandle;  // read end
  base::os::Handle stderr_pipe = base::os::kInvalidHandle;  // read end
  DoneSignal* done = nullptr;
};

// Accepts connections on `listener` and serves each in a task of its own;
// returns once Accept fails (RunServer closes the listener when done). The
// context stays valid until the process ends; the listener only until the
// function returns.
using ConnectionServe = std::function<void(Listener& listener, const ServeContext& context)>;

}  // namespace pluginserver

#endif  // OSTREL_PLUGINSERVER_SERVE_CONTEXT_H_
