#include "base/stream.h"

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>

namespace base {

Error ReadFull(Stream& s, char* buf, size_t n) {
  size_t got = 0;
  while (got < n) {
    Result<size_t> r = s.Read(buf + got, n - got);
    if (!r.ok()) return r.error();
    if (*r == 0) return Error::New(got == 0 ? "EOF" : "unexpected EOF");
    got += *r;
  }
  return Error();
}

namespace {

// State shared by both ends of a memory pipe.
struct PipeState {
  std::mutex mu;
  std::condition_variable cv;
  std::string buf[2];  // buf[i]: bytes written by end i, not yet read by the other
  bool closed = false;
};

class PipeEnd final : public Stream {
 public:
  PipeEnd(std::shared_ptr<PipeState> st, int side) : st_(std::move(st)), side_(side) {}
  ~PipeEnd() override { Close().Ignore(); }

  Result<size_t> Read(char* out, size_t max) override {
    std::unique_lock<std::mutex> lock(st_->mu);
    std::string& in = st_->buf[1 - side_];
    st_->cv.wait(lock, [&] { return !in.empty() || st_->closed; });
    if (in.empty()) return size_t{0};
    size_t n = std::min(max, in.size());
    std::memcpy(out, in.data(), n);
    in.erase(0, n);
    return n;
  }

  Error Write(std::string_view data) override {
    std::lock_guard<std::mutex> lock(st_->mu);
    if (st_->closed) return Error::New("io: read/write on closed pipe");
    st_->buf[side_].append(data);
    st_->cv.notify_all();
    return Error();
  }

  Error Close() override {
    std::lock_guard<std::mutex> lock(st_->mu);
    st_->closed = true;
    st_->cv.notify_all();
    return Error();
  }

 private:
  std::shared_ptr<PipeState> st_;
  int side_;
};

}  // namespace

std::pair<std::unique_ptr<Stream>, std::unique_ptr<Stream>> NewMemoryPipe() {
  auto st = std::make_shared<PipeState>();
  return {std::make_unique<PipeEnd>(st, 0), std::make_unique<PipeEnd>(st, 1)};
}

}  // namespace base
