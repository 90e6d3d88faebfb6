// Small text helpers shared by every layer.
#ifndef OSTREL_BASE_STRINGS_H_
#define OSTREL_BASE_STRINGS_H_

#include <cstdarg>
#include <string>
#include <string_view>

namespace base {

// printf-style formatting into a std::string.
std::string Sprintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string VSprintf(const char* format, va_list args);

inline bool HasPrefix(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}
inline bool HasSuffix(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

}  // namespace base

#endif  // OSTREL_BASE_STRINGS_H_
