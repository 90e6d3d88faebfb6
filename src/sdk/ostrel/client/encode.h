// The way out: an expression's source cut back out of its file, and a rule
// as the host receives it with an issue.
#ifndef OSTREL_SDK_OSTREL_CLIENT_ENCODE_H_
#define OSTREL_SDK_OSTREL_CLIENT_ENCODE_H_

#include <string_view>
#include <utility>
#include <vector>

#include "hcl/hcl.h"
#include "sdk/ostrel/client/wire.h"
#include "sdk/ostrel/ruleset.h"

namespace client {

// The bytes of `file` that `expr`'s range covers (offsets clamped into the
// file; an end before the start gives no bytes), with the range unchanged.
std::pair<std::vector<uint8_t>, hcl::Range> encodeExpr(std::string_view file, const hcl::Expression& expr);

// Asks the rule for its name, enabled flag, severity and link, in that order.
Rule encodeRule(const ostrel::Rule& rule);

}  // namespace client

#endif  // OSTREL_SDK_OSTREL_CLIENT_ENCODE_H_
