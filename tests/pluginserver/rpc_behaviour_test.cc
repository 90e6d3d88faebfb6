// The RPC layer's behaviour beyond the recorded conversations: error texts,
// the ends of streams, and many calls at once.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <functional>
#include <latch>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/log.h"
#include "gob_test_util.h"
#include "pluginserver/rpc.h"

namespace gobtest {
namespace {

using namespace std::chrono_literals;
using pluginserver::kErrShutdown;
using pluginserver::RpcClient;
using pluginserver::RpcRequest;
using pluginserver::RpcResponse;
using pluginserver::RpcServer;
using ::testing::HasSubstr;

// Threads of this process now (0 where the system cannot tell).
size_t ThreadCount() {
  std::error_code ec;
  size_t n = 0;
  for (auto it = std::filesystem::directory_iterator("/proc/self/task", ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    ++n;
  }
  return n;
}

// Polls `pred` until it holds; false after a minute (a guard against a
// hang, not a deadline the code must meet).
bool Eventually(const std::function<bool()>& pred) {
  const auto end = std::chrono::steady_clock::now() + 60s;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

struct Unregistered {
  int64_t X = 0;
};
GOB_RECORD(Unregistered, X)

// A server with a few methods, serving one end of a memory pipe.
class RpcFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE((server_.Register<bool, gob::EmptyStruct>("Control.Ping",
                                                          [](const bool&, gob::EmptyStruct*) { return base::Error(); })
                     .ok()));
    ASSERT_TRUE((server_.Register<std::string, std::string>("Test.Echo", [](const std::string& s, std::string* r) {
                    std::this_thread::sleep_for(std::chrono::microseconds(s.size() % 7 * 300));
                    *r = s;
                    return base::Error();
                  }).ok()));
    // Returns only once two calls of it have run at the same time: the
    // first waits for the second. A server that runs one call at a time
    // fails it (after a minute, a guard against a hang).
    ASSERT_TRUE((server_.Register<int64_t, int64_t>("Test.Meet", [this](const int64_t& n, int64_t* r) {
                    std::unique_lock<std::mutex> lock(mu_);
                    ++meeting_;
                    cv_.notify_all();
                    if (!cv_.wait_for(lock, 60s, [this] { return meeting_ >= 2; })) {
                      return base::Error::New("no other call came while this one ran");
                    }
                    *r = n;
                    return base::Error();
                  }).ok()));
    ASSERT_TRUE((server_.Register<std::string, gob::EmptyStruct>(
                     "Test.Fail", [](const std::string& s, gob::EmptyStruct*) { return base::Error::New(s); })
                     .ok()));
    ASSERT_TRUE((server_.Register<bool, Holder>("Test.Unencodable",
                                                [](const bool&, Holder* h) {
                                                  h->Ret = gob::Interface::Of(Unregistered{1});
                                                  return base::Error();
                                                })
                     .ok()));
    ASSERT_TRUE((server_.Register<int64_t, std::string>("Test.Slow", [this](const int64_t& ms, std::string* r) {
                    ++slow_started_;
                    std::unique_lock<std::mutex> lock(mu_);
                    cv_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return release_; });
                    *r = "slow done";
                    return base::Error();
                  }).ok()));
  }

  // Starts serving one end of a pipe; returns the other.
  std::unique_ptr<base::Stream> Serve() {
    auto [ours, peer] = base::NewMemoryPipe();
    served_ = std::move(ours);
    serving_ = std::thread([this] { server_.ServeStream(*served_); });
    return std::move(peer);
  }
  void TearDown() override {
    {
      std::lock_guard<std::mutex> lock(mu_);
      release_ = true;
      cv_.notify_all();
    }
    if (served_) served_->Close().Ignore();
    if (serving_.joinable()) serving_.join();
  }

  RpcServer server_;
  std::unique_ptr<base::Stream> served_;
  std::thread serving_;
  std::atomic<int> slow_started_{0};
  std::mutex mu_;
  std::condition_variable cv_;
  bool release_ = false;
  int meeting_ = 0;  // Test.Meet calls so far
};

