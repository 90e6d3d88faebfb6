// The stream broker between a client-role and a server-role session; the
// server side runs the routing loop.
#include "pluginserver/broker.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/log.h"
#include "pluginserver/mux.h"
#include "pluginserver/mux_test_util.h"

namespace {

using namespace muxtest;
using pluginserver::BrokerConfig;
using pluginserver::MuxConfig;
using pluginserver::MuxSession;
using pluginserver::MuxStream;
using pluginserver::StreamBroker;

std::string ReadN(base::Stream& s, size_t n) {
  std::string out(n, '\0');
  base::Error err = base::ReadFull(s, out.data(), n);
  return err.ok() ? out : "error: " + err.Text();
}

class BrokerTest : public ::testing::Test {
 protected:
  // How long Accept waits for its stream, and Run keeps one nobody accepts:
  // longer than any test takes, so that only the tests of these timeouts
  // (ShortTimeoutBrokerTest) meet them.
  virtual std::chrono::milliseconds AcceptTimeout() const { return 60s; }

  void SetUp() override {
    auto [a, b] = base::NewMemoryPipe();
    MuxConfig c;
    c.enable_keepalive = false;
    c.log = logs_.Sink();
    client_ = MuxSession::Client(std::move(a), c);
    server_ = MuxSession::Server(std::move(b), c);
    client_broker_ = std::make_unique<StreamBroker>(client_, BrokerConfig{AcceptTimeout()});
    server_broker_ = std::make_unique<StreamBroker>(server_, BrokerConfig{AcceptTimeout()});
    run_ = std::thread([this] { server_broker_->Run(); });
  }
  void TearDown() override {
    client_->Close();
    run_.join();  // Run ends with the session
    server_->Close();
    for (const auto& l : logs_.Lines()) ADD_FAILURE() << "unexpected log: " << l;
  }

  // Checks that `a` and `b` are the two ends of one stream.
  static void ExpectConnected(MuxStream& a, MuxStream& b) {
    ASSERT_TRUE(a.Write("ping").ok());
    EXPECT_EQ(ReadN(b, 4), "ping");
    ASSERT_TRUE(b.Write("pong").ok());
    EXPECT_EQ(ReadN(a, 4), "pong");
  }

