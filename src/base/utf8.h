// UTF-8 decoding with the usual lenient rule for bad input: every byte that
// does not start a valid, shortest-form encoding of a scalar value reads as
// one U+FFFD of width 1.
#ifndef OSTREL_BASE_UTF8_H_
#define OSTREL_BASE_UTF8_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace base::utf8 {

inline constexpr char32_t kReplacement = 0xFFFD;

struct Decoded {
  char32_t rune;  // kReplacement for an invalid byte
  size_t width;   // 1 to 4; 0 only at the end of the input
};

// Decodes the character at the start of `s`.
Decoded DecodeRune(std::string_view s);
// Whether all of `s` is valid UTF-8.
bool Valid(std::string_view s);
// Appends the UTF-8 encoding of `r` (a scalar value) to `out`.
void AppendRune(std::string& out, char32_t r);
// `s` with every invalid byte replaced by U+FFFD.
std::string ToValid(std::string_view s);

}  // namespace base::utf8

#endif  // OSTREL_BASE_UTF8_H_
