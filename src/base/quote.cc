/*
 * Builds quoted literals, in Go or JSON style, by taking one character at a time off the front of
 * a view. utf8::DecodeRune tells how many bytes a non-ASCII character spans; what may stand as it
 * is gets copied as its original bytes, and the rest turns into ASCII escapes. GoQuoteRune encodes
 * its character and hands it to GoQuote, so both follow one set of escape rules.
 */
#include "base/quote.h"

#include "base/strings.h"
#include "base/utf8.h"

namespace base {

std::string GoQuote(std::string_view s, char quote) {
  std::string out(1, quote);
  out.reserve(s.size() + 2);
  while (!s.empty()) {
    utf8::Decoded d = utf8::DecodeRune(s);
    if (d.invalid()) {
      // Just the first byte is dropped, so decoding resumes at the very next one: FF 41 gives \xff
      // followed by A.
      out += Sprintf("\\x%02x", static_cast<unsigned char>(s[0]));
      s.remove_prefix(1);
      continue;
    }
    const char32_t r = d.rune;
    if (r == static_cast<unsigned char>(quote) || r == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(r));
    } else if (utf8::IsPrint(r)) {
      out.append(s.substr(0, d.width));
    } else {
      switch (r) {
        case '\a': out += "\\a"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\v': out += "\\v"; break;
        default:
          if (r < 0x80) {
            out += Sprintf("\\x%02x", static_cast<unsigned>(r));
          } else if (r < 0x10000) {
            out += Sprintf("\\u%04x", static_cast<unsigned>(r));
          } else {
            out += Sprintf("\\U%08x", static_cast<unsigned>(r));
          }
      }
    }
    s.remove_prefix(d.width);
  }
  out.push_back(quote);
  return out;
}

std::string GoQuoteRune(char32_t r) {
  // These values have no valid UTF-8 form. AppendRune would still write bytes for a surrogate, and
  // GoQuote would escape each of them, leaving several characters in one character literal.
  if (r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) r = utf8::kReplacement;
  std::string text;
  utf8::AppendRune(text, r);
  return GoQuote(text, '\'');
}

void AppendJsonString(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  while (!s.empty()) {
    const unsigned char c = static_cast<unsigned char>(s[0]);
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
          if (c < 0x20 || c == '<' || c == '>' || c == '&') {
            out += "\\u00";
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0xF]);
          } else {
            out.push_back(static_cast<char>(c));
          }
      }
      s.remove_prefix(1);
      continue;
    }
    utf8::Decoded d = utf8::DecodeRune(s);
    if (d.invalid()) {
      out += "\\ufffd";
    } else if (d.rune == 0x2028 || d.rune == 0x2029) {
      out += d.rune == 0x2028 ? "\\u2028" : "\\u2029";
    } else {
      out.append(s.substr(0, d.width));
    }
    s.remove_prefix(d.width);
  }
  out.push_back('"');
}

}  // namespace base
