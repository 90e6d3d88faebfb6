// The RPC layer: calls and replies as records of the record encoding on one
// stream, as Go's net/rpc frames them. A call is a `Request` header and the
// argument; a reply is a `Response` header and the reply (an empty record
// when the call failed). Method names are "Service.Method".
//
// Errors that cross the wire arrive as their text only.
#ifndef OSTREL_PLUGINSERVER_RPC_H_
#define OSTREL_PLUGINSERVER_RPC_H_

#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/error.h"
#include "base/mutex.h"
#include "base/stream.h"
#include "pluginserver/gob.h"

namespace pluginserver {

// The call headers.
struct RpcRequest {
  std::string ServiceMethod;
  uint64_t Seq = 0;
};
GOB_RECORD_NAMED(RpcRequest, "Request", "rpc.Request", ServiceMethod, Seq)

struct RpcResponse {
  std::string ServiceMethod;
  uint64_t Seq = 0;
  std::string Error;  // empty on success
};
GOB_RECORD_NAMED(RpcResponse, "Response", "rpc.Response", ServiceMethod, Seq, Error)

// The error of a call on a client that is closed or whose stream ended.
inline constexpr std::string_view kErrShutdown = "connection is shut down";

struct RpcOptions {
  // The encoder's type ids (tests: number types as one Go process would).
  std::shared_ptr<pluginserver::gob::TypeIds> type_ids;
};

// Serves registered methods on streams.
//
// Thread safety: Register and ServeStream may be called from any thread;
// one server may serve several streams at once. Methods run concurrently
// and must allow that.
class RpcServer {
 public:
  RpcServer() = default;
  RpcServer(const RpcServer&) = delete;
  RpcServer& operator=(const RpcServer&) = delete;

  // A method: fills `reply` from `args`, or fails (the error's text travels).
  template <class Args, class Reply>
  using Handler = std::function<base::Error(const Args& args, Reply* reply)>;

  // Registers `handler` under "Service.Method" (split at the last dot;
  // names match exactly). Fails when the name has no dot or is taken.
  template <class Args, class Reply>
  base::Error Register(std::string_view service_method, Handler<Args, Reply> handler) {
    return RegisterMethod(service_method, gob::TypeOf<Args>(), gob::TypeOf<Reply>(),
                          [h = std::move(handler)](const void* a, void* r) {
                            return h(*static_cast<const Args*>(a), static_cast<Reply*>(r));
                          });
  }
  using ErasedHandler = std::function<base::Error(const void* args, void* reply)>;
  base::Error RegisterMethod(std::string_view service_method, const gob::TypeInfo* args,
                             const gob::TypeInfo* reply, ErasedHandler handler);

  // Reads calls from `stream` until it ends or a header cannot be read,
  // writing each reply whole; then waits for the calls that are still
  // running and closes the stream. A call runs on the thread that read it;
  // calls on the stream overlap, each on a thread of its own, whenever the
  // next request arrives before the running call is done.
  // `stream` must outlive the call.
  void ServeStream(base::Stream& stream, const RpcOptions& options = {});

 private:
  struct Method {
    const gob::TypeInfo* args;
    const gob::TypeInfo* reply;
    ErasedHandler handler;
  };
  struct Conn;
  struct Loop;

  // The serving threads' body: takes the reading whenever nobody holds it
  // and runs the calls it reads; otherwise waits as the standby thread (the
  // stream's first thread, `owner`, always does) or ends. Returns once the
  // stream has ended.
  void Serve(Loop& loop, bool owner);
  // Holding the reading: reads requests until one names a method, gives up
  // the reading, runs that call and returns true; false when the stream
  // ends first.
  bool RunReader(Loop& loop);
  // Input waits and nobody reads: wakes the standby thread or starts one.
  void WakeReader(Loop& loop);
  void SendResponse(Conn& conn, const RpcRequest& req, const gob::TypeInfo* type, const void* reply,
                    const std::string& error);

  base::Mutex mu_;
  std::map<std::string, std::map<std::string, std::shared_ptr<const Method>, std::less<>>, std::less<>> services_
      GUARDED_BY(mu_);
};

// Calls methods of a peer's RpcServer over one stream, matching replies to
// calls by their sequence number. There is no reader thread: a waiting
// caller reads the stream itself while no other caller does, and hands each
// reply that is not its own straight to the caller waiting for it. A client
// with no call in flight costs no thread.
//
// Thread safety: Call and Close may be called from any thread; calls made
// at the same time are in flight together.
class RpcClient {
 public:
  explicit RpcClient(std::unique_ptr<base::Stream> stream, const RpcOptions& options = {});
  // Closes the client if not yet closed. No call may be running.
  ~RpcClient();
  RpcClient(const RpcClient&) = delete;
  RpcClient& operator=(const RpcClient&) = delete;

  // Sends the call and waits for its reply, which fills `reply`. Fails with
  // the server's error text, "connection is shut down", "unexpected EOF",
  // "reading body ..." or the stream's error. `reply` is written only by the
  // matching reply.
  template <class Args, class Reply>
  base::Error Call(std::string_view service_method, const Args& args, Reply* reply) {
    return CallValue(service_method, gob::TypeOf<Args>(), &args, gob::TypeOf<Reply>(), reply);
  }
  base::Error CallValue(std::string_view service_method, const gob::TypeInfo* args_type, const void* args,
                        const gob::TypeInfo* reply_type, void* reply);

  // Marks the client closing and closes the stream; pending and later calls
  // fail with "connection is shut down". A second Close fails with that text.
  base::Error Close();

  // For a client that makes no more calls but whose stream stays open:
  // lets go of everything but the stream. Later calls fail with
  // "connection is shut down". No call may be running.
  void Retire();

 private:
  // One call waiting for its reply; lives on its caller's stack.
  struct Pending {
    uint64_t seq = 0;
    const gob::TypeInfo* reply_type = nullptr;
    void* reply = nullptr;
    bool done = false;  // guarded by mu_, like err: the outcome
    base::Error err;
    base::CondVar cv;
  };

  // Holding the reading: reads one reply and gives it to its call, or ends
  // the client on a stream error.
  void ReadReply();
  // The stream ended or failed: every pending call fails.
  void FailAll(base::Error err, Pending* undecodable, const std::string& undecodable_error) REQUIRES(mu_);
  // Takes the call with `seq` out of pending_, or null.
  Pending* TakePending(uint64_t seq) REQUIRES(mu_);
  // Tells `call` its outcome. Under mu_: the call's cv lives on its
  // caller's stack, which may go as soon as the lock is free.
  void Finish(Pending* call, base::Error err) REQUIRES(mu_);

  const std::unique_ptr<base::Stream> stream_;
  std::unique_ptr<gob::Decoder> dec_;  // used by the thread holding the reading
  base::Mutex req_mu_ ACQUIRED_BEFORE(mu_);  // whole requests
  gob::Encoder enc_ GUARDED_BY(req_mu_);
  base::Mutex mu_;
  uint64_t seq_ GUARDED_BY(mu_) = 0;
  std::vector<Pending*> pending_ GUARDED_BY(mu_);  // sent or being sent, reply not yet given
  bool reading_ GUARDED_BY(mu_) = false;           // a caller reads the stream
  bool closing_ GUARDED_BY(mu_) = false;
  bool shutdown_ GUARDED_BY(mu_) = false;
  bool retired_ GUARDED_BY(mu_) = false;
};

}  // namespace pluginserver

#endif  // OSTREL_PLUGINSERVER_RPC_H_
