/*
 * Pairs the streams a peer opens with the local calls that wait for them. Run and Accept meet in
 * pending_: whichever comes first creates the entry, Run puts the stream in, and Accept takes it
 * out and echoes the id, which lets the peer's Dial return. Expire runs beside Run and drops
 * streams that waited too long. The map changes under mu_, while stream reads, writes and closes
 * happen outside it.
 */
#include "pluginserver/broker.h"

#include <utility>
#include <vector>

#include "base/log.h"
#include "base/strings.h"
#include "base/thread.h"

namespace pluginserver {

using base::Error;
using base::Result;
using Clock = std::chrono::steady_clock;

namespace {

// Streams Run keeps at once for ids nobody has accepted yet.
constexpr size_t kMaxQueued = kMuxAcceptBacklog;

std::string EncodeId(uint32_t id) {
  std::string b(4, '\0');
  for (int i = 0; i < 4; ++i) b[i] = static_cast<char>(id >> (8 * i));
  return b;
}

uint32_t DecodeId(const char* b) {
  uint32_t v = 0;
  // Works from the last byte down: id 258 travels as 2, 1, 0, 0, and the last two steps give 1,
  // then 1 << 8 | 2 = 258. The unsigned cast keeps a byte of 128 or more from sign-extending over
  // the higher bits.
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(b[i]);
  return v;
}

}  // namespace

StreamBroker::StreamBroker(std::shared_ptr<MuxSession> session, BrokerConfig config)
    : session_(std::move(session)), config_(config) {}

StreamBroker::~StreamBroker() = default;

// fetch_add returns the value before the addition, so the first id is 0 + 1 = 1 and concurrent
// callers get different ids.
uint32_t StreamBroker::NextId() { return next_id_.fetch_add(1) + 1; }

Result<std::unique_ptr<MuxStream>> StreamBroker::Accept(uint32_t id) {
  const auto deadline = Clock::now() + config_.accept_timeout;
  std::unique_ptr<MuxStream> stream;
  {
    base::MutexLock lock(mu_);
    std::shared_ptr<Pending>& slot = pending_[id];
    if (!slot) slot = std::make_shared<Pending>();
    std::shared_ptr<Pending> p = slot;
    // While the count is above zero, Run and Expire neither erase the entry nor close its stream.
    ++p->waiters;
    while (p->stream == nullptr && !run_done_ && cv_.WaitUntil(mu_, deadline)) {
    }
    --p->waiters;
    auto it = pending_.find(id);
    const bool current = it != pending_.end() && it->second == p;
    // The stream is tested before run_done_, so one that arrived just before the end, or at the
    // deadline, is still handed over.
    if (!p->stream) {
      if (current && p->waiters == 0) pending_.erase(it);
      if (run_done_) return Error::New(base::ErrorKind::kSessionShutdown, "session shutdown");
      return Error::New(base::ErrorKind::kTimeout, "timeout waiting for accept");
    }
    stream = std::move(p->stream);
    --queued_;
    if (current && p->waiters == 0) pending_.erase(it);
  }
  // Written after mu_ is released, so a slow peer does not hold up the other ids.
  if (Error err = stream->Write(EncodeId(id)); !err.ok()) {
    stream->Close().Ignore();
    return err;
  }
  return stream;
}

Result<std::unique_ptr<MuxStream>> StreamBroker::Dial(uint32_t id) {
  Result<std::unique_ptr<MuxStream>> opened = session_->OpenStream();
  if (!opened.ok()) return opened.error();
  std::unique_ptr<MuxStream> stream = std::move(*opened);
  Error err = stream->Write(EncodeId(id));
  char ack[4];
  if (err.ok()) err = base::ReadFull(*stream, ack, sizeof ack);
  if (!err.ok()) {
    stream->Close().Ignore();
    return err;
  }
  if (uint32_t got = DecodeId(ack); got != id) {
    stream->Close().Ignore();
    return Error::New(base::Sprintf("bad ack: %u (expected %u)", got, id));
  }
  return stream;
}

void StreamBroker::AcceptAndServe(uint32_t id, const ServeFn& serve) {
  Result<std::unique_ptr<MuxStream>> r = Accept(id);
  if (!r.ok()) {
    base::Logf("[ERR] plugin: plugin acceptAndServe error: %s", r.error().Text().c_str());
    return;
  }
  serve(std::move(*r));
}

void StreamBroker::Run() {
  // Without its companion, streams nobody accepts wait until the session
  // ends (at most kMaxQueued of them).
  base::Result<std::thread> expirer = base::StartThread([this] { Expire(); });
  if (!expirer.ok()) base::Logf("[ERR] plugin: stream broker: %s", expirer.error().Text().c_str());
  for (;;) {
    Result<std::unique_ptr<MuxStream>> accepted = session_->AcceptStream();
    if (!accepted.ok()) break;
    std::unique_ptr<MuxStream> stream = std::move(*accepted);
    char raw[4];
    if (Error err = base::ReadFull(*stream, raw, sizeof raw); !err.ok()) {
      stream->Close().Ignore();
      continue;
    }
    const uint32_t id = DecodeId(raw);
    {
      base::MutexLock lock(mu_);
      std::shared_ptr<Pending>& slot = pending_[id];
      if (!slot) slot = std::make_shared<Pending>();
      if (!slot->stream && queued_ < kMaxQueued) {
        slot->stream = std::move(stream);
        slot->expiry = Clock::now() + config_.accept_timeout;
        ++queued_;
        // Wakes every waiter, as a single signal could reach an Accept for another id, or Expire,
        // instead of the right one.
        cv_.SignalAll();
      } else if (slot->waiters == 0 && !slot->stream) {
        // Removes the empty entry that the lookup above just made when the queue is full; one with
        // waiters must stay.
        pending_.erase(id);
      }
    }
    // Not queued: a stream already waits under this id, or too many do.
    // Closing it lets its dialer's read of the acknowledgement end.
    if (stream) stream->Close().Ignore();
  }
  std::vector<std::unique_ptr<MuxStream>> left;
  {
    base::MutexLock lock(mu_);
    run_done_ = true;
    for (auto it = pending_.begin(); it != pending_.end();) {
      Pending& p = *it->second;
      // An entry with waiters keeps its stream: the Accept waiting on it wakes up, takes it and
      // lowers queued_ itself.
      if (p.waiters == 0 && p.stream) {
        left.push_back(std::move(p.stream));
        --queued_;
        it = pending_.erase(it);
      } else {
        ++it;
      }
    }
    cv_.SignalAll();
  }
  // Joined without mu_, which Expire needs to see run_done_ and return.
  if (expirer.ok()) expirer->join();
  for (auto& s : left) s->Close().Ignore();
}

void StreamBroker::Expire() {
  base::MutexLock lock(mu_);
  while (!run_done_) {
    const auto now = Clock::now();
    auto next = Clock::time_point::max();
    std::vector<std::unique_ptr<MuxStream>> expired;
    for (auto it = pending_.begin(); it != pending_.end();) {
      Pending& p = *it->second;
      // A waiting Accept takes its stream itself.
      if (p.stream && p.waiters == 0) {
        if (p.expiry <= now) {
          expired.push_back(std::move(p.stream));
          --queued_;
          it = pending_.erase(it);
          continue;
        }
        next = std::min(next, p.expiry);
      }
      ++it;
    }
    if (!expired.empty()) {
      lock.Unlock();
      for (auto& s : expired) s->Close().Ignore();
      expired.clear();  // destroys the streams outside the lock
      lock.Lock();
      // The map may have changed while mu_ was released, so `next` is stale and the scan starts
      // again.
      continue;
    }
    if (next == Clock::time_point::max()) {
      cv_.Wait(mu_);
    } else {
      cv_.WaitUntil(mu_, next);
    }
  }
}

void StreamBroker::Close() { session_->Close(); }

size_t StreamBroker::NumQueued() {
  base::MutexLock lock(mu_);
  return queued_;
}

}  // namespace pluginserver
