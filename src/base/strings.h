// Small text helpers shared by every layer.
#ifndef OSTREL_BASE_STRINGS_H_
#define OSTREL_BASE_STRINGS_H_

#include <cstdarg>
#include <string>
#include <string_view>

// Marks a printf-style function for format checks. MinGW's "printf" means
// the Windows C library's dialect; the C++ library there formats with the
// standard one (%zu, %lld), as everywhere else.
#if defined(__MINGW32__)
#define OSTREL_PRINTF_FORMAT(format_index, first_arg) __attribute__((format(gnu_printf, format_index, first_arg)))
#else
#define OSTREL_PRINTF_FORMAT(format_index, first_arg) __attribute__((format(printf, format_index, first_arg)))
#endif

namespace base {

// printf-style formatting into a std::string.
std::string Sprintf(const char* format, ...) OSTREL_PRINTF_FORMAT(1, 2);
std::string VSprintf(const char* format, va_list args);

inline bool HasPrefix(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}
inline bool HasSuffix(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// `s` with the ASCII capitals A to Z lower-cased; every other byte (UTF-8
// included) as it is. For names and keywords that compare without case
// ("Error", "WARNING"), not for text in general.
std::string AsciiLower(std::string_view s);

// `s` with its first byte lower-cased when it is an ASCII capital: a system's
// or library's error text ("Permission denied") as it continues a sentence
// ("cannot read x: permission denied").
std::string LowerFirst(std::string_view s);

}  // namespace base

#endif  // OSTREL_BASE_STRINGS_H_
