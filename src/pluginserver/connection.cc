/*
 * Serves a plug-in's RPC methods and output over host connections, with a thread for each
 * connection, each broker and each dispensed service. Serve starts ServeConnection, which takes
 * the control, stdout and stderr streams in that order and only then lets the broker have the
 * rest. Dispense answers on the control stream with a broker id, and a task waits for the host to
 * dial it. Tasks move from running_ to finished_ as they end, and Shutdown closes the sessions
 * before it waits for running_ to empty.
 */
#include "pluginserver/connection.h"

#include <algorithm>

#include "base/log.h"
#include "base/os.h"
#include "base/strings.h"
#include "base/thread.h"

namespace pluginserver {

struct ConnectionServer::Connection {
  std::shared_ptr<MuxSession> session;
  std::shared_ptr<StreamBroker> broker;
};

namespace {

// Copies one output pipe onto its stream until the pipe ends or a write
// fails. Blocked in the pipe's read, it cannot be stopped from outside, so
// it runs detached and owns what it uses.
void CopyOutput(base::os::Handle pipe, const std::shared_ptr<MuxStream>& stream, const char* name) {
  std::vector<char> buf(32 * 1024);
  for (;;) {
    base::Result<size_t> n = base::os::Read(pipe, buf.data(), buf.size());
    base::Error err = n.error();
    if (err.ok()) {
      if (*n == 0) return;
      err = stream->Write(std::string_view(buf.data(), *n));
    }
    if (!err.ok()) {
      base::Logf("[ERR] plugin: stream copy '%s' error: %s", name, err.Text().c_str());
      return;
    }
  }
}

}  // namespace

ConnectionServer::ConnectionServer(const ServeContext& context, ConnectionConfig config)
    : context_(context), config_(std::move(config)), done_(context.done) {}

ConnectionServer::~ConnectionServer() { Shutdown(); }

base::Error ConnectionServer::StartTask(std::function<void()> fn) {
  // Ended threads are joined at each new start, so they do not pile up. A task may call this
  // itself: its own thread is still in running_, so Reap never joins its caller.
  Reap();
  std::lock_guard<std::mutex> lock(mu_);
  auto it = running_.emplace(running_.end());
  // The task moves itself to finished_ under the lock, so only after `*it`
  // has been assigned here.
  base::Result<std::thread> t = base::StartThread([this, it, fn = std::move(fn)] {
    fn();
    std::lock_guard<std::mutex> l(mu_);
    finished_.splice(finished_.end(), running_, it);
    cv_.notify_all();
  });
  if (!t.ok()) {
    running_.erase(it);
    return t.error();
  }
  *it = std::move(*t);
  return base::Error();
}

void ConnectionServer::Reap() {
  std::list<std::thread> finished;
  {
    std::lock_guard<std::mutex> lock(mu_);
    finished.splice(finished.end(), finished_);
  }
  for (std::thread& t : finished) t.join();
}

// Must not run on one of the tasks, whose own entry in running_ would keep the wait from ending.
void ConnectionServer::Shutdown() {
  std::vector<std::shared_ptr<MuxSession>> sessions;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Set in the same locked section that collects the sessions, so a connection either is in the
    // list or sees the flag in ServeConnection and closes itself.
    shut_down_ = true;
    for (auto& w : sessions_) {
      if (auto s = w.lock()) sessions.push_back(std::move(s));
    }
    sessions_.clear();
  }
  for (auto& s : sessions) s->Close();
  sessions.clear();
  {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [this] { return running_.empty(); });
  }
  Reap();
}

void ConnectionServer::Serve(Listener& listener) {
  for (;;) {
    base::Result<std::unique_ptr<base::Stream>> conn = listener.Accept();
    if (!conn.ok()) {
      // A listener closed on purpose (the plug-in quitting) is the normal
      // end, not an error.
      const bool closed = conn.error().Is(base::ErrorKind::kClosed);
      base::Logf("[%s] plugin: plugin server: %s", closed ? "DEBUG" : "ERR", conn.error().Text().c_str());
      return;
    }
    // std::function needs a copyable callable, so the unique_ptr travels inside a shared_ptr. The
    // second owner also lets the failure branch close a connection that no task took.
    auto shared = std::make_shared<std::unique_ptr<base::Stream>>(std::move(*conn));
    if (base::Error err = StartTask([this, shared] { ServeConnection(std::move(*shared)); }); !err.ok()) {
      base::Logf("[ERR] plugin: plugin server: %s", err.Text().c_str());
      if (*shared) (*shared)->Close().Ignore();
    }
  }
}

