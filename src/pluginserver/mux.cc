#include "pluginserver/mux.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <utility>
#include <vector>

#include "base/log.h"
#include "base/os.h"
#include "base/strings.h"
#include "base/thread.h"

namespace pluginserver {

using base::Error;
using base::Result;

namespace {

constexpr size_t kReadBufferSize = 4096;
// Payloads up to this size are read through a scratch buffer and appended to
// the stream's last receive chunk while that stays below kChunkTarget, so a
// peer sending tiny frames cannot multiply the per-chunk overhead.
constexpr size_t kSmallPayload = 4096;
constexpr size_t kChunkTarget = 65536;
constexpr uint32_t kLastStreamId = 4294967294u;  // ids from here on are exhausted
// How long the receive thread leaves the connection unread after a lead
// ends, for the thread whose next call is on its way to read it itself.
constexpr auto kLeadWatch = std::chrono::milliseconds(1);

const char kSessionShutdown[] = "session shutdown";

// A frame header's 12 bytes, built without allocating.
struct HeaderBuf {
  char bytes[kMuxHeaderSize];
  HeaderBuf(MuxFrameType type, uint16_t flags, uint32_t id, uint32_t length) {
    bytes[0] = static_cast<char>(kMuxVersion);
    bytes[1] = static_cast<char>(type);
    bytes[2] = static_cast<char>(flags >> 8);
    bytes[3] = static_cast<char>(flags);
    for (int i = 0; i < 4; ++i) {
      bytes[4 + i] = static_cast<char>(id >> (24 - 8 * i));
      bytes[8 + i] = static_cast<char>(length >> (24 - 8 * i));
    }
  }
  std::string_view view() const { return std::string_view(bytes, sizeof bytes); }
};

}  // namespace

// Stream states; the numbers appear in the "unexpected FIN flag" log line.
enum class MuxStreamState : int {
  kInit = 0,
  kSynSent = 1,
  kSynReceived = 2,
  kEstablished = 3,
  kLocalClose = 4,
  kRemoteClose = 5,
  kClosed = 6,
  kReset = 7,
};

// Received bytes not yet read, in chunks. Unlike a std::deque it allocates
// nothing while empty, so that an idle stream costs only its record.
class ChunkQueue {
 public:
  bool empty() const { return first_ == chunks_.size(); }
  size_t size() const { return chunks_.size() - first_; }
  std::string& front() { return chunks_[first_]; }
  std::string& back() { return chunks_.back(); }
  template <class... A>
  void emplace_back(A&&... a) {
    chunks_.emplace_back(std::forward<A>(a)...);
  }
  void pop_front() {
    std::string().swap(chunks_[first_]);
    if (++first_ == chunks_.size()) {
      chunks_.clear();
      first_ = 0;
    } else if (first_ >= 16 && first_ * 2 >= chunks_.size()) {
      chunks_.erase(chunks_.begin(), chunks_.begin() + static_cast<std::ptrdiff_t>(first_));
      first_ = 0;
    }
  }
  // Lets go of every chunk and the queue's own storage.
  void Release() {
    std::vector<std::string>().swap(chunks_);
    first_ = 0;
  }

 private:
  std::vector<std::string> chunks_;
  size_t first_ = 0;  // chunks before it are read
};

// Lock order within a stream: write_mu, then ctrl_mu, then mu, then
// notify_mu. mu is held only briefly and never while sending or taking a
// session lock.
struct MuxStreamCore : std::enable_shared_from_this<MuxStreamCore> {
  MuxStreamCore(uint32_t stream_id, MuxStreamState initial) : id(stream_id), state(initial) {}

  const uint32_t id;

  base::Mutex write_mu ACQUIRED_BEFORE(ctrl_mu);  // held for a whole Write
  base::Mutex ctrl_mu ACQUIRED_BEFORE(mu);        // orders this stream's window-update and FIN frames
  base::Mutex mu ACQUIRED_BEFORE(notify_mu);
  base::Mutex notify_mu;  // held while an observer is told, so that disarming can wait for it

