// DoneSignal: closed once when the host asks the plug-in to quit; RunServer
// waits on it.
//
// Thread safety: every member may be called from any task.
#ifndef OSTREL_PLUGINSERVER_SERVER_DONE_H_
#define OSTREL_PLUGINSERVER_SERVER_DONE_H_

#include <condition_variable>
#include <mutex>

namespace pluginserver {

class DoneSignal {
 public:
  // Closes the signal; later calls do nothing. Gives true for the call that
  // closed it.
  bool Close() {
    std::lock_guard<std::mutex> lock(mu_);
    if (closed_) return false;
    closed_ = true;
    cv_.notify_all();
    return true;
  }
  bool IsClosed() {
    std::lock_guard<std::mutex> lock(mu_);
    return closed_;
  }
  // Blocks until the signal is closed.
  void Wait() {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [this] { return closed_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool closed_ = false;
};

}  // namespace pluginserver

#endif  // OSTREL_PLUGINSERVER_SERVER_DONE_H_
