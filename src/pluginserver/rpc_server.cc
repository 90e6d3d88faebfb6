#include <condition_variable>
#include <deque>
#include <vector>

#include "base/log.h"
#include "pluginserver/rpc.h"

namespace pluginserver {
namespace {

// The threads of one stream's calls. A call goes to a thread that has
// finished its last call, or to a new thread when none is free, so calls
// always run at the same time; threads wait for further calls until the
// stream ends.
class CallThreads {
 public:
  ~CallThreads() { JoinAll(); }

  // REQUIRES: called on one thread only, as is JoinAll.
  void Start(std::function<void()> fn) {
    std::lock_guard<std::mutex> lock(mu_);
    ++busy_;
    if (idle_ > 0) {
      --idle_;
      jobs_.push_back(std::move(fn));
      work_cv_.notify_one();
      return;
    }
    threads_.emplace_back([this, fn = std::move(fn)]() mutable { Work(std::move(fn)); });
  }

  // Waits for every call, then ends the threads.
  void JoinAll() {
    {
      std::unique_lock<std::mutex> lock(mu_);
      done_cv_.wait(lock, [this] { return busy_ == 0; });
      stop_ = true;
      work_cv_.notify_all();
    }
    for (std::thread& t : threads_) t.join();
    threads_.clear();
  }

 private:
  void Work(std::function<void()> fn) {
    for (;;) {
      fn();
      fn = nullptr;  // what the call held goes now, not at the next call
      std::unique_lock<std::mutex> lock(mu_);
      if (--busy_ == 0) done_cv_.notify_all();
      ++idle_;
      work_cv_.wait(lock, [this] { return !jobs_.empty() || stop_; });
      if (jobs_.empty()) return;
      fn = std::move(jobs_.front());
      jobs_.pop_front();
    }
  }

  std::mutex mu_;
  std::condition_variable work_cv_;  // a call to run, or the end
  std::condition_variable done_cv_;  // no call running
  std::deque<std::function<void()>> jobs_;  // guarded by mu_
  int busy_ = 0;                            // guarded by mu_: calls not yet finished
  int idle_ = 0;                            // guarded by mu_: threads waiting for a call
  bool stop_ = false;                       // guarded by mu_
  std::vector<std::thread> threads_;        // the serving thread only
};

}  // namespace

struct RpcServer::Conn {
  base::Stream& stream;
  std::mutex send_mu;  // whole replies
  gob::Encoder enc;    // guarded by send_mu
  bool broken = false;  // guarded by send_mu: a reply could not be encoded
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
  Conn conn{stream, {}, gob::Encoder(options.type_ids)};
  gob::Decoder dec(&stream);
  CallThreads calls;
  for (;;) {
    auto req = std::make_shared<RpcRequest>();
    if (!dec.Decode(req.get()).ok()) break;  // end of stream, or a header that does not decode

    std::shared_ptr<const Method> method;
    std::string error;
    const std::string& sm = req->ServiceMethod;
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
      dec.Skip().Ignore();  // the argument
      SendResponse(conn, *req, nullptr, nullptr, error);
      continue;
    }
    std::shared_ptr<void> args = method->args->New();
    if (base::Error err = dec.DecodeValue(method->args, args.get()); !err.ok()) {
      SendResponse(conn, *req, nullptr, nullptr, err.Text());
      continue;
    }
    calls.Start([this, &conn, req, method, args] {
      std::shared_ptr<void> reply = method->reply->New();
      base::Error err = method->handler(args.get(), reply.get());
      SendResponse(conn, *req, method->reply, reply.get(), err.Text());
    });
  }
  calls.JoinAll();
  stream.Close().Ignore();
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
