// The server role of the multiplexer driven frame by frame by a raw peer.
#include <gtest/gtest.h>

#include <atomic>
#include <regex>
#include <string>
#include <thread>

#include "pluginserver/mux.h"
#include "pluginserver/mux_test_util.h"

namespace {

using namespace muxtest;
using pluginserver::kMuxAck;
using pluginserver::kMuxFin;
using pluginserver::kMuxRst;
using pluginserver::kMuxSyn;
using pluginserver::MuxConfig;
using pluginserver::MuxSession;
using pluginserver::MuxStream;
constexpr auto kData = MuxFrameType::kData;
constexpr auto kUpdate = MuxFrameType::kWindowUpdate;
constexpr auto kPing = MuxFrameType::kPing;
constexpr auto kGoAway = MuxFrameType::kGoAway;

std::string Desc(uint8_t type, uint16_t flags, uint32_t id, uint32_t length) {
  MuxHeader h;
  h.type = type;
  h.flags = flags;
  h.stream_id = id;
  h.length = length;
  return h.ToString();
}
std::string Desc(MuxFrameType type, uint16_t flags, uint32_t id, uint32_t length) {
  return Desc(static_cast<uint8_t>(type), flags, id, length);
}

std::string ReadExactly(MuxStream& s, size_t n) {
  std::string out(n, '\0');
  EXPECT_TRUE(base::ReadFull(s, out.data(), n).ok());
  return out;
}

class MuxWireTest : public ::testing::Test {
 protected:
  static MuxConfig Quiet() {
    MuxConfig c;
    c.enable_keepalive = false;
    return c;
  }

  void Start(MuxConfig config = Quiet(), bool gated = false) {
    Stop();
    auto [ours, theirs] = base::NewMemoryPipe();
    std::unique_ptr<base::Stream> conn = std::move(ours);
    if (gated) {
      auto g = std::make_unique<GatedStream>(std::move(conn));
      gate_ = g.get();
      conn = std::move(g);
    }
    logs_.Clear();
    config.log = logs_.Sink();
    session_ = MuxSession::Server(std::move(conn), config);
    peer_ = std::make_unique<RawPeer>(std::move(theirs));
  }
  void Stop() {
    if (session_) session_->Close();
    peer_.reset();
    session_.reset();
    gate_ = nullptr;
  }
  void SetUp() override { Start(); }
  void TearDown() override { Stop(); }

  // The next frame the session wrote, as "Vsn:.. Type:.. ..."; "none" if
  // nothing arrives in time.
  std::string NextDesc(std::chrono::milliseconds timeout = 30s) {
    auto f = peer_->Next(timeout);
    return f ? f->hdr.ToString() : "none";
  }

  // The peer opens `id`; the session accepts it and acknowledges it.
  std::unique_ptr<MuxStream> PeerOpens(uint32_t id) {
    peer_->Send(kUpdate, kMuxSyn, id, 0);
    auto s = session_->AcceptStream();
    EXPECT_TRUE(s.ok()) << s.error().Text();
    if (!s.ok()) return nullptr;
    EXPECT_EQ((*s)->id(), id);
    EXPECT_EQ(NextDesc(), Desc(kUpdate, kMuxAck, id, 0));
    return std::move(*s);
  }

  // Waits for the session's end and returns its error.
  std::string EndError() {
    EXPECT_TRUE(WaitUntil([&] { return session_->IsClosed(); }));
    auto s = session_->AcceptStream();
    return s.ok() ? "still open" : s.error().Text();
  }

