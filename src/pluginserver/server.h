// RunServer: turns the process into a plug-in server. It checks the host's
// cookie, settles the protocol version, opens the loopback listener
// (optionally with automatic mutual TLS), writes the handshake line,
// diverts the program's standard output and error into pipes, and serves
// connections until the DoneSignal closes.
//
// Serving connections is injected (`ConnectionServe`), so that the
// connection layer can be replaced in tests.
#ifndef OSTREL_PLUGINSERVER_SERVER_H_
#define OSTREL_PLUGINSERVER_SERVER_H_

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/os.h"
#include "pluginserver/handshake.h"
#include "pluginserver/serve_context.h"

namespace pluginserver {

struct ServerConfig {
  HandshakeSettings Handshake;
  PluginSet Plugins;
};

// Runs the plug-in server. Returns after the DoneSignal closed, or when the
// listener cannot be opened (logged as "plugin init error"). Ends the
// process itself with status 1 when the cookie is wrong or the output pipes
// cannot be made, and with status 2 when the automatic TLS certificate
// cannot be made or loaded. `config` must outlive the process's serving
// tasks.
void RunServer(const ServerConfig& config, const ConnectionServe& serve);

// --- Steps of RunServer, exposed for tests ---------------------------------

// The notice written when the cookie is wrong.
inline constexpr std::string_view kNotPluginNotice =
    "This binary is a plugin. These are not meant to be executed directly.\n"
    "Please execute the program that consumes these plugins, which will\n"
    "load any plugins automatically\n";

// The plug-in's versions (only config.Handshake.AppProtocolVersion) against
// the host's: the highest common one, else the plug-in's lowest.
struct Negotiated {
  unsigned version = 0;
  const PluginSet* plugins = nullptr;
};
Negotiated NegotiateProtocolVersion(const ServerConfig& config,
                                    const std::vector<std::int64_t>& host_versions);

// Listens on the first free port of the range given by the values of
// PLUGIN_MIN_PORT and PLUGIN_MAX_PORT (absent or empty: 0).
base::Result<std::unique_ptr<Listener>> OpenListener(std::string_view min_port,
                                                     std::string_view max_port);

// "%d|%d|%s|%s|%s|%s\n".
std::string HandshakeLine(unsigned app_version, std::string_view network,
                          std::string_view address, std::string_view server_cert);

}  // namespace pluginserver

#endif  // OSTREL_PLUGINSERVER_SERVER_H_
