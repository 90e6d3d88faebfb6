// The connection services, driven by a host-role session over a memory pipe.
#include "pluginserver/connection.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <string>
#include <thread>

#include "base/log.h"
#include "base/os.h"
#include "pluginserver/mux_test_util.h"

namespace {

using namespace std::chrono_literals;
using muxtest::LogCapture;
using pluginserver::BrokerConfig;
using pluginserver::ConnectionConfig;
using pluginserver::ConnectionServer;
using pluginserver::DoneSignal;
using pluginserver::MuxConfig;
using pluginserver::MuxSession;
using pluginserver::MuxStream;
using pluginserver::PluginService;
using pluginserver::RpcClient;
using pluginserver::RpcServer;
using pluginserver::StreamBroker;
using ::testing::HasSubstr;
namespace gob = pluginserver::gob;

class EchoService : public PluginService {
 public:
  explicit EchoService(bool fail_register) : fail_register_(fail_register) {}
  base::Error Register(RpcServer& server, std::string_view name) override {
    if (fail_register_) return base::Error::New("rpc.Register: type EchoService has no exported methods");
    return server.Register<std::string, std::string>(std::string(name) + ".Echo",
                                                    [](const std::string& s, std::string* r) {
                                                      *r = "echo: " + s;
                                                      return base::Error();
                                                    });
  }

 private:
  bool fail_register_;
};

class TestPlugin : public pluginserver::Plugin {
 public:
  enum class Mode { kOk, kNoService, kBadRegister };
  explicit TestPlugin(Mode mode) : mode_(mode) {}
  base::Result<std::shared_ptr<PluginService>> Server(std::shared_ptr<StreamBroker> broker) override {
    ++made;
    if (broker == nullptr) return base::Error::New("no broker");
    if (mode_ == Mode::kNoService) return base::Error::New("cannot make the service");
    return std::shared_ptr<PluginService>(std::make_shared<EchoService>(mode_ == Mode::kBadRegister));
  }
  std::atomic<int> made{0};

 private:
  Mode mode_;
};

MuxConfig QuietMux(LogCapture& logs) {
  MuxConfig c;
  c.enable_keepalive = false;
  c.log = logs.Sink();
  return c;
}

class ConnectionTest : public ::testing::Test {
 protected:
  // How long either side's broker waits for a dispensed stream: longer than
  // any test takes, so that only the test of this timeout meets it.
  virtual std::chrono::milliseconds AcceptTimeout() const { return 60s; }

  void SetUp() override {
    base::SetLogSinkForTesting(plain_logs_.Sink());
    auto out = base::os::NewPipe();
    auto err = base::os::NewPipe();
    ASSERT_TRUE(out.ok() && err.ok());
    out_pipe_ = *out;
    err_pipe_ = *err;
    ruleset_ = std::make_shared<TestPlugin>(TestPlugin::Mode::kOk);
    plugins_["ruleset"] = ruleset_;
    plugins_["noservice"] = std::make_shared<TestPlugin>(TestPlugin::Mode::kNoService);
    plugins_["badregister"] = std::make_shared<TestPlugin>(TestPlugin::Mode::kBadRegister);
    pluginserver::ServeContext ctx{&plugins_, out_pipe_.read, err_pipe_.read, &done_};
    ConnectionConfig config;
    config.mux = QuietMux(mux_logs_);
    config.broker = BrokerConfig{AcceptTimeout()};
    server_ = std::make_unique<ConnectionServer>(ctx, config);
  }

  void TearDown() override {
    client_.reset();
    if (host_) host_->Close();
    if (serving_.joinable()) serving_.join();
    server_->Shutdown();
    // The output copies end with their pipes. Their read ends stay open:
    // the copies may still be reading them.
    base::os::CloseHandle(out_pipe_.write);
    base::os::CloseHandle(err_pipe_.write);
    base::SetLogSinkForTesting(nullptr);
  }

  // Connects as the host: control, standard output and standard error.
  void Connect() {
    auto [plugin_end, host_end] = base::NewMemoryPipe();
    serving_ = std::thread([this, p = std::move(plugin_end)]() mutable { server_->ServeConnection(std::move(p)); });
    host_ = MuxSession::Client(std::move(host_end), QuietMux(mux_logs_));
    auto control = host_->OpenStream();
    auto out = host_->OpenStream();
    auto err = host_->OpenStream();
    ASSERT_TRUE(control.ok() && out.ok() && err.ok());
    out_ = std::move(*out);
    err_ = std::move(*err);
    client_ = std::make_unique<RpcClient>(std::move(*control));
    host_broker_ = std::make_unique<StreamBroker>(host_, BrokerConfig{AcceptTimeout()});
  }

