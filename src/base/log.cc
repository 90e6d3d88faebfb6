/*
 * Filters, timestamps and writes log lines, with one process-wide state behind a single mutex. A
 * message first passes the optional filter, then gets its prefix and line feed, and goes either to
 * the sink or to a handle captured once. Filter and sink both run while the mutex is held, so
 * neither may call back into these functions.
 */
#include "base/log.h"

#include <cstdarg>
#include "base/mutex.h"
#include "base/os.h"
#include "base/strings.h"

namespace base {
namespace {

struct LogState {
  Mutex mu;
  bool captured GUARDED_BY(mu) = false;
  os::Handle handle GUARDED_BY(mu) = os::kInvalidHandle;
  std::function<void(std::string_view)> sink GUARDED_BY(mu);
  std::function<bool(std::string_view)> keep GUARDED_BY(mu);
};

LogState& State() {
  static LogState* state = new LogState();  // lives for the whole process
  return *state;
}

void CaptureLocked(LogState& s) REQUIRES(s.mu) {
  if (s.captured) return;
  s.captured = true;
  s.handle = os::DuplicateHandle(os::StandardError());
  // If duplication fails, the original handle is used so that lines still have somewhere to go.
  if (s.handle == os::kInvalidHandle) s.handle = os::StandardError();
}

}  // namespace

bool LogKept(std::string_view message) {
  LogState& s = State();
  MutexLock lock(s.mu);
  return !s.keep || s.keep(message);
}

void CaptureLogOutput() {
  LogState& s = State();
  MutexLock lock(s.mu);
  CaptureLocked(s);
}

std::string LogPrefix() {
  os::LocalTime t = os::Now();
  return Sprintf("%04d/%02d/%02d %02d:%02d:%02d ", t.year, t.month, t.day, t.hour, t.minute, t.second);
}

void Log(std::string_view message) {
  // This must come before the lock below, because LogKept takes the same non-recursive mutex.
  if (!LogKept(message)) return;
  std::string line = LogPrefix();
  line.append(message);
  line.push_back('\n');
  LogState& s = State();
  MutexLock lock(s.mu);
  if (s.sink) {
    s.sink(line);
    return;
  }
  // Does nothing if the handle is already pinned; lines taken by a sink never pin it.
  CaptureLocked(s);
  os::WriteAll(s.handle, line).Ignore();
}

void Logf(const char* format, ...) {
  // Tests the raw format to save formatting; Log then asks the filter again about the finished
  // message.
  if (!LogKept(format)) return;
  va_list args;
  va_start(args, format);
  std::string message = VSprintf(format, args);
  va_end(args);
  Log(message);
}

void SetLogSink(std::function<void(std::string_view line)> sink) {
  LogState& s = State();
  MutexLock lock(s.mu);
  s.sink = std::move(sink);
}

void SetLogFilter(std::function<bool(std::string_view message)> keep) {
  LogState& s = State();
  MutexLock lock(s.mu);
  s.keep = std::move(keep);
}

}  // namespace base
