// The multiplexed connection: yamux protocol version 0 over one byte stream.
//
// A MuxSession carries any number of independent byte streams (MuxStream)
// over one connection. Every frame starts with a 12-byte header (version,
// type, flags, stream id, length; big-endian); streams are opened with SYN,
// acknowledged with ACK, half-closed with FIN and aborted with RST, and each
// direction of a stream is flow-controlled by a 256 KiB window that the
// reader replenishes with window-update frames. The server role (the
// plug-in) opens even stream ids from 2, the client role (the host) odd ids
// from 1; otherwise the roles behave alike.
//
// Tasks per session: one receive thread (reads and dispatches frames), one
// send thread, and one keep-alive thread when keep-alive is on. A frame is
// written by the thread that makes it, header and payload in one
// non-blocking write, whenever the connection can take it at once and no
// frame is queued before it; otherwise it waits in the send queue for the
// send thread, whose blocking writes keep frames in order.
//
// Nothing a peer sends grows memory without bound: at most 256 streams the
// peer opened wait unaccepted (more are answered with RST), each stream
// buffers at most its receive window, and the send queue holds 64 frames.
#ifndef OSTREL_PLUGINSERVER_MUX_H_
#define OSTREL_PLUGINSERVER_MUX_H_

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <thread>

#include "base/error.h"
#include "base/mutex.h"
#include "base/stream.h"
#include "base/strings.h"

namespace pluginserver {

// Protocol constants (fixed for every session).
inline constexpr uint8_t kMuxVersion = 0;
inline constexpr size_t kMuxHeaderSize = 12;
inline constexpr uint32_t kMuxMaxStreamWindow = 262144;  // also the initial window
inline constexpr size_t kMuxAcceptBacklog = 256;         // also the open-credit count
inline constexpr size_t kMuxSendQueueSize = 64;

enum class MuxFrameType : uint8_t { kData = 0, kWindowUpdate = 1, kPing = 2, kGoAway = 3 };
enum MuxFlag : uint16_t { kMuxSyn = 1, kMuxAck = 2, kMuxFin = 4, kMuxRst = 8 };
enum MuxGoAwayCode : uint32_t { kGoAwayNormal = 0, kGoAwayProtocolError = 1, kGoAwayInternalError = 2 };

// A decoded frame header.
struct MuxHeader {
  uint8_t version = kMuxVersion;
  uint8_t type = 0;
  uint16_t flags = 0;
  uint32_t stream_id = 0;
  uint32_t length = 0;