  base::CondVar read_cv;                                       // data or a state change
  base::CondVar write_cv;                                      // send window or a state change
  int readers GUARDED_BY(mu) = 0;                              // waiting on read_cv
  int writers GUARDED_BY(mu) = 0;                              // waiting on write_cv
  base::ReadableObserver* observer GUARDED_BY(mu) = nullptr;  // armed readiness notice
  MuxStreamState state GUARDED_BY(mu);
  uint32_t recv_window GUARDED_BY(mu) = kMuxMaxStreamWindow;  // what the peer may still send
  uint32_t send_window GUARDED_BY(mu) = kMuxMaxStreamWindow;  // what this side may still send
  ChunkQueue recv_chunks GUARDED_BY(mu);                       // received, not yet read
  size_t recv_head GUARDED_BY(mu) = 0;                         // bytes of recv_chunks.front() already read
  size_t recv_buffered GUARDED_BY(mu) = 0;                     // unread bytes in recv_chunks
};

struct MuxSession::SendWaiter {
  bool taken = false;      // the frame is being written, or partly is
  bool done = false;       // the frame was written (or failed): err holds the result
  bool abandoned = false;  // the sender gave up before the frame was taken
  Error err;
};

struct MuxSession::PingWaiter {
  bool done = false;
};

namespace {

// The flags a stream's next frame carries; moves init to SYN-sent and
// SYN-received to established. REQUIRES: s.mu held.
uint16_t TakeSendFlags(MuxStreamCore& s) REQUIRES(s.mu) {
  if (s.state == MuxStreamState::kInit) {
    s.state = MuxStreamState::kSynSent;
    return kMuxSyn;
  }
  if (s.state == MuxStreamState::kSynReceived) {
    s.state = MuxStreamState::kEstablished;
    return kMuxAck;
  }
  return 0;
}

}  // namespace

// ---------------------------------------------------------------- MuxHeader

std::string MuxHeader::Encode() const {
  std::string b(kMuxHeaderSize, '\0');
  b[0] = static_cast<char>(version);
  b[1] = static_cast<char>(type);
  b[2] = static_cast<char>(flags >> 8);
  b[3] = static_cast<char>(flags);
  for (int i = 0; i < 4; ++i) {
    b[4 + i] = static_cast<char>(stream_id >> (24 - 8 * i));
    b[8 + i] = static_cast<char>(length >> (24 - 8 * i));
  }
  return b;
}

MuxHeader MuxHeader::Decode(const char* bytes) {
  auto u = [bytes](int i) { return static_cast<uint32_t>(static_cast<unsigned char>(bytes[i])); };
  MuxHeader h;
  h.version = static_cast<uint8_t>(u(0));
  h.type = static_cast<uint8_t>(u(1));
  h.flags = static_cast<uint16_t>(u(2) << 8 | u(3));
  h.stream_id = u(4) << 24 | u(5) << 16 | u(6) << 8 | u(7);
  h.length = u(8) << 24 | u(9) << 16 | u(10) << 8 | u(11);
  return h;
}

std::string MuxHeader::ToString() const {
  return base::Sprintf("Vsn:%u Type:%u Flags:%u StreamID:%u Length:%u", unsigned{version},
                       unsigned{type}, unsigned{flags}, stream_id, length);
}

// ---------------------------------------------------------------- MuxStream

MuxStream::MuxStream(std::shared_ptr<MuxSession> session, std::shared_ptr<MuxStreamCore> core)
    : session_(std::move(session)), core_(std::move(core)), id_(core_->id) {}

MuxStream::~MuxStream() { session_->StreamClose(*core_); }

Result<size_t> MuxStream::Read(char* buf, size_t max) { return session_->StreamRead(*core_, buf, max); }

base::Stream::Readiness MuxStream::ArmReadable(base::ReadableObserver* observer) {
  return session_->StreamArmReadable(*core_, observer);
}

void MuxStream::DisarmReadable() { session_->StreamDisarmReadable(*core_); }

Error MuxStream::Write(std::string_view data) { return session_->StreamWrite(*core_, data); }

Error MuxStream::Close() {
  session_->StreamClose(*core_);
  return Error();
}

// --------------------------------------------------------------- MuxSession

std::shared_ptr<MuxSession> MuxSession::Server(std::unique_ptr<base::Stream> conn, MuxConfig config) {
  std::shared_ptr<MuxSession> s(new MuxSession(std::move(conn), std::move(config), 2));
  s->Start();
  return s;
}

std::shared_ptr<MuxSession> MuxSession::Client(std::unique_ptr<base::Stream> conn, MuxConfig config) {
  std::shared_ptr<MuxSession> s(new MuxSession(std::move(conn), std::move(config), 1));
  s->Start();
  return s;
}

MuxSession::MuxSession(std::unique_ptr<base::Stream> conn, MuxConfig config, uint32_t first_id)
    : config_(std::move(config)),
      conn_(std::move(conn)),
      direct_writes_(conn_->CanTryWrite()),
      rbuf_(new char[kReadBufferSize]),
      next_stream_id_(first_id) {}

void MuxSession::Start() {
  // A session whose threads cannot all start ends at once, with the reason
  // as its error.
  base::Result<std::thread> recv = base::StartThread([this] { RecvLoop(); });
  if (!recv.ok()) {
    {
      base::MutexLock lock(shutdown_mu_);
      recv_done_ = true;
    }
    ExitErr(recv.error());
    return;
  }
  recv_thread_ = std::move(*recv);
  base::Result<std::thread> send = base::StartThread([this] { SendLoop(); });
  if (!send.ok()) {
    ExitErr(send.error());
    return;
  }
  send_thread_ = std::move(*send);
  if (config_.enable_keepalive) {
    base::Result<std::thread> keepalive = base::StartThread([this] { KeepaliveLoop(); });
    if (!keepalive.ok()) {
      ExitErr(keepalive.error());
      return;
    }
    keepalive_thread_ = std::move(*keepalive);
  }
}

MuxSession::~MuxSession() {
  Close();
  for (std::thread* t : {&recv_thread_, &send_thread_, &keepalive_thread_}) {
    if (t->joinable()) t->join();
  }
}

void MuxSession::Logf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string line = base::LogPrefix() + base::VSprintf(format, args) + "\n";
  va_end(args);
  if (config_.log) {
    config_.log(line);
  } else {
    base::os::WriteAll(base::os::StandardError(), line).Ignore();
  }
}

size_t MuxSession::NumStreams() {
  base::MutexLock lock(table_mu_);
  return streams_.size();
}

Error MuxSession::ShutdownError() {
  base::MutexLock lock(shutdown_mu_);
  return shutdown_err_;
}

void MuxSession::ExitErr(Error err) {
  {
    base::MutexLock lock(shutdown_mu_);
    if (shutdown_err_.ok()) shutdown_err_ = std::move(err);
  }
  Shutdown();
}

void MuxSession::Close() { Shutdown(); }

void MuxSession::Shutdown() {
  // The thread reading the connection ends the session when a frame it
  // sends cannot be written or a read fails; it must not wait for itself.
  const std::thread::id self = std::this_thread::get_id();
  const bool from_recv = self == recv_id_.load();
  base::MutexLock lock(shutdown_mu_);
  if (shutdown_) return;
  shutdown_ = true;
  if (shutdown_err_.ok()) shutdown_err_ = Error::New(base::ErrorKind::kSessionShutdown, kSessionShutdown);
  shutdown_flag_.store(true);
  // Every wait checks shutdown_flag_ under its own lock, so taking each lock
  // before notifying loses no wake-up.
  {
    base::MutexLock g(table_mu_);
    credit_cv_.SignalAll();
  }
  {
    base::MutexLock g(accept_mu_);
    accept_cv_.SignalAll();
  }
  {
    base::MutexLock g(send_mu_);
    send_work_cv_.SignalAll();
    send_space_cv_.SignalAll();
    send_done_cv_.SignalAll();
  }
  {
    base::MutexLock g(ping_mu_);
    ping_cv_.SignalAll();
  }
  {
    base::MutexLock g(lead_mu_);
    lead_cv_.SignalAll();
  }
  shutdown_cv_.SignalAll();
  conn_->Close().Ignore();
  // Once the receive thread is done, and whoever reads the connection has
  // stopped, no frame can change a stream any more.
  if (!from_recv) {
    while (!recv_done_) shutdown_cv_.Wait(shutdown_mu_);
  }
  for (;;) {
    {
      base::MutexLock g(lead_mu_);
      if (!leading_ || leader_ == self) break;
    }
    shutdown_cv_.Wait(shutdown_mu_);
  }
  std::vector<std::shared_ptr<MuxStreamCore>> all;
  {
    base::MutexLock g(table_mu_);
    for (auto& [id, s] : streams_) all.push_back(s);
  }
  for (auto& s : all) {
    base::MutexLock g(s->mu);
    s->state = MuxStreamState::kClosed;
    WakeStream(*s, g, true, true);
  }
}

