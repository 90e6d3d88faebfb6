// Built-in functions with more machinery than a line or two: regular
// expression matching (RE2 syntax) and IP network arithmetic. Used by the
// function table of functions.cc; arguments are known and not null there.
// Thread safety: pure functions.
#ifndef OSTREL_HOST_FUNCTIONS_EXTRA_H_
#define OSTREL_HOST_FUNCTIONS_EXTRA_H_

#include <string>

#include "base/error.h"
#include "cty/value.h"

namespace host {

// The first match of `pattern` in `text`: the matched text when the pattern
// has no capture groups, a list of the groups' texts when they are unnamed,
// an object by name when they are named. All: a list of every match so.
base::Result<cty::Value> RegexMatch(const std::string& pattern, const std::string& text, bool all);

// A subnet of the network `prefix` ("10.0.0.0/16", "fd00::/48"), `newbits`
// longer, numbered `netnum`.
base::Result<std::string> CidrSubnet(const std::string& prefix, int64_t newbits, int64_t netnum);

// The address numbered `hostnum` in the network `prefix`; a negative
// number counts back from its last address.
base::Result<std::string> CidrHost(const std::string& prefix, int64_t hostnum);

}  // namespace host

#endif  // OSTREL_HOST_FUNCTIONS_EXTRA_H_
