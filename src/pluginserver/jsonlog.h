// The plug-in server's structured log: one JSON object per line, members in
// ascending byte order of their keys ("@level", "@message", "@timestamp" and
// the call's pairs), strings escaped as the host's JSON reader expects
// ("<", ">", "&" as \u003c, \u003e, \u0026).
//
// Thread safety: Log may be called from any task; lines never interleave.
#ifndef OSTREL_PLUGINSERVER_JSONLOG_H_
#define OSTREL_PLUGINSERVER_JSONLOG_H_

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.h"
#include "base/mutex.h"
#include "base/os.h"

namespace pluginserver {

enum class LogLevel { kTrace, kDebug, kInfo, kWarn, kError };

// A value of a key/value pair: a text, an integer, or an error (written as
// its text).
using LogValue = std::variant<std::string, std::int64_t, base::Error>;
struct LogPair {
  std::string key;
  LogValue value;
};

// "2006-01-02T15:04:05.000000-07:00" form; "Z" for UTC.
std::string FormatLogTimestamp(const base::os::LocalTime& t);

// One whole line, line feed included. A pair whose key is already used
// (by an earlier pair or a fixed member) replaces that value.
std::string FormatLogLine(LogLevel level, std::string_view message,
                          const std::vector<LogPair>& pairs, const base::os::LocalTime& when);

class JsonLogger {
 public:
  // Writes to `out`, which the logger does not own. Every level is written.
  explicit JsonLogger(base::os::Handle out) : out_(out) {}
  // Tests: every line goes to `sink` instead.
  explicit JsonLogger(std::function<void(std::string_view)> sink) : sink_(std::move(sink)) {}

  void Log(LogLevel level, std::string_view message, std::vector<LogPair> pairs = {});

 private:
  // Set once, before any Log: mu_ keeps lines whole, not these.
  const base::os::Handle out_ = base::os::kInvalidHandle;
  const std::function<void(std::string_view)> sink_;
  base::Mutex mu_;
};

}  // namespace pluginserver

#endif  // OSTREL_PLUGINSERVER_JSONLOG_H_