// Outside the analysis: it lets go of the caller's lock.
bool MuxSession::WakeStream(MuxStreamCore& s, base::MutexLock& lock, bool readable, bool writable)
    NO_THREAD_SAFETY_ANALYSIS {
  const bool wake_readers = readable && s.readers > 0;
  const bool wake_writers = writable && s.writers > 0;
  // A reader already waiting takes what arrived; the observer is for when
  // nobody does.
  base::ReadableObserver* observer = readable && s.readers == 0 ? std::exchange(s.observer, nullptr) : nullptr;
  // The observer is told under notify_mu, taken before mu is let go, so that
  // a disarm that follows cannot return while it runs.
  if (observer != nullptr) s.notify_mu.Lock();
  lock.Unlock();
  if (wake_readers) s.read_cv.SignalAll();
  if (wake_writers) s.write_cv.SignalAll();
  if (observer != nullptr) {
    observer->OnReadable();
    s.notify_mu.Unlock();
  }
  return wake_readers || observer != nullptr;
}

// ------------------------------------------------------------------ sending

MuxSession::SendResult MuxSession::Send(std::string_view header, std::string_view payload, bool wait) {
  const auto deadline = Clock::now() + config_.connection_write_timeout;
  base::MutexLock lock(send_mu_);
  if (shutdown_flag_.load()) return {Error::New(base::ErrorKind::kSessionShutdown, kSessionShutdown), false};
  std::shared_ptr<SendWaiter> w;
  if (direct_writes_ && !writing_ && send_queue_.empty() && pongs_.empty()) {
    Error err;
    switch (TryWriteDirect(header, payload, wait, &w, &err)) {
      case DirectWrite::kWritten:
        return {Error(), true};
      case DirectWrite::kFailed:
        lock.Unlock();
        WriteFailed(err);
        return {Error::New(base::ErrorKind::kSessionShutdown, kSessionShutdown), true};
      case DirectWrite::kQueued:
        if (!wait) return {Error(), true};
        return AwaitWrite(w, deadline);
    }
  }
  ++space_waiters_;
  while (!shutdown_flag_.load() && send_queue_.size() >= kMuxSendQueueSize &&
         send_space_cv_.WaitUntil(send_mu_, deadline)) {
  }
  const bool room = send_queue_.size() < kMuxSendQueueSize;
  --space_waiters_;
  if (shutdown_flag_.load()) return {Error::New(base::ErrorKind::kSessionShutdown, kSessionShutdown), false};
  if (!room) return {Error::New(base::ErrorKind::kTimeout, "connection write timeout"), false};
  if (wait) w = std::make_shared<SendWaiter>();
  std::string bytes;
  bytes.reserve(header.size() + payload.size());
  bytes.append(header).append(payload);
  send_queue_.push_back(Frame{std::move(bytes), w});
  const bool wake = send_thread_waiting_ && !writing_;
  if (!wait) {
    lock.Unlock();
    if (wake) send_work_cv_.Signal();
    return {Error(), false};
  }
  if (wake) {
    lock.Unlock();
    send_work_cv_.Signal();
    lock.Lock();
  }
  return AwaitWrite(w, deadline);
}

MuxSession::DirectWrite MuxSession::TryWriteDirect(std::string_view header, std::string_view payload, bool wait,
                                                   std::shared_ptr<SendWaiter>* waiter, Error* err) {
  writing_ = true;
  send_mu_.Unlock();
  Result<size_t> r = conn_->TryWrite(header, payload);
  send_mu_.Lock();
  writing_ = false;
  DirectWrite outcome = DirectWrite::kWritten;
  if (!r.ok()) {
    *err = r.error();
    outcome = DirectWrite::kFailed;
  } else if (*r < header.size() + payload.size()) {
    // What is left goes first, ahead of the frames queued meanwhile: nothing
    // may come between the parts of a frame.
    const size_t n = *r;
    std::string rest;
    rest.reserve(header.size() + payload.size() - n);
    if (n < header.size()) {
      rest.append(header.substr(n)).append(payload);
    } else {
      rest.append(payload.substr(n - header.size()));
    }
    if (wait) {
      *waiter = std::make_shared<SendWaiter>();
      (*waiter)->taken = n > 0;
    }
    send_queue_.push_front(Frame{std::move(rest), *waiter, n > 0});
    outcome = DirectWrite::kQueued;
  }
  // Frames queued while this one was written wait for the send thread.
  if (send_thread_waiting_ && (!send_queue_.empty() || !pongs_.empty())) {
    send_mu_.Unlock();
    send_work_cv_.Signal();
    send_mu_.Lock();
  }
  return outcome;
}

MuxSession::SendResult MuxSession::AwaitWrite(const std::shared_ptr<SendWaiter>& w, Clock::time_point deadline) {
  ++done_waiters_;
  while (!w->done && !shutdown_flag_.load() && send_done_cv_.WaitUntil(send_mu_, deadline)) {
  }
  --done_waiters_;
  // A write that fails because the session is ending reports the session's end.
  if (w->done && (w->err.ok() || !shutdown_flag_.load())) return {w->err, true};
  if (!w->taken) w->abandoned = true;
  return {shutdown_flag_.load() ? Error::New(base::ErrorKind::kSessionShutdown, kSessionShutdown)
                                : Error::New(base::ErrorKind::kTimeout, "connection write timeout"),
          w->taken};
}

void MuxSession::WriteFailed(const Error& err) {
  if (!shutdown_flag_.load()) Logf("[ERR] yamux: Failed to write header: %s", err.Text().c_str());
  ExitErr(err);
}