  LogCapture logs_;
  GatedStream* gate_ = nullptr;  // owned by session_
  std::shared_ptr<MuxSession> session_;
  std::unique_ptr<RawPeer> peer_;
};

TEST(MuxHeaderTest, WireFormIsBigEndianAndPrintsLikeTheLogs) {
  MuxHeader h;
  h.type = 1;
  h.flags = kMuxSyn | kMuxFin;
  h.stream_id = 0x01020304;
  h.length = 0xA0B0C0D0;
  const std::string bytes = h.Encode();
  EXPECT_EQ(bytes, std::string("\x00\x01\x00\x05\x01\x02\x03\x04\xA0\xB0\xC0\xD0", 12));
  MuxHeader back = MuxHeader::Decode(bytes.data());
  EXPECT_EQ(back.ToString(), "Vsn:0 Type:1 Flags:5 StreamID:16909060 Length:2695938256");
}

TEST_F(MuxWireTest, AcceptsPeerStreamsInOrderAndCarriesDataBothWays) {
  for (uint32_t id : {1u, 3u, 5u}) peer_->Send(kUpdate, kMuxSyn, id, 0);
  peer_->SendData(3, "early");  // buffered before the stream is accepted
  std::vector<std::unique_ptr<MuxStream>> streams;
  for (uint32_t id : {1u, 3u, 5u}) {
    auto s = session_->AcceptStream();
    ASSERT_TRUE(s.ok());
    EXPECT_EQ((*s)->id(), id);
    EXPECT_EQ(NextDesc(), Desc(kUpdate, kMuxAck, id, 0));
    streams.push_back(std::move(*s));
  }
  EXPECT_EQ(ReadExactly(*streams[1], 5), "early");

  // Later frames carry no SYN or ACK.
  ASSERT_TRUE(streams[0]->Write("hello").ok());
  auto f = peer_->Next();
  ASSERT_TRUE(f);
  EXPECT_EQ(f->hdr.ToString(), Desc(kData, 0, 1, 5));
  EXPECT_EQ(f->payload, "hello");
  EXPECT_EQ(session_->NumStreams(), 3u);
}

TEST_F(MuxWireTest, OpensEvenIdsAndLimitsStreamsAwaitingTheirAck) {
  auto a = session_->OpenStream();
  auto b = session_->OpenStream();
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ((*a)->id(), 2u);
  EXPECT_EQ((*b)->id(), 4u);
  EXPECT_EQ(NextDesc(), Desc(kUpdate, kMuxSyn, 2, 0));
  EXPECT_EQ(NextDesc(), Desc(kUpdate, kMuxSyn, 4, 0));
  ASSERT_TRUE((*a)->Write("x").ok());  // no need to wait for the ACK
  EXPECT_EQ(NextDesc(), Desc(kData, 0, 2, 1));

  peer_->Send(kUpdate, kMuxAck, 2, 0);  // gives one credit back
  std::vector<std::unique_ptr<MuxStream>> unacked;
  for (int i = 0; i < 255; ++i) {  // with 4: 256 await their ACK
    auto s = session_->OpenStream();
    ASSERT_TRUE(s.ok());
    unacked.push_back(std::move(*s));
  }
  for (int i = 0; i < 255; ++i) ASSERT_NE(NextDesc(), "none");

  std::atomic<uint32_t> opened{0};
  std::thread opener([&] {
    auto s = session_->OpenStream();
    if (s.ok()) opened = (*s)->id();
  });
  // The session answers a ping while the opener waits for a credit: the
  // answer is the next frame, with no SYN before it.
  peer_->Send(kPing, kMuxSyn, 0, 1);
  EXPECT_EQ(NextDesc(), Desc(kPing, kMuxAck, 0, 1));
  EXPECT_EQ(opened.load(), 0u);
  peer_->Send(kUpdate, kMuxAck, 4, 0);
  EXPECT_EQ(NextDesc(), Desc(kUpdate, kMuxSyn, 2 + 2 * 257, 0));
  opener.join();
  EXPECT_EQ(opened.load(), 2u + 2 * 257);
  for (const auto& l : logs_.Lines()) EXPECT_EQ(l.find("[ERR]"), std::string::npos) << l;
}

TEST_F(MuxWireTest, AnIdThePeerOpenedFirstIsSkipped) {
  auto theirs = PeerOpens(2);
  auto ours = session_->OpenStream();
  ASSERT_TRUE(ours.ok());
  EXPECT_EQ((*ours)->id(), 4u);
  EXPECT_EQ(NextDesc(), Desc(kUpdate, kMuxSyn, 4, 0));
  // The peer's stream stays in the session: its end reaches the reader.
  base::Result<size_t> got = base::Error::New("not run");
  std::thread reader([&] {
    char b;
    got = theirs->Read(&b, 1);
  });
  peer_->Close();
  reader.join();
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(*got, 0u);
}

TEST_F(MuxWireTest, AnswersPingsAndTimesOutUnansweredOnes) {
  // The peer's pings are answered with their id; this side's pings count
  // up from 0 and end with the answer.
  peer_->Send(kPing, kMuxSyn, 0, 7);
  EXPECT_EQ(NextDesc(), Desc(kPing, kMuxAck, 0, 7));
  for (uint32_t id : {0u, 1u}) {
    base::Error answered = base::Error::New("not run");
    std::thread pinger([&] { answered = session_->Ping(); });
    EXPECT_EQ(NextDesc(), Desc(kPing, kMuxSyn, 0, id));
    peer_->Send(kPing, kMuxAck, 0, id);
    pinger.join();
    EXPECT_TRUE(answered.ok()) << answered.Text();
  }

  // A ping nobody answers fails once the write timeout has passed; the
  // session goes on.
  MuxConfig c = Quiet();
  c.connection_write_timeout = 200ms;
  Start(c);
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(session_->Ping().Text(), "i/o deadline reached");
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 200ms);
  EXPECT_EQ(NextDesc(), Desc(kPing, kMuxSyn, 0, 0));
  EXPECT_FALSE(session_->IsClosed());
}

