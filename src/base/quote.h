// Quoted texts as the peers' standard library writes them, for the messages
// and documents whose bytes a peer compares or parses.
#ifndef OSTREL_BASE_QUOTE_H_
#define OSTREL_BASE_QUOTE_H_

#include <string>
#include <string_view>

namespace base {

// `s` between `quote` characters, escaped as a Go literal: `quote` and "\"
// with a backslash; \a \b \f \n \r \t \v; other characters that do not
// print (utf8::IsPrint) as \xHH (below U+0080), \uHHHH or \UHHHHHHHH; each
// byte that is no UTF-8 as \xHH. `quote` is '"' for a string literal and
// '\'' for a character literal (then '"' stays as it is).
std::string GoQuote(std::string_view s, char quote = '"');
// The character `r` as a Go character literal: 'a', '\n', '\'', '"'.
std::string GoQuoteRune(char32_t r);

// Appends `s` as a JSON string, quotes included, escaped as the peers'
// JSON writer does: '"', "\" and \n \r \t with a backslash, other controls
// and the HTML characters "<", ">", "&" as \u00HH, U+2028 and U+2029 as
// \u2028 and \u2029, and each byte that is no UTF-8 as \ufffd.
void AppendJsonString(std::string& out, std::string_view s);

}  // namespace base

#endif  // OSTREL_BASE_QUOTE_H_
