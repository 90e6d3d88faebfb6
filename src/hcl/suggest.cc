#include "hcl/suggest.h"

#include <algorithm>

#include "base/utf8.h"

namespace hcl {

size_t Levenshtein(std::string_view a, std::string_view b) {
  std::u32string ra = base::utf8::Runes(a);
  std::u32string rb = base::utf8::Runes(b);
  std::vector<size_t> prev(rb.size() + 1), cur(rb.size() + 1);
  for (size_t j = 0; j <= rb.size(); ++j) prev[j] = j;
  for (size_t i = 1; i <= ra.size(); ++i) {
    cur[0] = i;
    for (size_t j = 1; j <= rb.size(); ++j) {
      size_t sub = prev[j - 1] + (ra[i - 1] == rb[j - 1] ? 0 : 1);
      cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, sub});
    }
    std::swap(prev, cur);
  }
  return prev[rb.size()];
}

std::string NameSuggestion(std::string_view given, const std::vector<std::string>& suggestions) {
  // Suggestions are for names of ordinary length; very long ones get none
  // (the edit distance costs the product of the lengths).
  if (given.size() > 256) return std::string();
  for (const std::string& s : suggestions) {
    // Names whose lengths differ by more than 8 bytes differ by more than 2
    // characters.
    size_t la = given.size(), lb = s.size();
    if ((la > lb ? la - lb : lb - la) > 8 || lb > 256) continue;
    if (Levenshtein(given, s) < 3) return s;
  }
  return std::string();
}

}  // namespace hcl