TEST_F(MuxWireTest, SendsAWindowUpdateOnceHalfTheWindowIsConsumed) {
  auto s = PeerOpens(1);
  ASSERT_TRUE(s);
  const std::string quarter(65536, 'q');
  for (int i = 0; i < 4; ++i) peer_->SendData(1, quarter);  // the whole window

  ReadExactly(*s, 131071);
  peer_->Send(kPing, kMuxSyn, 0, 42);  // any update would come before the answer
  EXPECT_EQ(NextDesc(), Desc(kPing, kMuxAck, 0, 42));

  ReadExactly(*s, 1);
  EXPECT_EQ(NextDesc(), Desc(kUpdate, 0, 1, 131072));

  // The peer may now send exactly that much more.
  peer_->SendData(1, std::string(131072, 'r'));
  peer_->Send(kPing, kMuxSyn, 0, 43);
  EXPECT_EQ(NextDesc(), Desc(kPing, kMuxAck, 0, 43));
  EXPECT_FALSE(session_->IsClosed());
  EXPECT_EQ(ReadExactly(*s, 262144), std::string(131072, 'q') + std::string(131072, 'r'));
}

TEST_F(MuxWireTest, DataBeyondTheReceiveWindowEndsTheSessionWithAGoAway) {
  struct Case {
    uint32_t first;  // bytes sent within the window first
    uint32_t over;   // length of the offending frame
    const char* log;
  };
  for (const Case& c : {Case{0, 262145, "(stream: 1, remain: 262144, recv: 262145)"},
                        Case{262144, 1, "(stream: 1, remain: 0, recv: 1)"}}) {
    Start();
    auto s = PeerOpens(1);
    ASSERT_TRUE(s);
    if (c.first > 0) peer_->SendData(1, std::string(c.first, 'w'));
    peer_->Send(kData, 0, 1, c.over);  // the header alone is enough
    EXPECT_EQ(NextDesc(), Desc(kGoAway, 0, 0, 1));
    EXPECT_EQ(EndError(), "recv window exceeded");
    EXPECT_TRUE(logs_.WaitFor(std::string("[ERR] yamux: receive window exceeded ") + c.log));
    // What arrived within the window stays readable.
    EXPECT_EQ(ReadExactly(*s, c.first).size(), c.first);
    char b;
    EXPECT_EQ(*s->Read(&b, 1), 0u);
  }
}

TEST_F(MuxWireTest, BadVersionOrTypeEndsTheSessionWithoutAnswer) {
  struct Case {
    std::string header;
    const char* error;
    const char* log;  // nullptr: nothing logged
  };
  const Case cases[] = {
      {std::string("\x01\x01\x00\x01\x00\x00\x00\x01\x00\x00\x00\x00", 12), "invalid protocol version",
       "[ERR] yamux: Invalid protocol version: 1"},
      {std::string("\x00\x04\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00", 12), "invalid msg type", nullptr},
      {std::string("\x00\xff\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00", 12), "invalid msg type", nullptr},
  };
  for (const Case& c : cases) {
    Start();
    peer_->SendRaw(c.header);
    EXPECT_EQ(EndError(), c.error);
    EXPECT_TRUE(peer_->WaitEnded());
    EXPECT_EQ(peer_->Pending(), 0u) << c.error;
    if (c.log) {
      EXPECT_TRUE(logs_.WaitFor(c.log));
    } else {
      for (const auto& l : logs_.Lines()) ADD_FAILURE() << "unexpected log: " << l;
    }
    Stop();
  }
}