void MuxSession::SendLoop() {
  for (;;) {
    Frame f;
    bool space_freed = false;
    {
      base::MutexLock lock(send_mu_);
      for (;;) {
        if (shutdown_flag_.load()) return;
        if (!writing_) {
          // A frame written in part goes on first, then ping answers, then
          // the queue in order; frames whose senders gave up are dropped.
          if (!send_queue_.empty() && (send_queue_.front().started || pongs_.empty())) {
            f = std::move(send_queue_.front());
            send_queue_.pop_front();
            space_freed = true;
            if (f.waiter && f.waiter->abandoned) continue;
            if (f.waiter) f.waiter->taken = true;
            break;
          }
          if (!pongs_.empty()) {
            f.bytes = std::string(HeaderBuf(MuxFrameType::kPing, kMuxAck, 0, pongs_.front()).view());
            pongs_.pop_front();
            space_freed = true;
            break;
          }
        }
        if (space_freed && space_waiters_ > 0) {
          space_freed = false;
          lock.Unlock();
          send_space_cv_.SignalAll();
          lock.Lock();
          continue;
        }
        send_thread_waiting_ = true;
        send_work_cv_.Wait(send_mu_);
        send_thread_waiting_ = false;
      }
      writing_ = true;
      space_freed = space_freed && space_waiters_ > 0;
    }
    if (space_freed) send_space_cv_.SignalAll();
    // Header and payload go out in one write: with no-delay on, two writes
    // would cost two segments and two reads at the peer.
    Error err = conn_->Write(f.bytes);
    bool wake_done = false;
    {
      base::MutexLock lock(send_mu_);
      writing_ = false;
      if (f.waiter) {
        f.waiter->done = true;
        f.waiter->err = err;
        wake_done = done_waiters_ > 0;
      }
    }
    if (wake_done) send_done_cv_.SignalAll();
    if (!err.ok()) {
      WriteFailed(err);
      return;
    }
  }
}

Error MuxSession::SendWindowUpdate(MuxStreamCore& s) {
  base::MutexLock ctrl(s.ctrl_mu);
  uint16_t flags;
  uint32_t delta;
  {
    base::MutexLock g(s.mu);
    delta = kMuxMaxStreamWindow - static_cast<uint32_t>(s.recv_buffered) - s.recv_window;
    flags = TakeSendFlags(s);
    if (delta < kMuxMaxStreamWindow / 2 && flags == 0) return Error();
    s.recv_window += delta;
  }
  return Send(HeaderBuf(MuxFrameType::kWindowUpdate, flags, s.id, delta).view(), {}, true).err;
}

void MuxSession::SendClose(MuxStreamCore& s) {
  base::MutexLock ctrl(s.ctrl_mu);
  uint16_t flags;
  {
    base::MutexLock g(s.mu);
    flags = TakeSendFlags(s) | kMuxFin;
  }
  Send(HeaderBuf(MuxFrameType::kWindowUpdate, flags, s.id, 0).view(), {}, true).err.Ignore();
}

void MuxSession::SendGoAwayProtocolError() {
  local_goaway_.store(true);
  // Waits for the write (bounded by the write timeout), so that the peer
  // learns why the connection is about to close.
  Error err = Send(HeaderBuf(MuxFrameType::kGoAway, 0, 0, kGoAwayProtocolError).view(), {}, true).err;
  if (!err.ok()) Logf("[WARN] yamux: failed to send go away: %s", err.Text().c_str());
}

// ------------------------------------------------------------------ streams

Result<std::unique_ptr<MuxStream>> MuxSession::OpenStream() {
  if (shutdown_flag_.load()) return Error::New(base::ErrorKind::kSessionShutdown, kSessionShutdown);
  if (remote_goaway_.load()) return Error::New("remote end is not accepting connections");
  {
    base::MutexLock lock(table_mu_);
    while (credits_ == 0 && !shutdown_flag_.load()) credit_cv_.Wait(table_mu_);
    if (shutdown_flag_.load()) return Error::New(base::ErrorKind::kSessionShutdown, kSessionShutdown);
    --credits_;
  }
  std::shared_ptr<MuxStreamCore> core;
  uint32_t id = next_stream_id_.load();
  for (;;) {
    if (id >= kLastStreamId) {
      base::MutexLock lock(table_mu_);
      GiveBackCredit();
      return Error::New("streams exhausted");
    }
    if (!next_stream_id_.compare_exchange_weak(id, id + 2)) continue;
    core = std::make_shared<MuxStreamCore>(id, MuxStreamState::kInit);
    base::MutexLock lock(table_mu_);
    // A peer that opened one of this side's ids keeps it; take the next.
    if (streams_.emplace(id, core).second) {
      inflight_.insert(id);
      break;
    }
    id = next_stream_id_.load();
  }
  Error err = SendWindowUpdate(*core);  // the SYN
  if (!err.ok()) {
    bool had_credit = true;
    {
      base::MutexLock lock(table_mu_);
      auto it = streams_.find(id);
      if (it != streams_.end() && it->second == core) streams_.erase(it);
      // An ACK that raced in has already given the credit back.
      if (inflight_.erase(id) > 0) had_credit = GiveBackCredit();
    }
    if (!had_credit) Logf("[ERR] yamux: aborted stream open without inflight syn semaphore");
    return err;
  }
  return std::unique_ptr<MuxStream>(new MuxStream(shared_from_this(), std::move(core)));
}

Result<std::unique_ptr<MuxStream>> MuxSession::AcceptStream() {
  std::shared_ptr<MuxStreamCore> core;
  {
    base::MutexLock lock(accept_mu_);
    while (!shutdown_flag_.load() && accept_queue_.empty()) accept_cv_.Wait(accept_mu_);
    if (shutdown_flag_.load()) {
      lock.Unlock();
      return ShutdownError();
    }
    core = std::move(accept_queue_.front());
    accept_queue_.pop_front();
  }
  Error err = SendWindowUpdate(*core);  // the ACK
  if (!err.ok()) return err;
  return std::unique_ptr<MuxStream>(new MuxStream(shared_from_this(), std::move(core)));
}

bool MuxSession::GiveBackCredit() {
  if (credits_ >= kMuxAcceptBacklog) return false;
  ++credits_;
  credit_cv_.Signal();
  return true;
}

void MuxSession::EstablishStream(uint32_t id) {
  bool tracked, had_credit;
  {
    base::MutexLock lock(table_mu_);
    tracked = inflight_.erase(id) > 0;
    had_credit = GiveBackCredit();
  }
  if (!tracked) Logf("[ERR] yamux: established stream without inflight SYN (no tracking entry)");
  if (!had_credit) Logf("[ERR] yamux: established stream without inflight SYN (didn't have semaphore)");
}

