/*
 * Renders strings as double-quoted literals with Go-style escapes, and picks a "did you mean"
 * candidate for a mistyped name. Quoting decodes one code point at a time and lets a Unicode
 * category test choose between literal text and an escape. Suggestion filters candidates by byte
 * length before running an edit distance over decoded code points. No state is kept between calls.
 */
#include "hcl/gostr.h"

#include <utf8proc.h>

#include <algorithm>

#include "base/strings.h"
#include "base/utf8.h"
#include "hcl/unicode.h"

namespace hcl {

namespace {

// U+0020 is the only space accepted: other separators, controls, format characters, private-use
// and unassigned code points fall to the default and get escaped.
bool IsPrint(char32_t c) {
  if (c == ' ') return true;
  if (c < 0x20 || c == 0x7F || c > 0x10FFFF) return false;
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(c))) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_MN:
    case UTF8PROC_CATEGORY_MC:
    case UTF8PROC_CATEGORY_ME:
    case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_NL:
    case UTF8PROC_CATEGORY_NO:
    case UTF8PROC_CATEGORY_PC:
    case UTF8PROC_CATEGORY_PD:
    case UTF8PROC_CATEGORY_PS:
    case UTF8PROC_CATEGORY_PE:
    case UTF8PROC_CATEGORY_PI:
    case UTF8PROC_CATEGORY_PF:
    case UTF8PROC_CATEGORY_PO:
    case UTF8PROC_CATEGORY_SM:
    case UTF8PROC_CATEGORY_SC:
    case UTF8PROC_CATEGORY_SK:
    case UTF8PROC_CATEGORY_SO:
      return true;
    default:
      return false;
  }
}

std::vector<char32_t> Runes(std::string_view s) {
  std::vector<char32_t> out;
  while (!s.empty()) {
    base::utf8::Decoded d = base::utf8::DecodeRune(s);
    out.push_back(d.rune);
    // The loop ends only because each decode consumes at least one byte.
    s.remove_prefix(d.width);
  }
  return out;
}

}  // namespace

std::string GoQuote(std::string_view s) {
  std::string out = "\"";
  size_t i = 0;
  while (i < s.size()) {
    unicode::Rune r = unicode::DecodeAt(s, i);
    // Zero length marks a byte that does not decode; it is escaped alone and decoding resumes at
    // the next byte.
    if (r.len == 0) {
      out += base::Sprintf("\\x%02x", static_cast<unsigned char>(s[i]));
      ++i;
      continue;
    }
    char32_t c = r.cp;
    // Advance before the switch, since its continue statements go straight back to the while loop.
    i += r.len;
    switch (c) {
      case '"':
        out += "\\\"";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '\a':
        out += "\\a";
        continue;
      case '\b':
        out += "\\b";
        continue;
      case '\f':
        out += "\\f";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case '\v':
        out += "\\v";
        continue;
      default:
        break;
    }
    if (IsPrint(c)) {
      base::utf8::AppendRune(out, c);
    } else if (c < 0x20 || c == 0x7F) {
      out += base::Sprintf("\\x%02x", static_cast<unsigned>(c));
    } else if (c < 0x10000) {
      out += base::Sprintf("\\u%04x", static_cast<unsigned>(c));
    } else {
      out += base::Sprintf("\\U%08x", static_cast<unsigned>(c));
    }
  }
  out += '"';
  return out;
}

// Counts insertions, deletions and substitutions in code points, keeping just two rows of the
// table. "cout" against "count" gives 1.
size_t Levenshtein(std::string_view a, std::string_view b) {
  std::vector<char32_t> ra = Runes(a);
  std::vector<char32_t> rb = Runes(b);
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
  // The swap leaves the last finished row in prev; with an empty a, that is the initial row,
  // giving b's length.
  return prev[rb.size()];
}

// Returns the first candidate within two edits, not the closest, so list order matters; empty
// means no match.
std::string NameSuggestion(std::string_view given, const std::vector<std::string>& suggestions) {
  // Suggestions are for names of ordinary length; very long ones get none
  // (the edit distance costs the product of the lengths).
  if (given.size() > 256) return std::string();
  for (const std::string& s : suggestions) {
    // Names whose lengths differ by more than 8 bytes differ by more than 2
    // characters.
    size_t la = given.size(), lb = s.size();
    // A UTF-8 code point takes at most 4 bytes, so two edits shift the length by at most 8.
    if ((la > lb ? la - lb : lb - la) > 8 || lb > 256) continue;
    if (Levenshtein(given, s) < 3) return s;
  }
  return std::string();
}

}  // namespace hcl