TEST_F(RpcFixture, RequestErrorsKeepTheStreamUsable) {
  RpcClient client(Serve());
  struct Case {
    const char* method;
    const char* error;
  };
  const Case cases[] = {
      {"Control", "rpc: service/method request ill-formed: Control"},
      {"Nope.Ping", "rpc: can't find service Nope.Ping"},
      {"Control.Nope", "rpc: can't find method Control.Nope"},
      {"control.ping", "rpc: can't find service control.ping"},
      {"Test.Echo.", "rpc: can't find service Test.Echo."},
  };
  for (const Case& c : cases) {
    gob::EmptyStruct reply;
    EXPECT_EQ(client.Call(c.method, true, &reply).Text(), c.error);
    EXPECT_TRUE(client.Call("Control.Ping", true, &reply).ok()) << "after " << c.method;
  }
  // An argument of the wrong type: the decoder's message, then on as before.
  gob::EmptyStruct reply;
  EXPECT_EQ(client.Call("Control.Ping", std::string("yes"), &reply).Text(),
            "gob: decoding into local type bool, received remote type string");
  // A method's error arrives as its text.
  EXPECT_EQ(client.Call("Test.Fail", std::string("it broke"), &reply).Text(), "it broke");
  std::string echo;
  EXPECT_TRUE(client.Call("Test.Echo", std::string("still here"), &echo).ok());
  EXPECT_EQ(echo, "still here");
}

TEST_F(RpcFixture, UndecodableHeaderEndsTheStreamWithoutReply) {
  std::unique_ptr<base::Stream> peer = Serve();
  // The first value is a text, not a Request.
  ASSERT_TRUE(peer->Write(Unhex("0a0c00077669646f7a7564")).ok());
  char buf[16];
  base::Result<size_t> r = peer->Read(buf, sizeof buf);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, 0u);
}

TEST_F(RpcFixture, TwoCallsBackToBackGetTwoReplies) {
  std::unique_ptr<base::Stream> peer = Serve();
  gob::Encoder enc;
  ASSERT_TRUE(enc.Encode(RpcRequest{"Control.Ping", 0}).ok());
  ASSERT_TRUE(enc.Encode(true).ok());
  ASSERT_TRUE(enc.Encode(RpcRequest{"Control.Ping", 1}).ok());
  ASSERT_TRUE(enc.Encode(true).ok());
  ASSERT_TRUE(peer->Write(enc.buffer()).ok());
  gob::Decoder dec(peer.get());
  std::vector<uint64_t> seqs;
  for (int i = 0; i < 2; ++i) {
    RpcResponse resp;
    ASSERT_TRUE(dec.Decode(&resp).ok());
    EXPECT_EQ(resp.ServiceMethod, "Control.Ping");
    EXPECT_EQ(resp.Error, "");
    seqs.push_back(resp.Seq);
    gob::EmptyStruct body;
    ASSERT_TRUE(dec.Decode(&body).ok());
  }
  EXPECT_THAT(seqs, ::testing::UnorderedElementsAre(0u, 1u));
}

// A stream that reads a fixed input, then its end, and records writes.
class ScriptedStream final : public base::Stream {
 public:
  explicit ScriptedStream(std::string input) : input_(std::move(input)) {}
  base::Result<size_t> Read(char* buf, size_t max) override {
    size_t n = std::min(max, input_.size() - pos_);
    std::memcpy(buf, input_.data() + pos_, n);
    pos_ += n;
    return n;
  }
  base::Error Write(std::string_view data) override {
    std::lock_guard<std::mutex> lock(mu_);
    if (closed_) return base::Error::New("io: read/write on closed pipe");
    written_ += data;
    return base::Error();
  }
  base::Error Close() override {
    std::lock_guard<std::mutex> lock(mu_);
    closed_ = true;
    return base::Error();
  }
  std::string written() {
    std::lock_guard<std::mutex> lock(mu_);
    return written_;
  }

 private:
  std::string input_;
  size_t pos_ = 0;
  std::mutex mu_;
  std::string written_;
  bool closed_ = false;
};

