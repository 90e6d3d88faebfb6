/*
 * Splits HCL source text into tokens by keeping a stack of mode frames, whose top decides whether
 * the next bytes are read as code, quoted string, heredoc or bare template. Quotes, heredoc
 * openers and template sequences push a frame, and their closers pop it. One step writes at most
 * two tokens, either as full positions into a vector or as compact codes into a caller's array,
 * and `out_` being set selects the second form. The tracked position may lag behind the read
 * offset within a line and is caught up by Sync when it is needed. A checker at the end turns
 * unwanted tokens into diagnostics and limits repeats of several kinds.
 */
#include "hcl/native_scanner.h"

#include <array>
#include <cstdint>
#include <string>

#include "hcl/unicode.h"

namespace hcl::syntax {

namespace {

inline bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }
// Digits and '-' are left out here because they may only continue an identifier: "a-1" is one
// identifier, while "1a" starts with a number.
inline bool IsAsciiIdentStart(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

// Byte classes for the scanning loops.
enum : uint8_t {
  kIdentCont = 1,     // a-z A-Z 0-9 _ -
  kQuotedStop = 2,    // what ends a run of plain text in quotes: $ % " CR LF backslash, non-ASCII
  kTemplateStop = 4,  // the same in heredocs and bare templates: $ % CR LF, non-ASCII
};

// Filled at compile time, so a scanning loop needs one lookup per byte. A byte may carry several
// bits: '-' gets 1, '"' gets 2 and '$' gets 2 | 4 = 6. Bytes from 0x80 up stop both kinds of text
// run because they have to be decoded as UTF-8 first.
constexpr std::array<uint8_t, 256> MakeClasses() {
  std::array<uint8_t, 256> t{};
  for (int c = 0; c < 256; ++c) {
    uint8_t v = 0;
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-') {
      v |= kIdentCont;
    }
    if (c == '$' || c == '%' || c == '\r' || c == '\n' || c >= 0x80) v |= kQuotedStop | kTemplateStop;
    if (c == '"' || c == '\\') v |= kQuotedStop;
    t[static_cast<size_t>(c)] = v;
  }
  return t;
}
constexpr std::array<uint8_t, 256> kClass = MakeClasses();

inline bool IsAsciiIdentCont(unsigned char c) { return kClass[c] & kIdentCont; }

// Whether s[b, e) is all ASCII.
bool IsAscii(std::string_view s, size_t b, size_t e) {
  // Or-ing the bytes together keeps the top bit if one of them had it, so a single comparison at
  // the end decides. An empty range counts as ASCII.
  unsigned char acc = 0;
  for (size_t k = b; k < e; ++k) acc |= static_cast<unsigned char>(s[k]);
  return acc < 0x80;
}

inline CodedToken MakeToken(TokenType type, uint32_t begin, uint32_t end, PosCode start, PosCode finish) {
  CodedToken t;
  t.start = start;
  t.finish = finish;
  t.begin = begin;
  t.end = end;
  t.type = type;
  return t;
}

}  // namespace

Scanner::Scanner(std::string_view src, Pos start, ScanMode mode)
    : s_(src), n_(src.size()), pos_(start) {
  // `base_` is the position of offset 0 in the source, so a byte position is `base_` plus an
  // offset, including after a byte order mark.
  base_ = start.Byte;
  // The byte order mark yields no token. It moves the byte position but not the column, so the
  // first token still starts in the caller's start column.
  if (n_ >= 3 && s_.substr(0, 3) == "\xEF\xBB\xBF") {
    i_ = 3;
    pos_.Byte += 3;
  }
  // This bottom frame stays for the whole scan: each pop elsewhere removes a frame that a quote,
  // heredoc or sequence opener pushed.
  frames_.push_back(Frame{mode == ScanMode::kTemplate ? Mode::kBare : Mode::kMain});
  bare_ = mode == ScanMode::kTemplate;
}

// Output as CodedToken needs this constructor, since EmitAsciiSlow encodes through `positions_`.
// Only the address is kept, so the Positions object must outlive the scanning.
Scanner::Scanner(std::string_view src, Pos start, ScanMode mode, Positions& positions)
    : Scanner(src, start, mode) {
  positions_ = &positions;
  UpdatePlain();
}

Token Scanner::Next() {
  while (pending_pos_ == pending_.size()) {
    // Once the end is reached the buffer is no longer cleared, so its last token, kEOF, is
    // returned again on each further call. Tokens still waiting before it are handed out first,
    // because this line is reached only when the buffer is used up.
    if (done_) return pending_.back();
    pending_.clear();
    pending_pos_ = 0;
    Fill(pending_);
  }
  return pending_[pending_pos_++];
}

// Appends to what `out` already holds. The last step may write two tokens, so a call can add 65
// rather than 64.
void Scanner::Fill(std::vector<Token>& out) {
  if (done_) return;
  sink_ = &out;
  // A few tokens at a time: fewer calls, and still a bounded look-ahead.
  size_t want = out.size() + 64;
  while (out.size() < want && !done_) Step();
  sink_ = nullptr;
}

