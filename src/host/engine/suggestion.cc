#include "host/engine/suggestion.h"

#include <algorithm>
#include <array>

#include "base/strings.h"
#include "hcl/suggest.h"

namespace host {

namespace {

bool Ascii(std::string_view s) {
  for (char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualButAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  }
  return true;
}

constexpr size_t kMaxBytes = 256;  // the edit distance costs the product of the lengths

// The edit distance of two ASCII texts of at most kMaxBytes when it is at
// most `limit`, else limit + 1. Only the cells within `limit` of the
// diagonal can stay under it, so only those are worked out, and a row that
// has none under it ends the search.
size_t BoundedDistance(std::string_view a, std::string_view b, size_t limit) {
  const size_t la = a.size(), lb = b.size();
  const size_t far = limit + 1;
  if ((la > lb ? la - lb : lb - la) > limit || la > kMaxBytes || lb > kMaxBytes) return far;
  std::array<size_t, kMaxBytes + 2> rows[2];
  size_t* prev = rows[0].data();
  size_t* cur = rows[1].data();
  for (size_t j = 0; j <= lb; ++j) prev[j] = std::min(j, far);
  for (size_t i = 1; i <= la; ++i) {
    const size_t lo = i > limit ? i - limit : 1;
    const size_t hi = std::min(lb, i + limit);
    cur[0] = std::min(i, far);
    if (lo > 1) cur[lo - 1] = far;
    size_t row_min = lo == 1 ? cur[0] : far;
    for (size_t j = lo; j <= hi; ++j) {
      const size_t sub = prev[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
      cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, sub, far});
      row_min = std::min(row_min, cur[j]);
    }
    if (hi < lb) cur[hi + 1] = far;
    if (row_min >= far) return far;
    std::swap(prev, cur);
  }
  return prev[lb];
}

}  // namespace

std::optional<std::string> NearestAllowed(std::string_view value, const std::vector<std::string>& allowed) {
  constexpr size_t kMaxEdits = 2;
  if (value.size() > kMaxBytes) return std::nullopt;
  const std::string* same_but_case = nullptr;
  size_t same_count = 0;
  for (const std::string& a : allowed) {
    if (EqualButAsciiCase(a, value)) {
      same_but_case = &a;
      ++same_count;
    }
  }
  if (same_count == 1) return *same_but_case;
  if (same_count > 1) return std::nullopt;
  const bool ascii = Ascii(value);
  const std::string* nearest = nullptr;
  size_t best = kMaxEdits + 1;
  bool tied = false;
  for (const std::string& a : allowed) {
    // Texts whose lengths differ by more than 8 bytes differ by more than 2
    // code points.
    const size_t la = value.size(), lb = a.size();
    if ((la > lb ? la - lb : lb - la) > 4 * kMaxEdits || lb > kMaxBytes) continue;
    const size_t d = ascii && Ascii(a) ? BoundedDistance(value, a, kMaxEdits) : hcl::Levenshtein(value, a);
    if (d < best) {
      best = d;
      nearest = &a;
      tied = false;
    } else if (d == best) {
      tied = true;
    }
  }
  if (!nearest || tied) return std::nullopt;
  return *nearest;
}

std::optional<std::string> PlainStringLiteral(std::string_view value) {
  for (size_t i = 0; i < value.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(value[i]);
    if (c < 0x20 || c == 0x7f || c == '"' || c == '\\') return std::nullopt;
    if ((c == '$' || c == '%') && i + 1 < value.size() && value[i + 1] == '{') return std::nullopt;
  }
  return "\"" + std::string(value) + "\"";
}

}  // namespace host
