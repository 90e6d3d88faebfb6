/*
 * Starts a thread, turning system_error and bad_alloc into error values; the caller must join or
 * detach the thread it gets.
 */
#include "base/thread.h"

#include <new>
#include <system_error>

namespace base {

Result<std::thread> StartThread(std::function<void()> fn) {
  try {
    return std::thread(std::move(fn));
  } catch (const std::system_error& e) {
    return Error::New(std::string("cannot start a thread: ") + e.what());
  } catch (const std::bad_alloc&) {
    return Error::New("cannot start a thread: out of memory");
  }
}

}  // namespace base
