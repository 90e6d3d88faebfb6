// UTF-8 as the peers' standard library reads and writes it. Decoding is
// lenient: every byte that does not start a valid, shortest-form encoding of
// a scalar value (a stray continuation byte, a truncated sequence, an
// overlong form, an encoded surrogate, anything above U+10FFFF) reads as one
// U+FFFD of width 1. Character classes follow the same library: IsSpace is
// Unicode White_Space, IsPrint is what its quoting leaves unescaped.
#ifndef OSTREL_BASE_UTF8_H_
#define OSTREL_BASE_UTF8_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace base::utf8 {

inline constexpr char32_t kReplacement = 0xFFFD;

struct Decoded {
  char32_t rune;  // kReplacement for an invalid byte
  size_t width;   // 1 to 4; 0 only at the end of the input
  // Whether the bytes were no valid encoding (a valid U+FFFD is 3 wide).
  bool invalid() const { return rune == kReplacement && width == 1; }
};

// Decodes the character at the start of `s`.
Decoded DecodeRune(std::string_view s);
// Whether all of `s` is valid UTF-8.
bool Valid(std::string_view s);
// Appends the UTF-8 encoding of `r` (a scalar value) to `out`.
void AppendRune(std::string& out, char32_t r);
// `s` with every invalid byte replaced by U+FFFD.
std::string ToValid(std::string_view s);
// The characters of `s`, one U+FFFD for each invalid byte.
std::u32string Runes(std::string_view s);
// The UTF-8 encoding of `runes`.
std::string FromRunes(std::u32string_view runes);

// Unicode White_Space: the ASCII blanks, U+0085, U+00A0 and the separators.
bool IsSpace(char32_t r);
// Letters, marks, numbers, punctuation, symbols and the ASCII space; not
// controls, format characters, unassigned or private-use code points, nor
// any other space or separator.
bool IsPrint(char32_t r);
// C1 controls (U+0080 to U+009F) and the bidirectional embeddings,
// overrides and isolates (U+202A to U+202E, U+2066 to U+2069): characters
// that a terminal acts on, or that reorder the text around them on a page,
// instead of showing themselves. Reports write them escaped.
bool IsDisplayControl(char32_t r);

// The end of the extended grapheme cluster (what a reader sees as one
// character: "e" with its combining accent, a flag, an emoji sequence) that
// starts at s[at], at < s.size(), cut after `max_runes` characters. An
// invalid byte is a cluster of its own.
size_t ClusterEnd(std::string_view s, size_t at, size_t max_runes = SIZE_MAX);
// Where reports cut a cluster: longer ones (a mark stacked a thousand
// times) are no text a reader needs whole, and would cost a report without
// end.
inline constexpr size_t kMaxClusterRunes = 32;
// The clusters of `s`, in order, and how many there are.
std::vector<std::string_view> Clusters(std::string_view s);
int64_t CountClusters(std::string_view s);
// The columns a terminal gives a cluster: its first character's (0 for a
// lone combining mark, 2 for wide and full-width characters and emoji),
// 2 for a flag and for an emoji sequence that asks for emoji presentation.
size_t ClusterWidth(std::string_view cluster);

}  // namespace base::utf8

#endif  // OSTREL_BASE_UTF8_H_
