/*
 * Turns a log call into one line of JSON and writes it out. Values are first encoded as JSON text
 * in a map, so sorting and replacement by key are settled before the line is joined. Log formats
 * before taking its lock, so lines from concurrent calls may come out of timestamp order.
 */
#include "pluginserver/jsonlog.h"

#include <cstdlib>
#include <map>

#include "base/quote.h"
#include "base/strings.h"

namespace pluginserver {
namespace {

const char* LevelName(LogLevel level) {
  switch (level) {
    case LogLevel::kTrace: return "trace";
    case LogLevel::kDebug: return "debug";
    case LogLevel::kInfo: return "info";
    case LogLevel::kWarn: return "warn";
    case LogLevel::kError: return "error";
  }
  // Reached only by a value outside the enumerators.
  return "error";
}

}  // namespace

std::string FormatLogTimestamp(const base::os::LocalTime& t) {
  std::string s = base::Sprintf("%04d-%02d-%02dT%02d:%02d:%02d.%06d", t.year, t.month, t.day, t.hour,
                                t.minute, t.second, t.microsecond);
  if (t.utc_offset_seconds == 0) {
    s += "Z";
  } else {
    // Whole minutes without the sign, which is printed separately: -12600 seconds gives 210,
    // written as -03:30.
    int off = std::abs(t.utc_offset_seconds) / 60;
    s += base::Sprintf("%c%02d:%02d", t.utc_offset_seconds < 0 ? '-' : '+', off / 60, off % 60);
  }
  return s;
}

std::string FormatLogLine(LogLevel level, std::string_view message,
                          const std::vector<LogPair>& pairs, const base::os::LocalTime& when) {
  // Values already in their JSON form, by key; std::map orders keys bytewise.
  // The call's pairs come after the fixed members and win over them.
  std::map<std::string, std::string> members;
  std::string v;
  base::AppendJsonString(v, LevelName(level));
  members["@level"] = std::move(v);
  // A moved-from string has unspecified contents, so it is emptied before being appended to again.
  v.clear();
  base::AppendJsonString(v, message);
  members["@message"] = std::move(v);
  v.clear();
  base::AppendJsonString(v, FormatLogTimestamp(when));
  members["@timestamp"] = std::move(v);
  for (const LogPair& p : pairs) {
    v.clear();
    if (const auto* text = std::get_if<std::string>(&p.value)) {
      base::AppendJsonString(v, *text);
    } else if (const auto* num = std::get_if<std::int64_t>(&p.value)) {
      v = std::to_string(*num);
    } else {
      base::AppendJsonString(v, std::get<base::Error>(p.value).Text());
    }
    members[p.key] = std::move(v);
  }

  std::string line = "{";
  bool first = true;
  for (const auto& [key, value] : members) {
    if (!first) line.push_back(',');
    first = false;
    base::AppendJsonString(line, key);
    line.push_back(':');
    line += value;
  }
  line += "}\n";
  return line;
}

void JsonLogger::Log(LogLevel level, std::string_view message, std::vector<LogPair> pairs) {
  std::string line = FormatLogLine(level, message, pairs, base::os::Now());
  base::MutexLock lock(mu_);
  if (sink_) {
    // Runs with mu_ held, so sink calls don't overlap; the text is a local, so a sink must copy
    // what it keeps.
    sink_(line);
    return;
  }
  // A failed write is dropped, and the caller isn't told.
  base::os::WriteAll(out_, line).Ignore();
}

}  // namespace pluginserver
