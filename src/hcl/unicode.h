// Character classes and grapheme clusters as the configuration syntaxes use
// them for identifiers, white space and column counting.
#ifndef OSTREL_HCL_UNICODE_H_
#define OSTREL_HCL_UNICODE_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "hcl/pos.h"

namespace hcl::unicode {

// The code point at s[i], with its byte length; length 0 when s[i] does not
// start a valid UTF-8 sequence (or i is at the end).
struct Rune {
  char32_t cp;
  size_t len;
};
Rune DecodeAt(std::string_view s, size_t i);

bool IsIDStart(char32_t c);
bool IsIDContinue(char32_t c);

// The end of the extended grapheme cluster that starts at s[i] (i < size).
// An invalid byte is a cluster of its own.
size_t ClusterEnd(std::string_view s, size_t i);

// Number of grapheme clusters in s.
int64_t CountClusters(std::string_view s);

// Moves p over the bytes of one native-syntax token: bytes add up, each
// grapheme cluster is a column, and an LF or CR LF cluster starts a new line.
void Advance(std::string_view token, Pos& p);

// s without leading (TrimLeft) or trailing (TrimRight) Unicode white space.
std::string_view TrimLeftSpace(std::string_view s);
std::string_view TrimRightSpace(std::string_view s);
std::string_view TrimSpace(std::string_view s);

}  // namespace hcl::unicode

#endif  // OSTREL_HCL_UNICODE_H_
