// The progress line of a run on a terminal: "checked N/M modules, K
// findings" on standard error, shown once the run has taken a while,
// redrawn a few times a second and erased when the run ends.
#ifndef OSTREL_HOST_REPORT_PROGRESS_H_
#define OSTREL_HOST_REPORT_PROGRESS_H_

#include <atomic>
#include <cstdio>
#include <thread>

#include "base/mutex.h"

namespace host {

class Progress {
 public:
  // Shows nothing unless `enabled`; then the line appears after
  // `delay_ms` and is redrawn every `period_ms`. Without a thread to draw it
  // (the system refused one) there is no line.
  Progress(std::FILE* err, bool enabled, size_t total, int delay_ms = 1000, int period_ms = 200);
  ~Progress() { Stop(); }
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // A module's check ended with `findings` issues. Any thread.
  void ModuleDone(size_t findings) {
    findings_ += findings;
    ++done_;
  }

  // Ends the drawing and erases the line. Idempotent.
  void Stop();

 private:
  void Loop(int delay_ms, int period_ms);
  void Draw();

  std::FILE* err_;
  const size_t total_;
  std::atomic<size_t> done_{0};
  std::atomic<size_t> findings_{0};
  base::Mutex mu_;
  base::CondVar cv_;
  bool stopping_ GUARDED_BY(mu_) = false;
  bool drawn_ = false;  // the constructor, then the drawing thread, then Stop after the join
  std::thread thread_;
};

}  // namespace host

#endif  // OSTREL_HOST_REPORT_PROGRESS_H_
