// The stream broker: hands a peer a fresh stream of the session by a small
// number, the broker id. One side reserves an id (NextId) and tells it to
// its peer inside an RPC call; the peer opens a stream and writes the id as
// its first four bytes (Dial); Run routes that stream to the id, where
// Accept picks it up and acknowledges it by echoing the id. Ids are
// unsigned 32-bit, little-endian on the wire, counted per broker.
#ifndef OSTREL_PLUGINSERVER_BROKER_H_
#define OSTREL_PLUGINSERVER_BROKER_H_

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>

#include "base/error.h"
#include "base/mutex.h"
#include "base/stream.h"
#include "pluginserver/mux.h"

namespace pluginserver {

struct BrokerConfig {
  // How long Accept waits for its stream, and how long Run keeps a stream
  // that nobody accepts.
  std::chrono::milliseconds accept_timeout{5000};
};

// Thread safety: every method may be called from any thread. Run must have
// returned before the broker is destroyed.
class StreamBroker {
 public:
  explicit StreamBroker(std::shared_ptr<MuxSession> session, BrokerConfig config = {});
  ~StreamBroker();
  StreamBroker(const StreamBroker&) = delete;
  StreamBroker& operator=(const StreamBroker&) = delete;

  // The next broker id: 1, 2, 3, ...
  uint32_t NextId();

  // Waits up to the accept timeout for the stream announcing `id`, then
  // acknowledges it. Fails with "timeout waiting for accept", with "session
  // shutdown" as soon as Run has ended with the session (no stream can come
  // any more), or with the acknowledgement's write error (the stream is
  // then closed).
  base::Result<std::unique_ptr<MuxStream>> Accept(uint32_t id);

  // Opens a stream, announces `id` on it and waits (without time limit) for
  // the acknowledgement. Fails with the open's or the stream's error, or
  // "bad ack: %d (expected %d)"; on failure the stream is closed.
  base::Result<std::unique_ptr<MuxStream>> Dial(uint32_t id);

  // Accept(id), then hands the stream to `serve` (which serves an RPC
  // server on it until it ends). A failed Accept is logged as "[ERR]
  // plugin: plugin acceptAndServe error: %s" on the plain log; `serve` is
  // then not called.
  using ServeFn = std::function<void(std::unique_ptr<base::Stream>)>;
  void AcceptAndServe(uint32_t id, const ServeFn& serve);

  // Routes every stream the peer opens to its announced id, until the
  // session's AcceptStream fails. Call once per broker, on a thread of its
  // own. A stream whose id nobody accepts within the accept timeout is
  // closed, as is a second stream announcing an id that already has one
  // waiting, and any stream beyond 256 waiting at once.
  void Run();

  // Closes the session.
  void Close();

  // Streams that Run holds for ids nobody has accepted yet.
  size_t NumQueued();

 private:
  struct Pending {
    std::unique_ptr<MuxStream> stream;  // at most one, put there by Run
    std::chrono::steady_clock::time_point expiry;  // of `stream`
    int waiters = 0;                               // Accept calls waiting on this entry
  };

  void Expire();  // Run's companion thread: closes streams nobody accepted

  const std::shared_ptr<MuxSession> session_;
  const BrokerConfig config_;
  std::atomic<uint32_t> next_id_{0};

  // mu_ also guards the fields of every Pending.
  base::Mutex mu_;
  base::CondVar cv_;  // a stream was queued, or Run ended
  std::map<uint32_t, std::shared_ptr<Pending>> pending_ GUARDED_BY(mu_);
  size_t queued_ GUARDED_BY(mu_) = 0;  // entries of pending_ holding a stream
  bool run_done_ GUARDED_BY(mu_) = false;
};

}  // namespace pluginserver

#endif  // OSTREL_PLUGINSERVER_BROKER_H_
