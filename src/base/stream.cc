#include "base/stream.h"

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <initializer_list>
#include <utility>

namespace base {

Result<size_t> Stream::TryWrite(std::string_view, std::string_view) {
  return Error::New("non-blocking writes are not supported");
}

Stream::Readiness Stream::ArmReadable(ReadableObserver*) { return Readiness::kUnknown; }

Error ReadFull(Stream& s, char* buf, size_t n) {
  size_t got = 0;
  while (got < n) {
    Result<size_t> r = s.Read(buf + got, n - got);
    if (!r.ok()) return r.error();
    if (*r == 0) return got == 0 ? EndOfStream() : UnexpectedEnd();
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
  ReadableObserver* observer[2] = {nullptr, nullptr};  // observer[i]: end i's armed notice
  std::mutex notify_mu;  // held while an observer is told; taken after mu

  // Tells the armed observers of the ends in `sides` that they can read.
  // REQUIRES: mu held by `lock`; releases it.
  void Notify(std::initializer_list<int> sides, std::unique_lock<std::mutex>& lock) {
    ReadableObserver* told[2] = {nullptr, nullptr};
    for (int side : sides) told[side] = std::exchange(observer[side], nullptr);
    // Taken before mu is let go, so that a disarm that follows waits.
    std::unique_lock<std::mutex> notifying;
    if (told[0] != nullptr || told[1] != nullptr) notifying = std::unique_lock<std::mutex>(notify_mu);
    lock.unlock();
    for (ReadableObserver* o : told) {
      if (o != nullptr) o->OnReadable();
    }
  }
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
    std::unique_lock<std::mutex> lock(st_->mu);
    if (st_->closed) return Error::New(ErrorKind::kClosed, "io: read/write on closed pipe");
    st_->buf[side_].append(data);
    st_->cv.notify_all();
    st_->Notify({1 - side_}, lock);
    return Error();
  }

  Error Close() override {
    std::unique_lock<std::mutex> lock(st_->mu);
    st_->closed = true;
    st_->cv.notify_all();
    st_->Notify({0, 1}, lock);
    return Error();
  }

  Readiness ArmReadable(ReadableObserver* observer) override {
    std::lock_guard<std::mutex> lock(st_->mu);
    if (!st_->buf[1 - side_].empty() || st_->closed) return Readiness::kReadable;
    if (observer != nullptr) st_->observer[side_] = observer;
    return Readiness::kWouldBlock;
  }

  void DisarmReadable() override {
    {
      std::lock_guard<std::mutex> lock(st_->mu);
      st_->observer[side_] = nullptr;
    }
    std::lock_guard<std::mutex> wait(st_->notify_mu);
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