TEST_F(RpcFixture, ServerWaitsForRunningCallsBeforeClosing) {
  gob::Encoder enc;
  ASSERT_TRUE(enc.Encode(RpcRequest{"Test.Slow", 0}).ok());
  ASSERT_TRUE(enc.Encode(int64_t{100}).ok());
  ScriptedStream stream(enc.buffer());  // the request, then the end of input
  server_.ServeStream(stream);
  std::string written = stream.written();
  auto in = gob::NewStringReader(written);
  gob::Decoder dec(in.get());
  RpcResponse resp;
  ASSERT_TRUE(dec.Decode(&resp).ok());
  EXPECT_EQ(resp.ServiceMethod, "Test.Slow");
  std::string body;
  ASSERT_TRUE(dec.Decode(&body).ok());
  EXPECT_EQ(body, "slow done");
}

TEST_F(RpcFixture, UnencodableReplyClosesTheStream) {
  std::vector<std::string> lines;
  std::mutex lines_mu;
  base::SetLogSinkForTesting([&](std::string_view line) {
    std::lock_guard<std::mutex> lock(lines_mu);
    lines.emplace_back(line);
  });
  RpcClient client(Serve());
  Holder h;
  EXPECT_EQ(client.Call("Test.Unencodable", true, &h).Text(), "unexpected EOF");
  gob::EmptyStruct reply;
  EXPECT_EQ(client.Call("Control.Ping", true, &reply).Text(), kErrShutdown);
  base::SetLogSinkForTesting(nullptr);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0], HasSubstr("[ERR] plugin: rpc: gob error encoding body: gob: type not registered for interface"));
}

TEST_F(RpcFixture, ARequestArrivingWhileACallRunsIsServedAtOnce) {
  std::unique_ptr<base::Stream> peer = Serve();
  RpcClient client(std::move(peer));
  std::string slow;
  std::thread caller([&] { EXPECT_TRUE(client.Call("Test.Slow", int64_t{60000}, &slow).ok()); });
  // The slow call holds its thread; the ping needs another.
  ASSERT_TRUE(Eventually([&] { return slow_started_.load() == 1; }));
  gob::EmptyStruct reply;
  EXPECT_TRUE(client.Call("Control.Ping", true, &reply).ok());
  EXPECT_EQ(slow, "");
  {
    std::lock_guard<std::mutex> lock(mu_);
    release_ = true;
    cv_.notify_all();
  }
  caller.join();
  EXPECT_EQ(slow, "slow done");
}

TEST_F(RpcFixture, ServingThreadsShrinkBackWhenIdleAndClientsKeepNone) {
  RpcClient client(Serve());
  gob::EmptyStruct pong;
  ASSERT_TRUE(client.Call("Control.Ping", true, &pong).ok());
  const size_t before = ThreadCount();  // this one, the stream's serving thread, any the runtime keeps
  if (before == 0) GTEST_SKIP() << "this system does not list a process's threads";
  std::vector<std::unique_ptr<RpcClient>> idle;
  for (int i = 0; i < 50; ++i) idle.push_back(std::make_unique<RpcClient>(base::NewMemoryPipe().first));
  EXPECT_EQ(ThreadCount(), before);

  // Two calls that can only end together make the server serve them on
  // two threads at once; then many more calls at once.
  std::vector<std::thread> callers;
  for (int t = 0; t < 8; ++t) {
    callers.emplace_back([&, t] {
      int64_t met = -1;
      if (t < 2) {
        EXPECT_EQ(client.Call("Test.Meet", int64_t{t}, &met).Text(), "");
      }
      for (int i = 0; i < 20; ++i) {
        std::string reply;
        EXPECT_TRUE(client.Call("Test.Echo", std::string(t + 1, 'x'), &reply).ok());
      }
    });
  }
  for (auto& t : callers) t.join();
  // The serving thread stays, with at most one standby beside it.
  EXPECT_TRUE(Eventually([&] { return ThreadCount() <= before + 1; }));
  EXPECT_LE(ThreadCount(), before + 1);
}

