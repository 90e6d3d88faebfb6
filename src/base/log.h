// The plain log writer. Lines read "YYYY/MM/DD HH:MM:SS message\n" in local
// time and go to the standard error handle the process had when the writer
// was first used (or CaptureLogOutput was called), so that diverting the
// standard error later does not redirect them.
//
// Thread safety: every function may be called from any thread; each line is
// written whole, never interleaved with another.
#ifndef OSTREL_BASE_LOG_H_
#define OSTREL_BASE_LOG_H_

#include <functional>
#include <string>
#include <string_view>

#include "base/strings.h"

namespace base {

// Pins the log output to the current standard error. Call before the
// process diverts its standard error. Idempotent.
void CaptureLogOutput();

// Writes one plain log line.
void Log(std::string_view message);
void Logf(const char* format, ...) OSTREL_PRINTF_FORMAT(1, 2);

// The date-time prefix for the current local time, blank included.
std::string LogPrefix();

// Sends every plain log line (prefix and line feed included) to `sink`
// instead of the handle; an empty sink restores the handle. A program that
// runs rules in-process hands their lines to its own log this way.
void SetLogSink(std::function<void(std::string_view line)> sink);
inline void SetLogSinkForTesting(std::function<void(std::string_view line)> sink) { SetLogSink(std::move(sink)); }

// Drops, before they are formatted, the lines whose message `keep` refuses
// (Logf asks about its format: the message's bracketed level comes first
// in both). An empty filter keeps every line.
void SetLogFilter(std::function<bool(std::string_view message)> keep);

// Whether a line that begins as `message` (its bracketed level) would be
// written: lets a caller that logs often skip building its arguments.
bool LogKept(std::string_view message);

}  // namespace base

#endif  // OSTREL_BASE_LOG_H_
