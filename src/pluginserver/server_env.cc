#include "pluginserver/server_env.h"

#include <limits>

#include "base/strings.h"

namespace pluginserver {
namespace {

// Decodes one UTF-8 sequence at s[i]: its length, or 0 when invalid.
size_t DecodeRune(std::string_view s, size_t i, char32_t* rune) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
  unsigned char c = b(0);
  size_t left = s.size() - i;
  auto cont = [&](size_t k) { return k < left && (b(k) & 0xC0) == 0x80; };
  if (c < 0x80) {
    *rune = c;
    return 1;
  }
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

// Non-ASCII characters that do not print: C1 controls, format characters,
// and separators other than the ASCII blank.
bool IsNonPrinting(char32_t r) {
  if (r >= 0x80 && r <= 0xA0) return true;
  switch (r) {
    case 0xAD: case 0x61C: case 0x6DD: case 0x70F: case 0x1680: case 0x180E:
    case 0x202F: case 0x205F: case 0x3000: case 0xFEFF:
      return true;
    default:
      break;
  }
  return (r >= 0x600 && r <= 0x605) || (r >= 0x2000 && r <= 0x200F) ||
         (r >= 0x2028 && r <= 0x202E) || (r >= 0x2060 && r <= 0x206F) ||
         (r >= 0xFFF9 && r <= 0xFFFB) || (r >= 0xE000 && r <= 0xF8FF) || r >= 0xF0000;
}

}  // namespace

std::string QuoteText(std::string_view s) {
  std::string out = "\"";
  size_t i = 0;
  while (i < s.size()) {
    char32_t r = 0;
    size_t n = DecodeRune(s, i, &r);
    if (n == 0) {
      out += base::Sprintf("\\x%02x", static_cast<unsigned char>(s[i]));
      ++i;
      continue;
    }
    switch (r) {
      case '\a': out += "\\a"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\v': out += "\\v"; break;
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      default:
        if (r < 0x20 || r == 0x7F) {
          out += base::Sprintf("\\x%02x", static_cast<unsigned>(r));
        } else if (r >= 0x80 && IsNonPrinting(r)) {
          out += r <= 0xFFFF ? base::Sprintf("\\u%04x", static_cast<unsigned>(r))
                             : base::Sprintf("\\U%08x", static_cast<unsigned>(r));
        } else {
          out.append(s.substr(i, n));
        }
    }
    i += n;
  }
  out += "\"";
  return out;
}

namespace {

// Decimal with optional sign into [lo, hi]; false with `range` set when
// the digits are fine but the value does not fit.
bool ParseSigned(std::string_view s, std::int64_t lo, std::int64_t hi, std::int64_t* out,
                 bool* range) {
  *range = false;
  std::string_view d = s;
  bool neg = false;
  if (!d.empty() && (d[0] == '+' || d[0] == '-')) {
    neg = d[0] == '-';
    d.remove_prefix(1);
  }
  if (d.empty()) return false;
  // Magnitude limit for this sign, as an unsigned value.
  std::uint64_t limit = neg ? static_cast<std::uint64_t>(-(lo + 1)) + 1 : static_cast<std::uint64_t>(hi);
  std::uint64_t v = 0;
  bool over = false;
  for (char c : d) {
    if (c < '0' || c > '9') return false;
    if (!over) {
      std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
      if (v > (limit - digit) / 10) {
        over = true;
      } else {
        v = v * 10 + digit;
      }
    }
  }
  if (over) {
    *range = true;
    return false;
  }
  *out = neg ? static_cast<std::int64_t>(0 - v) : static_cast<std::int64_t>(v);
  return true;
}

}  // namespace

base::Result<std::int32_t> ParseInt32(std::string_view s) {
  std::int64_t v = 0;
  bool range = false;
  if (!ParseSigned(s, std::numeric_limits<std::int32_t>::min(),
                   std::numeric_limits<std::int32_t>::max(), &v, &range)) {
    return base::Error::New(base::Sprintf("parsing %s: %s", QuoteText(s).c_str(),
                                          range ? "value out of range" : "invalid syntax"));
  }
  return static_cast<std::int32_t>(v);
}

ProtocolVersions ParseProtocolVersions(std::string_view value) {
  ProtocolVersions result;
  if (value.empty()) return result;
  for (;;) {
    size_t comma = value.find(',');
    std::string_view piece = value.substr(0, comma);
    std::int64_t v = 0;
    bool range = false;
    if (ParseSigned(piece, std::numeric_limits<std::int64_t>::min(),
                    std::numeric_limits<std::int64_t>::max(), &v, &range)) {
      result.versions.push_back(v);
    } else {
      result.complaints += "server sent invalid plugin version " + QuoteText(piece);
    }
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
  return result;
}

base::Result<PortRange> ParsePortRange(std::string_view min, std::string_view max) {
  PortRange r;
  if (!min.empty()) {
    base::Result<std::int32_t> v = ParseInt32(min);
    if (!v.ok()) return base::Error::New("Couldn't get value from PLUGIN_MIN_PORT: " + v.error().Text());
    r.min = *v;
  }
  if (!max.empty()) {
    base::Result<std::int32_t> v = ParseInt32(max);
    if (!v.ok()) return base::Error::New("Couldn't get value from PLUGIN_MAX_PORT: " + v.error().Text());
    r.max = *v;
  }
  if (r.min > r.max) {
    return base::Error::New(base::Sprintf(
        "PLUGIN_MIN_PORT value of %d is greater than PLUGIN_MAX_PORT value of %d", r.min, r.max));
  }
  return r;
}

}  // namespace pluginserver
