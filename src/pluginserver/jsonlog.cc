#include "pluginserver/jsonlog.h"

#include <cstdlib>
#include <map>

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
  return "error";
}

// Decodes one UTF-8 sequence at s[i]; gives the code point and its length,
// or length 0 for an invalid sequence (overlong, surrogate, above U+10FFFF,
// truncated).
size_t DecodeRune(std::string_view s, size_t i, char32_t* rune) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
  unsigned char c = b(0);
  size_t left = s.size() - i;
  auto cont = [&](size_t k) { return k < left && (b(k) & 0xC0) == 0x80; };
  if (c >= 0xC2 && c <= 0xDF) {
    if (!cont(1)) return 0;
    *rune = (char32_t(c & 0x1F) << 6) | (b(1) & 0x3F);
    return 2;
  }
  if (c >= 0xE0 && c <= 0xEF) {
    if (!cont(1) || !cont(2)) return 0;
    char32_t r = (char32_t(c & 0x0F) << 12) | (char32_t(b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    if (r < 0x800 || (r >= 0xD800 && r <= 0xDFFF)) return 0;
    *rune = r;
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (!cont(1) || !cont(2) || !cont(3)) return 0;
    char32_t r = (char32_t(c & 0x07) << 18) | (char32_t(b(1) & 0x3F) << 12) |
                 (char32_t(b(2) & 0x3F) << 6) | (b(3) & 0x3F);
    if (r < 0x10000 || r > 0x10FFFF) return 0;
    *rune = r;
    return 4;
  }
  return 0;
}

}  // namespace

void AppendJsonString(std::string& out, std::string_view s) {
  static const char kHex[] = "0123456789abcdef";
  out.push_back('"');
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
          if (c < 0x20 || c == '<' || c == '>' || c == '&') {
            out += "\\u00";
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0xF]);
          } else {
            out.push_back(static_cast<char>(c));
          }
      }
      ++i;
      continue;
    }
    char32_t rune = 0;
    size_t n = DecodeRune(s, i, &rune);
    if (n == 0) {
      out += "\\ufffd";
      ++i;
      continue;
    }
    if (rune == 0x2028 || rune == 0x2029) {
      out += rune == 0x2028 ? "\\u2028" : "\\u2029";
    } else {
      out.append(s.substr(i, n));
    }
    i += n;
  }
  out.push_back('"');
}

std::string FormatLogTimestamp(const base::os::LocalTime& t) {
  std::string s = base::Sprintf("%04d-%02d-%02dT%02d:%02d:%02d.%06d", t.year, t.month, t.day, t.hour,
                                t.minute, t.second, t.microsecond);
  if (t.utc_offset_seconds == 0) {
    s += "Z";
  } else {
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
  AppendJsonString(v, LevelName(level));
  members["@level"] = std::move(v);
  v.clear();
  AppendJsonString(v, message);
  members["@message"] = std::move(v);
  v.clear();
  AppendJsonString(v, FormatLogTimestamp(when));
  members["@timestamp"] = std::move(v);
  for (const LogPair& p : pairs) {
    v.clear();
    if (const auto* text = std::get_if<std::string>(&p.value)) {
      AppendJsonString(v, *text);
    } else if (const auto* num = std::get_if<std::int64_t>(&p.value)) {
      v = std::to_string(*num);
    } else {
      AppendJsonString(v, std::get<base::Error>(p.value).Text());
    }
    members[p.key] = std::move(v);
  }

  std::string line = "{";
  bool first = true;
  for (const auto& [key, value] : members) {
    if (!first) line.push_back(',');
    first = false;
    AppendJsonString(line, key);
    line.push_back(':');
    line += value;
  }
  line += "}\n";
  return line;
}

void JsonLogger::Log(LogLevel level, std::string_view message, std::vector<LogPair> pairs) {
  std::string line = FormatLogLine(level, message, pairs, base::os::Now());
  std::lock_guard<std::mutex> lock(mu_);
  if (sink_) {
    sink_(line);
    return;
  }
  base::os::WriteAll(out_, line).Ignore();
}

}  // namespace pluginserver
