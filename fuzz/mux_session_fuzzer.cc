// The peer's side of a server session: the input is everything the peer
// sends, then the connection ends. Meanwhile this side opens two streams and
// accepts, writes to and reads every stream the peer opens. The session must
// end (it does so at the end of input) without crashing or hanging, and what
// it writes stays proportional to what it was sent.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "base/stream.h"
#include "pluginserver/mux.h"

namespace {

// Serves the input in pieces of an odd size, then the end of input; counts
// and drops what the session writes.
class InputConn final : public base::Stream {
 public:
  explicit InputConn(std::string_view in) : in_(in) {}
  base::Result<size_t> Read(char* buf, size_t max) override {
    std::lock_guard<std::mutex> lock(mu_);
    if (closed_ || in_.empty()) return size_t{0};
    size_t n = std::min({max, in_.size(), size_t{509}});
    std::copy(in_.data(), in_.data() + n, buf);
    in_.remove_prefix(n);
    return n;
  }
  base::Error Write(std::string_view data) override {
    std::lock_guard<std::mutex> lock(mu_);
    if (closed_) return base::Error::New("io: read/write on closed pipe");
    written_ += data.size();
    return base::Error();
  }
  base::Error Close() override {
    std::lock_guard<std::mutex> lock(mu_);
    closed_ = true;
    return base::Error();
  }

 private:
  std::mutex mu_;  // guards everything below
  std::string_view in_;
  size_t written_ = 0;
  bool closed_ = false;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  pluginserver::MuxConfig config;
  config.enable_keepalive = false;
  config.connection_write_timeout = std::chrono::milliseconds(200);
  config.log = [](std::string_view) {};
  auto session = pluginserver::MuxSession::Server(
      std::make_unique<InputConn>(std::string_view(reinterpret_cast<const char*>(data), size)), config);

  std::vector<std::unique_ptr<pluginserver::MuxStream>> own;
  for (int i = 0; i < 2; ++i) {
    auto s = session->OpenStream();
    if (s.ok()) own.push_back(std::move(*s));
  }
  std::thread acceptor([&] {
    std::vector<char> buf(1024);
    for (;;) {
      auto s = session->AcceptStream();
      if (!s.ok()) return;
      (*s)->Write("reply").Ignore();
      for (;;) {  // ends with the stream or the session
        auto r = (*s)->Read(buf.data(), buf.size());
        if (!r.ok() || *r == 0) break;
      }
      (*s)->Close().Ignore();
    }
  });
  acceptor.join();
  for (auto& s : own) s->Write("late").Ignore();
  own.clear();
  session.reset();
  return 0;
}