  // The 12 wire bytes.
  std::string Encode() const;
  // REQUIRES: `bytes` holds at least 12 bytes.
  static MuxHeader Decode(const char* bytes);
  // "Vsn:%d Type:%d Flags:%d StreamID:%d Length:%d"
  std::string ToString() const;
};

// Session settings. The defaults are the protocol's settings; the timeouts
// are adjustable so that tests need not wait for real seconds.
struct MuxConfig {
  bool enable_keepalive = true;
  std::chrono::milliseconds keepalive_interval{30'000};
  // Bounds every frame send (queueing and writing) and the wait for a ping's
  // answer.
  std::chrono::milliseconds connection_write_timeout{10'000};
  // Receives every "[ERR] yamux: ..." / "[WARN] yamux: ..." line whole: date
  // prefix, message and line feed. Called from any thread, never under a
  // session lock. Empty: the line goes to the current standard error.
  std::function<void(std::string_view line)> log;
};

class MuxSession;
struct MuxStreamCore;  // the shared per-stream state, private to mux.cc

// One multiplexed stream. Obtained from MuxSession::OpenStream/AcceptStream;
// keeps its session alive.
//
// Thread safety: Read, Write and Close may be called from different threads
// at once; concurrent Writes follow one another whole. Destroying the stream
// closes it.
class MuxStream final : public base::Stream {
 public:
  ~MuxStream() override;
  MuxStream(const MuxStream&) = delete;
  MuxStream& operator=(const MuxStream&) = delete;

  // Blocks until data, the peer's FIN or the session's end. Gives buffered
  // bytes first; then 0 (end of input) once either side has closed its
  // half, or "connection reset" after an RST.
  base::Result<size_t> Read(char* buf, size_t max) override;
  // Readable once data is buffered or either side has closed its half; the
  // observer is told on the receive thread.
  Readiness ArmReadable(base::ReadableObserver* observer) override;
  void DisarmReadable() override;
  // Sends all of `data` in frames no larger than the peer's window, waiting
  // for window without time limit. Fails with "stream closed" after Close or
  // the session's end, "connection reset" after an RST, or the error of a
  // frame send ("connection write timeout", "session shutdown").
  base::Error Write(std::string_view data) override;
  // Half-closes: sends FIN. Always succeeds; a second call does nothing.
  base::Error Close() override;

  uint32_t id() const { return id_; }

 private:
  friend class MuxSession;
  MuxStream(std::shared_ptr<MuxSession> session, std::shared_ptr<MuxStreamCore> core);

  std::shared_ptr<MuxSession> session_;
  std::shared_ptr<MuxStreamCore> core_;
  uint32_t id_;
};

// One yamux session over one connection.
//
// Ownership: the factories return a shared handle; every MuxStream holds
// one too. The session ends on Close, on a connection failure, on a protocol
// violation, on a failing go-away or keep-alive; its threads are joined when
// the last handle goes. The session's own threads never hold a handle, so
// the destructor never runs on them.
//
// Thread safety: every public method may be called from any thread.
class MuxSession : public std::enable_shared_from_this<MuxSession> {
 public:
  // The plug-in's role: opens even ids from 2, accepts the peer's odd ids.
  static std::shared_ptr<MuxSession> Server(std::unique_ptr<base::Stream> conn,
                                            MuxConfig config = {});
  // The host's role: opens odd ids from 1.
  static std::shared_ptr<MuxSession> Client(std::unique_ptr<base::Stream> conn,
                                            MuxConfig config = {});
  ~MuxSession();
  MuxSession(const MuxSession&) = delete;
  MuxSession& operator=(const MuxSession&) = delete;

  // Waits without time limit for the next stream the peer opened (in the
  // order of their SYNs), acknowledges it and returns it. After the end of
  // the session: the error that ended it ("session shutdown" after Close).
  base::Result<std::unique_ptr<MuxStream>> AcceptStream();
  // Opens a stream; does not wait for the peer's ACK. Fails with "session
  // shutdown", "remote end is not accepting connections" (after the peer's
  // normal go-away), "streams exhausted", or the SYN's send error. Waits
  // while 256 opened streams await their ACK.
  base::Result<std::unique_ptr<MuxStream>> OpenStream();
  // One round trip: "i/o deadline reached" when the answer does not arrive
  // within the write timeout.
  base::Error Ping();
  // Ends the session: closes the connection and every stream; sends nothing.
  void Close();

  bool IsClosed() const { return shutdown_flag_.load(); }
  // Streams in the stream table (open, or awaiting acceptance).
  size_t NumStreams();

 private:
  friend class MuxStream;
  using Clock = std::chrono::steady_clock;
  struct SendWaiter;
  struct Frame {
    std::string bytes;                   // header, then payload (or what is left of them)
    std::shared_ptr<SendWaiter> waiter;  // null for a queue-only send
    bool started = false;                // part of it is already written: nothing may come between
  };
  struct PingWaiter;
  struct SendResult {
    base::Error err;
    bool committed = false;  // the send thread took the frame: it goes out
  };

  MuxSession(std::unique_ptr<base::Stream> conn, MuxConfig config, uint32_t first_id);
  void Start();

  // Threads.
  void RecvLoop();
  void SendLoop();
  void KeepaliveLoop();

  // Receive side: run by the thread that leads the connection's read side
  // (see lead_mu_), one at a time.
  base::Error RecvFrame();
  base::Error ReadConn(char* dst, size_t n);
  base::Error DiscardConn(size_t n);
  base::Error HandleStreamFrame(const MuxHeader& hdr);
  base::Error HandleStreamFrameBody(const MuxHeader& hdr, MuxStreamCore& s);
  base::Error ReceiveData(const MuxHeader& hdr, MuxStreamCore& s);
  base::Error HandleIncomingStream(uint32_t id);
  void HandlePing(const MuxHeader& hdr);
  base::Error HandleGoAway(const MuxHeader& hdr);
  base::Error ProcessFlags(MuxStreamCore& s, uint16_t flags);
  void SendGoAwayProtocolError();

  // Sending. A waiting send returns once the frame is written; a queue-only
  // send once it is written or queued. Both are bounded by the write timeout.
  SendResult Send(std::string_view header, std::string_view payload, bool wait);
  // Writes a frame without blocking, as the connection's writer for the
  // moment. What the connection does not take at once is queued ahead of
  // every queued frame, with a waiter in `*waiter` when `wait`. On kFailed
  // `*err` holds the write's error, for WriteFailed once send_mu_ is let go.
  // REQUIRES: no writer, nothing queued. Lets send_mu_ go meanwhile; holds
  // it again on return.
  enum class DirectWrite { kWritten, kQueued, kFailed };
  DirectWrite TryWriteDirect(std::string_view header, std::string_view payload, bool wait,
                             std::shared_ptr<SendWaiter>* waiter, base::Error* err) REQUIRES(send_mu_);
  // Waits for a queued frame's write.
  SendResult AwaitWrite(const std::shared_ptr<SendWaiter>& w, Clock::time_point deadline) REQUIRES(send_mu_);
  // A write to the connection failed: logs it and ends the session.
  void WriteFailed(const base::Error& err);
  base::Error SendWindowUpdate(MuxStreamCore& s);
  void SendClose(MuxStreamCore& s);

  // Stream operations behind MuxStream.
  base::Result<size_t> StreamRead(MuxStreamCore& s, char* buf, size_t max);
  base::Stream::Readiness StreamArmReadable(MuxStreamCore& s, base::ReadableObserver* observer);
  void StreamDisarmReadable(MuxStreamCore& s);
  // Wakes what waits on `s` after a change that the reading thread or a
  // close made: blocked readers and writers, and an armed observer.
  // `lock` holds s.mu; lets it go. True when it woke a reader or told an
  // observer.
  bool WakeStream(MuxStreamCore& s, base::MutexLock& lock, bool readable, bool writable);
  // Leading the read side. TryLead makes the calling thread the one that
  // reads the connection, unless another does or the session has ended.
  // `waiting_for` is the stream whose data the new leader waits for, if any.
  bool TryLead(const MuxStreamCore* waiting_for);
  // A reader of `s` that expects data and finds the read side led waits as
  // a follower: the lead passes to it when the leader stops. False when
  // nobody leads any more (then it may lead itself). REQUIRES: s.mu held.
  bool Follow(MuxStreamCore& s);
  void Unfollow(MuxStreamCore& s);
  void EndLead();
  // The leader waits for `s` in a read of the connection: a change made here
  // (a local close) reaches it only with the next frame. Asks the peer for
  // one (a ping whose answer nobody awaits) when that is so.
  void NudgeLeaderOf(const MuxStreamCore& s);
  // As the leader: reads frames until `s` has data or can have no more, or
  // a frame wakes another reader (then true: the lead is handed on). Ends
  // the lead; a failed read ends the session.
  bool LeadFor(MuxStreamCore& s);
  base::Error StreamWrite(MuxStreamCore& s, std::string_view data);
  void StreamClose(MuxStreamCore& s);

  // Stream table bookkeeping.
  void EstablishStream(uint32_t id);
  // Takes `s` out of the table (if it is still the stream under its id).
  void RemoveStream(const MuxStreamCore& s);
  // False when all credits are already there. REQUIRES: table_mu_ held.
  bool GiveBackCredit() REQUIRES(table_mu_);

  // Records `err` as the session's error unless one is recorded, then ends
  // the session.
  void ExitErr(base::Error err);
  void Shutdown();
  base::Error ShutdownError();
  void Logf(const char* format, ...) OSTREL_PRINTF_FORMAT(2, 3);

  const MuxConfig config_;
  const std::unique_ptr<base::Stream> conn_;
  const bool direct_writes_;  // conn_ can write without blocking
  std::thread recv_thread_, send_thread_, keepalive_thread_;

  // The leader's only (handed on under lead_mu_): the 4096-byte read buffer,
  // a scratch buffer for small payloads, and whether the frame just read
  // woke a reader.
  std::unique_ptr<char[]> rbuf_;
  size_t rpos_ = 0, rend_ = 0;
  std::string scratch_;
  bool woke_reader_ = false;

  // One thread at a time reads the connection: a thread that waits for its
  // stream's data reads it itself when nobody does, so that a reply costs
  // no hand-off between threads. The receive thread leads when the session
  // is idle; it steps down once a frame wakes a waiting reader, and takes
  // over again when nobody has led for a whole kLeadWatch period (or at
  // once, when a long lead it waited out ends). Innermost lock.
  base::Mutex lead_mu_;
  base::CondVar lead_cv_;  // the receive thread: leadership free, or the end
  bool leading_ GUARDED_BY(lead_mu_) = false;
  std::thread::id leader_ GUARDED_BY(lead_mu_);
  const MuxStreamCore* lead_for_ GUARDED_BY(lead_mu_) = nullptr;  // the stream the leader waits for
  std::deque<std::shared_ptr<MuxStreamCore>> followers_ GUARDED_BY(lead_mu_);  // in the order they came
  uint64_t leads_ GUARDED_BY(lead_mu_) = 0;      // leaderships taken so far
  bool recv_parked_ GUARDED_BY(lead_mu_) = false;  // the receive thread waits for the lead to end

  std::atomic<std::thread::id> recv_id_{};  // the receive thread, once it runs
  std::atomic<uint32_t> next_stream_id_;
  std::atomic<bool> local_goaway_{false};   // this side sent a go-away
  std::atomic<bool> remote_goaway_{false};  // the peer sent a normal go-away
  std::atomic<bool> shutdown_flag_{false};  // set first thing when the session ends

  // table_mu_ guards streams_, inflight_, credits_. Never held while taking
  // a stream's lock or sending.
  base::Mutex table_mu_;
  base::CondVar credit_cv_;  // credits_ > 0 or shutdown
  std::map<uint32_t, std::shared_ptr<MuxStreamCore>> streams_ GUARDED_BY(table_mu_);
  std::set<uint32_t> inflight_ GUARDED_BY(table_mu_);  // opened here, ACK not yet received
  size_t credits_ GUARDED_BY(table_mu_) = kMuxAcceptBacklog;

  // accept_mu_ guards accept_queue_.
  base::Mutex accept_mu_;
  base::CondVar accept_cv_;
  std::deque<std::shared_ptr<MuxStreamCore>> accept_queue_ GUARDED_BY(accept_mu_);

  // send_mu_ guards the fields below up to ping_mu_ and every SendWaiter's
  // fields. Wakes happen after it is released, and only when someone waits.
  base::Mutex send_mu_;
  base::CondVar send_work_cv_;   // send thread: something to send
  base::CondVar send_space_cv_;  // senders: room in the queue
  base::CondVar send_done_cv_;   // waiting senders: a queued frame was written
  std::deque<Frame> send_queue_ GUARDED_BY(send_mu_);
  std::deque<uint32_t> pongs_ GUARDED_BY(send_mu_);  // ping answers due; bounded like the queue
  bool writing_ GUARDED_BY(send_mu_) = false;        // a thread is writing to the connection
  bool send_thread_waiting_ GUARDED_BY(send_mu_) = false;
  int space_waiters_ GUARDED_BY(send_mu_) = 0;
  int done_waiters_ GUARDED_BY(send_mu_) = 0;

  // ping_mu_ guards pings_, next_ping_id_.
  base::Mutex ping_mu_;
  base::CondVar ping_cv_;
  std::map<uint32_t, std::shared_ptr<PingWaiter>> pings_ GUARDED_BY(ping_mu_);
  uint32_t next_ping_id_ GUARDED_BY(ping_mu_) = 0;

  // shutdown_mu_ makes ending happen once and guards shutdown_, shutdown_err_
  // and recv_done_. Lock order: shutdown_mu_ before every other session lock.
  base::Mutex shutdown_mu_ ACQUIRED_BEFORE(table_mu_, accept_mu_, send_mu_, ping_mu_, lead_mu_);
  base::CondVar shutdown_cv_;  // recv_done_, a lead ended after shutdown, or shutdown
  bool shutdown_ GUARDED_BY(shutdown_mu_) = false;
  base::Error shutdown_err_ GUARDED_BY(shutdown_mu_);
  bool recv_done_ GUARDED_BY(shutdown_mu_) = false;
};

}  // namespace pluginserver

#endif  // OSTREL_PLUGINSERVER_MUX_H_