TEST_F(MuxWireTest, DropsFramesForUnknownStreamsAndGoesOn) {
  peer_->SendData(9, "abcde");
  peer_->Send(kUpdate, 0, 11, 5);
  peer_->Send(kPing, kMuxSyn, 0, 1);
  EXPECT_EQ(NextDesc(), Desc(kPing, kMuxAck, 0, 1));
  EXPECT_FALSE(session_->IsClosed());
  auto lines = logs_.Lines();
  ASSERT_EQ(lines.size(), 2u);
  const std::regex prefix(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )");
  EXPECT_TRUE(std::regex_search(lines[0], prefix)) << lines[0];
  EXPECT_NE(lines[0].find("[WARN] yamux: Discarding data for stream: 9\n"), std::string::npos);
  EXPECT_NE(lines[1].find("[WARN] yamux: frame for missing stream: Vsn:0 Type:1 Flags:0 StreamID:11 Length:5\n"),
            std::string::npos);
}

TEST_F(MuxWireTest, ResetsStreamsBeyondTheAcceptBacklog) {
  for (uint32_t i = 0; i < 257; ++i) peer_->Send(kUpdate, kMuxSyn, 2 * i + 1, 0);
  // The 257th (id 513), carrying data, is refused; its data is dropped.
  peer_->SendData(513, "zz");
  EXPECT_EQ(NextDesc(), Desc(kUpdate, kMuxRst, 513, 0));
  EXPECT_TRUE(logs_.WaitFor("[WARN] yamux: backlog exceeded, forcing connection reset"));
  EXPECT_TRUE(logs_.WaitFor("[WARN] yamux: Discarding data for stream: 513"));
  EXPECT_EQ(session_->NumStreams(), 256u);

  auto first = session_->AcceptStream();
  ASSERT_TRUE(first.ok());
  EXPECT_EQ((*first)->id(), 1u);
  EXPECT_EQ(NextDesc(), Desc(kUpdate, kMuxAck, 1, 0));
  peer_->Send(kUpdate, kMuxSyn, 515, 0);  // room again
  peer_->Send(kPing, kMuxSyn, 0, 5);
  EXPECT_EQ(NextDesc(), Desc(kPing, kMuxAck, 0, 5));
  EXPECT_EQ(session_->NumStreams(), 257u);  // the accepted one stays until closed
}

TEST_F(MuxWireTest, GoAwayFromThePeer) {
  struct Case {
    uint32_t code;
    const char* error;  // nullptr: the session goes on
    const char* log;
  };
  const Case cases[] = {
      {0, nullptr, nullptr},
      {1, "yamux protocol error", "[ERR] yamux: received protocol error go away"},
      {2, "remote yamux internal error", "[ERR] yamux: received internal error go away"},
      {3, "unexpected go away received", "[ERR] yamux: received unexpected go away"},
  };
  for (const Case& c : cases) {
    Start();
    auto s = PeerOpens(1);
    ASSERT_TRUE(s);
    peer_->Send(kGoAway, 0, 0, c.code);
    if (c.error) {
      EXPECT_EQ(EndError(), c.error);
      EXPECT_TRUE(logs_.WaitFor(c.log));
      EXPECT_EQ(session_->OpenStream().error().Text(), "session shutdown");
    } else {
      peer_->Send(kPing, kMuxSyn, 0, 9);
      EXPECT_EQ(NextDesc(), Desc(kPing, kMuxAck, 0, 9));
      EXPECT_EQ(session_->OpenStream().error().Text(), "remote end is not accepting connections");
      ASSERT_TRUE(s->Write("still").ok());  // existing streams go on
      EXPECT_EQ(NextDesc(), Desc(kData, 0, 1, 5));
      peer_->Send(kUpdate, kMuxSyn, 3, 0);  // and the peer may still open streams
      auto t = session_->AcceptStream();
      ASSERT_TRUE(t.ok());
      EXPECT_EQ((*t)->id(), 3u);
    }
    s.reset();
    Stop();
  }
}

TEST_F(MuxWireTest, DuplicateStreamIsAProtocolError) {
  peer_->Send(kUpdate, kMuxSyn, 1, 0);
  peer_->Send(kUpdate, kMuxSyn, 1, 0);
  EXPECT_EQ(NextDesc(), Desc(kGoAway, 0, 0, 1));
  EXPECT_EQ(EndError(), "duplicate stream initiated");
  EXPECT_TRUE(logs_.WaitFor("[ERR] yamux: duplicate stream declared"));
}

