// The rule-set service: what the host calls on the stream that dispensing
// "ruleset" gives it, served under the name "Plugin".
//
//   "Plugin.RuleSetName"    empty open value -> text
//   "Plugin.RuleSetVersion" empty open value -> text
//   "Plugin.RuleNames"      empty open value -> list of texts
//   "Plugin.ApplyConfig"    MarshalledConfig -> empty open value
//   "Plugin.Check"          broker id        -> empty open value
//
// Thread safety: the RPC layer serves each call on a thread of its own. The
// service takes no lock around the rule set: the host must not overlap
// ApplyConfig with Check.
#ifndef OSTREL_SDK_PLUGIN_SERVER_H_
#define OSTREL_SDK_PLUGIN_SERVER_H_

#include <list>
#include <memory>

#include "base/mutex.h"
#include "pluginserver/broker.h"
#include "pluginserver/connection.h"
#include "pluginserver/gob.h"
#include "pluginserver/rpc.h"
#include "sdk/ostrel/client/wire.h"
#include "sdk/ostrel/config.h"
#include "sdk/ostrel/ruleset.h"

namespace ostrel {
GOB_RECORD(RuleConfig, Name, Enabled)
GOB_RECORD(MarshalledConfig, Rules, DisabledByDefault, BodyBytes, BodyRange)
}  // namespace ostrel

namespace plugin {

// The service object of one dispense: the rule set and the connection's
// broker, through which Check reaches the host's runner.
class Server final : public pluginserver::PluginService {
 public:
  Server(ostrel::RuleSet* impl, std::shared_ptr<pluginserver::StreamBroker> broker)
      : impl_(impl), broker_(std::move(broker)) {}
  ~Server() override;

  base::Error Register(pluginserver::RpcServer& server, std::string_view service_name) override;

  base::Error RuleSetName(std::string* reply);
  base::Error RuleSetVersion(std::string* reply);
  base::Error RuleNames(std::vector<std::string>* reply);
  // Unmarshals the configuration and applies it; a body that does not parse
  // fails with the diagnostics' text and leaves the rule set as it was.
  base::Error ApplyConfig(const ostrel::MarshalledConfig& config);
  // Dials the host's runner at `broker_id` and runs the enabled rules
  // through it.
  base::Error Check(uint32_t broker_id);

 private:
  ostrel::RuleSet* impl_;
  std::shared_ptr<pluginserver::StreamBroker> broker_;
  base::Mutex mu_;
  // The runner streams of earlier checks: kept open until the connection ends.
  std::list<std::unique_ptr<pluginserver::RpcClient>> runners_ GUARDED_BY(mu_);
};

// The plug-in record under "ruleset": makes a Server per dispense.
class RuleSetPlugin final : public pluginserver::Plugin {
 public:
  // `impl` must live as long as the process serves.
  explicit RuleSetPlugin(ostrel::RuleSet* impl) : impl_(impl) {}
  base::Result<std::shared_ptr<pluginserver::PluginService>> Server(
      std::shared_ptr<pluginserver::StreamBroker> broker) override;

 private:
  ostrel::RuleSet* impl_;
};

// Registers the records that travel in open values (the Error record).
// RuleSetPlugin does so before it makes its first service.
base::Error RegisterTypes();

}  // namespace plugin

#endif  // OSTREL_SDK_PLUGIN_SERVER_H_
