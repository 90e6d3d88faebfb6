// DoneSignal: closed once when the host asks the plug-in to quit; RunServer
// waits on it.
//
// Thread safety: every member may be called from any task.
#ifndef OSTREL_PLUGINSERVER_SERVER_DONE_H_
#define OSTREL_PLUGINSERVER_SERVER_DONE_H_

#include "base/mutex.h"

namespace pluginserver {

class DoneSignal {
 public:
  // Closes the signal; later calls do nothing. Gives true for the call that
  // closed it.
  bool Close() {
    base::MutexLock lock(mu_);
    if (closed_) return false;
    closed_ = true;
    cv_.SignalAll();
    return true;
  }
  bool IsClosed() {
    base::MutexLock lock(mu_);
    return closed_;
  }
  // Blocks until the signal is closed.
  void Wait() {
    base::MutexLock lock(mu_);
    while (!closed_) cv_.Wait(mu_);
  }

 private:
  base::Mutex mu_;
  base::CondVar cv_;
  bool closed_ GUARDED_BY(mu_) = false;
};

}  // namespace pluginserver

#endif  // OSTREL_PLUGINSERVER_SERVER_DONE_H_
