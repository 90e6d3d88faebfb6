// Reading the start-up environment: the host's accepted protocol versions
// and the port range, with the error texts the host sees.
#ifndef OSTREL_PLUGINSERVER_SERVER_ENV_H_
#define OSTREL_PLUGINSERVER_SERVER_ENV_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace pluginserver {

// A decimal integer with an optional "+" or "-", in the signed 32-bit range.
// Errors: `parsing "<s quoted as base::GoQuote does>": invalid syntax` or `... value out of range`.
base::Result<std::int32_t> ParseInt32(std::string_view s);

// The host's protocol versions: `value` split at every ",", each piece a
// decimal integer with an optional sign. Pieces that do not parse are
// skipped; for each, `complaints` gets the message
// `server sent invalid plugin version "<piece quoted>"` (no line feed).
struct ProtocolVersions {
  std::vector<std::int64_t> versions;
  std::string complaints;
};
ProtocolVersions ParseProtocolVersions(std::string_view value);

// The port range from the values of PLUGIN_MIN_PORT and PLUGIN_MAX_PORT
// (absent or empty: 0), with the errors "Couldn't get value from
// PLUGIN_MIN_PORT: %v", "Couldn't get value from PLUGIN_MAX_PORT: %v" and
// "PLUGIN_MIN_PORT value of %d is greater than PLUGIN_MAX_PORT value of %d".
struct PortRange {
  std::int32_t min = 0;
  std::int32_t max = 0;
};
base::Result<PortRange> ParsePortRange(std::string_view min, std::string_view max);

}  // namespace pluginserver

#endif  // OSTREL_PLUGINSERVER_SERVER_ENV_H_