// `room` must be at least 2. Then a call before the end writes at least one token, and a result of
// 0 means that kEOF was already delivered. With `room` 64 the loop goes on while at most 62 tokens
// are written, so a step of two still fits.
size_t Scanner::Fill(CodedToken* out, size_t room) {
  if (done_) return 0;
  out_ = out;
  // A step writes at most two tokens.
  CodedToken* limit = out + room - 1;
  while (out_ < limit && !done_) {
    // The fast loop is valid only while position codes are plain, that is, offset plus one. It
    // stops in front of a token it does not handle, and the Step below takes that one, or the
    // string text after a quote, or the end of input.
    if (plain_ && frames_.back().mode == Mode::kMain) {
      ScanMainFast(limit);
      // The fast loop may have filled everything but the last slot, where a step of two tokens
      // would write past the array.
      if (out_ >= limit) break;
    }
    Step();
  }
  size_t n = static_cast<size_t>(out_ - out);
  out_ = nullptr;
  return n;
}

void Scanner::Step() {
  // The end is tested before the mode, so an unclosed string, heredoc or sequence simply ends with
  // kEOF and no closing token.
  if (i_ >= n_) {
    Emit(TokenType::kEOF, n_, n_);
    done_ = true;
    return;
  }
  switch (frames_.back().mode) {
    case Mode::kMain:
      ScanMain();
      break;
    case Mode::kString:
      ScanString();
      break;
    case Mode::kHeredoc:
      ScanHeredoc();
      break;
    case Mode::kBare:
      ScanBare();
      break;
  }
}

void Scanner::Emit(TokenType type, size_t b, size_t e) {
  // Only spaces and tabs are skipped between tokens: one column each.
  Sync(b);
  // Offsets are stored in 32 bits, so the source has to be shorter than 4 GiB.
  const auto ub = static_cast<uint32_t>(b), ue = static_cast<uint32_t>(e);
  if (out_) {
    PosCode start = CodeHere(b);
    // The general path, for text that may hold non-ASCII characters or line breaks: their effect
    // on line and column is left to unicode::Advance. The start is taken beforehand because this
    // call moves `pos_`, and the plain state is renewed before the end is encoded.
    unicode::Advance(s_.substr(b, e - b), pos_);
    UpdatePlain();
    if (NeedsCheck(type)) check_mark_ = true;
    *out_++ = MakeToken(type, ub, ue, start, CodeHere(e));
  } else {
    SpanPos start = pos_;
    unicode::Advance(s_.substr(b, e - b), pos_);
    sink_->push_back(Token{type, ub, ue, start, pos_});
  }
  i_ = e;
}

void Scanner::EmitNewline(size_t b, size_t e) {
  const auto ub = static_cast<uint32_t>(b), ue = static_cast<uint32_t>(e);
  // `pos_` may still lag behind earlier tokens of this line, so the byte position is computed from
  // `base_` and not by adding the length. Adding one to the line is still right, because the lag
  // does not cross a line break.
  if (out_ && plain_) {
    // A plain position before a line break has plain ones after it.
    pos_.Byte = base_ + static_cast<int64_t>(e);
    ++pos_.Line;
    pos_.Column = 1;
    *out_++ = MakeToken(TokenType::kNewline, ub, ue, PosCode(ub + 1), PosCode(ue + 1));
    i_ = e;
    return;
  }
  Sync(b);
  if (out_) {
    PosCode start = CodeHere(b);
    pos_.Byte += static_cast<int64_t>(e - b);
    ++pos_.Line;
    pos_.Column = 1;
    // The new line starts at column 1 again, which can make positions plain after a line that was
    // not.
    UpdatePlain();
    *out_++ = MakeToken(TokenType::kNewline, ub, ue, start, CodeHere(e));
  } else {
    SpanPos start = pos_;
    pos_.Byte += static_cast<int64_t>(e - b);
    ++pos_.Line;
    pos_.Column = 1;
    sink_->push_back(Token{TokenType::kNewline, ub, ue, start, pos_});
  }
  i_ = e;
}

// For text of ASCII bytes without a line feed, where the end is the start plus the length in both
// bytes and columns. On a plain line the codes need no lookup: an identifier at offsets 4 to 7
// gets the codes 5 and 8.
inline void Scanner::EmitAscii(TokenType type, size_t b, size_t e) {
  if (out_ && plain_) [[likely]] {
    // pos_ stays behind (see Sync).
    if (NeedsCheck(type)) check_mark_ = true;
    *out_++ = MakeToken(type, static_cast<uint32_t>(b), static_cast<uint32_t>(e),
                         PosCode(static_cast<uint32_t>(b) + 1), PosCode(static_cast<uint32_t>(e) + 1));
    i_ = e;
    return;
  }
  EmitAsciiSlow(type, b, e);
}

void Scanner::EmitAsciiSlow(TokenType type, size_t b, size_t e) {
  Sync(b);
  const auto ub = static_cast<uint32_t>(b), ue = static_cast<uint32_t>(e);
  // The end is worked out in a copy and `pos_` stays at the start of the token. The Sync for a
  // later token covers these bytes, so advancing `pos_` here as well would have to go together
  // with a change there.
  Pos finish = pos_;
  finish.Byte += static_cast<int64_t>(e - b);
  finish.Column += static_cast<int64_t>(e - b);
  if (out_) {
    // Bytes and columns advance together: a start that is not plain has
    // an end that is not either.
    PosCode start_code = positions_->Encode(pos_);
    if (NeedsCheck(type)) check_mark_ = true;
    *out_++ = MakeToken(type, ub, ue, start_code, positions_->Encode(finish));
  } else {
    sink_->push_back(Token{type, ub, ue, pos_, finish});
  }
  i_ = e;
}

