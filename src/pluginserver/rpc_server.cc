#include <condition_variable>
#include <list>

#include "base/log.h"
#include "base/thread.h"
#include "pluginserver/rpc.h"

namespace pluginserver {

struct RpcServer::Conn {
  base::Stream& stream;
  std::mutex send_mu;  // whole replies
  gob::Encoder enc;    // guarded by send_mu
  bool broken = false;  // guarded by send_mu: a reply could not be encoded
};

// The threads serving one stream. One thread at a time, the reader, reads
// requests. A call runs on the thread that read it; the reading passes to
// another thread only when the next request is already there or arrives
// while the call runs (the stream tells when: see base::ReadableObserver),
// so a lone call costs no thread switch while calls on one stream still
// overlap. A thread whose call is done reads again if nobody does, waits
// as the one standby thread, or ends.
struct RpcServer::Loop final : base::ReadableObserver {
  Loop(RpcServer& s, base::Stream& stream, const RpcOptions& options)
      : server(s), conn{stream, {}, gob::Encoder(options.type_ids)}, dec(&stream) {}

  void OnReadable() override { server.WakeReader(*this); }

  RpcServer& server;
  Conn conn;
  gob::Decoder dec;  // the reader's only

  std::mutex mu;
  std::condition_variable cv;  // for standby threads: reading wanted, or the end
  bool reading = false;        // guarded by mu: a thread holds the reading
  bool wanted = false;         // guarded by mu: input waits and nobody reads it
  bool ended = false;          // guarded by mu: no more requests
  int idle = 0;                // guarded by mu: standby threads
  int starting = 0;            // guarded by mu: threads started that have not yet looked for work
  int surplus = 0;             // guarded by mu: standby threads asked to end
  int finishing = 0;           // guarded by mu: threads writing a reply, back to read next
  std::list<std::thread> threads;   // guarded by mu: started for this stream, running
  std::list<std::thread> finished;  // guarded by mu: ended, to be joined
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
  Loop loop(*this, stream, options);
  Serve(loop, /*owner=*/true);
  // No notice may reach the loop once it is gone; no thread starts once the
  // loop has ended, and the others end after their calls.
  stream.DisarmReadable();
  std::list<std::thread> all;
  {
    std::unique_lock<std::mutex> lock(loop.mu);
    loop.cv.wait(lock, [&] { return loop.threads.empty(); });
    all.swap(loop.finished);
  }
  for (std::thread& t : all) t.join();
  stream.Close().Ignore();
}

void RpcServer::Serve(Loop& loop, bool owner) {
  std::unique_lock<std::mutex> lock(loop.mu);
  if (!owner) --loop.starting;
  for (;;) {
    if (loop.ended) break;
    if (loop.reading) {
      // Someone reads: wait as the standby thread, or end if there is one.
      // The stream's own thread always stays; a standby it joins ends.
      if (!owner && loop.idle > 0) break;
      if (owner && loop.idle > 0) {
        ++loop.surplus;
        loop.cv.notify_all();
      }
      ++loop.idle;
      loop.cv.wait(lock, [&] {
        return loop.ended || (loop.wanted && !loop.reading) || (!owner && loop.surplus > 0);
      });
      --loop.idle;
      if (!owner && loop.surplus > 0 && !loop.ended && !(loop.wanted && !loop.reading)) {
        --loop.surplus;
        break;
      }
      continue;
    }
    loop.reading = true;
    loop.wanted = false;
    loop.surplus = 0;  // the standby that is left stays
    std::list<std::thread> done;
    done.swap(loop.finished);
    lock.unlock();
    for (std::thread& t : done) t.join();
    const bool ran = RunReader(loop);
    lock.lock();
    if (ran) --loop.finishing;
  }
}

void RpcServer::WakeReader(Loop& loop) {
  std::unique_lock<std::mutex> lock(loop.mu);
  if (loop.reading || loop.ended) return;
  loop.wanted = true;
  if (loop.idle > 0) {
    lock.unlock();
    loop.cv.notify_one();
    return;
  }
  // A thread on its way, or one writing its reply, takes the reading soon.
  if (loop.starting > 0 || loop.finishing > 0) return;
  // A thread of its own moves itself to `finished` when it ends; `*it` is
  // assigned before it can take the lock, which is held here.
  auto it = loop.threads.emplace(loop.threads.end());
  ++loop.starting;
  base::Result<std::thread> t = base::StartThread([this, &loop, it] {
    Serve(loop, /*owner=*/false);
    std::lock_guard<std::mutex> l(loop.mu);
    loop.finished.splice(loop.finished.end(), loop.threads, it);
    if (loop.threads.empty()) loop.cv.notify_all();
  });
  if (t.ok()) {
    *it = std::move(*t);
    return;
  }
  // No thread to be had: the input waits until a running call is done.
  loop.threads.erase(it);
  --loop.starting;
  lock.unlock();
  base::Logf("[ERR] plugin: rpc: %s", t.error().Text().c_str());
}

bool RpcServer::RunReader(Loop& loop) {
  for (;;) {
    RpcRequest req;
    if (!loop.dec.Decode(&req).ok()) {  // end of stream, or a header that does not decode
      {
        std::lock_guard<std::mutex> lock(loop.mu);
        loop.ended = true;
        loop.reading = false;
      }
      loop.cv.notify_all();
      return false;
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
    // The call runs here; the next request goes to another thread if it is
    // there already, or as soon as it arrives while the call runs.
    const bool more = loop.dec.Buffered() > 0;  // the decoder is ours only until the reading is let go
    {
      std::lock_guard<std::mutex> lock(loop.mu);
      loop.reading = false;
    }
    if (more || loop.conn.stream.ArmReadable(&loop) != base::Stream::Readiness::kWouldBlock) WakeReader(loop);
    std::shared_ptr<void> reply = method->reply->New();
    base::Error err = method->handler(args.get(), reply.get());
    {
      std::lock_guard<std::mutex> lock(loop.mu);
      ++loop.finishing;
    }
    SendResponse(loop.conn, req, method->reply, reply.get(), err.Text());
    return true;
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
