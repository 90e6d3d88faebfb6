// Client role against server role: many streams at once, flow control under
// load, and the end of a session as both sides see it.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "pluginserver/mux.h"
#include "pluginserver/mux_test_util.h"

namespace {

using namespace muxtest;
using pluginserver::MuxConfig;
using pluginserver::MuxSession;
using pluginserver::MuxStream;

// Deterministic bytes that differ per seed.
std::string Pattern(uint64_t seed, size_t n) {
  std::string out(n, '\0');
  uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
  for (size_t i = 0; i < n; ++i) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    out[i] = static_cast<char>(x);
  }
  return out;
}

// Writes `data` in pieces of varying size.
base::Error WriteInPieces(MuxStream& s, std::string_view data, size_t seed) {
  size_t piece = 1000 + seed % 5000;
  while (!data.empty()) {
    size_t n = std::min(piece, data.size());
    if (base::Error err = s.Write(data.substr(0, n)); !err.ok()) return err;
    data.remove_prefix(n);
    piece = piece * 3 % 90001 + 1;
  }
  return base::Error();
}

// Reads until the end of input (or `limit` bytes) with buffers of varying size.
std::string ReadAll(MuxStream& s, size_t limit = SIZE_MAX) {
  std::string out;
  std::vector<char> buf(70000);
  size_t want = 1;
  while (out.size() < limit) {
    size_t n = std::min({want, buf.size(), limit - out.size()});
    auto r = s.Read(buf.data(), n);
    if (!r.ok() || *r == 0) break;
    out.append(buf.data(), *r);
    want = want * 7 % 69997 + 1;
  }
  return out;
}

// Which threads are in a read of a connection right now.
class ReadWatch {
 public:
  void Enter() {
    std::lock_guard<std::mutex> lock(mu_);
    readers_.insert(std::this_thread::get_id());
    cv_.notify_all();
  }
  void Leave() {
    std::lock_guard<std::mutex> lock(mu_);
    readers_.erase(readers_.find(std::this_thread::get_id()));
    cv_.notify_all();
  }
  // Waits until some thread reads the connection and tells whether `id` is
  // one that does; false also when none does within a minute.
  bool WaitForAReader(std::thread::id id) {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait_for(lock, 60s, [&] { return !readers_.empty(); });
    return readers_.count(id) > 0;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::multiset<std::thread::id> readers_;
};

// A connection whose reads a ReadWatch sees; everything else passes through.
class WatchedStream final : public base::Stream {
 public:
  WatchedStream(std::unique_ptr<base::Stream> inner, std::shared_ptr<ReadWatch> watch)
      : inner_(std::move(inner)), watch_(std::move(watch)) {}
  base::Result<size_t> Read(char* buf, size_t max) override {
    watch_->Enter();
    base::Result<size_t> r = inner_->Read(buf, max);
    watch_->Leave();
    return r;
  }
  base::Error Write(std::string_view data) override { return inner_->Write(data); }
  base::Error Close() override { return inner_->Close(); }
  bool CanTryWrite() const override { return inner_->CanTryWrite(); }
  base::Result<size_t> TryWrite(std::string_view head, std::string_view tail) override {
    return inner_->TryWrite(head, tail);
  }

 private:
  std::unique_ptr<base::Stream> inner_;
  std::shared_ptr<ReadWatch> watch_;
};

struct SessionPair {
  // `choppy`: both connections write without blocking, in pieces.
  // `server_reads`, when given, watches the reads of the server's connection.
  explicit SessionPair(MuxConfig config = Quiet(), bool choppy = false,
                       std::shared_ptr<ReadWatch> server_reads = nullptr) {
    auto [a, b] = base::NewMemoryPipe();
    if (choppy) {
      a = std::make_unique<ChoppyStream>(std::move(a));
      b = std::make_unique<ChoppyStream>(std::move(b));
    }
    if (server_reads) b = std::make_unique<WatchedStream>(std::move(b), std::move(server_reads));
    config.log = logs.Sink();
    client = MuxSession::Client(std::move(a), config);
    server = MuxSession::Server(std::move(b), config);
  }
  ~SessionPair() {
    client->Close();
    server->Close();
  }
  static MuxConfig Quiet() {
    MuxConfig c;
    c.enable_keepalive = false;
    return c;
  }
  LogCapture logs;
  std::shared_ptr<MuxSession> client, server;
};

// Each test runs over a connection that only blocks, and over one whose
// frames are written directly by their senders, often in pieces.
class MuxSessionTest : public ::testing::TestWithParam<bool> {};
INSTANTIATE_TEST_SUITE_P(Connections, MuxSessionTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "DirectInPieces" : "Blocking"; });

