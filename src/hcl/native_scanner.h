// Scanner of the native syntax: splits source into tokens with true file
// positions, following the reference library's lexical rules (templates,
// heredocs, comments, grapheme-cluster columns).
#ifndef OSTREL_HCL_NATIVE_SCANNER_H_
#define OSTREL_HCL_NATIVE_SCANNER_H_

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "hcl/diagnostics.h"
#include "hcl/pos.h"
#include "hcl/span.h"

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
  SpanPos start;
  SpanPos finish;
};

// A token as a parse keeps it: its positions encoded for the parse's trees
// (see span.h), so that a token's range costs nothing more once scanned.
// (The fields are in this order so that the pairs read together, the range
// and the offsets, are each 8 bytes at an 8-byte offset.)
struct CodedToken {
  // Set on literal text that may hold escapes ("\\", "$${", "%%{") or
  // template characters; text without it is its own value.
  static constexpr uint8_t kMayEscape = 1;

  PosCode start{};
  PosCode finish{};
  uint32_t begin = 0;  // byte offsets into the scanned source
  uint32_t end = 0;
  TokenType type = TokenType::kInvalid;
  uint8_t flags = 0;
};

enum class ScanMode { kNormal, kTemplate };

// Splits `src` (at most 4 GiB) into tokens on demand. The first byte stands
// at `start`; a leading UTF-8 byte-order mark is skipped (bytes count it,
// columns do not). The last token is kEOF, which Next keeps returning.
// `src` must outlive the scanner.
class Scanner {
 public:
  Scanner(std::string_view src, Pos start, ScanMode mode);
  // A scanner whose tokens are read coded, through Fill(CodedToken*, size_t):
  // their positions are encoded in `positions` (made for `src` from `start`,
  // and outliving the scanner). Next and the other Fill are not for it.
  Scanner(std::string_view src, Pos start, ScanMode mode, Positions& positions);

  Token Next();
  // Appends some tokens to `out` (at least one; none once kEOF was given).
  void Fill(std::vector<Token>& out);
  // Writes some coded tokens to out[0, room) and returns how many (at least
  // one; none once kEOF was given). `room` is at least kMinRoom.
  static constexpr size_t kMinRoom = 4;
  size_t Fill(CodedToken* out, size_t room);
  // Whether a token that TokenChecker reports on was written by Fill since
  // the last call; clears the mark.
  bool TakeCheckMark() {
    bool m = check_mark_;
    check_mark_ = false;
    return m;
  }
  bool done() const { return done_; }

 private:
  enum class Mode : uint8_t { kMain, kString, kHeredoc, kBare };
  struct Frame {
    Mode mode;
    bool start_of_line = false;
    uint32_t marker_begin = 0;
    uint32_t marker_end = 0;
  };

  unsigned char At(size_t i) const { return i < n_ ? static_cast<unsigned char>(s_[i]) : 0; }
  // Scans from i_ in the current mode: one or two tokens.
  void Step();
  // Moves pos_ to offset `b`. What lies between is blanks and tokens of
  // ASCII text without line breaks, whose bytes are a column each; their
  // emitters leave pos_ behind.
  void Sync(size_t b) {
    int64_t abs = base_ + static_cast<int64_t>(b);
    pos_.Column += abs - pos_.Byte;
    pos_.Byte = abs;
  }
  // The code of pos_, which stands at offset `off`.
  PosCode CodeHere(size_t off) {
    return plain_ ? PosCode(static_cast<uint32_t>(off) + 1) : positions_->Encode(pos_);
  }
  // (Every offset up to the end has a plain code only below 2^31 - 1 bytes.)
  void UpdatePlain() { plain_ = positions_ && n_ < (size_t{1} << 31) - 1 && positions_->IsPlain(pos_); }
  void Emit(TokenType type, size_t b, size_t e);
  // For tokens known to be ASCII without line breaks: one column per byte.
  void EmitAscii(TokenType type, size_t b, size_t e);
  [[gnu::noinline]] void EmitAsciiSlow(TokenType type, size_t b, size_t e);
  // For tokens of ASCII text, which may hold line breaks.
  void EmitAsciiText(TokenType type, size_t b, size_t e);
  // Either of the two above or Emit, as the bytes are.
  void EmitText(TokenType type, size_t b, size_t e);
  void EmitNewline(size_t b, size_t e);
  // Marks the coded token written last as maybe holding escapes.
  void MarkEscapes() {
    if (out_) out_[-1].flags |= CodedToken::kMayEscape;
  }
  static bool NeedsCheck(TokenType t) { return t == TokenType::kInvalid || t >= TokenType::kBitwiseAnd; }
  void Fail();
  void EnterSequence(TokenType type, size_t len);
  size_t SequenceOpener(size_t i) const;
  size_t DollarPercentLiteral(size_t i) const;
  void ScanMain();
  void ScanMainFast(CodedToken* limit);
  void Emit2(char second, TokenType two, TokenType one);
  size_t IdentEnd(size_t j) const;
  void ScanNumber();
  void ScanLineComment(size_t j);
  bool TryHeredoc();
  void CloseBrace(size_t len);
  void ScanString();
  size_t EndOfLine(size_t j) const;
  bool ScanTemplateLiteral(bool heredoc);
  void ScanHeredoc();
  void ScanBare();

  std::string_view s_;
  size_t n_;
  size_t i_ = 0;
  // The position of some offset at or before i_ (see Sync).
  Pos pos_;
  int64_t base_ = 0;
  bool bare_ = false;
  bool done_ = false;
  int64_t braces_ = 0;
  size_t no_comment_end_from_ = SIZE_MAX;
  std::vector<int64_t> ret_braces_;
  std::vector<Frame> frames_;
  // Tokens go to one of these while filling.
  std::vector<Token>* sink_ = nullptr;
  CodedToken* out_ = nullptr;
  Positions* positions_ = nullptr;
  // Whether the positions coded now follow from their offsets
  // (Positions::IsPlain). Columns and bytes advance together along a line
  // of ASCII text, so it holds or fails for the rest of such a line; line
  // breaks keep it, other text needs a fresh look.
  bool plain_ = false;
  bool check_mark_ = false;
  std::vector<Token> pending_;
  size_t pending_pos_ = 0;
};

// All tokens of `src` at once (for tests and tools).
std::vector<Token> Scan(std::string_view src, Pos start, ScanMode mode);

// The scanner-level diagnostics, token by token: invalid characters,
// encoding errors, quoted newlines, unsupported operators.
class TokenChecker {
 public:
  TokenChecker(std::string_view src, const std::string& filename, const Positions& positions, Diagnostics& out)
      : src_(src), filename_(filename), positions_(positions), out_(out) {}
  void Check(const CodedToken& t) {
    if (t.type != TokenType::kInvalid && t.type < TokenType::kBitwiseAnd) return;
    CheckSlow(t);
  }

 private:
  void CheckSlow(const CodedToken& t);
  std::string_view src_;
  const std::string& filename_;
  const Positions& positions_;
  Diagnostics& out_;
  int told_bitwise_ = 0;
  int told_backtick_ = 0;
  int told_apostrophe_ = 0;
  int told_semicolon_ = 0;
  int told_bad_utf8_ = 0;
};

}  // namespace hcl::syntax

#endif  // OSTREL_HCL_NATIVE_SCANNER_H_