void ConnectionServer::ServeConnection(std::unique_ptr<base::Stream> conn) {
  auto c = std::make_shared<Connection>();
  c->session = MuxSession::Server(std::move(conn), config_.mux);
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (shut_down_) {
      c->session->Close();
      return;
    }
    // Sessions of connections that have ended drop out here.
    std::erase_if(sessions_, [](const std::weak_ptr<MuxSession>& w) { return w.expired(); });
    sessions_.push_back(c->session);
  }

  base::Result<std::unique_ptr<MuxStream>> control = c->session->AcceptStream();
  if (!control.ok()) {
    c->session->Close();
    // A host that hangs up before opening the control stream is not logged as an error.
    if (!control.error().Is(base::ErrorKind::kEndOfStream)) {
      base::Logf("[ERR] plugin: error accepting control connection: %s", control.error().Text().c_str());
    }
    return;
  }
  std::unique_ptr<MuxStream> outputs[2];
  for (int i = 0; i < 2; ++i) {
    base::Result<std::unique_ptr<MuxStream>> s = c->session->AcceptStream();
    if (!s.ok()) {
      c->session->Close();
      base::Logf("[ERR] plugin: accepting stream %d: %s", i, s.error().Text().c_str());
      return;
    }
    outputs[i] = std::move(*s);
  }
  const base::os::Handle pipes[2] = {context_.stdout_pipe, context_.stderr_pipe};
  const char* names[2] = {"stdout", "stderr"};
  for (int i = 0; i < 2; ++i) {
    if (pipes[i] == base::os::kInvalidHandle) continue;
    base::Result<std::thread> copy = base::StartThread(
        [pipe = pipes[i], stream = std::shared_ptr<MuxStream>(std::move(outputs[i])), name = names[i]]() mutable {
          CopyOutput(pipe, stream, name);
        });
    if (copy.ok()) {
      // Detached and so not in running_: a copy blocked on a quiet pipe would otherwise hold up
      // Shutdown.
      copy->detach();
    } else {
      base::Logf("[ERR] plugin: stream copy '%s' error: %s", names[i], copy.error().Text().c_str());
    }
  }

  c->broker = std::make_shared<StreamBroker>(c->session, config_.broker);
  // Started after the three accepts above, since Run takes streams from the same session and would
  // read their first four bytes as a broker id. The capture keeps the broker alive until Run
  // returns.
  if (base::Error err = StartTask([broker = c->broker] { broker->Run(); }); !err.ok()) {
    base::Logf("[ERR] plugin: %s", err.Text().c_str());
    c->session->Close();
    return;
  }

  RpcServer server;
  base::Error err = server.Register<bool, gob::EmptyStruct>(
      "Control.Ping", [](const bool&, gob::EmptyStruct*) { return base::Error(); });
  if (err.ok()) {
    err = server.Register<bool, gob::EmptyStruct>("Control.Quit", [this](const bool&, gob::EmptyStruct*) {
      Quit();
      return base::Error();
    });
  }
  if (err.ok()) {
    err = server.Register<std::string, uint32_t>("Dispenser.Dispense", [this, c](const std::string& name, uint32_t* id) {
      base::Result<uint32_t> r = Dispense(*c, name);
      if (!r.ok()) return r.error();
      *id = *r;
      return base::Error();
    });
  }
  if (!err.ok()) {
    base::Logf("[ERR] plugin: %s", err.Text().c_str());
    c->session->Close();
    return;
  }
  server.ServeStream(**control);
}

void ConnectionServer::Quit() {
  std::lock_guard<std::mutex> lock(done_mu_);
  // done_ is cleared after the first Close, so a second Quit, from this or another connection,
  // does nothing.
  if (done_ != nullptr) {
    done_->Close();
    done_ = nullptr;
  }
}

base::Result<uint32_t> ConnectionServer::Dispense(Connection& c, const std::string& name) {
  // With no plug-in map the iterator is only a placeholder; the null test below comes first, so it
  // is never compared.
  auto it = context_.plugins != nullptr ? context_.plugins->find(name) : PluginSet::const_iterator();
  if (context_.plugins == nullptr || it == context_.plugins->end()) {
    return base::Error::New("unknown plugin type: " + name);
  }
  base::Result<std::shared_ptr<PluginService>> service = it->second->Server(c.broker);
  if (!service.ok()) return base::Error::New(service.error().Text());

  uint32_t id = c.broker->NextId();
  // The id goes back to the host while the task waits, so the host may dial before or after Accept
  // starts; Run holds an early stream, within the accept timeout. The captured service lives until
  // its stream ends.
  base::Error started = StartTask([broker = c.broker, service = *service, id, name] {
    base::Result<std::unique_ptr<MuxStream>> stream = broker->Accept(id);
    if (!stream.ok()) {
      base::Logf("[ERR] plugin: plugin dispense error: %s: %s", name.c_str(), stream.error().Text().c_str());
      return;
    }
    RpcServer server;
    base::Error err = service->Register(server, "Plugin");
    if (!err.ok()) {
      base::Logf("[ERR] plugin: plugin dispense error: %s", err.Text().c_str());
      (*stream)->Close().Ignore();
      return;
    }
    server.ServeStream(**stream);
  });
  if (!started.ok()) return started;
  return id;
}

// The server is made once, by the first call, with that call's context and config; later calls
// only run another Serve loop on it.
ConnectionServe NewConnectionServe(ConnectionConfig config) {
  return [config = std::move(config)](Listener& listener, const ServeContext& context) {
    // Lives for the rest of the process: connections outlast the listener.
    static ConnectionServer* server = new ConnectionServer(context, config);
    server->Serve(listener);
  };
}

}  // namespace pluginserver
