// Scanner of the native syntax: splits source into tokens with true file
// positions, following the reference library's lexical rules (templates,
// heredocs, comments, grapheme-cluster columns).
#ifndef OSTREL_HCL_NATIVE_SCANNER_H_
#define OSTREL_HCL_NATIVE_SCANNER_H_

#include <cstdint>
#include <string_view>
#include <vector>

#include "hcl/diagnostics.h"
#include "hcl/pos.h"

namespace hcl::syntax {

enum class TokenType : uint8_t {
  kInvalid,
  kOBrace,           // {
  kCBrace,           // }
  kOBrack,           // [
  kCBrack,           // ]
  kOParen,           // (
  kCParen,           // )
  kOQuote,           // "
  kCQuote,           // "
  kOHeredoc,         // <<EOT or <<-EOT, with its newline
  kCHeredoc,         // the closing marker line, without its newline
  kStar,             // *
  kSlash,            // /
  kPlus,             // +
  kMinus,            // -
  kPercent,          // %
  kEqual,            // =
  kEqualOp,          // ==
  kNotEqual,         // !=
  kLessThan,         // <
  kLessThanEq,       // <=
  kGreaterThan,      // >
  kGreaterThanEq,    // >=
  kAnd,              // &&
  kOr,               // ||
  kBang,             // !
  kDot,              // .
  kComma,            // ,
  kEllipsis,         // ...
  kFatArrow,         // =>
  kQuestion,         // ?
  kColon,            // :
  kTemplateInterp,   // ${ or ${~
  kTemplateControl,  // %{ or %{~
  kTemplateSeqEnd,   // } or ~}
  kQuotedLit,        // literal text inside quotes (escapes not yet resolved)
  kStringLit,        // literal text in a heredoc or bare template
  kNumberLit,
  kIdent,
  kComment,
  kNewline,
  kEOF,
  // Recognised only to give better diagnostics.
  kBitwiseAnd,     // &
  kBitwiseOr,      // |
  kBitwiseNot,     // ~
  kBitwiseXor,     // ^
  kSemicolon,      // ;
  kApostrophe,     // '
  kBacktick,       // `
  kQuotedNewline,  // a line break inside a quoted string
  kBadUTF8,
};

struct Token {
  TokenType type;
  uint32_t begin;  // byte offsets into the scanned source
  uint32_t end;
  Pos start;
  Pos finish;
};

enum class ScanMode { kNormal, kTemplate };

// Scans all of `src` (at most 4 GiB). The first byte stands at `start`; a
// leading UTF-8 byte-order mark is skipped (bytes count it, columns do not).
// The list always ends with a kEOF token.
std::vector<Token> Scan(std::string_view src, Pos start, ScanMode mode);

// The scanner-level diagnostics for a token list: invalid characters,
// encoding errors, quoted newlines, unsupported operators.
void CheckInvalidTokens(std::string_view src, const std::vector<Token>& tokens,
                        const std::string& filename, Diagnostics& diags);

}  // namespace hcl::syntax

#endif  // OSTREL_HCL_NATIVE_SCANNER_H_