// Takes ASCII text that may span lines. Without a line feed it is handed to EmitAscii; otherwise
// the position has to be brought up to date, as later tokens are on another line.
void Scanner::EmitAsciiText(TokenType type, size_t b, size_t e) {
  size_t breaks = 0, last = 0;
  for (size_t k = b; k < e; ++k) {
    if (s_[k] == '\n') {
      ++breaks;
      last = k;
    }
  }
  if (breaks == 0) {
    EmitAscii(type, b, e);
    return;
  }
  // Each line feed (alone or after a carriage return) starts a line; every
  // other byte is a column.
  Sync(b);
  const auto ub = static_cast<uint32_t>(b), ue = static_cast<uint32_t>(e);
  const bool plain_before = plain_;
  SpanPos start = pos_;
  PosCode start_code{};
  if (out_) start_code = CodeHere(b);
  pos_.Byte += static_cast<int64_t>(e - b);
  pos_.Line += static_cast<int64_t>(breaks);
  // The column counts the bytes after the last line feed. For "ab\ncd" at offsets 10 to 15 the
  // line feed is at 12, so the column is 1 + (15 - 12 - 1) = 3, just after "cd".
  pos_.Column = 1 + static_cast<int64_t>(e - last - 1);
  if (out_) {
    // ASCII text keeps a plain position plain, so only one that was not plain is looked at again;
    // the line break may have made it plain.
    if (!plain_before) UpdatePlain();
    if (NeedsCheck(type)) check_mark_ = true;
    *out_++ = MakeToken(type, ub, ue, start_code, CodeHere(e));
  } else {
    sink_->push_back(Token{type, ub, ue, start, pos_});
  }
  i_ = e;
}

void Scanner::EmitText(TokenType type, size_t b, size_t e) {
  if (IsAscii(s_, b, e)) {
    EmitAsciiText(type, b, e);
  } else {
    Emit(type, b, e);
  }
}

// The rest of the input cannot be scanned in the current mode.
void Scanner::Fail() {
  // Only the outermost level of a bare template turns the rest into literal text; in a heredoc it
  // becomes kInvalid. What leads here is a '$' or '%' as the last byte, or a carriage return
  // without a line feed. As everything up to `n_` is used, the next step emits kEOF.
  bool literal = bare_ && frames_.size() == 1;
  Emit(literal ? TokenType::kStringLit : TokenType::kInvalid, i_, n_);
  MarkEscapes();
}

void Scanner::EnterSequence(TokenType type, size_t len) {
  EmitAscii(type, i_, i_ + len);
  // The depth is raised first and then remembered, so the matching closer is the one met at the
  // same depth. In "${ {a=1} }" the sequence stores 1 and the inner brace raises the count to 2.
  // The first '}' finds 2 and is ordinary, the second finds 1 and ends the sequence.
  ++braces_;
  ret_braces_.push_back(braces_);
  frames_.push_back(Frame{Mode::kMain});
}

// Length of "${", "${~", "%{" or "%{~" at i, or 0.
size_t Scanner::SequenceOpener(size_t i) const {
  unsigned char c = At(i);
  if ((c == '$' || c == '%') && At(i + 1) == '{') return At(i + 2) == '~' ? 3 : 2;
  return 0;
}

// Length of a literal piece that starts with a lone '$' or '%' at i: the
// escapes "$${" / "%%{" (with an optional '~'), or the character alone.
// Returns 0 at the end of input, where nothing can be decided.
size_t Scanner::DollarPercentLiteral(size_t i) const {
  unsigned char c = At(i);
  if (i + 1 >= n_) return 0;
  // Both characters must be the same. "$${" is an escape of length 3, but "$%{" gives a lone '$'
  // followed by a real "%{" opener. In "$$${" the first '$' is a piece of its own and the escape
  // starts at the second.
  if (At(i + 1) == c && At(i + 2) == '{') return At(i + 3) == '~' ? 4 : 3;
  return 1;
}

