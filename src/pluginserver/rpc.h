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
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "base/error.h"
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
// one server may serve several streams at once. Methods run concurrently,
// each call in a thread of its own, and must allow that.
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
  // running each call in a thread of its own and writing each reply whole;
  // then waits for the calls that are still running and closes the stream.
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

  // The serving threads' body: reads requests while it holds the reading,
  // then waits to be handed it again; returns once the stream has ended.
  void Serve(Loop& loop);
  // Reads requests until one names a method, runs that call and returns;
  // also returns when the stream ends.
  void RunReader(Loop& loop);
  // Passes the reading to an idle thread or a new one.
  void HandOn(Loop& loop);
  void SendResponse(Conn& conn, const RpcRequest& req, const gob::TypeInfo* type, const void* reply,
                    const std::string& error);

  std::mutex mu_;  // guards services_
  std::map<std::string, std::map<std::string, std::shared_ptr<const Method>, std::less<>>, std::less<>> services_;
};

// Calls methods of a peer's RpcServer over one stream. A reader thread
// takes the replies and matches them to calls by their sequence number.
//
// Thread safety: Call and Close may be called from any thread; calls made
// at the same time are in flight together.
class RpcClient {
 public:
  // Takes `stream` and starts the reply reader.
  explicit RpcClient(std::unique_ptr<base::Stream> stream, const RpcOptions& options = {});
  // Closes the client (if not yet closed) and waits for the reader.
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

 private:
  struct Pending {
    const gob::TypeInfo* reply_type;
    void* reply;
    std::promise<base::Error> done;
  };
  void ReadReplies();

  const std::unique_ptr<base::Stream> stream_;
  std::mutex req_mu_;   // whole requests; taken before mu_
  gob::Encoder enc_;    // guarded by req_mu_
  std::mutex mu_;       // guards the fields below
  uint64_t seq_ = 0;
  std::map<uint64_t, std::shared_ptr<Pending>> pending_;
  bool closing_ = false;
  bool shutdown_ = false;
  std::thread reader_;
};

}  // namespace pluginserver

#endif  // OSTREL_PLUGINSERVER_RPC_H_