TEST(RpcClientTest, EndsOfTheConnection) {
  // The server's end goes away while a call waits: "unexpected EOF", then
  // "connection is shut down".
  {
    auto [ours, peer] = base::NewMemoryPipe();
    RpcClient client(std::move(ours));
    std::thread closer([p = peer.get()] {
      char buf[256];
      p->Read(buf, sizeof buf).error().Ignore();  // the request
      p->Close().Ignore();
    });
    std::string r;
    EXPECT_EQ(client.Call("A.B", std::string("x"), &r).Text(), "unexpected EOF");
    EXPECT_EQ(client.Call("A.B", std::string("x"), &r).Text(), kErrShutdown);
    closer.join();
  }
  // The server's end went away while no call was in flight: the next call
  // learns of it before sending.
  {
    auto [ours, peer] = base::NewMemoryPipe();
    RpcClient client(std::move(ours));
    peer->Close().Ignore();
    std::string r;
    EXPECT_EQ(client.Call("A.B", std::string("x"), &r).Text(), kErrShutdown);
  }
  // Closing the client fails the calls in flight with "connection is shut
  // down"; a second Close fails likewise.
  {
    auto [ours, peer] = base::NewMemoryPipe();
    RpcClient client(std::move(ours));
    std::string r;
    base::Error err;
    std::thread caller([&] { err = client.Call("A.B", std::string("x"), &r); });
    char buf[256];
    ASSERT_TRUE(peer->Read(buf, sizeof buf).ok());  // the call is out
    EXPECT_TRUE(client.Close().ok());
    caller.join();
    EXPECT_EQ(err.Text(), kErrShutdown);
    EXPECT_EQ(client.Close().Text(), kErrShutdown);
    EXPECT_EQ(client.Call("A.B", std::string("x"), &r).Text(), kErrShutdown);
  }
}

// A peer that answers whatever comes with the replies it is given.
void AnswerWith(base::Stream* peer, std::function<void(gob::Encoder&)> replies) {
  gob::Decoder dec(peer);
  RpcRequest req;
  ASSERT_TRUE(dec.Decode(&req).ok());
  ASSERT_TRUE(dec.Skip().ok());
  gob::Encoder enc;
  replies(enc);
  ASSERT_TRUE(peer->Write(enc.buffer()).ok());
}

