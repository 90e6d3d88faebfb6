#include <algorithm>

#include "pluginserver/rpc.h"

namespace pluginserver {

RpcClient::RpcClient(std::unique_ptr<base::Stream> stream, const RpcOptions& options)
    : stream_(std::move(stream)), dec_(std::make_unique<gob::Decoder>(stream_.get())), enc_(options.type_ids) {}

RpcClient::~RpcClient() { Close().Ignore(); }

base::Error RpcClient::Close() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (closing_) return base::Error::New(base::ErrorKind::kConnectionShutdown, std::string(kErrShutdown));
    closing_ = true;
  }
  return stream_->Close();
}

void RpcClient::Retire() {
  std::lock_guard<std::mutex> req_lock(req_mu_);
  std::lock_guard<std::mutex> lock(mu_);
  retired_ = true;
  enc_ = gob::Encoder();
  if (!reading_) dec_.reset();
}

void RpcClient::Finish(Pending* call, base::Error err) {
  call->done = true;
  call->err = std::move(err);
  call->cv.notify_one();
}

RpcClient::Pending* RpcClient::TakePending(uint64_t seq) {
  auto it = std::find_if(pending_.begin(), pending_.end(), [seq](const Pending* p) { return p->seq == seq; });
  if (it == pending_.end()) return nullptr;
  Pending* call = *it;
  pending_.erase(it);
  return call;
}

void RpcClient::FailAll(base::Error err, Pending* undecodable, const std::string& undecodable_error) {
  shutdown_ = true;
  if (err.Is(base::ErrorKind::kEndOfStream)) {
    err = closing_ ? base::Error::New(base::ErrorKind::kConnectionShutdown, std::string(kErrShutdown))
                   : base::UnexpectedEnd();
  }
  if (undecodable != nullptr) Finish(undecodable, base::Error::New(undecodable_error));
  for (Pending* call : pending_) Finish(call, err);
  pending_.clear();
}

void RpcClient::ReadReply() {
  RpcResponse resp;
  base::Error err = dec_->Decode(&resp);
  std::unique_lock<std::mutex> lock(mu_);
  if (!err.ok()) {
    FailAll(err, nullptr, "");
    return;
  }
  Pending* call = TakePending(resp.Seq);
  if (call == nullptr || !resp.Error.empty()) {
    // No call to give the body to (its request failed to go out), or an
    // error reply: the body is read and dropped.
    if (call != nullptr) Finish(call, base::Error::New(resp.Error));
    lock.unlock();
    err = dec_->Skip();
    if (!err.ok()) {
      lock.lock();
      FailAll(base::Error::New("reading error body: " + err.Text()), nullptr, "");
    }
    return;
  }
  // The call's reply belongs to it alone until it is told: decode outside the lock.
  lock.unlock();
  err = dec_->DecodeValue(call->reply_type, call->reply);
  lock.lock();
  if (!err.ok()) {
    FailAll(err, call, "reading body " + err.Text());
    return;
  }
  Finish(call, base::Error());
}

base::Error RpcClient::CallValue(std::string_view service_method, const gob::TypeInfo* args_type, const void* args,
                                 const gob::TypeInfo* reply_type, void* reply) {
  Pending call;
  call.reply_type = reply_type;
  call.reply = reply;
  {
    std::lock_guard<std::mutex> req_lock(req_mu_);
    {
      std::unique_lock<std::mutex> lock(mu_);
      // The end of the stream may be waiting unread while no call was in
      // flight: a caller learns of it before sending, as from a reader
      // that had seen it already.
      while (!shutdown_ && !closing_ && !retired_ && !reading_ && pending_.empty() &&
             stream_->ArmReadable(nullptr) == base::Stream::Readiness::kReadable) {
        reading_ = true;
        lock.unlock();
        ReadReply();
        lock.lock();
        reading_ = false;
      }
      if (shutdown_ || closing_ || retired_) return base::Error::New(base::ErrorKind::kConnectionShutdown, std::string(kErrShutdown));
      call.seq = seq_++;
      pending_.push_back(&call);
    }
    // Header and argument travel together or not at all.
    gob::Encoder::Checkpoint mark = enc_.Mark();
    base::Error err = enc_.Encode(RpcRequest{std::string(service_method), call.seq});
    if (err.ok()) err = enc_.EncodeValue(args_type, args);
    if (!err.ok()) {
      enc_.Rollback(mark);
    } else {
      err = stream_->Write(enc_.buffer());
      enc_.buffer().clear();
    }
    if (!err.ok()) {
      std::lock_guard<std::mutex> lock(mu_);
      // A reader may have failed the call already.
      if (TakePending(call.seq) != nullptr) Finish(&call, err);
    }
  }

  std::unique_lock<std::mutex> lock(mu_);
  while (!call.done) {
    if (reading_) {
      call.cv.wait(lock);
      continue;
    }
    reading_ = true;
    lock.unlock();
    ReadReply();
    lock.lock();
    reading_ = false;
  }
  // The reading passes to a caller still waiting.
  if (!reading_ && !pending_.empty()) pending_.front()->cv.notify_one();
  return call.err;
}

}  // namespace pluginserver