TEST_F(MuxWireTest, HalfCloseAndReset) {
  // The peer half-closes: buffered data, then end of input; still writable.
  auto a = PeerOpens(1);
  peer_->SendData(1, "abc", kMuxFin);
  EXPECT_EQ(ReadExactly(*a, 3), "abc");
  char b;
  EXPECT_EQ(*a->Read(&b, 1), 0u);
  ASSERT_TRUE(a->Write("x").ok());
  EXPECT_EQ(NextDesc(), Desc(kData, 0, 1, 1));
  ASSERT_TRUE(a->Close().ok());
  EXPECT_EQ(NextDesc(), Desc(kUpdate, kMuxFin, 1, 0));
  EXPECT_EQ(session_->NumStreams(), 0u);  // both halves closed
  ASSERT_TRUE(a->Close().ok());           // nothing more is sent
  EXPECT_EQ(a->Write("y").Text(), "stream closed");

  // This side half-closes: reads end at once, writes fail, and the stream
  // leaves the table with the peer's FIN.
  auto c = PeerOpens(3);
  ASSERT_TRUE(c->Close().ok());
  EXPECT_EQ(NextDesc(), Desc(kUpdate, kMuxFin, 3, 0));
  EXPECT_EQ(*c->Read(&b, 1), 0u);
  EXPECT_EQ(c->Write("y").Text(), "stream closed");
  EXPECT_EQ(session_->NumStreams(), 1u);
  peer_->Send(kUpdate, kMuxFin, 3, 0);
  EXPECT_TRUE(WaitUntil([&] { return session_->NumStreams() == 0; }));

  // RST: reads and writes fail, even with data buffered.
  auto d = PeerOpens(5);
  peer_->SendData(5, "lost");
  peer_->Send(kUpdate, kMuxRst, 5, 0);
  EXPECT_TRUE(WaitUntil([&] { return session_->NumStreams() == 0; }));
  EXPECT_EQ(d->Read(&b, 1).error().Text(), "connection reset");
  EXPECT_EQ(d->Write("y").Text(), "connection reset");
  ASSERT_TRUE(d->Close().ok());
  // No FIN after a reset: a FIN would be on its way before Close returned,
  // so the answer to a later ping is the next frame.
  peer_->Send(kPing, kMuxSyn, 0, 2);
  EXPECT_EQ(NextDesc(), Desc(kPing, kMuxAck, 0, 2));
}

TEST_F(MuxWireTest, SecondFinIsAProtocolError) {
  auto a = PeerOpens(1);
  peer_->Send(kUpdate, kMuxFin, 1, 0);
  peer_->Send(kUpdate, kMuxFin, 1, 0);
  EXPECT_EQ(NextDesc(), Desc(kGoAway, 0, 0, 1));
  EXPECT_EQ(EndError(), "unexpected flag");
  EXPECT_TRUE(logs_.WaitFor("[ERR] yamux: unexpected FIN flag in state 5"));
}

