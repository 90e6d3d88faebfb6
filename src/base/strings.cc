/*
 * Formats printf-style text into strings of whatever length the text needs, and lower-cases ASCII
 * letters byte by byte without consulting the locale.
 */
#include "base/strings.h"

#include <cstdio>

namespace base {

std::string VSprintf(const char* format, va_list args) {
  va_list copy;
  // The first pass consumes the copy, which leaves args unread for the second pass when the text
  // is too long.
  va_copy(copy, args);
  char small[256];
  int n = std::vsnprintf(small, sizeof small, format, copy);
  va_end(copy);
  if (n < 0) return std::string();
  // n leaves out the terminator, so 255 characters still fit here and 256 need the second pass.
  if (static_cast<size_t>(n) < sizeof small) return std::string(small, static_cast<size_t>(n));
  std::string out(static_cast<size_t>(n), '\0');
  std::vsnprintf(out.data(), out.size() + 1, format, args);
  return out;
}

std::string Sprintf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string out = VSprintf(format, args);
  va_end(args);
  return out;
}

namespace {

char AsciiLowerChar(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::string AsciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = AsciiLowerChar(c);
  return out;
}

std::string LowerFirst(std::string_view s) {
  std::string out(s);
  if (!out.empty()) out[0] = AsciiLowerChar(out[0]);
  return out;
}

}  // namespace base
