#include "sdk/plugin/client.h"

#include "sdk/plugin/server.h"

namespace plugin {

namespace gob = pluginserver::gob;

Client::~Client() {
  std::vector<std::thread> servers;
  {
    std::lock_guard<std::mutex> lock(mu_);
    servers.swap(servers_);
  }
  for (auto& t : servers) t.join();
}

base::Result<std::string> Client::RuleSetName() {
  std::string reply;
  if (base::Error err = rpcClient_->Call("Plugin.RuleSetName", gob::Interface(), &reply); !err.ok()) return err;
  return reply;
}

base::Result<std::string> Client::RuleSetVersion() {
  std::string reply;
  if (base::Error err = rpcClient_->Call("Plugin.RuleSetVersion", gob::Interface(), &reply); !err.ok()) return err;
  return reply;
}

base::Result<std::vector<std::string>> Client::RuleNames() {
  std::vector<std::string> reply;
  if (base::Error err = rpcClient_->Call("Plugin.RuleNames", gob::Interface(), &reply); !err.ok()) return err;
  return reply;
}

base::Error Client::ApplyConfig(const ostrel::MarshalledConfig& config) {
  gob::Interface reply;
  return rpcClient_->Call("Plugin.ApplyConfig", config, &reply);
}

base::Error Client::Check(server::Server* runner) {
  uint32_t id = broker_->NextId();
  std::thread serving([broker = broker_, id, runner] {
    broker->AcceptAndServe(id, [runner](std::unique_ptr<base::Stream> stream) {
      pluginserver::RpcServer rpc;
      if (!server::RegisterRunnerService(rpc, *runner).ok()) return;
      rpc.ServeStream(*stream);
    });
  });
  {
    std::lock_guard<std::mutex> lock(mu_);
    servers_.push_back(std::move(serving));
  }
  gob::Interface reply;
  return rpcClient_->Call("Plugin.Check", id, &reply);
}

}  // namespace plugin
