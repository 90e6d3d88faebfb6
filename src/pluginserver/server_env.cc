/*
 * Turns text settings from the host into numbers: a list of protocol versions and a port range.
 * Both paths end in one digit parser that works within given bounds and tells bad syntax from a
 * value that does not fit. A bad version is skipped and reported beside the good ones, while a bad
 * port stops the parse with an error.
 */
#include "pluginserver/server_env.h"

#include <limits>

#include "base/quote.h"
#include "base/strings.h"

namespace pluginserver {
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
  // Rejects an empty string and a lone sign, which the loop below would accept as 0.
  if (d.empty()) return false;
  // Magnitude limit for this sign, as an unsigned value.
  std::uint64_t limit = neg ? static_cast<std::uint64_t>(-(lo + 1)) + 1 : static_cast<std::uint64_t>(hi);
  std::uint64_t v = 0;
  bool over = false;
  for (char c : d) {
    if (c < '0' || c > '9') return false;
    if (!over) {
      std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
      // Tests before multiplying, so `v` never passes `limit`. With limit 2147483647 and v
      // 214748364, digit 7 fits but 8 does not.
      if (v > (limit - digit) / 10) {
        over = true;
      } else {
        v = v * 10 + digit;
      }
    }
  }
  // Checked only after the whole string is scanned, so a stray character after too many digits
  // still counts as bad syntax.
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
    return base::Error::New(base::Sprintf("parsing %s: %s", base::GoQuote(s).c_str(),
                                          range ? "value out of range" : "invalid syntax"));
  }
  return static_cast<std::int32_t>(v);
}

ProtocolVersions ParseProtocolVersions(std::string_view value) {
  ProtocolVersions result;
  // Without this return, an empty value would be one empty piece and raise a complaint, as the
  // middle piece of "1,,2" does.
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
      result.complaints += "server sent invalid plugin version " + base::GoQuote(piece);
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
  // An empty maximum stays 0, so a minimum of 5000 alone fails here.
  if (r.min > r.max) {
    return base::Error::New(base::Sprintf(
        "PLUGIN_MIN_PORT value of %d is greater than PLUGIN_MAX_PORT value of %d", r.min, r.max));
  }
  return r;
}

}  // namespace pluginserver