void Scanner::ScanMain() {
  unsigned char c = At(i_);
  if (c == ' ' || c == '\t') {
    size_t j = i_ + 1;
    while (j < n_ && (s_[j] == ' ' || s_[j] == '\t')) ++j;
    i_ = j;
    // Trailing blanks produce no token. The next step then emits kEOF at the very end, after the
    // blanks.
    if (j >= n_) return;
    c = static_cast<unsigned char>(s_[j]);
  }
  switch (c) {
    case '\n':
      EmitNewline(i_, i_ + 1);
      return;
    case '\r':
      // A carriage return and line feed form one newline token of two bytes; a carriage return
      // alone is invalid.
      if (At(i_ + 1) == '\n') {
        EmitNewline(i_, i_ + 2);
      } else {
        EmitAscii(TokenType::kInvalid, i_, i_ + 1);
      }
      return;
    case '#':
      ScanLineComment(i_ + 1);
      return;
    case '/':
      if (At(i_ + 1) == '/') {
        ScanLineComment(i_ + 2);
        return;
      }
      if (At(i_ + 1) == '*' && i_ + 2 < no_comment_end_from_) {
        size_t k = s_.find("*/", i_ + 2);
        if (k != std::string_view::npos) {
          EmitText(TokenType::kComment, i_, k + 2);
          return;
        }
        // No "*/" anywhere after here: later openers need not look again.
        no_comment_end_from_ = i_ + 2;
      }
      EmitAscii(TokenType::kSlash, i_, i_ + 1);
      return;
    case '"':
      EmitAscii(TokenType::kOQuote, i_, i_ + 1);
      frames_.push_back(Frame{Mode::kString});
      return;
    case '<':
      // TryHeredoc writes nothing when it returns false, so the operator tests below still see the
      // same offset. "a << b" therefore yields two kLessThan tokens.
      if (At(i_ + 1) == '<' && TryHeredoc()) return;
      if (At(i_ + 1) == '=') {
        EmitAscii(TokenType::kLessThanEq, i_, i_ + 2);
      } else {
        EmitAscii(TokenType::kLessThan, i_, i_ + 1);
      }
      return;
    case '>':
      Emit2('=', TokenType::kGreaterThanEq, TokenType::kGreaterThan);
      return;
    case '=':
      if (At(i_ + 1) == '=') {
        EmitAscii(TokenType::kEqualOp, i_, i_ + 2);
      } else if (At(i_ + 1) == '>') {
        EmitAscii(TokenType::kFatArrow, i_, i_ + 2);
      } else {
        EmitAscii(TokenType::kEqual, i_, i_ + 1);
      }
      return;
    case '!':
      Emit2('=', TokenType::kNotEqual, TokenType::kBang);
      return;
    case '&':
      Emit2('&', TokenType::kAnd, TokenType::kBitwiseAnd);
      return;
    case '|':
      Emit2('|', TokenType::kOr, TokenType::kBitwiseOr);
      return;
    case '.':
      if (At(i_ + 1) == '.' && At(i_ + 2) == '.') {
        EmitAscii(TokenType::kEllipsis, i_, i_ + 3);
      } else {
        EmitAscii(TokenType::kDot, i_, i_ + 1);
      }
      return;
    case '{':
      EmitAscii(TokenType::kOBrace, i_, i_ + 1);
      ++braces_;
      return;
    case '}':
      // CloseBrace decides from the depth whether this brace ends a template sequence or an
      // ordinary block.
      CloseBrace(1);
      return;
    case '~':
      if (At(i_ + 1) == '}') {
        CloseBrace(2);
      } else {
        EmitAscii(TokenType::kBitwiseNot, i_, i_ + 1);
      }
      return;
    case '[':
      EmitAscii(TokenType::kOBrack, i_, i_ + 1);
      return;
    case ']':
      EmitAscii(TokenType::kCBrack, i_, i_ + 1);
      return;
    case '(':
      EmitAscii(TokenType::kOParen, i_, i_ + 1);
      return;
    case ')':
      EmitAscii(TokenType::kCParen, i_, i_ + 1);
      return;
    case ',':
      EmitAscii(TokenType::kComma, i_, i_ + 1);
      return;
    case '*':
      EmitAscii(TokenType::kStar, i_, i_ + 1);
      return;
    case '%':
      EmitAscii(TokenType::kPercent, i_, i_ + 1);
      return;
    case '+':
      EmitAscii(TokenType::kPlus, i_, i_ + 1);
      return;
    case '-':
      EmitAscii(TokenType::kMinus, i_, i_ + 1);
      return;
    case '?':
      EmitAscii(TokenType::kQuestion, i_, i_ + 1);
      return;
    case ':':
      EmitAscii(TokenType::kColon, i_, i_ + 1);
      return;
    case '^':
      EmitAscii(TokenType::kBitwiseXor, i_, i_ + 1);
      return;
    case ';':
      EmitAscii(TokenType::kSemicolon, i_, i_ + 1);
      return;
    case '`':
      EmitAscii(TokenType::kBacktick, i_, i_ + 1);
      return;
    case '\'':
      EmitAscii(TokenType::kApostrophe, i_, i_ + 1);
      return;
    default:
      break;
  }
  if (IsDigit(c)) {
    ScanNumber();
    return;
  }
  if (IsAsciiIdentStart(c)) {
    size_t j = i_ + 1;
    while (j < n_ && IsAsciiIdentCont(static_cast<unsigned char>(s_[j]))) ++j;
    // A pure ASCII name takes the cheap path. If the run stopped at a non-ASCII byte, IdentEnd
    // carries on from there, so that a mixed name stays one token.
    if (j >= n_ || static_cast<unsigned char>(s_[j]) < 0x80) {
      EmitAscii(TokenType::kIdent, i_, j);
    } else {
      Emit(TokenType::kIdent, i_, IdentEnd(j));
    }
    return;
  }
  unicode::Rune r = unicode::DecodeAt(s_, i_);
  if (r.len == 0) {
    // Only one byte is used for bad encoding, so scanning can pick up again at the very next byte.
    Emit(TokenType::kBadUTF8, i_, i_ + 1);
  } else if (unicode::IsIDStart(r.cp)) {
    Emit(TokenType::kIdent, i_, IdentEnd(i_ + r.len));
  } else {
    // The whole character goes into one token; CheckSlow relies on this when it compares the text
    // with the curly quotes.
    Emit(TokenType::kInvalid, i_, i_ + r.len);
  }
}

