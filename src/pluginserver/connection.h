// The connection services: each host connection becomes a multiplexed
// session whose first three streams (in the order the host opens them) are
// the control stream, the program's standard output and its standard
// error; every later stream goes to the connection's stream broker. The
// control stream serves "Control.Ping", "Control.Quit" and
// "Dispenser.Dispense", which hands out a plug-in's service on a brokered
// stream.
#ifndef OSTREL_PLUGINSERVER_CONNECTION_H_
#define OSTREL_PLUGINSERVER_CONNECTION_H_

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/error.h"
#include "base/stream.h"
#include "pluginserver/broker.h"
#include "pluginserver/mux.h"
#include "pluginserver/rpc.h"
#include "pluginserver/server.h"

namespace pluginserver {

// A service object handed out by one dispense: its methods, registered on
// the brokered stream's RpcServer under the service name it is given.
class PluginService {
 public:
  virtual ~PluginService() = default;
  // Registers the service's methods as "<service_name>.<Method>".
  virtual base::Error Register(RpcServer& server, std::string_view service_name) = 0;
};

// A plug-in record of the server configuration's plug-in map.
//
// Thread safety: Server may be called from several connections at once.
class Plugin {
 public:
  virtual ~Plugin() = default;
  // A new service object for a connection whose broker is `broker`; the
  // object may keep the broker (to dial the host) for as long as it lives.
  virtual base::Result<std::shared_ptr<PluginService>> Server(std::shared_ptr<StreamBroker> broker) = 0;
};

struct ConnectionConfig {
  MuxConfig mux;        // the session settings: the protocol's by default
  BrokerConfig broker;  // the broker's accept timeout: 5 s by default
};

// Serves host connections. Connections share the plug-in map, the output
// pipes and the DoneSignal of the context; everything else is per
// connection.
//
// Thread safety: Serve and ServeConnection may run on several threads.
class ConnectionServer {
 public:
  // `context`'s pointers must outlive the server.
  explicit ConnectionServer(const ServeContext& context, ConnectionConfig config = {});
  // Shutdown().
  ~ConnectionServer();
  ConnectionServer(const ConnectionServer&) = delete;
  ConnectionServer& operator=(const ConnectionServer&) = delete;

  // Accepts connections and serves each in a thread of its own, until
  // Accept fails ("[ERR] plugin: plugin server: %s"; "[DEBUG] ..." when
  // the listener was closed).
  void Serve(Listener& listener);

  // Serves one connection; returns when its control stream ends. The
  // session, its broker, the output copies and the dispensed services go on
  // until the connection ends.
  void ServeConnection(std::unique_ptr<base::Stream> conn);

  // Ends every session and waits for the threads of every connection
  // (except the output copies, which end with their pipes or streams).
  void Shutdown();

 private:
  struct Connection;
  base::Result<uint32_t> Dispense(Connection& c, const std::string& name);
  void Quit();
  // Runs `fn` on a task of its own; fails when no task can be had.
  base::Error StartTask(std::function<void()> fn);
  void Reap();

  const ServeContext context_;
  const ConnectionConfig config_;

  std::mutex done_mu_;
  DoneSignal* done_;  // guarded by done_mu_; null once closed

  std::mutex mu_;  // guards the fields below
  std::condition_variable cv_;  // a task finished
  bool shut_down_ = false;
  std::vector<std::weak_ptr<MuxSession>> sessions_;
  std::list<std::thread> running_;
  std::list<std::thread> finished_;  // not yet joined
};

// The connection layer for RunServer: a ConnectionServer that lives for the
// rest of the process.
ConnectionServe NewConnectionServe(ConnectionConfig config = {});

}  // namespace pluginserver

#endif  // OSTREL_PLUGINSERVER_CONNECTION_H_