void MuxSession::RemoveStream(const MuxStreamCore& s) {
  bool in_sync = true;
  {
    base::MutexLock lock(table_mu_);
    auto it = streams_.find(s.id);
    // The peer may have reused the id for a new stream; leave that one be.
    if (it == streams_.end() || it->second.get() != &s) return;
    streams_.erase(it);
    if (inflight_.erase(s.id) > 0) in_sync = GiveBackCredit();
  }
  if (!in_sync) Logf("[ERR] yamux: SYN tracking out of sync");
}

Result<size_t> MuxSession::StreamRead(MuxStreamCore& s, char* buf, size_t max) {
  if (max == 0) return size_t{0};
  size_t n = 0;
  {
    base::MutexLock lock(s.mu);
    bool stepped_down = false;
    for (;;) {
      if (s.state == MuxStreamState::kReset) return Error::New(base::ErrorKind::kReset, "connection reset");
      if (s.recv_buffered > 0) break;
      if (s.state == MuxStreamState::kLocalClose || s.state == MuxStreamState::kRemoteClose ||
          s.state == MuxStreamState::kClosed) {
        return size_t{0};
      }
      // Nobody reads the connection: read it here rather than be woken.
      // Having stepped down for another reader, wait to be woken instead.
      if (!stepped_down && TryLead(&s)) {
        lock.Unlock();
        stepped_down = LeadFor(s);
        lock.Lock();
        continue;
      }
      // Another thread reads. A reader that expects data is handed the lead
      // when that thread stops; a quiet one (it stepped down) waits for its
      // data, or for the receive thread.
      const bool follow = !stepped_down;
      stepped_down = false;
      if (follow && !Follow(s)) continue;  // the lead is free again
      ++s.readers;
      s.read_cv.Wait(s.mu);
      --s.readers;
      if (follow) Unfollow(s);
    }
    const size_t want = std::min(max, s.recv_buffered);
    while (n < want) {
      std::string& front = s.recv_chunks.front();
      size_t k = std::min(max - n, front.size() - s.recv_head);
      std::memcpy(buf + n, front.data() + s.recv_head, k);
      n += k;
      s.recv_head += k;
      if (s.recv_head == front.size()) {
        // The last chunk, if small, is kept for the next frame to fill.
        if (s.recv_chunks.size() == 1 && front.capacity() <= kSmallPayload) {
          front.clear();
        } else {
          s.recv_chunks.pop_front();
        }
        s.recv_head = 0;
      }
    }
    s.recv_buffered -= n;
    // Nothing more can arrive on a stream the peer has closed.
    if (s.recv_buffered == 0 && s.state != MuxStreamState::kEstablished && s.state != MuxStreamState::kSynSent &&
        s.state != MuxStreamState::kSynReceived && s.state != MuxStreamState::kLocalClose) {
      s.recv_chunks.Release();
    }
  }
  // The bytes are the caller's now; a failed window update shows up on the
  // stream's next operation instead of discarding them.
  SendWindowUpdate(s).Ignore();
  return n;
}

base::Stream::Readiness MuxSession::StreamArmReadable(MuxStreamCore& s, base::ReadableObserver* observer) {
  base::MutexLock lock(s.mu);
  if (s.recv_buffered > 0 || s.state == MuxStreamState::kLocalClose || s.state == MuxStreamState::kRemoteClose ||
      s.state == MuxStreamState::kClosed || s.state == MuxStreamState::kReset) {
    return base::Stream::Readiness::kReadable;
  }
  if (observer != nullptr) s.observer = observer;
  return base::Stream::Readiness::kWouldBlock;
}

void MuxSession::StreamDisarmReadable(MuxStreamCore& s) {
  {
    base::MutexLock lock(s.mu);
    s.observer = nullptr;
  }
  // A notice already under way holds notify_mu until it is done.
  base::MutexLock wait(s.notify_mu);
}

Error MuxSession::StreamWrite(MuxStreamCore& s, std::string_view data) {
  base::MutexLock whole(s.write_mu);
  while (!data.empty()) {
    uint16_t flags;
    uint32_t n;
    {
      base::MutexLock lock(s.mu);
      for (;;) {
        if (s.state == MuxStreamState::kLocalClose || s.state == MuxStreamState::kClosed) {
          return Error::New(base::ErrorKind::kClosed, "stream closed");
        }
        if (s.state == MuxStreamState::kReset) return Error::New(base::ErrorKind::kReset, "connection reset");
        if (s.send_window > 0) break;
        ++s.writers;
        s.write_cv.Wait(s.mu);
        --s.writers;
      }
      flags = TakeSendFlags(s);
      n = static_cast<uint32_t>(std::min<size_t>(s.send_window, data.size()));
    }
    SendResult r = Send(HeaderBuf(MuxFrameType::kData, flags, s.id, n).view(), data.substr(0, n), true);
    if (r.committed) {
      // The frame goes out even if its sender gave up waiting: count it.
      base::MutexLock lock(s.mu);
      s.send_window -= n;
    }
    if (!r.err.ok()) return r.err;
    data.remove_prefix(n);
  }
  return Error();
}

void MuxSession::StreamClose(MuxStreamCore& s) {
  bool send_fin = false, remove = false;
  {
    base::MutexLock lock(s.mu);
    switch (s.state) {
      case MuxStreamState::kSynSent:
      case MuxStreamState::kSynReceived:
      case MuxStreamState::kEstablished:
        s.state = MuxStreamState::kLocalClose;
        send_fin = true;
        break;
      case MuxStreamState::kRemoteClose:
        s.state = MuxStreamState::kClosed;
        send_fin = remove = true;
        break;
      default:
        return;
    }
  }
  if (send_fin) SendClose(s);
  {
    base::MutexLock lock(s.mu);
    WakeStream(s, lock, true, true);
  }
  NudgeLeaderOf(s);
  if (remove) RemoveStream(s);
}

// ---------------------------------------------------------------- receiving