// The common tokens of the main mode on plain lines, as ScanMain scans
// them, in one loop; returns at the first token it leaves to ScanMain (and
// after a quote, which changes the mode).
void Scanner::ScanMainFast(CodedToken* limit) {
  const char* s = s_.data();
  const size_t n = n_;
  size_t i = i_;
  CodedToken* out = out_;
  auto at = [&](size_t k) { return k < n ? static_cast<unsigned char>(s[k]) : 0; };
  // An operator of two characters when `second` follows, else of one.
  auto one_or_two = [&](char second, TokenType two, TokenType one) {
    if (at(i + 1) == static_cast<unsigned char>(second)) {
      i += 2;
      return two;
    }
    ++i;
    return one;
  };
  while (out < limit && i < n) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == ' ' || c == '\t') {
      do ++i;
      while (i < n && (s[i] == ' ' || s[i] == '\t'));
      if (i >= n) break;
      c = static_cast<unsigned char>(s[i]);
    }
    const size_t b = i;
    TokenType type;
    switch (c) {
      case '\n':
        ++i;
        // Moving the position to the start of the line here means that a later Sync has only ASCII
        // bytes of the current line to cover.
        pos_.Byte = base_ + static_cast<int64_t>(i);
        ++pos_.Line;
        pos_.Column = 1;
        type = TokenType::kNewline;
        break;
      case '{':
        ++i;
        ++braces_;
        type = TokenType::kOBrace;
        break;
      case '[':
        ++i;
        type = TokenType::kOBrack;
        break;
      case ']':
        ++i;
        type = TokenType::kCBrack;
        break;
      case '(':
        ++i;
        type = TokenType::kOParen;
        break;
      case ')':
        ++i;
        type = TokenType::kCParen;
        break;
      case ',':
        ++i;
        type = TokenType::kComma;
        break;
      case '*':
        ++i;
        type = TokenType::kStar;
        break;
      case '%':
        ++i;
        type = TokenType::kPercent;
        break;
      case '+':
        ++i;
        type = TokenType::kPlus;
        break;
      case '-':
        ++i;
        type = TokenType::kMinus;
        break;
      case '?':
        ++i;
        type = TokenType::kQuestion;
        break;
      case ':':
        ++i;
        type = TokenType::kColon;
        break;
      case '.':
        if (at(i + 1) == '.' && at(i + 2) == '.') {
          i += 3;
          type = TokenType::kEllipsis;
        } else {
          ++i;
          type = TokenType::kDot;
        }
        break;
      case '=':
        if (at(i + 1) == '>') {
          i += 2;
          type = TokenType::kFatArrow;
        } else {
          type = one_or_two('=', TokenType::kEqualOp, TokenType::kEqual);
        }
        break;
      case '!':
        type = one_or_two('=', TokenType::kNotEqual, TokenType::kBang);
        break;
      case '>':
        type = one_or_two('=', TokenType::kGreaterThanEq, TokenType::kGreaterThan);
        break;
      case '<':
        if (at(i + 1) == '<') goto leave;  // maybe a heredoc
        type = one_or_two('=', TokenType::kLessThanEq, TokenType::kLessThan);
        break;
      case '&':
        // A single '&' is a bitwise operator that CheckSlow reports, so it has to pass through
        // EmitAscii, which marks it. The same holds for a single '|' below.
        if (at(i + 1) != '&') goto leave;
        i += 2;
        type = TokenType::kAnd;
        break;
      case '|':
        if (at(i + 1) != '|') goto leave;
        i += 2;
        type = TokenType::kOr;
        break;
      case '"':
        *out++ = MakeToken(TokenType::kOQuote, static_cast<uint32_t>(b), static_cast<uint32_t>(b + 1),
                            PosCode(static_cast<uint32_t>(b) + 1), PosCode(static_cast<uint32_t>(b) + 2));
        i = b + 1;
        frames_.push_back(Frame{Mode::kString});
        goto leave;
      default:
        // Numbers, comments, '}' and '~', carriage returns, non-ASCII bytes and the characters
        // that CheckSlow reports all leave here, with `i` still at their first byte.
        if (!IsAsciiIdentStart(c)) goto leave;
        ++i;
        while (i < n && IsAsciiIdentCont(static_cast<unsigned char>(s[i]))) ++i;
        if (i < n && static_cast<unsigned char>(s[i]) >= 0x80) {
          // Going back to the first byte lets ScanMain read the name as a whole; otherwise its
          // ASCII part would be skipped.
          i = b;
          goto leave;
        }
        type = TokenType::kIdent;
        break;
    }
    *out++ = MakeToken(type, static_cast<uint32_t>(b), static_cast<uint32_t>(i), PosCode(static_cast<uint32_t>(b) + 1),
                        PosCode(static_cast<uint32_t>(i) + 1));
  }
leave:
  // The members must hold the new offset and output pointer before the caller goes on, since Step
  // and the emitters read them.
  i_ = i;
  out_ = out;
}

void Scanner::Emit2(char second, TokenType two, TokenType one) {
  if (At(i_ + 1) == static_cast<unsigned char>(second)) {
    EmitAscii(two, i_, i_ + 2);
  } else {
    EmitAscii(one, i_, i_ + 1);
  }
}

// `j` may be in the middle of a name. The result is the first offset that cannot belong to it; a
// badly encoded byte ends the name and is left for the next step.
size_t Scanner::IdentEnd(size_t j) const {
  while (j < n_) {
    unsigned char c = static_cast<unsigned char>(s_[j]);
    if (c < 0x80) {
      if (!IsAsciiIdentCont(c)) break;
      ++j;
      continue;
    }
    unicode::Rune r = unicode::DecodeAt(s_, j);
    if (r.len == 0 || !unicode::IsIDContinue(r.cp)) break;
    j += r.len;
  }
  return j;
}