  LogCapture logs_;
  std::shared_ptr<MuxSession> client_, server_;
  std::unique_ptr<StreamBroker> client_broker_, server_broker_;
  std::thread run_;
};

// Brokers whose timeouts pass while a test waits.
class ShortTimeoutBrokerTest : public BrokerTest {
 protected:
  static constexpr std::chrono::milliseconds kTimeout = 200ms;
  std::chrono::milliseconds AcceptTimeout() const override { return kTimeout; }
};

TEST_F(BrokerTest, IdsCountFromOnePerBroker) {
  EXPECT_EQ(server_broker_->NextId(), 1u);
  EXPECT_EQ(server_broker_->NextId(), 2u);
  EXPECT_EQ(client_broker_->NextId(), 1u);
}

TEST_F(BrokerTest, DialAndAcceptMeetWhicheverComesFirst) {
  // Accept first: it waits for the stream.
  base::Result<std::unique_ptr<MuxStream>> accepted = base::Error::New("not run");
  std::thread acceptor([&] { accepted = server_broker_->Accept(7); });
  auto dialed = client_broker_->Dial(7);
  acceptor.join();
  ASSERT_TRUE(dialed.ok()) << dialed.error().Text();
  ASSERT_TRUE(accepted.ok()) << accepted.error().Text();
  ExpectConnected(**dialed, **accepted);

  // Dial first: the stream waits in the broker for its Accept.
  base::Result<std::unique_ptr<MuxStream>> dialed2 = base::Error::New("not run");
  std::thread dialer([&] { dialed2 = client_broker_->Dial(8); });
  ASSERT_TRUE(WaitUntil([&] { return server_broker_->NumQueued() == 1; }));
  auto accepted2 = server_broker_->Accept(8);
  dialer.join();
  ASSERT_TRUE(accepted2.ok()) << accepted2.error().Text();
  ASSERT_TRUE(dialed2.ok()) << dialed2.error().Text();
  ExpectConnected(**dialed2, **accepted2);
  EXPECT_EQ(server_broker_->NumQueued(), 0u);
}

TEST_F(ShortTimeoutBrokerTest, TimeoutsOnBothSides) {
  const auto t0 = std::chrono::steady_clock::now();
  auto accepted = server_broker_->Accept(3);
  EXPECT_EQ(accepted.error().Text(), "timeout waiting for accept");
  EXPECT_GE(std::chrono::steady_clock::now() - t0, kTimeout);

  // The id's later stream is closed when nobody accepts it in time, which
  // ends its dialer's wait for the acknowledgement.
  auto dialed = client_broker_->Dial(3);
  EXPECT_EQ(dialed.error().Text(), "EOF");
  EXPECT_EQ(server_broker_->NumQueued(), 0u);
}

// Once the session has ended no stream can come: a waiting Accept, and any
// later one, fails at once rather than at the end of its timeout.
TEST_F(BrokerTest, AcceptEndsWithTheSession) {
  base::Result<std::unique_ptr<MuxStream>> waiting = base::Error::New("not run");
  std::thread acceptor([&] { waiting = server_broker_->Accept(6); });
  client_->Close();
  run_.join();  // Run ends with the session
  acceptor.join();
  EXPECT_EQ(waiting.error().Text(), "session shutdown");
  EXPECT_TRUE(base::IsTransportFailure(waiting.error()));
  EXPECT_EQ(server_broker_->Accept(7).error().Text(), "session shutdown");
  run_ = std::thread([] {});  // for TearDown
}

TEST_F(BrokerTest, DialRejectsAWrongAcknowledgement) {
  // The far side of this Dial is played by hand on the client session.
  base::Result<std::unique_ptr<MuxStream>> dialed = base::Error::New("not run");
  std::thread dialer([&] { dialed = server_broker_->Dial(4); });
  auto s = client_->AcceptStream();
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(ReadN(**s, 4), std::string("\x04\x00\x00\x00", 4));  // little-endian
  ASSERT_TRUE((*s)->Write(std::string("\x09\x00\x00\x00", 4)).ok());
  dialer.join();
  EXPECT_EQ(dialed.error().Text(), "bad ack: 9 (expected 4)");
  char b;
  EXPECT_EQ(*(*s)->Read(&b, 1), 0u);  // the dialer closed its end
}

TEST_F(BrokerTest, RunClosesStreamsItCannotRoute) {
  // An announcement cut short.
  auto cut = client_->OpenStream();
  ASSERT_TRUE(cut.ok());
  ASSERT_TRUE((*cut)->Write("\x05\x00").ok());
  ASSERT_TRUE((*cut)->Close().ok());

  // A second stream announcing an id that already has one waiting.
  auto first = client_->OpenStream();
  auto second = client_->OpenStream();
  ASSERT_TRUE(first.ok() && second.ok());
  ASSERT_TRUE((*first)->Write(std::string("\x05\x00\x00\x00", 4)).ok());
  ASSERT_TRUE(WaitUntil([&] { return server_broker_->NumQueued() == 1; }));
  ASSERT_TRUE((*second)->Write(std::string("\x05\x00\x00\x00", 4)).ok());
  char b;
  EXPECT_EQ(*(*second)->Read(&b, 1), 0u);

  auto accepted = server_broker_->Accept(5);
  ASSERT_TRUE(accepted.ok());
  EXPECT_EQ(ReadN(**first, 4), std::string("\x05\x00\x00\x00", 4));
  ExpectConnected(**first, **accepted);
}

TEST_F(BrokerTest, AcceptAndServeHandsTheStreamOn) {
  bool served = false;
  std::thread server([&] {
    server_broker_->AcceptAndServe(12, [&](std::unique_ptr<base::Stream> s) {
      served = true;
      s->Write("served").Ignore();
    });
  });
  auto dialed = client_broker_->Dial(12);
  server.join();
  ASSERT_TRUE(dialed.ok());
  EXPECT_TRUE(served);
  EXPECT_EQ(ReadN(**dialed, 6), "served");
}

TEST_F(ShortTimeoutBrokerTest, AcceptAndServeLogsATimeout) {
  std::mutex mu;
  std::vector<std::string> plain;
  base::SetLogSinkForTesting([&](std::string_view line) {
    std::lock_guard<std::mutex> lock(mu);
    plain.emplace_back(line);
  });
  bool served = false;
  server_broker_->AcceptAndServe(11, [&](std::unique_ptr<base::Stream>) { served = true; });
  base::SetLogSinkForTesting(nullptr);
  EXPECT_FALSE(served);
  ASSERT_EQ(plain.size(), 1u);
  EXPECT_NE(plain[0].find("[ERR] plugin: plugin acceptAndServe error: timeout waiting for accept\n"),
            std::string::npos)
      << plain[0];
}

}  // namespace