void MuxSession::RecvLoop() {
  recv_id_.store(std::this_thread::get_id());
  Error err;
  uint64_t seen;
  {
    base::MutexLock lock(lead_mu_);
    seen = leads_;
  }
  bool stepped_down = false;
  while (err.ok()) {
    {
      base::MutexLock lock(lead_mu_);
      // Having just stepped down, give the woken reader a whole period.
      if (stepped_down && !shutdown_flag_.load()) lead_cv_.WaitFor(lead_mu_, kLeadWatch);
      for (;;) {
        if (shutdown_flag_.load()) break;
        if (!leading_ && leads_ == seen) break;  // nobody led for a whole period
        if (leading_ && leads_ == seen) {
          // A long lead (a thread waiting for its next request, say): wait
          // for it to end rather than look again and again.
          recv_parked_ = true;
          while (leading_ && !shutdown_flag_.load()) lead_cv_.Wait(lead_mu_);
          recv_parked_ = false;
          // Its thread may well lead again at once.
          seen = leads_;
          if (!shutdown_flag_.load()) lead_cv_.WaitFor(lead_mu_, kLeadWatch);
          continue;
        }
        seen = leads_;
        lead_cv_.WaitFor(lead_mu_, kLeadWatch);
      }
      if (shutdown_flag_.load()) break;
      leading_ = true;
      leader_ = std::this_thread::get_id();
      ++leads_;
    }
    // Step down once a frame wakes a reader: it reads the next reply itself.
    do {
      woke_reader_ = false;
      err = RecvFrame();
    } while (err.ok() && !woke_reader_);
    EndLead();
    stepped_down = true;
    base::MutexLock lock(lead_mu_);
    seen = leads_;
  }
  {
    base::MutexLock lock(shutdown_mu_);
    recv_done_ = true;
    shutdown_cv_.SignalAll();
  }
  if (!err.ok()) ExitErr(std::move(err));
}

bool MuxSession::Follow(MuxStreamCore& s) {
  base::MutexLock lock(lead_mu_);
  if (!leading_ && !shutdown_flag_.load()) return false;
  followers_.push_back(s.shared_from_this());
  return true;
}

void MuxSession::Unfollow(MuxStreamCore& s) {
  std::shared_ptr<MuxStreamCore> next;
  {
    base::MutexLock lock(lead_mu_);
    for (auto it = followers_.begin(); it != followers_.end(); ++it) {
      if (it->get() == &s) {
        followers_.erase(it);
        break;
      }
    }
    // Woken by its data while the lead was free: the next follower may lead.
    if (!leading_ && !followers_.empty()) next = followers_.front();
  }
  // Without its lock (this thread holds another stream's): a wake lost to a
  // reader about to wait is made up by the receive thread's watch.
  if (next) next->read_cv.SignalAll();
}

bool MuxSession::TryLead(const MuxStreamCore* waiting_for) {
  base::MutexLock lock(lead_mu_);
  if (leading_ || shutdown_flag_.load()) return false;
  leading_ = true;
  leader_ = std::this_thread::get_id();
  lead_for_ = waiting_for;
  ++leads_;
  return true;
}

void MuxSession::NudgeLeaderOf(const MuxStreamCore& s) {
  {
    base::MutexLock lock(lead_mu_);
    if (!leading_ || lead_for_ != &s || leader_ == std::this_thread::get_id()) return;
  }
  uint32_t id;
  {
    base::MutexLock lock(ping_mu_);
    id = next_ping_id_++;
  }
  Send(HeaderBuf(MuxFrameType::kPing, kMuxSyn, 0, id).view(), {}, false).err.Ignore();
}

void MuxSession::EndLead() {
  bool parked;
  std::shared_ptr<MuxStreamCore> next;
  {
    base::MutexLock lock(lead_mu_);
    leading_ = false;
    leader_ = std::thread::id();
    lead_for_ = nullptr;
    parked = recv_parked_;
    if (!followers_.empty()) next = followers_.front();
  }
  // A reader that waits for data takes over the reading. It registered
  // under its own lock, which it holds until it waits: taking that lock
  // first loses no wake.
  if (next) {
    base::MutexLock lock(next->mu);
    next->read_cv.SignalAll();
  }
  // The receive thread stands by in case that reader has its data already.
  if (parked) lead_cv_.Signal();
  // An ending session waits for the lead to end before it closes the streams.
  if (shutdown_flag_.load()) {
    base::MutexLock lock(shutdown_mu_);
    shutdown_cv_.SignalAll();
  }
}

bool MuxSession::LeadFor(MuxStreamCore& s) {
  Error err;
  bool step_down = false;
  const auto quiet_after = Clock::now() + kLeadWatch;
  for (;;) {
    woke_reader_ = false;
    err = RecvFrame();
    if (!err.ok()) break;
    // Done once the read that led here would not wait any more.
    base::MutexLock lock(s.mu);
    const bool open = s.state == MuxStreamState::kInit || s.state == MuxStreamState::kSynSent ||
                      s.state == MuxStreamState::kSynReceived || s.state == MuxStreamState::kEstablished;
    if (s.recv_buffered > 0 || !open) break;
    // A frame for a reader that waits, while this stream has been quiet for
    // a while: the woken reader is the busy one and reads its next frame
    // itself; a quiet lead would keep handing frames over.
    if (woke_reader_ && Clock::now() >= quiet_after) {
      step_down = true;
      break;
    }
  }
  EndLead();
  if (!err.ok()) ExitErr(std::move(err));
  return step_down;
}

Error MuxSession::ReadConn(char* dst, size_t n) {
  size_t got = 0;
  while (got < n) {
    if (rpos_ < rend_) {
      size_t k = std::min(rend_ - rpos_, n - got);
      std::memcpy(dst + got, rbuf_.get() + rpos_, k);
      rpos_ += k;
      got += k;
      continue;
    }
    // Large reads bypass the buffer.
    bool direct = n - got >= kReadBufferSize;
    Result<size_t> r = direct ? conn_->Read(dst + got, n - got) : conn_->Read(rbuf_.get(), kReadBufferSize);
    if (!r.ok()) return r.error();
    if (*r == 0) return got == 0 ? base::EndOfStream() : base::UnexpectedEnd();
    if (direct) {
      got += *r;
    } else {
      rpos_ = 0;
      rend_ = *r;
    }
  }
  return Error();
}

Error MuxSession::DiscardConn(size_t n) {
  char sink[kReadBufferSize];
  while (n > 0) {
    size_t k = std::min(n, sizeof sink);
    if (Error err = ReadConn(sink, k); !err.ok()) return err;
    n -= k;
  }
  return Error();
}