void Scanner::ScanNumber() {
  size_t j = i_ + 1;
  while (j < n_) {
    unsigned char c = static_cast<unsigned char>(s_[j]);
    // Dots are not counted, so "1.2.3" is one token. Dots at the end are given back after the
    // loop: "1..." becomes the number "1" and an ellipsis. That loop stops at the latest at the
    // first byte, which is a digit.
    if (IsDigit(c) || c == '.') {
      ++j;
    } else if (c == 'e' || c == 'E') {
      // An exponent is taken only with at least one digit after it. "1e5" and "1e+5" are whole
      // numbers, while "1em" gives the number "1" and the identifier "em".
      if (IsDigit(At(j + 1))) {
        j += 2;
      } else if ((At(j + 1) == '+' || At(j + 1) == '-') && IsDigit(At(j + 2))) {
        j += 3;
      } else {
        break;
      }
    } else {
      break;
    }
  }
  while (s_[j - 1] == '.') --j;
  EmitAscii(TokenType::kNumberLit, i_, j);
}

void Scanner::ScanLineComment(size_t j) {
  size_t k = s_.find('\n', j);
  // The line feed is part of the comment token, so no kNewline follows a line comment. A comment
  // on the last line may end without one.
  EmitText(TokenType::kComment, i_, k == std::string_view::npos ? n_ : k + 1);
}

// Tries to read a heredoc opener and touches no state until all of it has matched. For "<<-EOT\n"
// at offset 0 the marker is 3 to 6 and the token ends at 7: the '-' is outside the marker, the
// line break inside the token.
bool Scanner::TryHeredoc() {
  size_t j = i_ + 2;
  if (At(j) == '-') ++j;
  size_t mb = j;
  unsigned char c = At(j);
  if (IsAsciiIdentStart(c)) {
    j = IdentEnd(j + 1);
  } else {
    unicode::Rune r = unicode::DecodeAt(s_, j);
    if (r.len == 0 || !unicode::IsIDStart(r.cp)) return false;
    j = IdentEnd(j + r.len);
  }
  size_t me = j;
  size_t end;
  if (At(j) == '\n') {
    end = j + 1;
  } else if (At(j) == '\r' && At(j + 1) == '\n') {
    end = j + 2;
  } else {
    // The line break must follow the marker directly; even a blank between them means that this is
    // no heredoc.
    return false;
  }
  EmitText(TokenType::kOHeredoc, i_, end);
  Frame f{Mode::kHeredoc};
  // The first body line may already be the closing marker, which makes an empty heredoc possible.
  f.start_of_line = true;
  f.marker_begin = static_cast<uint32_t>(mb);
  f.marker_end = static_cast<uint32_t>(me);
  frames_.push_back(f);
  return true;
}

void Scanner::CloseBrace(size_t len) {
  // Compared before the count is lowered, since EnterSequence stored the depth with its own brace
  // included. "~}" gets the sequence-end type even without a match, but only a match leaves the
  // mode.
  bool ret = !ret_braces_.empty() && ret_braces_.back() == braces_;
  if (ret || len == 2) {
    EmitAscii(TokenType::kTemplateSeqEnd, i_, i_ + len);
  } else {
    EmitAscii(TokenType::kCBrace, i_, i_ + len);
  }
  --braces_;
  if (ret) {
    ret_braces_.pop_back();
    frames_.pop_back();
  }
}

void Scanner::ScanString() {
  unsigned char c = At(i_);
  if (c == '"') {
    EmitAscii(TokenType::kCQuote, i_, i_ + 1);
    frames_.pop_back();
    return;
  }
  // Must come before the test for a lone '$' or '%', because DollarPercentLiteral would take the
  // '$' of "${" as a literal character.
  if (size_t len = SequenceOpener(i_)) {
    EnterSequence(c == '$' ? TokenType::kTemplateInterp : TokenType::kTemplateControl, len);
    return;
  }
  if (c == '$' || c == '%') {
    size_t len = DollarPercentLiteral(i_);
    if (len == 0) {
      EmitAscii(TokenType::kInvalid, i_, i_ + 1);
    } else {
      EmitAscii(TokenType::kQuotedLit, i_, i_ + len);
      MarkEscapes();
    }
    return;
  }
  if (c == '\r' || c == '\n') {
    // Successive line breaks are joined into one token, so blank lines inside quotes lead to one
    // diagnostic and not one per line. The string mode goes on afterwards.
    size_t j = i_ + 1;
    while (j < n_ && (s_[j] == '\r' || s_[j] == '\n')) ++j;
    EmitAsciiText(TokenType::kQuotedNewline, i_, j);
    return;
  }
  size_t j = i_;
  bool ascii = true;
  bool escapes = false;
  while (j < n_) {
    unsigned char d = static_cast<unsigned char>(s_[j]);
    if (!(kClass[d] & kQuotedStop)) {
      ++j;
      continue;
    }
    if (d == '$' || d == '%' || d == '"' || d == '\r' || d == '\n') break;
    if (d == '\\') {
      escapes = true;
      unsigned char e = At(j + 1);
      // A backslash with nothing on its line to escape ends the run before it, and the next step
      // finds it at the front and reports it as invalid.
      if (j + 1 >= n_ || e == '\r' || e == '\n') break;
      if (e < 0x80) {
        // Taking the escaped character along keeps an escaped quote from ending the string: in
        // a\"b" the literal covers a\"b and stops at the last quote.
        j += 2;
        continue;
      }
      unicode::Rune r = unicode::DecodeAt(s_, j + 1);
      if (r.len == 0) break;
      ascii = false;
      j += 1 + r.len;
      continue;
    }
    unicode::Rune r = unicode::DecodeAt(s_, j);
    if (r.len == 0) break;
    ascii = false;
    j += r.len;
  }
  if (j > i_) {
    // Quoted literals have no line breaks; without other than ASCII text
    // every byte is a column.
    if (ascii) {
      EmitAscii(TokenType::kQuotedLit, i_, j);
    } else {
      Emit(TokenType::kQuotedLit, i_, j);
    }
    if (escapes) MarkEscapes();
  } else if (c == '\\') {
    // An empty run leaves just two cases, as quotes, '$', '%' and line breaks were handled above:
    // a backslash that escapes nothing, or a badly encoded byte.
    EmitAscii(TokenType::kInvalid, i_, i_ + 1);
  } else {
    Emit(TokenType::kBadUTF8, i_, i_ + 1);
  }
}

