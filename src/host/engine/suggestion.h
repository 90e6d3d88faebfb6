// Suggestions for a value a rule does not accept: the allowed value the
// author clearly meant.
#ifndef OSTREL_HOST_ENGINE_SUGGESTION_H_
#define OSTREL_HOST_ENGINE_SUGGESTION_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace host {

// The one allowed value nearest to `value`: the only one equal to it but
// for ASCII case; else the only one at the least edit distance, when that is
// at most 2 (in code points). Nothing when two are as near, or for values
// longer than 256 bytes.
std::optional<std::string> NearestAllowed(std::string_view value, const std::vector<std::string>& allowed);

// The text of a string literal holding `value`, when it needs no escapes
// (no quote, backslash, template sequence or control character); else
// nothing.
std::optional<std::string> PlainStringLiteral(std::string_view value);

}  // namespace host

#endif  // OSTREL_HOST_ENGINE_SUGGESTION_H_
