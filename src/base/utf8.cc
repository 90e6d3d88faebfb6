#include "base/utf8.h"

#include <utf8proc.h>

namespace base::utf8 {

Decoded DecodeRune(std::string_view s) {
  // Width 0 occurs for empty input alone. Loops must test for empty first, as dropping 0 bytes
  // would never end.
  if (s.empty()) return {kReplacement, 0};
  auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char c0 = b(0);
  if (c0 < 0x80) return {c0, 1};
  // The size test comes first, so a sequence cut off by the end of s counts as invalid and is not
  // read past.
  auto cont = [&](size_t i, unsigned char lo = 0x80, unsigned char hi = 0xBF) {
    return i < s.size() && b(i) >= lo && b(i) <= hi;
  };
  // C0 and C1 could only begin overlong ASCII, so they are left out. C3 A9 gives (3 << 6) | 0x29 =
  // U+00E9.
  if (c0 >= 0xC2 && c0 <= 0xDF) {
    if (cont(1)) return {static_cast<char32_t>(((c0 & 0x1F) << 6) | (b(1) & 0x3F)), 2};
  } else if (c0 >= 0xE0 && c0 <= 0xEF) {
    // No overlong forms (E0 needs A0..BF) and no surrogates (ED needs 80..9F).
    unsigned char lo = c0 == 0xE0 ? 0xA0 : 0x80;
    unsigned char hi = c0 == 0xED ? 0x9F : 0xBF;
    if (cont(1, lo, hi) && cont(2)) {
      return {static_cast<char32_t>(((c0 & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F)), 3};
    }
  } else if (c0 >= 0xF0 && c0 <= 0xF4) {
    // F0 with a second byte below 90 would be overlong, and F4 with one above 8F would pass
    // U+10FFFF.
    unsigned char lo = c0 == 0xF0 ? 0x90 : 0x80;
    unsigned char hi = c0 == 0xF4 ? 0x8F : 0xBF;
    if (cont(1, lo, hi) && cont(2) && cont(3)) {
      return {static_cast<char32_t>(((c0 & 0x07) << 18) | ((b(1) & 0x3F) << 12) |
                                    ((b(2) & 0x3F) << 6) | (b(3) & 0x3F)),
              4};
    }
  }
  // One byte is given up even if more of the sequence matched, so a good character behind it
  // survives: E2 82 41 gives two invalid bytes, then 'A'.
  return {kReplacement, 1};
}

bool Valid(std::string_view s) {
  while (!s.empty()) {
    Decoded d = DecodeRune(s);
    if (d.invalid()) return false;
    s.remove_prefix(d.width);
  }
  return true;
}

void AppendRune(std::string& out, char32_t r) {
  if (r < 0x80) {
    out.push_back(static_cast<char>(r));
  } else if (r < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (r >> 6)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else if (r < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (r >> 12)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (r >> 18)));
    out.push_back(static_cast<char>(0x80 | ((r >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  }
}

std::string ToValid(std::string_view s) {
  std::string out;
  // A starting size only: one bad byte grows to the three bytes of the replacement character.
  out.reserve(s.size());
  while (!s.empty()) {
    Decoded d = DecodeRune(s);
    if (d.invalid()) {
      AppendRune(out, kReplacement);
    } else {
      out.append(s.substr(0, d.width));
    }
    s.remove_prefix(d.width);
  }
  return out;
}

// Bad bytes turn into kReplacement, so FromRunes(Runes(s)) equals ToValid(s), which need not be s.
std::u32string Runes(std::string_view s) {
  std::u32string out;
  while (!s.empty()) {
    Decoded d = DecodeRune(s);
    out.push_back(d.rune);
    s.remove_prefix(d.width);
  }
  return out;
}

std::string FromRunes(std::u32string_view runes) {
  std::string out;
  for (char32_t r : runes) AppendRune(out, r);
  return out;
}

bool IsSpace(char32_t r) {
  switch (r) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return r >= 0x2000 && r <= 0x200A;
  }
}

bool IsPrint(char32_t r) {
  if (r < 0x80) return r >= 0x20 && r < 0x7F;
  if (r > 0x10FFFF) return false;
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(r))) {
    case UTF8PROC_CATEGORY_CN:
    case UTF8PROC_CATEGORY_CC:
    case UTF8PROC_CATEGORY_CF:
    case UTF8PROC_CATEGORY_CS:
    case UTF8PROC_CATEGORY_CO:
    // Of the space separators only U+0020 prints, through the ASCII test above; U+00A0 and U+3000
    // do not.
    case UTF8PROC_CATEGORY_ZS:
    case UTF8PROC_CATEGORY_ZL:
    case UTF8PROC_CATEGORY_ZP:
      return false;
    default:
      return true;
  }
}

// Covers the C1 controls and the bidirectional embeddings, overrides and isolates, which can
// reorder shown text. ASCII controls such as ESC give false.
bool IsDisplayControl(char32_t r) {
  return (r >= 0x80 && r <= 0x9F) || (r >= 0x202A && r <= 0x202E) || (r >= 0x2066 && r <= 0x2069);
}

size_t ClusterEnd(std::string_view s, size_t at, size_t max_runes) {
  Decoded first = DecodeRune(s.substr(at));
  if (first.invalid()) return at + 1;
  size_t end = at + first.width;
  utf8proc_int32_t state = 0;
  utf8proc_int32_t prev = static_cast<utf8proc_int32_t>(first.rune);
  for (size_t runes = 1; end < s.size() && runes < max_runes; ++runes) {
    // Below U+0300 (ASCII, Latin, IPA) nothing joins a cluster but CR LF;
    // lead bytes up to 0xCB start such characters.
    const unsigned char c = static_cast<unsigned char>(s[end]);
    if (prev < 0x300 && (c < 0x80 || (c >= 0xC2 && c <= 0xCB)) && !(prev == '\r' && c == '\n')) break;
    Decoded next = DecodeRune(s.substr(end));
    if (next.invalid()) break;
    if (utf8proc_grapheme_break_stateful(prev, static_cast<utf8proc_int32_t>(next.rune), &state)) break;
    prev = static_cast<utf8proc_int32_t>(next.rune);
    end += next.width;
  }
  return end;
}

std::vector<std::string_view> Clusters(std::string_view s) {
  std::vector<std::string_view> out;
  for (size_t at = 0; at < s.size();) {
    const size_t end = ClusterEnd(s, at);
    out.push_back(s.substr(at, end - at));
    at = end;
  }
  return out;
}

int64_t CountClusters(std::string_view s) {
  int64_t n = 0;
  for (size_t i = 0; i < s.size(); ++n) {
    // ASCII followed by ASCII is a cluster of its own, but for CR LF.
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80 && c != '\r' && (i + 1 == s.size() || static_cast<unsigned char>(s[i + 1]) < 0x80)) {
      ++i;
    } else {
      i = ClusterEnd(s, i);
    }
  }
  return n;
}

size_t ClusterWidth(std::string_view cluster) {
  Decoded first = DecodeRune(cluster);
  if (first.width == 0) return 0;
  if (first.invalid()) return 1;
  if (first.rune < 0x300 && cluster.size() == first.width) return first.rune < 0x20 || (first.rune >= 0x7F && first.rune < 0xA0) ? 0 : 1;
  // A variation selector with nothing before it to vary shows nothing.
  if (first.rune >= 0xFE00 && first.rune <= 0xFE0F) return 0;
  const int width = utf8proc_charwidth(static_cast<utf8proc_int32_t>(first.rune));
  if (width >= 2) return 2;
  Decoded second = DecodeRune(cluster.substr(first.width));
  const bool flag = first.rune >= 0x1F1E6 && first.rune <= 0x1F1FF && second.rune >= 0x1F1E6 && second.rune <= 0x1F1FF;
  if (flag || (second.width > 0 && second.rune == 0xFE0F)) return 2;
  return width < 0 ? 0 : static_cast<size_t>(width);
}

}  // namespace base::utf8
