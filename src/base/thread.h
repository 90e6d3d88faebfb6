// Starting threads with failures as values: the system may refuse a thread
// (a task limit, exhausted memory), and that must reach the caller as an
// error rather than end the process.
#ifndef OSTREL_BASE_THREAD_H_
#define OSTREL_BASE_THREAD_H_

#include <functional>
#include <thread>

#include "base/error.h"

namespace base {

// Starts `fn` on a new thread. Fails with "cannot start a thread: REASON".
Result<std::thread> StartThread(std::function<void()> fn);

}  // namespace base

#endif  // OSTREL_BASE_THREAD_H_
