#include "base/log.h"

#include <cstdarg>
#include <ctime>
#include <mutex>

#include "base/os.h"
#include "base/strings.h"

namespace base {
namespace {

struct LogState {
  std::mutex mu;
  bool captured = false;
  os::Handle handle = os::kInvalidHandle;
  std::function<void(std::string_view)> sink;
};

LogState& State() {
  static LogState* state = new LogState();  // lives for the whole process
  return *state;
}

void CaptureLocked(LogState& s) {
  if (s.captured) return;
  s.captured = true;
  s.handle = os::DuplicateHandle(os::StandardError());
  if (s.handle == os::kInvalidHandle) s.handle = os::StandardError();
}

}  // namespace

void CaptureLogOutput() {
  LogState& s = State();
  std::lock_guard<std::mutex> lock(s.mu);
  CaptureLocked(s);
}

std::string LogPrefix() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  return Sprintf("%04d/%02d/%02d %02d:%02d:%02d ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                 tm.tm_hour, tm.tm_min, tm.tm_sec);
}

void Log(std::string_view message) {
  std::string line = LogPrefix();
  line.append(message);
  line.push_back('\n');
  LogState& s = State();
  std::lock_guard<std::mutex> lock(s.mu);
  if (s.sink) {
    s.sink(line);
    return;
  }
  CaptureLocked(s);
  os::WriteAll(s.handle, line).Ignore();
}

void Logf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string message = VSprintf(format, args);
  va_end(args);
  Log(message);
}

void SetLogSinkForTesting(std::function<void(std::string_view line)> sink) {
  LogState& s = State();
  std::lock_guard<std::mutex> lock(s.mu);
  s.sink = std::move(sink);
}

}  // namespace base
