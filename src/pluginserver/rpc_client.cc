#include "pluginserver/rpc.h"

namespace pluginserver {

RpcClient::RpcClient(std::unique_ptr<base::Stream> stream, const RpcOptions& options)
    : stream_(std::move(stream)), enc_(options.type_ids) {
  reader_ = std::thread([this] { ReadReplies(); });
}

RpcClient::~RpcClient() {
  Close().Ignore();
  reader_.join();
}

base::Error RpcClient::Close() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (closing_) return base::Error::New(std::string(kErrShutdown));
    closing_ = true;
  }
  return stream_->Close();
}

base::Error RpcClient::CallValue(std::string_view service_method, const gob::TypeInfo* args_type, const void* args,
                                 const gob::TypeInfo* reply_type, void* reply) {
  auto call = std::make_shared<Pending>();
  call->reply_type = reply_type;
  call->reply = reply;
  std::future<base::Error> done = call->done.get_future();
  {
    std::lock_guard<std::mutex> req_lock(req_mu_);
    uint64_t seq;
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (shutdown_ || closing_) return base::Error::New(std::string(kErrShutdown));
      seq = seq_++;
      pending_.emplace(seq, call);
    }
    // Header and argument travel together or not at all.
    gob::Encoder::Checkpoint mark = enc_.Mark();
    base::Error err = enc_.Encode(RpcRequest{std::string(service_method), seq});
    if (err.ok()) err = enc_.EncodeValue(args_type, args);
    if (!err.ok()) {
      enc_.Rollback(mark);
    } else {
      err = stream_->Write(enc_.buffer());
      enc_.buffer().clear();
    }
    if (!err.ok()) {
      std::lock_guard<std::mutex> lock(mu_);
      // The reader may have failed the call already.
      if (pending_.erase(seq) != 0) call->done.set_value(err);
    }
  }
  return done.get();
}

void RpcClient::ReadReplies() {
  gob::Decoder dec(stream_.get());
  base::Error err;
  std::shared_ptr<Pending> undecodable;  // fails once the client is shut down
  std::string undecodable_error;
  for (;;) {
    RpcResponse resp;
    err = dec.Decode(&resp);
    if (!err.ok()) break;
    std::shared_ptr<Pending> call;
    {
      std::lock_guard<std::mutex> lock(mu_);
      auto it = pending_.find(resp.Seq);
      if (it != pending_.end()) {
        call = std::move(it->second);
        pending_.erase(it);
      }
    }
    if (call == nullptr || !resp.Error.empty()) {
      // No call to give the body to (its request failed to go out), or an
      // error reply: the body is read and dropped.
      if (call != nullptr) call->done.set_value(base::Error::New(resp.Error));
      err = dec.Skip();
      if (!err.ok()) {
        err = base::Error::New("reading error body: " + err.Text());
        break;
      }
      continue;
    }
    err = dec.DecodeValue(call->reply_type, call->reply);
    if (!err.ok()) {
      undecodable = std::move(call);
      undecodable_error = "reading body " + err.Text();
      break;
    }
    call->done.set_value(base::Error());
  }

  std::lock_guard<std::mutex> req_lock(req_mu_);
  std::lock_guard<std::mutex> lock(mu_);
  shutdown_ = true;
  if (err.Text() == gob::kEOF) {
    err = base::Error::New(std::string(closing_ ? kErrShutdown : gob::kUnexpectedEOF));
  }
  if (undecodable != nullptr) undecodable->done.set_value(base::Error::New(undecodable_error));
  for (auto& [seq, call] : pending_) call->done.set_value(err);
  pending_.clear();
}

}  // namespace pluginserver
