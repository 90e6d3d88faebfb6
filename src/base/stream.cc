#include "base/stream.h"

#include <cstring>
#include <string>
#include <initializer_list>
#include <utility>

#include "base/mutex.h"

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
  Mutex mu ACQUIRED_BEFORE(notify_mu);
  CondVar cv;
  std::string buf[2] GUARDED_BY(mu);  // buf[i]: bytes written by end i, not yet read by the other
  bool closed GUARDED_BY(mu) = false;
  ReadableObserver* observer[2] GUARDED_BY(mu) = {nullptr, nullptr};  // observer[i]: end i's armed notice
  Mutex notify_mu;  // held while an observer is told

  // Tells the armed observers of the ends in `sides` that they can read.
  // `lock` holds mu; lets it go. Outside the analysis for that reason.
  void Notify(std::initializer_list<int> sides, MutexLock& lock) NO_THREAD_SAFETY_ANALYSIS {
    ReadableObserver* told[2] = {nullptr, nullptr};
    for (int side : sides) told[side] = std::exchange(observer[side], nullptr);
    // Taken before mu is let go, so that a disarm that follows waits.
    const bool telling = told[0] != nullptr || told[1] != nullptr;
    if (telling) notify_mu.Lock();
    lock.Unlock();
    for (ReadableObserver* o : told) {
      if (o != nullptr) o->OnReadable();
    }
    if (telling) notify_mu.Unlock();
  }
};

class PipeEnd final : public Stream {
 public:
  PipeEnd(std::shared_ptr<PipeState> st, int side) : st_(std::move(st)), side_(side) {}
  ~PipeEnd() override { Close().Ignore(); }

  Result<size_t> Read(char* out, size_t max) override {
    MutexLock lock(st_->mu);
    std::string& in = st_->buf[1 - side_];
    while (in.empty() && !st_->closed) st_->cv.Wait(st_->mu);
    if (in.empty()) return size_t{0};
    size_t n = std::min(max, in.size());
    std::memcpy(out, in.data(), n);
    in.erase(0, n);
    return n;
  }

  Error Write(std::string_view data) override {
    MutexLock lock(st_->mu);
    if (st_->closed) return Error::New(ErrorKind::kClosed, "io: read/write on closed pipe");
    st_->buf[side_].append(data);
    st_->cv.SignalAll();
    st_->Notify({1 - side_}, lock);
    return Error();
  }

  Error Close() override {
    MutexLock lock(st_->mu);
    st_->closed = true;
    st_->cv.SignalAll();
    st_->Notify({0, 1}, lock);
    return Error();
  }

  Readiness ArmReadable(ReadableObserver* observer) override {
    MutexLock lock(st_->mu);
    if (!st_->buf[1 - side_].empty() || st_->closed) return Readiness::kReadable;
    if (observer != nullptr) st_->observer[side_] = observer;
    return Readiness::kWouldBlock;
  }

  void DisarmReadable() override {
    {
      MutexLock lock(st_->mu);
      st_->observer[side_] = nullptr;
    }
    MutexLock wait(st_->notify_mu);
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