// Length of the line break at j ("\n" or "\r\n"), or 0.
size_t Scanner::EndOfLine(size_t j) const {
  if (At(j) == '\n' && j < n_) return 1;
  if (At(j) == '\r' && At(j + 1) == '\n') return 2;
  return 0;
}

// Scans one literal piece of a heredoc or bare template. Returns false when
// nothing here can be a literal piece.
bool Scanner::ScanTemplateLiteral(bool heredoc) {
  unsigned char c = At(i_);
  size_t j = i_;
  bool whole_run = true;
  bool ascii = true;
  const bool escapes = c == '$' || c == '%';
  if (escapes) {
    size_t len = DollarPercentLiteral(i_);
    if (len == 0) return false;
    j = i_ + len;
    // Text and escapes take the line break after them into the same piece, but a lone '$' or '%'
    // does not: "$\n" gives two pieces, "$${\n" gives one of four bytes.
    whole_run = len > 1;
  } else {
    while (j < n_) {
      unsigned char d = static_cast<unsigned char>(s_[j]);
      if (!(kClass[d] & kTemplateStop)) {
        ++j;
        continue;
      }
      if (d == '$' || d == '%' || d == '\r' || d == '\n') break;
      unicode::Rune r = unicode::DecodeAt(s_, j);
      if (r.len == 0) break;
      ascii = false;
      j += r.len;
    }
  }
  size_t eol = whole_run ? EndOfLine(j) : 0;
  // No progress means a badly encoded byte or a carriage return without a line feed; the callers
  // tell these apart. A line break alone does count as a piece.
  if (j == i_ && eol == 0) return false;
  if (!heredoc) {
    if (ascii) {
      EmitAsciiText(TokenType::kStringLit, i_, j + eol);
    } else {
      Emit(TokenType::kStringLit, i_, j + eol);
    }
    if (escapes) MarkEscapes();
    return true;
  }
  Frame& f = frames_.back();
  if (eol == 0) {
    // More text on this line must not be taken for the closing marker. As this branch has no line
    // break, a marker at the very end of the input is literal text too and does not close the
    // heredoc.
    f.start_of_line = false;
    if (ascii) {
      EmitAscii(TokenType::kStringLit, i_, j);
    } else {
      Emit(TokenType::kStringLit, i_, j);
    }
    if (escapes) MarkEscapes();
    return true;
  }
  size_t end = j + eol;
  if (f.start_of_line) {
    std::string_view marker = s_.substr(f.marker_begin, f.marker_end - f.marker_begin);
    // Leading ASCII white space aside, a line that starts with another
    // ASCII byte than the marker cannot be the marker.
    size_t k = i_;
    while (k < j && (s_[k] == ' ' || s_[k] == '\t' || s_[k] == '\v' || s_[k] == '\f')) ++k;
    // A cheap test that spares most lines the trimming. TryHeredoc accepts only markers with a
    // first character, so `marker[0]` exists, and a blank line that gets through cannot equal the
    // marker.
    bool maybe = k == j || static_cast<unsigned char>(s_[k]) >= 0x80 || s_[k] == marker[0];
    if (maybe && unicode::TrimSpace(s_.substr(i_, end - i_)) == marker) {
      // The closing line becomes two tokens, the marker with its indentation and then the line
      // break, so that the main mode sees a newline after the heredoc. This is the step that needs
      // two slots in Fill.
      if (ascii) {
        EmitAscii(TokenType::kCHeredoc, i_, j);
        EmitNewline(j, end);
      } else {
        Emit(TokenType::kCHeredoc, i_, j);
        Emit(TokenType::kNewline, j, end);
      }
      frames_.pop_back();
      return true;
    }
  }
  f.start_of_line = true;
  if (ascii) {
    EmitAsciiText(TokenType::kStringLit, i_, end);
  } else {
    Emit(TokenType::kStringLit, i_, end);
  }
  if (escapes) MarkEscapes();
  return true;
}

void Scanner::ScanHeredoc() {
  unsigned char c = At(i_);
  if (size_t len = SequenceOpener(i_)) {
    // Has to happen before EnterSequence pushes a frame, after which back() is no longer the
    // heredoc. It keeps the text after "${x}" on the same line from closing the heredoc.
    frames_.back().start_of_line = false;
    EnterSequence(c == '$' ? TokenType::kTemplateInterp : TokenType::kTemplateControl, len);
    return;
  }
  if (ScanTemplateLiteral(true)) return;
  if (c >= 0x80 && unicode::DecodeAt(s_, i_).len == 0) {
    Emit(TokenType::kBadUTF8, i_, i_ + 1);
    return;
  }
  Fail();
}

