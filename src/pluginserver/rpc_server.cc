#include <condition_variable>
#include <vector>

#include "base/log.h"
#include "pluginserver/rpc.h"

namespace pluginserver {

struct RpcServer::Conn {
  base::Stream& stream;
  std::mutex send_mu;  // whole replies
  gob::Encoder enc;    // guarded by send_mu
  bool broken = false;  // guarded by send_mu: a reply could not be encoded
};

// The threads serving one stream. One thread at a time, the reader, reads
// requests. When a request names a method, the reader passes the reading on
// to an idle thread (or a new one when none is idle) and runs the call
// itself, so a call starts without a thread switch while the next request
// is already being read: calls still run at the same time. A thread whose
// call is done waits to read again, until the stream ends.
struct RpcServer::Loop {
  Loop(base::Stream& stream, const RpcOptions& options)
      : conn{stream, {}, gob::Encoder(options.type_ids)}, dec(&stream) {}

  Conn conn;
  gob::Decoder dec;  // the reader's only

  std::mutex mu;
  std::condition_variable cv;         // reading handed on, or the end
  bool handed = false;                // guarded by mu: reading waits for an idle thread
  bool ended = false;                 // guarded by mu: no more requests
  int idle = 0;                       // guarded by mu: threads waiting to read
  std::vector<std::thread> threads;   // guarded by mu; final once ended is set
};

base::Error RpcServer::RegisterMethod(std::string_view service_method, const gob::TypeInfo* args,
                                      const gob::TypeInfo* reply, ErasedHandler handler) {
  size_t dot = service_method.rfind('.');
  if (dot == std::string_view::npos) {
    return base::Error::New("rpc: method name has no service: " + std::string(service_method));
  }
  std::lock_guard<std::mutex> lock(mu_);
  auto& methods = services_[std::string(service_method.substr(0, dot))];
  auto [it, inserted] = methods.emplace(std::string(service_method.substr(dot + 1)), nullptr);
  if (!inserted) return base::Error::New("rpc: method already defined: " + std::string(service_method));
  it->second = std::make_shared<const Method>(Method{args, reply, std::move(handler)});
  return base::Error();
}

void RpcServer::ServeStream(base::Stream& stream, const RpcOptions& options) {
  Loop loop(stream, options);
  Serve(loop);
  // Only the reader starts threads, and there is none once the loop ended;
  // the threads end after their calls.
  for (std::thread& t : loop.threads) t.join();
  stream.Close().Ignore();
}

void RpcServer::Serve(Loop& loop) {
  for (;;) {
    RunReader(loop);
    std::unique_lock<std::mutex> lock(loop.mu);
    ++loop.idle;
    loop.cv.wait(lock, [&] { return loop.handed || loop.ended; });
    --loop.idle;
    if (!loop.handed) return;
    loop.handed = false;
  }
}

void RpcServer::HandOn(Loop& loop) {
  std::lock_guard<std::mutex> lock(loop.mu);
  if (loop.idle > 0) {
    loop.handed = true;
    loop.cv.notify_one();
    return;
  }
  loop.threads.emplace_back([this, &loop] { Serve(loop); });
}

void RpcServer::RunReader(Loop& loop) {
  for (;;) {
    RpcRequest req;
    if (!loop.dec.Decode(&req).ok()) {  // end of stream, or a header that does not decode
      std::lock_guard<std::mutex> lock(loop.mu);
      loop.ended = true;
      loop.cv.notify_all();
      return;
    }

    std::shared_ptr<const Method> method;
    std::string error;
    const std::string& sm = req.ServiceMethod;
    size_t dot = sm.rfind('.');
    if (dot == std::string::npos) {
      error = "rpc: service/method request ill-formed: " + sm;
    } else {
      std::lock_guard<std::mutex> lock(mu_);
      auto s = services_.find(std::string_view(sm).substr(0, dot));
      if (s == services_.end()) {
        error = "rpc: can't find service " + sm;
      } else if (auto m = s->second.find(std::string_view(sm).substr(dot + 1)); m == s->second.end()) {
        error = "rpc: can't find method " + sm;
      } else {
        method = m->second;
      }
    }
    if (!error.empty()) {
      loop.dec.Skip().Ignore();  // the argument
      SendResponse(loop.conn, req, nullptr, nullptr, error);
      continue;
    }
    std::shared_ptr<void> args = method->args->New();
    if (base::Error err = loop.dec.DecodeValue(method->args, args.get()); !err.ok()) {
      SendResponse(loop.conn, req, nullptr, nullptr, err.Text());
      continue;
    }
    HandOn(loop);
    std::shared_ptr<void> reply = method->reply->New();
    base::Error err = method->handler(args.get(), reply.get());
    SendResponse(loop.conn, req, method->reply, reply.get(), err.Text());
    return;
  }
}

void RpcServer::SendResponse(Conn& conn, const RpcRequest& req, const gob::TypeInfo* type, const void* reply,
                             const std::string& error) {
  std::lock_guard<std::mutex> lock(conn.send_mu);
  if (conn.broken) return;
  gob::Encoder::Checkpoint mark = conn.enc.Mark();
  base::Error err = conn.enc.Encode(RpcResponse{req.ServiceMethod, req.Seq, error});
  if (err.ok()) {
    // A failed call carries the empty record instead of its reply.
    err = error.empty() ? conn.enc.EncodeValue(type, reply) : conn.enc.Encode(gob::EmptyStruct{});
  }
  if (!err.ok()) {
    conn.enc.Rollback(mark);
    conn.broken = true;
    base::Logf("[ERR] plugin: rpc: gob error encoding body: %s", err.Text().c_str());
    conn.stream.Close().Ignore();
    return;
  }
  // A failed write leaves the stream unusable; the request loop ends with it.
  conn.stream.Write(conn.enc.buffer()).Ignore();
  conn.enc.buffer().clear();
}

}  // namespace pluginserver