Error MuxSession::RecvFrame() {
  char raw[kMuxHeaderSize];
  {
    if (Error err = ReadConn(raw, kMuxHeaderSize); !err.ok()) {
      if (!err.Is(base::ErrorKind::kEndOfStream) && !err.Is(base::ErrorKind::kClosed) &&
          !err.Is(base::ErrorKind::kReset)) {
        Logf("[ERR] yamux: Failed to read header: %s", err.Text().c_str());
      }
      return err;
    }
    MuxHeader hdr = MuxHeader::Decode(raw);
    if (hdr.version != kMuxVersion) {
      Logf("[ERR] yamux: Invalid protocol version: %u", unsigned{hdr.version});
      return Error::New("invalid protocol version");
    }
    Error err;
    switch (hdr.type) {
      case static_cast<uint8_t>(MuxFrameType::kData):
      case static_cast<uint8_t>(MuxFrameType::kWindowUpdate):
        err = HandleStreamFrame(hdr);
        break;
      case static_cast<uint8_t>(MuxFrameType::kPing):
        HandlePing(hdr);
        break;
      case static_cast<uint8_t>(MuxFrameType::kGoAway):
        err = HandleGoAway(hdr);
        break;
      default:
        return Error::New("invalid msg type");
    }
    return err;
  }
}

Error MuxSession::HandleStreamFrame(const MuxHeader& hdr) {
  if (hdr.flags & kMuxSyn) {
    if (Error err = HandleIncomingStream(hdr.stream_id); !err.ok()) return err;
  }
  std::shared_ptr<MuxStreamCore> s;
  {
    base::MutexLock lock(table_mu_);
    auto it = streams_.find(hdr.stream_id);
    if (it != streams_.end()) s = it->second;
  }
  if (!s) {
    if (hdr.type == static_cast<uint8_t>(MuxFrameType::kData) && hdr.length > 0) {
      Logf("[WARN] yamux: Discarding data for stream: %u", hdr.stream_id);
      if (Error err = DiscardConn(hdr.length); !err.ok()) {
        Logf("[ERR] yamux: Failed to discard data: %s", err.Text().c_str());
      }
    } else {
      Logf("[WARN] yamux: frame for missing stream: %s", hdr.ToString().c_str());
    }
    return Error();
  }
  Error err = HandleStreamFrameBody(hdr, *s);
  if (!err.ok()) SendGoAwayProtocolError();
  return err;
}

Error MuxSession::HandleStreamFrameBody(const MuxHeader& hdr, MuxStreamCore& s) {
  if (hdr.type == static_cast<uint8_t>(MuxFrameType::kWindowUpdate)) {
    if (Error err = ProcessFlags(s, hdr.flags); !err.ok()) return err;
    if (hdr.length == 0) return Error();
    base::MutexLock lock(s.mu);
    s.send_window += hdr.length;
    WakeStream(s, lock, false, true);
    return Error();
  }
  // The payload is buffered before the flags take effect, so that a reader
  // woken by a FIN in the same frame finds the data ahead of the end.
  if (hdr.length > 0) {
    if (Error err = ReceiveData(hdr, s); !err.ok()) return err;
  }
  return ProcessFlags(s, hdr.flags);
}

Error MuxSession::ReceiveData(const MuxHeader& hdr, MuxStreamCore& s) {
  uint32_t remain;
  {
    // Only this thread lowers the window, so it cannot shrink below the
    // checked value while the payload is read.
    base::MutexLock lock(s.mu);
    remain = s.recv_window;
  }
  if (hdr.length > remain) {
    Logf("[ERR] yamux: receive window exceeded (stream: %u, remain: %u, recv: %u)", s.id, remain,
         hdr.length);
    return Error::New("recv window exceeded");
  }
  const bool small = hdr.length <= kSmallPayload;
  // A small payload already in the read buffer is copied straight into the
  // stream; others are read first (a large one into a chunk of its own).
  const bool buffered = small && rend_ - rpos_ >= hdr.length;
  std::string chunk;
  std::string_view payload;
  if (buffered) {
    payload = std::string_view(rbuf_.get() + rpos_, hdr.length);
    rpos_ += hdr.length;
  } else {
    std::string& into = small ? scratch_ : chunk;
    into.resize(hdr.length);
    if (Error err = ReadConn(into.data(), hdr.length); !err.ok()) {
      Logf("[ERR] yamux: Failed to read stream data: %s", err.Text().c_str());
      return err;
    }
    payload = into;
  }
  base::MutexLock lock(s.mu);
  if (small && !s.recv_chunks.empty() && s.recv_chunks.back().size() < kChunkTarget) {
    s.recv_chunks.back().append(payload);
  } else if (small) {
    s.recv_chunks.emplace_back(payload);
  } else {
    s.recv_chunks.emplace_back(std::move(chunk));
  }
  s.recv_buffered += hdr.length;
  s.recv_window -= hdr.length;
  if (WakeStream(s, lock, true, false)) woke_reader_ = true;
  return Error();
}

Error MuxSession::ProcessFlags(MuxStreamCore& s, uint16_t flags) {
  if ((flags & (kMuxAck | kMuxFin | kMuxRst)) == 0) return Error();
  bool established = false, remove = false, bad_fin = false;
  int state = 0;
  {
    base::MutexLock lock(s.mu);
    if (flags & kMuxAck) {
      if (s.state == MuxStreamState::kSynSent) s.state = MuxStreamState::kEstablished;
      established = true;
    }
    if (flags & kMuxFin) {
      switch (s.state) {
        case MuxStreamState::kSynSent:
        case MuxStreamState::kSynReceived:
        case MuxStreamState::kEstablished:
          s.state = MuxStreamState::kRemoteClose;
          break;
        case MuxStreamState::kLocalClose:
          s.state = MuxStreamState::kClosed;
          remove = true;
          break;
        default:
          bad_fin = true;
          state = static_cast<int>(s.state);
      }
    }
    if (!bad_fin && (flags & kMuxRst)) {
      s.state = MuxStreamState::kReset;
      remove = true;
    }
    const bool ended = (flags & (kMuxFin | kMuxRst)) != 0;
    // Nothing more can arrive: an idle stream keeps no buffer.
    if (ended && s.recv_buffered == 0) s.recv_chunks.Release();
    WakeStream(s, lock, ended, ended);
  }
  if (established) EstablishStream(s.id);
  if (bad_fin) {
    Logf("[ERR] yamux: unexpected FIN flag in state %d", state);
    return Error::New("unexpected flag");
  }
  if (remove) RemoveStream(s);
  return Error();
}

