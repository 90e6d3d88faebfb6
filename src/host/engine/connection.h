// The host's half of one connection to the plug-in: the client side of the
// multiplexed session, the control, standard-output and standard-error
// streams (opened in that order), the copies of the plug-in's output, the
// stream broker, and the rule-set service that dispensing "ruleset" gives.
//
// Thread safety: one task drives a PluginConnection; output lines reach the
// sinks from the copy threads.
#ifndef OSTREL_HOST_ENGINE_CONNECTION_H_
#define OSTREL_HOST_ENGINE_CONNECTION_H_

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "base/stream.h"
#include "host/engine/plugin_process.h"
#include "pluginserver/broker.h"
#include "pluginserver/mux.h"
#include "pluginserver/rpc.h"
#include "sdk/plugin/client.h"

namespace host {

struct ConnectionOptions {
  // Lines the plug-in writes to its (diverted) standard output and error.
  std::function<void(std::string_view line)> stdout_line;
  std::function<void(const LogLine& line)> stderr_line;
};

class PluginConnection {
 public:
  // Runs the client side of the session over `conn` and opens the three
  // streams.
  static base::Result<std::unique_ptr<PluginConnection>> Open(std::unique_ptr<base::Stream> conn,
                                                               ConnectionOptions options = {});
  // Closes the session and waits for every task of the connection.
  ~PluginConnection();

  base::Error Ping();
  // Whether the session has ended (closed here, or by the plug-in, or lost).
  bool Closed() const { return session_->IsClosed(); }
  // "Dispenser.Dispense" of `name`, then the dispensed stream dialled.
  base::Result<plugin::Client*> Dispense(const std::string& name);
  // "Control.Quit"; the plug-in process then exits by itself.
  base::Error Quit();

 private:
  PluginConnection() = default;

  ConnectionOptions options_;
  std::shared_ptr<pluginserver::MuxSession> session_;
  std::shared_ptr<pluginserver::StreamBroker> broker_;
  std::unique_ptr<pluginserver::RpcClient> control_;
  std::vector<std::unique_ptr<plugin::Client>> dispensed_;
  std::thread broker_thread_;
  std::thread stdout_copy_;
  std::thread stderr_copy_;
};

}  // namespace host

#endif  // OSTREL_HOST_ENGINE_CONNECTION_H_
