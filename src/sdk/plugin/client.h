// The host's side of the rule-set service: calls "Plugin.*" on the stream
// that dispensing "ruleset" gave, and serves the host's runner for checks.
//
// Thread safety: calls may come from any thread, but the host must not
// overlap ApplyConfig with Check.
#ifndef OSTREL_SDK_PLUGIN_CLIENT_H_
#define OSTREL_SDK_PLUGIN_CLIENT_H_

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/mutex.h"
#include "pluginserver/broker.h"
#include "pluginserver/rpc.h"
#include "sdk/ostrel/config.h"
#include "sdk/ostrel/server/server.h"

namespace plugin {

class Client {
 public:
  Client(std::unique_ptr<pluginserver::RpcClient> rpcClient, std::shared_ptr<pluginserver::StreamBroker> broker)
      : rpcClient_(std::move(rpcClient)), broker_(std::move(broker)) {}
  // Waits for what is left of earlier checks' runner services: a stream
  // the plug-in never dialled is given up after the broker's accept timeout.
  ~Client();

  base::Result<std::string> RuleSetName();
  base::Result<std::string> RuleSetVersion();
  base::Result<std::vector<std::string>> RuleNames();
  base::Error ApplyConfig(const ostrel::MarshalledConfig& config);
  // Serves `runner` under "Plugin" on a new brokered stream and asks the
  // plug-in to check through it. The check's stream is closed when the
  // check is over: `runner` is not used after Check returns.
  base::Error Check(server::Server* runner);

 private:
  struct Serving;

  std::unique_ptr<pluginserver::RpcClient> rpcClient_;
  std::shared_ptr<pluginserver::StreamBroker> broker_;
  base::Mutex mu_;
  // Runner services whose stream was never dialled, still waiting for it.
  std::vector<std::shared_ptr<Serving>> waiting_ GUARDED_BY(mu_);
};

}  // namespace plugin

#endif  // OSTREL_SDK_PLUGIN_CLIENT_H_
