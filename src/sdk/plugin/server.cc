/*
 * Answers the host's calls on a dispensed rule-set service by passing them to one shared rule set.
 * RuleSetPlugin::Server registers the wire types, then builds a service for each dispense around
 * that rule set and the connection's broker. Register binds the method names to handlers; Check
 * alone goes back to the host, dialling a broker stream and giving the rule set a client over it.
 */
#include "sdk/plugin/server.h"

#include "sdk/ostrel/client/client.h"
#include "sdk/ostrel/client/wire.h"

namespace plugin {

namespace gob = pluginserver::gob;

Server::~Server() = default;

// Each step runs only while the earlier ones succeeded, so the error returned is the first one.
// The handlers capture this, so the service must outlive their use by the server.
base::Error Server::Register(pluginserver::RpcServer& server, std::string_view service_name) {
  std::string s(service_name);
  base::Error err = server.Register<gob::Interface, std::string>(
      s + ".RuleSetName", [this](const gob::Interface&, std::string* reply) { return RuleSetName(reply); });
  if (err.ok()) {
    err = server.Register<gob::Interface, std::string>(
        s + ".RuleSetVersion", [this](const gob::Interface&, std::string* reply) { return RuleSetVersion(reply); });
  }
  if (err.ok()) {
    err = server.Register<gob::Interface, std::vector<std::string>>(
        s + ".RuleNames", [this](const gob::Interface&, std::vector<std::string>* reply) { return RuleNames(reply); });
  }
  if (err.ok()) {
    err = server.Register<ostrel::MarshalledConfig, gob::Interface>(
        s + ".ApplyConfig", [this](const ostrel::MarshalledConfig& config, gob::Interface*) { return ApplyConfig(config); });
  }
  if (err.ok()) {
    err = server.Register<uint32_t, gob::Interface>(
        s + ".Check", [this](const uint32_t& id, gob::Interface*) { return Check(id); });
  }
  return err;
}

base::Error Server::RuleSetName(std::string* reply) {
  *reply = impl_->RuleSetName();
  return base::Error();
}

base::Error Server::RuleSetVersion(std::string* reply) {
  *reply = impl_->RuleSetVersion();
  return base::Error();
}

base::Error Server::RuleNames(std::vector<std::string>* reply) {
  *reply = impl_->RuleNames();
  return base::Error();
}

base::Error Server::ApplyConfig(const ostrel::MarshalledConfig& marshalled) {
  base::Result<ostrel::Config> config = marshalled.Unmarshal();
  if (!config.ok()) return config.error();
  return impl_->ApplyConfig(*config);
}

base::Error Server::Check(uint32_t broker_id) {
  auto stream = broker_->Dial(broker_id);
  if (!stream.ok()) return stream.error();
  auto rpc = std::make_unique<pluginserver::RpcClient>(std::move(*stream));
  // Taken before the move below, which leaves rpc null; the client object itself stays put on the
  // heap.
  pluginserver::RpcClient* kept = rpc.get();
  client::Client runner(kept);
  {
    base::MutexLock lock(mu_);
    runners_.push_back(std::move(rpc));
  }
  // Held rather than returned at once, so that Retire runs after a failed check too.
  base::Error err = impl_->Check(runner);
  // The stream stays open until the connection ends; the client is done.
  kept->Retire();
  return err;
}

base::Result<std::shared_ptr<pluginserver::PluginService>> RuleSetPlugin::Server(
    std::shared_ptr<pluginserver::StreamBroker> broker) {
  // The host can send a record in an open value only on a dispensed
  // service's stream, so registering here, once, is in time; start-up does
  // not pay for it.
  static const base::Error registered = RegisterTypes();
  // The static keeps the first outcome: if registration failed, later dispenses return the same
  // error without trying again.
  if (!registered.ok()) return registered;
  // Qualified because inside this class plain Server names the member function.
  return std::shared_ptr<pluginserver::PluginService>(std::make_shared<plugin::Server>(impl_, std::move(broker)));
}

base::Error RegisterTypes() { return client::RegisterWireTypes(); }

}  // namespace plugin