void Scanner::ScanBare() {
  unsigned char c = At(i_);
  if (size_t len = SequenceOpener(i_)) {
    EnterSequence(c == '$' ? TokenType::kTemplateInterp : TokenType::kTemplateControl, len);
    return;
  }
  if (ScanTemplateLiteral(false)) return;
  // Only a bad byte is skipped on its own so that the template can go on; other input that is no
  // literal piece ends the scan through Fail.
  if (c >= 0x80 && unicode::DecodeAt(s_, i_).len == 0) {
    Emit(TokenType::kBadUTF8, i_, i_ + 1);
    return;
  }
  Fail();
}

std::vector<Token> Scan(std::string_view src, Pos start, ScanMode mode) {
  Scanner sc(src, start, mode);
  std::vector<Token> out;
  for (;;) {
    // The result ends with exactly one kEOF token, which for empty input is its only element.
    out.push_back(sc.Next());
    if (out.back().type == TokenType::kEOF) return out;
  }
}

void TokenChecker::CheckSlow(const CodedToken& t) {
  const std::string& filename = filename_;
  Diagnostics& diags = out_;
  auto TokRange = [this](const CodedToken& tok, const std::string& name) {
    // Codes are turned back into positions only when a diagnostic is really built. `positions_`
    // has to be the object that encoded these tokens, and `src_` the text their offsets refer to.
    return Range{name, positions_.Decode(tok.start), positions_.Decode(tok.finish)};
  };
  {
    switch (t.type) {
      case TokenType::kBitwiseAnd:
      case TokenType::kBitwiseOr:
      case TokenType::kBitwiseXor:
      case TokenType::kBitwiseNot:
        // The four bitwise operators share one count, so together they give at most four
        // diagnostics. '^' gets no suggestion, as it has no boolean counterpart here.
        if (told_bitwise_ < 4) {
          std::string suggestion;
          if (t.type == TokenType::kBitwiseAnd) suggestion = " Did you mean boolean AND (\"&&\")?";
          if (t.type == TokenType::kBitwiseOr) suggestion = " Did you mean boolean OR (\"||\")?";
          if (t.type == TokenType::kBitwiseNot) suggestion = " Did you mean boolean NOT (\"!\")?";
          diags.Append({Severity::kError, "Unsupported operator",
                        "Bitwise operators are not supported." + suggestion, TokRange(t, filename),
                        std::nullopt});
          ++told_bitwise_;
        }
        break;
      case TokenType::kBacktick:
        // Reports the first and third occurrence, since such quotes tend to come in pairs.
        // Counting from 0, the values 0 and 2 report and 1 does not; the count then stops at 3,
        // which is odd, so later ones stay silent. Apostrophes work the same way.
        if (told_backtick_ % 2 == 0) {
          diags.Append({Severity::kError, "Invalid character",
                        "The \"`\" character is not valid. To create a multi-line string, use the "
                        "\"heredoc\" syntax, like \"<<EOT\".",
                        TokRange(t, filename), std::nullopt});
        }
        if (told_backtick_ <= 2) ++told_backtick_;
        break;
      case TokenType::kApostrophe:
        if (told_apostrophe_ % 2 == 0) {
          diags.Append({Severity::kError, "Invalid character",
                        "Single quotes are not valid. Use double quotes (\") to enclose strings.",
                        TokRange(t, filename), std::nullopt});
        }
        if (told_apostrophe_ <= 2) ++told_apostrophe_;
        break;
      case TokenType::kSemicolon:
        if (told_semicolon_ < 1) {
          diags.Append({Severity::kError, "Invalid character",
                        "The \";\" character is not valid. Use newlines to separate arguments and "
                        "blocks, and commas to separate items in collection values.",
                        TokRange(t, filename), std::nullopt});
          ++told_semicolon_;
        }
        break;
      case TokenType::kBadUTF8:
        if (told_bad_utf8_ < 1) {
          diags.Append({Severity::kError, "Invalid character encoding",
                        "All input files must be UTF-8 encoded. Ensure that UTF-8 encoding is "
                        "selected in your editor.",
                        TokRange(t, filename), std::nullopt});
          ++told_bad_utf8_;
        }
        break;
      case TokenType::kQuotedNewline:
        diags.Append({Severity::kError, "Invalid multi-line string",
                      "Quoted strings may not be split over multiple lines. To produce a "
                      "multi-line string, either use the \\n escape to represent a newline "
                      "character or use the \"heredoc\" multi-line template syntax.",
                      TokRange(t, filename), std::nullopt});
        break;
      case TokenType::kInvalid: {
        std::string_view chars = src_.substr(t.begin, t.end - t.begin);
        // Matches only when the token is exactly one curly quote. A longer invalid token, such as
        // the rest of the input from Fail, gets the general message.
        if (chars == "\u201C" || chars == "\u201D") {
          diags.Append({Severity::kError, "Invalid character",
                        "\"Curly quotes\" are not valid here. These can sometimes be inadvertently "
                        "introduced when sharing code via documents or discussion forums. It might "
                        "help to replace the character with a \"straight quote\".",
                        TokRange(t, filename), std::nullopt});
        } else {
          diags.Append({Severity::kError, "Invalid character",
                        "This character is not used within the language.", TokRange(t, filename),
                        std::nullopt});
        }
        break;
      }
      default:
        break;
    }
  }
}

}  // namespace hcl::syntax
