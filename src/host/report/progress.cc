/*
 * Draws a progress line from a background thread, while the threads doing the work only bump
 * atomic counters. Loop sleeps until the next deadline or until Stop, which joins the thread
 * before it touches the line itself.
 */
#include "host/report/progress.h"

#include <chrono>

#include "base/strings.h"
#include "base/thread.h"

namespace host {

Progress::Progress(std::FILE* err, bool enabled, size_t total, int delay_ms, int period_ms) : err_(err), total_(total) {
  if (!enabled || total == 0) return;
  if (delay_ms == 0) Draw();  // at once, before the thread exists
  base::Result<std::thread> t = base::StartThread([this, delay_ms, period_ms] { Loop(delay_ms, period_ms); });
  if (t.ok()) thread_ = std::move(*t);
}

void Progress::Loop(int delay_ms, int period_ms) {
  base::MutexLock lock(mu_);
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(delay_ms);
  for (;;) {
    // A wakeup with stopping_ still unset waits again for the same deadline, so it causes no early
    // redraw.
    while (!stopping_ && cv_.WaitUntil(mu_, until)) {
    }
    if (stopping_) return;
    Draw();
    until = std::chrono::steady_clock::now() + std::chrono::milliseconds(period_ms);
  }
}

void Progress::Draw() {
  // "\r" to the line's start, the text, then erase what a longer line left.
  std::string line = base::Sprintf("\rchecked %zu/%zu modules, %zu findings\x1b[K", done_.load(), total_,
                                   findings_.load());
  std::fwrite(line.data(), 1, line.size(), err_);
  std::fflush(err_);
  drawn_ = true;
}

void Progress::Stop() {
  {
    // Set under the lock, so the signal cannot fall between Loop's check of stopping_ and its
    // wait.
    base::MutexLock lock(mu_);
    stopping_ = true;
  }
  cv_.SignalAll();
  if (thread_.joinable()) thread_.join();
  if (drawn_) {
    std::fputs("\r\x1b[K", err_);
    std::fflush(err_);
    drawn_ = false;
  }
}

}  // namespace host