TEST_F(MuxWireTest, WritesSplitAtTheSendWindowAndWaitForUpdates) {
  auto s = PeerOpens(1);
  std::string data(300000, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
  base::Error written = base::Error::New("not run");
  std::thread writer([&] { written = s->Write(data); });
  auto f1 = peer_->Next();
  ASSERT_TRUE(f1);
  EXPECT_EQ(f1->hdr.ToString(), Desc(kData, 0, 1, 262144));
  // The window is used up: the writer waits, and each update lets exactly
  // that much more go out.
  peer_->Send(kPing, kMuxSyn, 0, 1);
  EXPECT_EQ(NextDesc(), Desc(kPing, kMuxAck, 0, 1));
  peer_->Send(kUpdate, 0, 1, 10000);
  auto f2 = peer_->Next();
  ASSERT_TRUE(f2);
  EXPECT_EQ(f2->hdr.ToString(), Desc(kData, 0, 1, 10000));
  peer_->Send(kUpdate, 0, 1, 100000);
  auto f3 = peer_->Next();
  writer.join();
  ASSERT_TRUE(f3);
  EXPECT_EQ(f3->hdr.ToString(), Desc(kData, 0, 1, 300000 - 262144 - 10000));
  EXPECT_TRUE(written.ok()) << written.Text();
  EXPECT_EQ(f1->payload + f2->payload + f3->payload, data);
}

TEST_F(MuxWireTest, ConnectionLossEndsBlockedOperations) {
  auto reading = PeerOpens(1);
  auto buffered = PeerOpens(3);
  auto writing = PeerOpens(5);
  peer_->SendData(3, "kept");
  peer_->Send(kPing, kMuxSyn, 0, 1);  // answered once "kept" is in
  EXPECT_EQ(NextDesc(), Desc(kPing, kMuxAck, 0, 1));

  base::Result<size_t> read_result = base::Error::New("not run");
  base::Error write_result = base::Error::New("not run");
  std::thread reader([&] {
    char b[8];
    read_result = reading->Read(b, sizeof b);
  });
  ASSERT_TRUE(writing->Write(std::string(262144, 'w')).ok());  // the whole send window
  EXPECT_EQ(NextDesc(), Desc(kData, 0, 5, 262144));
  std::thread writer([&] { write_result = writing->Write("more"); });
  peer_->Close();
  reader.join();
  writer.join();
  ASSERT_TRUE(read_result.ok());
  EXPECT_EQ(*read_result, 0u);
  EXPECT_EQ(write_result.Text(), "stream closed");
  EXPECT_EQ(ReadExactly(*buffered, 4), "kept");
  char b;
  EXPECT_EQ(*buffered->Read(&b, 1), 0u);
  EXPECT_EQ(session_->AcceptStream().error().Text(), "EOF");
  EXPECT_EQ(session_->OpenStream().error().Text(), "session shutdown");
  EXPECT_EQ(session_->Ping().Text(), "session shutdown");
  for (const auto& l : logs_.Lines()) ADD_FAILURE() << "unexpected log: " << l;
}

TEST_F(MuxWireTest, WritesOnAStuckConnectionTimeOutOrEndWithTheSession) {
  MuxConfig c = Quiet();
  c.connection_write_timeout = 300ms;
  Start(c, /*gated=*/true);
  auto s = PeerOpens(1);
  gate_->SetOpen(false);
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(s->Write("abc").Text(), "connection write timeout");
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 300ms);

  // With the default timeout, the connection's loss ends the wait.
  Start(Quiet(), /*gated=*/true);
  s = PeerOpens(1);
  gate_->SetOpen(false);
  base::Error written = base::Error::New("not run");
  std::thread writer([&] { written = s->Write("abc"); });
  ASSERT_TRUE(WaitUntil([&] { return gate_->Blocked() > 0; }));
  peer_->Close();
  writer.join();
  EXPECT_EQ(written.Text(), "session shutdown");
  EXPECT_EQ(EndError(), "EOF");
}

TEST_F(MuxWireTest, KeepAlivePingsUntilAPingGoesUnanswered) {
  // Answered pings keep the session; they come every interval. (The write
  // timeout, which bounds the wait for an answer, is far off here.)
  MuxConfig c;
  c.keepalive_interval = 20ms;
  c.connection_write_timeout = 60s;
  Start(c);
  for (uint32_t id : {0u, 1u}) {
    EXPECT_EQ(NextDesc(), Desc(kPing, kMuxSyn, 0, id));
    peer_->Send(kPing, kMuxAck, 0, id);
  }
  EXPECT_EQ(NextDesc(), Desc(kPing, kMuxSyn, 0, 2));
  EXPECT_FALSE(session_->IsClosed());

  // An unanswered one ends the session once the write timeout has passed.
  c.connection_write_timeout = 200ms;
  Start(c);
  EXPECT_EQ(NextDesc(), Desc(kPing, kMuxSyn, 0, 0));  // unanswered
  EXPECT_EQ(EndError(), "keepalive timeout");
  EXPECT_TRUE(logs_.WaitFor("[ERR] yamux: keepalive failed: i/o deadline reached"));
}

TEST_F(MuxWireTest, ClosingSendsNothing) {
  auto s = PeerOpens(1);
  session_->Close();
  EXPECT_TRUE(peer_->WaitEnded());
  EXPECT_EQ(peer_->Pending(), 0u);
  EXPECT_EQ(session_->AcceptStream().error().Text(), "session shutdown");
  EXPECT_EQ(s->Write("x").Text(), "stream closed");
  s.reset();  // its FIN cannot go out either
  EXPECT_EQ(peer_->Pending(), 0u);
}

}  // namespace