TEST_P(MuxSessionTest, ManyConcurrentStreamsEchoIndependently) {
  SessionPair p(SessionPair::Quiet(), GetParam());
  constexpr int kStreams = 16;
  constexpr size_t kBytes = 300000;  // more than one window each way

  std::vector<std::thread> echoes;
  std::thread acceptor([&] {
    for (;;) {
      auto s = p.server->AcceptStream();
      if (!s.ok()) return;
      echoes.emplace_back([st = std::shared_ptr<MuxStream>(std::move(*s))] {
        std::vector<char> buf(16384);
        for (;;) {
          auto r = st->Read(buf.data(), buf.size());
          if (!r.ok() || *r == 0) break;
          if (!st->Write(std::string_view(buf.data(), *r)).ok()) break;
        }
        st->Close().Ignore();
      });
    }
  });

  std::mutex ids_mu;
  std::set<uint32_t> ids;
  std::vector<std::thread> clients;
  std::atomic<int> good{0};
  for (int i = 0; i < kStreams; ++i) {
    clients.emplace_back([&, i] {
      auto opened = p.client->OpenStream();
      ASSERT_TRUE(opened.ok()) << opened.error().Text();
      std::unique_ptr<MuxStream> s = std::move(*opened);
      {
        std::lock_guard<std::mutex> lock(ids_mu);
        ids.insert(s->id());
      }
      const std::string data = Pattern(i, kBytes);
      base::Error written;
      std::thread writer([&] { written = WriteInPieces(*s, data, i); });
      std::string echoed = ReadAll(*s, kBytes);
      writer.join();
      EXPECT_TRUE(written.ok()) << written.Text();
      EXPECT_TRUE(echoed == data) << "stream " << s->id() << " got " << echoed.size() << " bytes";
      ASSERT_TRUE(s->Close().ok());
      if (echoed == data) ++good;
    });
  }
  for (auto& t : clients) t.join();
  EXPECT_EQ(good.load(), kStreams);
  ASSERT_EQ(ids.size(), static_cast<size_t>(kStreams));
  for (uint32_t id : ids) EXPECT_EQ(id % 2, 1u) << id;
  EXPECT_EQ(*ids.rbegin(), 2u * kStreams - 1);
  for (const auto& l : p.logs.Lines()) ADD_FAILURE() << "unexpected log: " << l;

  p.client->Close();
  acceptor.join();
  for (auto& t : echoes) t.join();
}

TEST_P(MuxSessionTest, LargeTransfersBothWaysUnderFlowControlWithKeepAlive) {
  MuxConfig c;
  c.keepalive_interval = 5ms;  // pings interleave with the data
  SessionPair p(c, GetParam());
  constexpr size_t kDown = 16 << 20, kUp = 4 << 20;

  auto opened = p.server->OpenStream();
  ASSERT_TRUE(opened.ok());
  std::unique_ptr<MuxStream> down = std::move(*opened);
  EXPECT_EQ(down->id(), 2u);
  auto accepted = p.client->AcceptStream();
  ASSERT_TRUE(accepted.ok());
  std::unique_ptr<MuxStream> up = std::move(*accepted);
  EXPECT_EQ(up->id(), 2u);

  const std::string down_data = Pattern(1, kDown), up_data = Pattern(2, kUp);
  base::Error down_err, up_err;
  std::string got_down, got_up;
  std::thread server_writer([&] {
    for (size_t off = 0; off < kDown && down_err.ok(); off += 1 << 20) {
      down_err = down->Write(std::string_view(down_data).substr(off, 1 << 20));
    }
  });
  std::thread client_writer([&] { up_err = WriteInPieces(*up, up_data, 3); });
  std::thread server_reader([&] { got_up = ReadAll(*down, kUp); });
  got_down = ReadAll(*up, kDown);
  server_writer.join();
  client_writer.join();
  server_reader.join();
  EXPECT_TRUE(down_err.ok()) << down_err.Text();
  EXPECT_TRUE(up_err.ok()) << up_err.Text();
  EXPECT_TRUE(got_down == down_data) << got_down.size();
  EXPECT_TRUE(got_up == up_data) << got_up.size();

  // Half-closes in turn; the stream then leaves both tables.
  ASSERT_TRUE(down->Close().ok());
  EXPECT_EQ(ReadAll(*up), "");
  ASSERT_TRUE(up->Close().ok());
  EXPECT_TRUE(WaitUntil([&] { return p.server->NumStreams() == 0 && p.client->NumStreams() == 0; }));

  auto client_opened = p.client->OpenStream();
  ASSERT_TRUE(client_opened.ok());
  EXPECT_EQ((*client_opened)->id(), 1u);
  EXPECT_FALSE(p.client->IsClosed() || p.server->IsClosed());
  for (const auto& l : p.logs.Lines()) ADD_FAILURE() << "unexpected log: " << l;
}

