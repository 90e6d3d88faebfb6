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

}  // namespace base

#endif  // OSTREL_BASE_STRINGS_H_
