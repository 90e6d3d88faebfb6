/*
 * Sets up the host's end of a plug-in session and takes it down again. Three streams become the
 * control client and two output pumps, each pump on a thread of its own, while another thread runs
 * the broker. Dispense asks over the control stream for a service's id, dials that id through the
 * broker and keeps the client it builds. The destructor closes the session before it joins, since
 * the threads work on that session's streams.
 */
#include "host/engine/connection.h"

namespace host {

base::Result<std::unique_ptr<PluginConnection>> PluginConnection::Open(std::unique_ptr<base::Stream> conn,
                                                                       ConnectionOptions options) {
  std::unique_ptr<PluginConnection> c(new PluginConnection());
  c->options_ = std::move(options);
  c->session_ = pluginserver::MuxSession::Client(std::move(conn), pluginserver::MuxConfig{});
  std::unique_ptr<base::Stream> streams[3];
  // The index fixes the role (0 control, 1 standard output, 2 standard error), so the order of
  // opening must not change.
  for (auto& s : streams) {
    auto opened = c->session_->OpenStream();
    // Returning here destroys `c` before it has a control client or threads, which is why the
    // destructor tests each of them.
    if (!opened.ok()) return base::Error::New("opening a plugin stream: " + opened.error().Text());
    s = std::move(*opened);
  }
  c->control_ = std::make_unique<pluginserver::RpcClient>(std::move(streams[0]));
  // Task entries: nothing may escape them (a sink out of memory ends the
  // copy, not the host).
  c->stdout_copy_ = std::thread([s = std::move(streams[1]), sink = c->options_.stdout_line] {
    try {
      ReadLines([&s](char* buf, size_t max) { return s->Read(buf, max); },
                [&sink](std::string_view line) {
                  // Without a sink the lines are still read and dropped, so the stream keeps
                  // draining.
                  if (sink) sink(line);
                });
    } catch (...) {
    }
  });
  c->stderr_copy_ = std::thread([s = std::move(streams[2]), sink = c->options_.stderr_line] {
    try {
      ReadLines([&s](char* buf, size_t max) { return s->Read(buf, max); },
                [&sink](std::string_view line) {
                  if (sink) sink(ClassifyLogLine(line));
                });
    } catch (...) {
    }
  });
  c->broker_ = std::make_shared<pluginserver::StreamBroker>(c->session_);
  c->broker_thread_ = std::thread([b = c->broker_] { b->Run(); });
  return c;
}

PluginConnection::~PluginConnection() {
  if (control_) control_->Close().Ignore();
  if (session_) session_->Close();
  if (broker_thread_.joinable()) broker_thread_.join();
  dispensed_.clear();  // joins the runner services, which end with the session
  if (stdout_copy_.joinable()) stdout_copy_.join();
  if (stderr_copy_.joinable()) stderr_copy_.join();
}

base::Error PluginConnection::Ping() {
  pluginserver::gob::EmptyStruct reply;
  return control_->Call("Control.Ping", true, &reply);
}

base::Result<plugin::Client*> PluginConnection::Dispense(const std::string& name) {
  uint32_t id = 0;
  if (base::Error err = control_->Call("Dispenser.Dispense", name, &id); !err.ok()) return err;
  auto stream = broker_->Dial(id);
  if (!stream.ok()) return stream.error();
  dispensed_.push_back(std::make_unique<plugin::Client>(std::make_unique<pluginserver::RpcClient>(std::move(*stream)),
                                                        broker_));
  // The caller borrows this pointer. Growth of the vector moves only the unique_ptr, so it stays
  // valid until the connection is destroyed.
  return dispensed_.back().get();
}

base::Error PluginConnection::Quit() {
  pluginserver::gob::EmptyStruct reply;
  base::Error err = control_->Call("Control.Quit", true, &reply);
  // The plug-in may end before its reply arrives: a lost connection is the
  // expected outcome of a quit.
  if (base::IsTransportFailure(err)) return base::Error();
  return err;
}

}  // namespace host
