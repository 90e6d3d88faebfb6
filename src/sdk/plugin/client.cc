#include "sdk/plugin/client.h"

#include <algorithm>

#include "base/thread.h"

#include "sdk/plugin/server.h"

namespace plugin {

namespace gob = pluginserver::gob;

// One check's runner service: the thread that accepts the brokered stream
// and serves on it, and the stream once it is there.
struct Client::Serving {
  std::mutex mu;
  base::Stream* stream = nullptr;  // guarded by mu: being served
  bool over = false;               // guarded by mu: the check has returned
  bool finished = false;           // guarded by mu: the thread is done
  std::thread thread;

  // False when the check is over already: the stream is not served.
  bool Attach(base::Stream* s) {
    std::lock_guard<std::mutex> lock(mu);
    if (over) return false;
    stream = s;
    return true;
  }
  void Detach() {
    std::lock_guard<std::mutex> lock(mu);
    stream = nullptr;
  }
  // Ends the service: closes its stream if it is served. True when the
  // thread is done or about to be (it can be joined at once).
  bool End() {
    std::lock_guard<std::mutex> lock(mu);
    over = true;
    if (stream != nullptr) {
      stream->Close().Ignore();
      return true;
    }
    return finished;
  }
};

Client::~Client() {
  std::vector<std::shared_ptr<Serving>> waiting;
  {
    std::lock_guard<std::mutex> lock(mu_);
    waiting.swap(waiting_);
  }
  for (auto& s : waiting) s->thread.join();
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
  // Services of earlier checks that have given up waiting are joined here.
  std::vector<std::shared_ptr<Serving>> done;
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto finished = [](const std::shared_ptr<Serving>& s) {
      std::lock_guard<std::mutex> l(s->mu);
      return s->finished;
    };
    auto it = std::stable_partition(waiting_.begin(), waiting_.end(), [&](auto& s) { return !finished(s); });
    done.assign(std::make_move_iterator(it), std::make_move_iterator(waiting_.end()));
    waiting_.erase(it, waiting_.end());
  }
  for (auto& s : done) s->thread.join();

  const uint32_t id = broker_->NextId();
  auto serving = std::make_shared<Serving>();
  base::Result<std::thread> thread = base::StartThread([broker = broker_, id, runner, serving] {
    broker->AcceptAndServe(id, [runner, &serving](std::unique_ptr<base::Stream> stream) {
      if (!serving->Attach(stream.get())) return;
      pluginserver::RpcServer rpc;
      if (server::RegisterRunnerService(rpc, *runner).ok()) rpc.ServeStream(*stream);
      serving->Detach();
    });
    std::lock_guard<std::mutex> lock(serving->mu);
    serving->finished = true;
  });
  if (!thread.ok()) return thread.error();
  serving->thread = std::move(*thread);
  gob::Interface reply;
  base::Error err = rpcClient_->Call("Plugin.Check", id, &reply);
  // The plug-in's runner client lives for one check: its stream is done.
  if (serving->End()) {
    serving->thread.join();
  } else {
    std::lock_guard<std::mutex> lock(mu_);
    waiting_.push_back(std::move(serving));
  }
  return err;
}

}  // namespace plugin