  base::Result<uint32_t> Dispense(const std::string& name) {
    uint32_t id = 0;
    base::Error err = client_->Call("Dispenser.Dispense", name, &id);
    if (!err.ok()) return err;
    return id;
  }

  LogCapture mux_logs_;
  LogCapture plain_logs_;
  DoneSignal done_;
  pluginserver::PluginSet plugins_;
  std::shared_ptr<TestPlugin> ruleset_;
  base::os::Pipe out_pipe_, err_pipe_;
  std::unique_ptr<ConnectionServer> server_;
  std::thread serving_;
  std::shared_ptr<MuxSession> host_;
  std::unique_ptr<MuxStream> out_, err_;
  std::unique_ptr<RpcClient> client_;
  std::unique_ptr<StreamBroker> host_broker_;
};

// Brokers whose timeout passes while a test waits.
class ShortTimeoutConnectionTest : public ConnectionTest {
 protected:
  std::chrono::milliseconds AcceptTimeout() const override { return 300ms; }
};

std::string ReadN(base::Stream& s, size_t n) {
  std::string out(n, '\0');
  base::Error err = base::ReadFull(s, out.data(), n);
  return err.ok() ? out : "error: " + err.Text();
}

TEST_F(ConnectionTest, PingAndQuit) {
  Connect();
  gob::EmptyStruct reply;
  EXPECT_TRUE(client_->Call("Control.Ping", true, &reply).ok());
  EXPECT_FALSE(done_.IsClosed());
  EXPECT_TRUE(client_->Call("Control.Quit", true, &reply).ok());
  EXPECT_TRUE(done_.IsClosed());
  EXPECT_TRUE(client_->Call("Control.Quit", true, &reply).ok());
  EXPECT_EQ(client_->Call("Control.Nope", true, &reply).Text(), "rpc: can't find method Control.Nope");
  EXPECT_EQ(client_->Call("Plugin.Echo", true, &reply).Text(), "rpc: can't find service Plugin.Echo");
}

TEST_F(ConnectionTest, DispenseHandsOutANewServiceEachTime) {
  Connect();
  base::Result<uint32_t> first = Dispense("ruleset");
  base::Result<uint32_t> second = Dispense("ruleset");
  ASSERT_TRUE(first.ok() && second.ok());
  EXPECT_EQ(*first, 1u);
  EXPECT_EQ(*second, 2u);
  EXPECT_EQ(ruleset_->made.load(), 2);
  for (uint32_t id : {*second, *first}) {
    auto stream = host_broker_->Dial(id);
    ASSERT_TRUE(stream.ok()) << stream.error().Text();
    RpcClient plugin(std::move(*stream));
    std::string r;
    ASSERT_TRUE(plugin.Call("Plugin.Echo", std::string("id ") + std::to_string(id), &r).ok());
    EXPECT_EQ(r, "echo: id " + std::to_string(id));
  }
  EXPECT_TRUE(plain_logs_.Lines().empty());
}

TEST_F(ConnectionTest, DispenseFailures) {
  Connect();
  EXPECT_EQ(Dispense("nope").error().Text(), "unknown plugin type: nope");
  EXPECT_EQ(Dispense("noservice").error().Text(), "cannot make the service");

  // The service cannot be registered: the stream is closed after the ack.
  base::Result<uint32_t> id = Dispense("badregister");
  ASSERT_TRUE(id.ok());
  EXPECT_EQ(*id, 1u);  // failed dispenses took no id
  auto stream = host_broker_->Dial(*id);
  ASSERT_TRUE(stream.ok());
  RpcClient plugin(std::move(*stream));
  std::string r;
  // Depending on whether the close arrived before the call went out.
  EXPECT_THAT(plugin.Call("Plugin.Echo", std::string("x"), &r).Text(),
              ::testing::AnyOf("unexpected EOF", "connection is shut down"));
  EXPECT_TRUE(plain_logs_.WaitFor("[ERR] plugin: plugin dispense error: rpc.Register: type EchoService has no"));

  // The control stream is still fine.
  gob::EmptyStruct reply;
  EXPECT_TRUE(client_->Call("Control.Ping", true, &reply).ok());
}

TEST_F(ConnectionTest, OutputTravelsOnItsStreamsAndOutlivesTheControlStream) {
  Connect();
  ASSERT_TRUE(base::os::WriteAll(out_pipe_.write, "to stdout\n").ok());
  ASSERT_TRUE(base::os::WriteAll(err_pipe_.write, "to stderr\n").ok());
  EXPECT_EQ(ReadN(*out_, 10), "to stdout\n");
  EXPECT_EQ(ReadN(*err_, 10), "to stderr\n");

  // The end of the control stream ends the serving call, not the session.
  client_.reset();
  serving_.join();
  ASSERT_TRUE(base::os::WriteAll(out_pipe_.write, "later\n").ok());
  EXPECT_EQ(ReadN(*out_, 6), "later\n");
}

TEST_F(ConnectionTest, StreamsThatNeverCome) {
  // The connection ends before any stream: nothing to log.
  {
    auto [plugin_end, host_end] = base::NewMemoryPipe();
    host_end->Close().Ignore();
    server_->ServeConnection(std::move(plugin_end));
    EXPECT_TRUE(plain_logs_.Lines().empty());
  }
  // Only the control stream comes: the host acknowledges it and leaves.
  {
    auto [plugin_end, host_end] = base::NewMemoryPipe();
    std::thread serving([this, p = std::move(plugin_end)]() mutable { server_->ServeConnection(std::move(p)); });
    muxtest::RawPeer host(std::move(host_end));
    host.Send(pluginserver::MuxFrameType::kWindowUpdate, pluginserver::kMuxSyn, 1, 0);
    auto ack = host.Next();
    ASSERT_TRUE(ack.has_value());
    EXPECT_EQ(ack->hdr.flags, pluginserver::kMuxAck);
    // The ACK can be out while its sender still waits to hear so: as the
    // host leaves at once, either accepting the control stream fails after
    // all or accepting the next stream does, and either is logged once.
    host.Close();
    serving.join();
    std::vector<std::string> lines = plain_logs_.Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_THAT(lines[0], ::testing::AnyOf(HasSubstr("[ERR] plugin: accepting stream 0: EOF"),
                                           HasSubstr("[ERR] plugin: error accepting control connection: session shutdown")));
  }
}

TEST_F(ShortTimeoutConnectionTest, ADispensedServiceTheHostNeverDialsIsLogged) {
  Connect();
  base::Result<uint32_t> id = Dispense("ruleset");
  ASSERT_TRUE(id.ok());
  EXPECT_TRUE(plain_logs_.WaitFor("[ERR] plugin: plugin dispense error: ruleset: timeout waiting for accept"));
  // The control stream is still fine.
  gob::EmptyStruct reply;
  EXPECT_TRUE(client_->Call("Control.Ping", true, &reply).ok());
}

// A listener that hands out queued connections, then fails.
class QueueListener : public pluginserver::Listener {
 public:
  std::deque<std::unique_ptr<base::Stream>> conns;
  std::string failure = "use of closed network connection";
  base::ErrorKind failure_kind = base::ErrorKind::kClosed;
  base::Result<std::unique_ptr<base::Stream>> Accept() override {
    if (conns.empty()) return base::Error::New(failure_kind, failure);
    auto c = std::move(conns.front());
    conns.pop_front();
    return c;
  }
  void Close() override {}
  std::string Network() const override { return "tcp"; }
  std::string Address() const override { return "127.0.0.1:0"; }
};

TEST_F(ConnectionTest, ServeAcceptsUntilTheListenerFails) {
  QueueListener listener;
  auto [plugin_end, host_end] = base::NewMemoryPipe();
  listener.conns.push_back(std::move(plugin_end));
  server_->Serve(listener);
  // A closed listener is the normal end: logged at debug level.
  EXPECT_TRUE(plain_logs_.WaitFor("[DEBUG] plugin: plugin server: use of closed network connection"));
  // The accepted connection is served in a task of its own.
  host_ = MuxSession::Client(std::move(host_end), QuietMux(mux_logs_));
  auto control = host_->OpenStream();
  ASSERT_TRUE(control.ok());
  ASSERT_TRUE(host_->OpenStream().ok());
  ASSERT_TRUE(host_->OpenStream().ok());
  client_ = std::make_unique<RpcClient>(std::move(*control));
  gob::EmptyStruct reply;
  EXPECT_TRUE(client_->Call("Control.Ping", true, &reply).ok());
}

TEST_F(ConnectionTest, OtherListenerFailuresAreErrors) {
  QueueListener listener;
  listener.failure = "accept tcp 127.0.0.1:1: too many open files";
  listener.failure_kind = base::ErrorKind::kOther;
  server_->Serve(listener);
  EXPECT_TRUE(plain_logs_.WaitFor("[ERR] plugin: plugin server: accept tcp 127.0.0.1:1: too many open files"));
}

}  // namespace