TEST(RpcClientTest, RepliesThatDoNotFit) {
  // A reply for nobody is read and dropped; the call's own reply follows.
  {
    auto [ours, peer] = base::NewMemoryPipe();
    RpcClient client(std::move(ours));
    std::thread server([p = peer.get()] {
      AnswerWith(p, [](gob::Encoder& enc) {
        ASSERT_TRUE(enc.Encode(RpcResponse{"A.B", 99, ""}).ok());
        ASSERT_TRUE(enc.Encode(Range{"dropped", {}, {}}).ok());
        ASSERT_TRUE(enc.Encode(RpcResponse{"A.B", 0, ""}).ok());
        ASSERT_TRUE(enc.Encode(std::string("mine")).ok());
      });
    });
    std::string r;
    EXPECT_TRUE(client.Call("A.B", true, &r).ok());
    EXPECT_EQ(r, "mine");
    server.join();
  }
  // A body that does not decode into the reply fails the call with
  // "reading body ..." and shuts the client down.
  {
    auto [ours, peer] = base::NewMemoryPipe();
    RpcClient client(std::move(ours));
    std::thread server([p = peer.get()] {
      AnswerWith(p, [](gob::Encoder& enc) {
        ASSERT_TRUE(enc.Encode(RpcResponse{"A.B", 0, ""}).ok());
        ASSERT_TRUE(enc.Encode(std::string("not a number")).ok());
      });
    });
    uint32_t n = 0;
    EXPECT_EQ(client.Call("A.B", true, &n).Text(),
              "reading body gob: decoding into local type uint32, received remote type string");
    server.join();
    EXPECT_EQ(client.Call("A.B", true, &n).Text(), kErrShutdown);
  }
  // A header whose body never comes: "reading body EOF".
  {
    auto [ours, peer] = base::NewMemoryPipe();
    RpcClient client(std::move(ours));
    std::thread server([p = peer.get()] {
      AnswerWith(p, [](gob::Encoder& enc) { ASSERT_TRUE(enc.Encode(RpcResponse{"A.B", 0, ""}).ok()); });
      p->Close().Ignore();
    });
    std::string r;
    EXPECT_EQ(client.Call("A.B", true, &r).Text(), "reading body EOF");
    server.join();
  }
  // An error reply whose body cannot be read ends the client with
  // "reading error body: ..." for the calls still waiting. The first call
  // (sequence number 0) is on the stream before the second starts.
  {
    auto [ours, peer] = base::NewMemoryPipe();
    RpcClient client(std::move(ours));
    std::latch first_sent(1);
    std::thread server([p = peer.get(), &first_sent] {
      gob::Decoder dec(p);
      for (int i = 0; i < 2; ++i) {
        RpcRequest req;
        const bool read = dec.Decode(&req).ok() && dec.Skip().ok();
        if (i == 0) first_sent.count_down();
        ASSERT_TRUE(read);
        EXPECT_EQ(req.Seq, static_cast<uint64_t>(i));
      }
      gob::Encoder enc;
      ASSERT_TRUE(enc.Encode(RpcResponse{"A.B", 0, "failed"}).ok());
      enc.buffer() += Unhex("03ff8c00");  // a body of an undefined type (70)
      ASSERT_TRUE(p->Write(enc.buffer()).ok());
    });
    std::string r1, r2;
    base::Error e1;
    std::thread first([&] { e1 = client.Call("A.B", true, &r1); });
    first_sent.wait();
    EXPECT_EQ(client.Call("A.B", true, &r2).Text(), "reading error body: gob: unknown type id or corrupted data");
    first.join();
    server.join();
    EXPECT_EQ(e1.Text(), "failed");
  }
}

TEST(RpcClientTest, ArgumentThatCannotBeEncodedSendsNothing) {
  auto [ours, peer] = base::NewMemoryPipe();
  RpcClient client(std::move(ours));
  std::string r;
  EXPECT_THAT(client.Call("A.B", Holder{gob::Interface::Of(Unregistered{})}, &r).Text(),
              HasSubstr("gob: type not registered for interface"));
  std::thread server([p = peer.get()] {
    AnswerWith(p, [](gob::Encoder& enc) {
      ASSERT_TRUE(enc.Encode(RpcResponse{"A.B", 1, ""}).ok());
      ASSERT_TRUE(enc.Encode(std::string("in step")).ok());
    });
  });
  // The next call is the first thing on the stream, with sequence number 1.
  EXPECT_TRUE(client.Call("A.B", true, &r).ok());
  EXPECT_EQ(r, "in step");
  server.join();
}

TEST(RpcServerTest, RegistrationNames) {
  RpcServer server;
  auto ok = [](const bool&, bool*) { return base::Error(); };
  EXPECT_TRUE((server.Register<bool, bool>("Plugin.Check", ok).ok()));
  EXPECT_TRUE((server.Register<bool, bool>("Plugin.Sub.Check", ok).ok()));
  EXPECT_EQ((server.Register<bool, bool>("Plugin.Check", ok).Text()), "rpc: method already defined: Plugin.Check");
  EXPECT_EQ((server.Register<bool, bool>("Check", ok).Text()), "rpc: method name has no service: Check");
}

TEST_F(RpcFixture, ManyCallsAtOnce) {
  RpcClient client(Serve());
  constexpr int kThreads = 8;
  constexpr int kCalls = 40;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // The first two threads' first calls run on the server at once.
      int64_t met = -1;
      if (t < 2 && (!client.Call("Test.Meet", int64_t{t}, &met).ok() || met != t)) ++failures;
      for (int i = 0; i < kCalls; ++i) {
        std::string arg = "t" + std::to_string(t) + "-" + std::to_string(i);
        std::string reply;
        if (!client.Call("Test.Echo", arg, &reply).ok() || reply != arg) ++failures;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
}

}  // namespace
}  // namespace gobtest