// The thread waiting for a stream's data may be the one reading the
// connection; closing that stream here still ends its read, and the session
// goes on.
TEST_P(MuxSessionTest, AReadEndsWhenItsStreamIsClosedHere) {
  auto reads = std::make_shared<ReadWatch>();
  SessionPair p(SessionPair::Quiet(), GetParam(), reads);
  int led = 0;  // rounds whose reader read the connection itself
  for (int round = 0; round < 5; ++round) {
    auto a = p.client->OpenStream();
    ASSERT_TRUE(a.ok());
    ASSERT_TRUE((*a)->Write("h").ok());
    auto b = p.server->AcceptStream();
    ASSERT_TRUE(b.ok());
    EXPECT_EQ(ReadAll(**b, 1), "h");

    // The reader reads until the end, counting what it gets.
    std::mutex mu;
    std::condition_variable cv;
    size_t got = 0;
    bool done = false;
    std::promise<std::thread::id> reader_id;
    std::thread reader([&] {
      reader_id.set_value(std::this_thread::get_id());
      char buf[64];
      for (;;) {
        auto n = (*b)->Read(buf, sizeof buf);
        std::lock_guard<std::mutex> lock(mu);
        if (!n.ok() || *n == 0) {
          done = true;
          cv.notify_all();
          return;
        }
        got += *n;
        cv.notify_all();
      }
    });
    const std::thread::id reader_thread = reader_id.get_future().get();

    // Once a byte has reached the reader, it waits again: as the thread that
    // reads the connection when the lead is free, as a follower of the
    // receive thread otherwise. Bytes are sent until it leads (the
    // receive thread takes the lead back after a quiet millisecond, which a
    // loaded machine may let pass), or until it has had many chances.
    size_t sent = 0;
    bool leading = false;
    while (!leading && sent < 200) {
      if (!(*a)->Write("x").ok()) break;
      ++sent;
      std::unique_lock<std::mutex> lock(mu);
      if (!cv.wait_for(lock, 60s, [&] { return got == sent || done; }) || done) break;
      lock.unlock();
      leading = reads->WaitForAReader(reader_thread);
    }
    led += leading ? 1 : 0;
    EXPECT_TRUE((*b)->Close().ok());
    bool ended;
    {
      std::unique_lock<std::mutex> lock(mu);
      ended = cv.wait_for(lock, 60s, [&] { return done; });
    }
    EXPECT_TRUE(ended) << "round " << round << ": the read did not end";
    if (!ended) p.server->Close();
    reader.join();
    EXPECT_EQ(got, sent) << "round " << round;
    EXPECT_GT(sent, 0u);

    // Both sessions still carry streams.
    auto c = p.client->OpenStream();
    ASSERT_TRUE(c.ok());
    ASSERT_TRUE((*c)->Write("again").ok());
    auto d = p.server->AcceptStream();
    ASSERT_TRUE(d.ok());
    EXPECT_EQ(ReadAll(**d, 5), "again");
  }
  std::printf("the reader led the connection's read side in %d of 5 rounds\n", led);
}

TEST_P(MuxSessionTest, ClosingOneSessionEndsThePeersStreams) {
  SessionPair p(SessionPair::Quiet(), GetParam());
  auto a = p.client->OpenStream();
  ASSERT_TRUE(a.ok());
  auto b = p.server->AcceptStream();
  ASSERT_TRUE(b.ok());
  ASSERT_TRUE((*a)->Write("last words").ok());
  EXPECT_EQ(ReadAll(**b, 10), "last words");

  std::string tail = "unread";
  std::thread reader([&] { tail = ReadAll(**b); });
  p.client->Close();
  reader.join();
  EXPECT_EQ(tail, "");
  EXPECT_EQ((*b)->Write("x").Text(), "stream closed");
  EXPECT_EQ((*a)->Write("x").Text(), "stream closed");
  EXPECT_EQ(p.server->AcceptStream().error().Text(), "EOF");
  EXPECT_EQ(p.client->AcceptStream().error().Text(), "session shutdown");

  // Streams keep their session alive after the last session handle goes.
  std::weak_ptr<MuxSession> weak = p.server;
  p.server.reset();
  EXPECT_FALSE(weak.expired());
  b->reset();
  EXPECT_TRUE(weak.expired());
  p.server = MuxSession::Server(base::NewMemoryPipe().first, SessionPair::Quiet());
}

}  // namespace
