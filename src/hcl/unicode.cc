/*
 * Turns UTF-8 text into the facts a scanner needs: code points, identifier classes, source
 * positions and trimmed views. Decoding and cluster boundaries come from base::utf8, general
 * categories from utf8proc. DecodeAt reports failure as length 0, so the trimming loops stop at
 * malformed bytes instead of stepping over them. Nothing here keeps state; Advance changes only
 * the position its caller passes in.
 */
#include "hcl/unicode.h"

#include <utf8proc.h>

#include "base/utf8.h"

namespace hcl::unicode {

Rune DecodeAt(std::string_view s, size_t i) {
  if (i >= s.size()) return {0, 0};
  unsigned char c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) return {c, 1};
  base::utf8::Decoded d = base::utf8::DecodeRune(s.substr(i));
  if (d.invalid()) return {0, 0};
  return {d.rune, d.width};
}

namespace {

bool IsLetterLike(utf8proc_category_t cat) {
  switch (cat) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_NL:
      return true;
    default:
      return false;
  }
}

bool IsOtherIDStart(char32_t c) {
  return c == 0x1885 || c == 0x1886 || c == 0x2118 || c == 0x212E || c == 0x309B || c == 0x309C;
}

bool IsOtherIDContinue(char32_t c) {
  return c == 0x00B7 || c == 0x0387 || (c >= 0x1369 && c <= 0x1371) || c == 0x19DA;
}

}  // namespace

bool IsIDStart(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  // Checked before the cast, which could turn a large char32_t into a negative number.
  if (c > 0x10FFFF) return false;
  return IsLetterLike(utf8proc_category(static_cast<utf8proc_int32_t>(c))) || IsOtherIDStart(c);
}

bool IsIDContinue(char32_t c) {
  if (c < 0x80) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  }
  if (c > 0x10FFFF) return false;
  utf8proc_category_t cat = utf8proc_category(static_cast<utf8proc_int32_t>(c));
  if (IsLetterLike(cat)) return true;
  switch (cat) {
    case UTF8PROC_CATEGORY_MN:
    case UTF8PROC_CATEGORY_MC:
    case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_PC:
      return true;
    default:
      // Testing the start exceptions again keeps every character that IsIDStart accepts valid in
      // later positions too.
      return IsOtherIDStart(c) || IsOtherIDContinue(c);
  }
}

size_t ClusterEnd(std::string_view s, size_t i) { return base::utf8::ClusterEnd(s, i); }

int64_t CountClusters(std::string_view s) { return base::utf8::CountClusters(s); }

void Advance(std::string_view s, Pos& p) {
  size_t i = 0;
  const size_t n = s.size();
  p.Byte += static_cast<int64_t>(n);
  while (i < n) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // An ASCII byte is taken alone only if no non-ASCII byte follows, since a combining mark would
    // join its cluster: "e" then CC 81 (U+0301) must count as one column, not two.
    if (c < 0x80 && (i + 1 == n || static_cast<unsigned char>(s[i + 1]) < 0x80)) {
      if (c == '\n') {
        ++p.Line;
        p.Column = 1;
        ++i;
        continue;
      }
      // Both bytes are consumed together, so CR LF ends one line; a CR without LF just takes a
      // column.
      if (c == '\r' && i + 1 < n && s[i + 1] == '\n') {
        ++p.Line;
        p.Column = 1;
        i += 2;
        continue;
      }
      ++p.Column;
      ++i;
      continue;
    }
    size_t e = ClusterEnd(s, i);
    if ((e - i == 1 && c == '\n') || (e - i == 2 && c == '\r' && s[i + 1] == '\n')) {
      ++p.Line;
      p.Column = 1;
    } else {
      ++p.Column;
    }
    i = e;
  }
}

std::string_view TrimLeftSpace(std::string_view s) {
  size_t i = 0;
  // ASCII white space first, a byte a character.
  while (i < s.size() && (s[i] == ' ' || (s[i] >= '\t' && s[i] <= '\r'))) ++i;
  while (i < s.size()) {
    Rune r = DecodeAt(s, i);
    if (r.len == 0 || !base::utf8::IsSpace(r.cp)) break;
    i += r.len;
  }
  return s.substr(i);
}

std::string_view TrimRightSpace(std::string_view s) {
  size_t e = s.size();
  while (e > 0) {
    // Step back to the start of the last character.
    size_t b = e - 1;
    while (b > 0 && e - b < 4 && (static_cast<unsigned char>(s[b]) & 0xC0) == 0x80) --b;
    Rune r = DecodeAt(s, b);
    // The character must end exactly at e. For C2 A0 80, b steps back to 0 and decodes a 2-byte
    // space, but 0 + 2 is not 3, so the stray byte stays and trimming ends.
    if (r.len == 0 || b + r.len != e || !base::utf8::IsSpace(r.cp)) break;
    e = b;
  }
  return s.substr(0, e);
}

std::string_view TrimSpace(std::string_view s) { return TrimRightSpace(TrimLeftSpace(s)); }

}  // namespace hcl::unicode