Error MuxSession::HandleIncomingStream(uint32_t id) {
  if (local_goaway_.load()) {
    return Send(HeaderBuf(MuxFrameType::kWindowUpdate, kMuxRst, id, 0).view(), {}, false).err;
  }
  auto core = std::make_shared<MuxStreamCore>(id, MuxStreamState::kSynReceived);
  bool duplicate = false;
  {
    base::MutexLock lock(table_mu_);
    auto [it, inserted] = streams_.emplace(id, core);
    duplicate = !inserted;
  }
  if (duplicate) {
    Logf("[ERR] yamux: duplicate stream declared");
    SendGoAwayProtocolError();
    return Error::New("duplicate stream initiated");
  }
  bool queued = false;
  {
    base::MutexLock lock(accept_mu_);
    if (accept_queue_.size() < kMuxAcceptBacklog) {
      accept_queue_.push_back(core);
      accept_cv_.Signal();
      queued = true;
    }
  }
  if (queued) return Error();
  Logf("[WARN] yamux: backlog exceeded, forcing connection reset");
  {
    base::MutexLock lock(table_mu_);
    streams_.erase(id);
  }
  return Send(HeaderBuf(MuxFrameType::kWindowUpdate, kMuxRst, id, 0).view(), {}, false).err;
}

void MuxSession::HandlePing(const MuxHeader& hdr) {
  if (hdr.flags & kMuxSyn) {
    // The answer is written at once when the connection takes it; otherwise
    // it goes through a list of its own, so that a full send queue does not
    // hold it up. The list is bounded like the queue.
    const auto deadline = Clock::now() + config_.connection_write_timeout;
    Error err;
    bool failed_write = false, wake = false;
    {
      base::MutexLock lock(send_mu_);
      if (shutdown_flag_.load()) {
        err = Error::New(base::ErrorKind::kSessionShutdown, kSessionShutdown);
      } else if (direct_writes_ && !writing_ && send_queue_.empty() && pongs_.empty()) {
        std::shared_ptr<SendWaiter> none;
        HeaderBuf pong(MuxFrameType::kPing, kMuxAck, 0, hdr.length);
        failed_write = TryWriteDirect(pong.view(), {}, false, &none, &err) == DirectWrite::kFailed;
      } else {
        ++space_waiters_;
        while (!shutdown_flag_.load() && pongs_.size() >= kMuxSendQueueSize &&
               send_space_cv_.WaitUntil(send_mu_, deadline)) {
        }
        const bool room = pongs_.size() < kMuxSendQueueSize;
        --space_waiters_;
        if (shutdown_flag_.load()) {
          err = Error::New(base::ErrorKind::kSessionShutdown, kSessionShutdown);
        } else if (!room) {
          err = Error::New(base::ErrorKind::kTimeout, "connection write timeout");
        } else {
          pongs_.push_back(hdr.length);
          wake = send_thread_waiting_ && !writing_;
        }
      }
    }
    if (wake) send_work_cv_.Signal();
    if (failed_write) {
      WriteFailed(err);
    } else if (!err.ok()) {
      Logf("[WARN] yamux: failed to send ping reply: %s", err.Text().c_str());
    }
    return;
  }
  if (hdr.flags & kMuxAck) {
    base::MutexLock lock(ping_mu_);
    auto it = pings_.find(hdr.length);
    if (it != pings_.end()) {
      it->second->done = true;
      pings_.erase(it);
      ping_cv_.SignalAll();
    }
  }
}

Error MuxSession::HandleGoAway(const MuxHeader& hdr) {
  switch (hdr.length) {
    case kGoAwayNormal:
      remote_goaway_.store(true);
      return Error();
    case kGoAwayProtocolError:
      Logf("[ERR] yamux: received protocol error go away");
      return Error::New("yamux protocol error");
    case kGoAwayInternalError:
      Logf("[ERR] yamux: received internal error go away");
      return Error::New("remote yamux internal error");
    default:
      Logf("[ERR] yamux: received unexpected go away");
      return Error::New("unexpected go away received");
  }
}

// --------------------------------------------------------------------- ping

Error MuxSession::Ping() {
  if (shutdown_flag_.load()) return Error::New(base::ErrorKind::kSessionShutdown, kSessionShutdown);
  auto w = std::make_shared<PingWaiter>();
  uint32_t id;
  {
    base::MutexLock lock(ping_mu_);
    id = next_ping_id_++;
    pings_[id] = w;
  }
  Error err = Send(HeaderBuf(MuxFrameType::kPing, kMuxSyn, 0, id).view(), {}, true).err;
  base::MutexLock lock(ping_mu_);
  if (err.ok()) {
    const auto deadline = Clock::now() + config_.connection_write_timeout;
    while (!w->done && !shutdown_flag_.load() && ping_cv_.WaitUntil(ping_mu_, deadline)) {
    }
    if (w->done) return Error();
    err = shutdown_flag_.load() ? Error::New(base::ErrorKind::kSessionShutdown, kSessionShutdown)
                                : Error::New(base::ErrorKind::kTimeout, "i/o deadline reached");
  }
  auto it = pings_.find(id);
  if (it != pings_.end() && it->second == w) pings_.erase(it);
  return err;
}

void MuxSession::KeepaliveLoop() {
  for (;;) {
    {
      base::MutexLock lock(shutdown_mu_);
      const auto deadline = Clock::now() + config_.keepalive_interval;
      while (!shutdown_ && shutdown_cv_.WaitUntil(shutdown_mu_, deadline)) {
      }
      if (shutdown_) return;
    }
    Error err = Ping();
    if (err.ok()) continue;
    if (!err.Is(base::ErrorKind::kSessionShutdown)) {
      Logf("[ERR] yamux: keepalive failed: %s", err.Text().c_str());
      ExitErr(Error::New("keepalive timeout"));
    }
    return;
  }
}

}  // namespace pluginserver
