/*
 * Escapes text for XML and HTML reports. The XML version maps single bytes and repairs UTF-8 in
 * one final pass, while the HTML version decodes rune by rune so that it can also spell out
 * invisible or reordering characters.
 */
#include "base/markup.h"

#include "base/strings.h"
#include "base/utf8.h"

namespace base {

std::string XmlEscape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      case '\n': out += "&#10;"; break;
      case '\r': out += "&#13;"; break;
      case '\t': out += "&#9;"; break;
      default:
        // Control characters other than tab, CR and LF cannot appear in XML 1.0.
        if (static_cast<unsigned char>(c) < 0x20) {
          // These three bytes are U+FFFD in UTF-8.
          out += "\xEF\xBF\xBD";
        } else {
          out.push_back(c);
        }
    }
  }
  // Bytes from 0x80 up were copied unchanged, so multi-byte characters are still whole here and
  // only broken sequences get replaced.
  return utf8::ToValid(out);
}

std::string HtmlEscape(std::string_view s, bool keep_line_feeds) {
  std::string out;
  out.reserve(s.size() + s.size() / 8);
  while (!s.empty()) {
    const unsigned char c = static_cast<unsigned char>(s[0]);
    if (c < 0x80) {
      switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        case '\t': out += '\t'; break;
        case '\n': out += keep_line_feeds ? "\n" : "\\n"; break;
        default:
          if (c < 0x20 || c == 0x7f) {
            // The control stays visible as text: byte 0x1b becomes the four characters \x1b.
            out += Sprintf("\\x%02x", c);
          } else {
            out.push_back(static_cast<char>(c));
          }
      }
      s.remove_prefix(1);
      continue;
    }
    const utf8::Decoded d = utf8::DecodeRune(s);
    if (d.invalid()) {
      out += "\xEF\xBF\xBD";
      // Skips just one byte, so a valid character right after a broken one survives: 0xE2 followed
      // by "A" gives U+FFFD and then "A".
      s.remove_prefix(1);
      continue;
    }
    if (utf8::IsDisplayControl(d.rune)) {
      out += Sprintf("\\u%04x", static_cast<unsigned>(d.rune));
    } else {
      out.append(s.substr(0, d.width));
    }
    s.remove_prefix(d.width);
  }
  return out;
}

}  // namespace base
