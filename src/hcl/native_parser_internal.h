// The native-syntax parser's class, shared by the files that implement it
// and by nothing else: native_parser.cc (token peeking, recovery and the
// entry points), native_parser_bodies.cc, native_parser_expressions.cc and
// native_parser_templates.cc. The token reads and the nesting checks that
// every part calls are defined here, inline.
#ifndef OSTREL_HCL_NATIVE_PARSER_INTERNAL_H_
#define OSTREL_HCL_NATIVE_PARSER_INTERNAL_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/strings.h"
#include "hcl/native_parser.h"
#include "hcl/native_scanner.h"

namespace hcl::syntax::parser_internal {

// The parser reads coded tokens: a token's range is its two codes.
using Token = CodedToken;

// The nesting height of an expression tree; 0 for none.
inline uint32_t HeightOf(const Expr* e) { return e ? e->height : 0; }

inline TokenType OppositeBracket(TokenType ty) {
  switch (ty) {
    case TokenType::kOBrace:
      return TokenType::kCBrace;
    case TokenType::kOBrack:
      return TokenType::kCBrack;
    case TokenType::kOParen:
      return TokenType::kCParen;
    case TokenType::kOQuote:
      return TokenType::kCQuote;
    case TokenType::kOHeredoc:
      return TokenType::kCHeredoc;
    case TokenType::kCBrace:
      return TokenType::kOBrace;
    case TokenType::kCBrack:
      return TokenType::kOBrack;
    case TokenType::kCParen:
      return TokenType::kOParen;
    case TokenType::kCQuote:
      return TokenType::kOQuote;
    case TokenType::kCHeredoc:
      return TokenType::kOHeredoc;
    case TokenType::kTemplateControl:
    case TokenType::kTemplateInterp:
      return TokenType::kTemplateSeqEnd;
    case TokenType::kTemplateSeqEnd:
      return TokenType::kTemplateInterp;
    default:
      return TokenType::kInvalid;  // matches no token that recovery looks for
  }
}

struct TemplateToken {
  enum Kind : uint8_t { kLiteral, kInterp, kIf, kFor, kEndCtrl, kEnd };
  enum Ctrl : uint8_t { kElse, kEndIf, kEndFor };
  Kind kind;
  Ctrl ctrl = kElse;
  std::string_view val{};  // literal value
  Expr* expr = nullptr;    // interpolation, if condition, for collection
  std::string_view key_var{};
  std::string_view val_var{};
  Span range{};
};

class Parser {
 public:
  Parser(Arena& arena, Positions& positions, std::string_view src, const std::string& filename, Pos start,
         ScanMode mode)
      : arena_(arena),
        pos_(positions),
        src_(src),
        filename_(filename),
        scanner_(src, start, mode, positions),
        checker_(src, filename, positions, scan_diags_) {}

  // All diagnostics: the scanner's (for the whole input) before the parser's.
  void Finish(Diagnostics& out) {
    Token rest[64];
    while (!eof_seen_) {
      size_t n = scanner_.Fill(rest, 64);
      for (size_t k = 0; k < n; ++k) {
        checker_.Check(rest[k]);
        if (rest[k].type == TokenType::kEOF) eof_seen_ = true;
      }
      if (n == 0) break;
    }
    out.Extend(scan_diags_);
    for (Diagnostic& d : diags_) out.Append(std::move(d));
  }

  const Body* ParseBody(TokenType end);
  Expr* ParseExpression();
  Expr* ParseBareTemplate();

  // For ParseExpression at the top level.
  void PushNewlines(bool v) {
    newlines_.push_back(v);
    nl_ = v;
  }
  void PopNewlines() {
    newlines_.pop_back();
    nl_ = newlines_.empty() || newlines_.back();
  }
  // The next token that counts (newlines only where they are significant;
  // a line comment stands for its newline there). Valid until the next
  // read or look-ahead.
  const Token& Peek() {
    const Token* t = cur_;
    if (!t) [[unlikely]]
      t = &Current();
    // Comments, newlines where they do not count and the end need a closer
    // look.
    if ((t->type < TokenType::kComment || t->type > TokenType::kEOF) ||
        (t->type == TokenType::kNewline && nl_)) [[likely]] {
      peek_index_ = next_;
      return *t;
    }
    return PeekSlow();
  }
  bool recovery() const { return recovery_; }
  static Span SpanOf(const Token& t) { return Span{t.start, t.finish}; }
  void Error(std::string summary, std::string detail, const Span& subject,
             const Span* context = nullptr) {
    Diagnostic d;
    d.severity = Severity::kError;
    d.Summary = std::move(summary);
    d.Detail = std::move(detail);
    d.Subject = RangeOf(subject);
    if (context) d.Context = RangeOf(*context);
    diags_.push_back(std::move(d));
  }

 private:
  // ---- token peeking ----
  // Tokens are scanned on demand into a window that keeps the last token
  // read and everything after it that has been looked at.
  bool IncludingNewlines() const { return nl_; }
  const Token& Tok(size_t i) {
    if (i - win_base_ < win_size_) return win_[i - win_base_];
    return TokSlow(i);
  }
  // Tok(next_), kept in cur_ while it is in the window.
  const Token& Current() {
    const Token& t = Tok(next_);
    if (next_ - win_base_ < win_size_) cur_ = &t;
    return t;
  }
  [[gnu::noinline]] const Token& TokSlow(size_t i) {
    cur_ = nullptr;  // the window changes
    while (i >= win_base_ + win_size_) {
      if (eof_seen_) return eof_tok_;
      constexpr size_t kBatch = 64;  // a few tokens at a time: fewer calls, a bounded look-ahead
      if (next_ >= win_base_ + 1 + 512 && next_ - 1 < win_base_ + win_size_) {
        // Drop what lies before the last token read.
        size_t drop = next_ - 1 - win_base_;
        win_size_ -= drop;
        std::memmove(static_cast<void*>(win_.get()), win_.get() + drop, win_size_ * sizeof(Token));
        win_base_ += drop;
      }
      if (win_cap_ - win_size_ < kBatch) {
        size_t cap = std::max<size_t>(2 * win_cap_, 128);
        std::unique_ptr<Token[]> grown(new Token[cap]);
        if (win_size_) std::memcpy(static_cast<void*>(grown.get()), win_.get(), win_size_ * sizeof(Token));
        win_ = std::move(grown);
        win_cap_ = cap;
      }
      size_t first = win_size_;
      win_size_ += scanner_.Fill(win_.get() + first, kBatch);
      if (scanner_.TakeCheckMark()) {
        for (size_t k = first; k < win_size_; ++k) checker_.Check(win_[k]);
      }
      if (scanner_.done() && win_size_ > first) {
        // The end is the last token.
        eof_seen_ = true;
        eof_index_ = win_base_ + win_size_ - 1;
        eof_tok_ = win_[win_size_ - 1];
      }
    }
    return win_[i - win_base_];
  }
  size_t NextIndexUncached(bool* fake_newline);
  [[gnu::noinline]] const Token& PeekSlow();
  // The token read last; valid until the next read or look-ahead.
  const Token& Read();
  Span NextRange() { return SpanOf(Peek()); }
  Span PrevRange() {
    if (next_ == 0) return NextRange();
    return SpanOf(Tok(next_ - 1));
  }
  std::string_view Text(const Token& t) const { return std::string_view(src_.data() + t.begin, t.end - t.begin); }
  Range RangeOf(const Span& s) const { return Range{filename_, pos_.Decode(s.Start), pos_.Decode(s.End)}; }

  size_t Mark() const { return diags_.size(); }
  bool ErrorsSince(size_t mark) const { return diags_.size() > mark; }
  void SetRecovery() { recovery_ = true; }

  // ---- recovery ----
  Token Recover(TokenType end);
  void RecoverAfterBodyItem();

  // ---- nesting bounds ----
  bool Enter(const Span& where, int cost = 1);
  void Leave(int cost = 1) { depth_ -= cost; }
  bool TooHigh(uint32_t height, const Span& where);

  // ---- bodies ----
  struct Item {
    Attribute* attr = nullptr;
    Block* block = nullptr;
  };
  [[gnu::noinline]] Item ParseBodyItem();
  [[gnu::noinline]] Body* ParseSingleAttrBody();
  [[gnu::noinline]] Attribute* FinishParsingBodyAttribute(const Token& ident, bool single_line);
  [[gnu::noinline]] Block* FinishParsingBodyBlock(const Token& ident);
  [[gnu::noinline]] bool ParseQuotedStringLiteral(std::string_view* value, Span* range);

  // ---- expressions ----
  [[gnu::noinline]] Expr* ParseBinary(int min_level);
  Expr* ParseExpressionWithTraversals();
  Expr* ParseExpressionTerm();
  [[gnu::noinline]] Expr* ParseParens();
  [[gnu::noinline]] Expr* ParseTemplateTerm();
  [[gnu::noinline]] Expr* ParseUnary();
  [[gnu::noinline]] Expr* ParseExpressionTraversals(Expr* from);
  [[gnu::noinline]] Expr* FinishParsingFunctionCall(const Token& name);
  [[gnu::noinline]] Expr* ParseTupleCons();
  [[gnu::noinline]] Expr* ParseObjectCons();
  [[gnu::noinline]] Expr* FinishParsingForExpr(const Token& open);
  // Fills in `lit` where it stands.
  void NumberLitValue(const Token& tok, Literal& lit);
  Expr* MakeRelativeTraversal(Expr* expr, Traverser::Kind kind, std::string_view name, const Literal& key,
                              const Span& rng);
  Expr* Placeholder(const Span& rng, Literal::Kind kind = Literal::kUnknown);

  // ---- templates ----
  struct TemplateParts {
    std::vector<TemplateToken> tokens;
    Span range;
  };
  // Vectors for template tokens, reused across templates.
  std::vector<std::vector<TemplateToken>> token_pool_;
  struct TemplateInner {
    ArenaList<const Expr*> exprs;
    bool passthru;
    Span range;
  };
  [[gnu::noinline]] TemplateInner ParseTemplateInner(TokenType end, bool flush_heredoc);
  [[gnu::noinline]] TemplateParts ParseTemplateParts(TokenType end);
  std::string_view LiteralValue(const Token& tok, bool quoted);
  void FlushHeredocTemplateParts(TemplateParts& parts);

  // Second stage: the template tokens to expressions.
  ArenaList<const Expr*> TemplateParseRoot(std::vector<TemplateToken>& toks, size_t& pos);
  Expr* TemplateParseExpr(std::vector<TemplateToken>& toks, size_t& pos);
  [[gnu::noinline]] Expr* TemplateParseIf(std::vector<TemplateToken>& toks, size_t& pos);
  [[gnu::noinline]] Expr* TemplateParseFor(std::vector<TemplateToken>& toks, size_t& pos);
  static TemplateToken& TPeek(std::vector<TemplateToken>& toks, size_t pos) { return toks[pos]; }
  static TemplateToken& TRead(std::vector<TemplateToken>& toks, size_t& pos) {
    TemplateToken& t = toks[pos];
    if (t.kind != TemplateToken::kEnd) ++pos;
    return t;
  }
  Expr* MakeTemplate(ArenaList<const Expr*> parts, const Span& rng);

  template <class T>
  T* New(ExprKind kind, const Span& range) {
    T* n = arena_.New<T>();
    n->kind = kind;
    n->range = range;
    return n;
  }

  Arena& arena_;
  Positions& pos_;
  std::string_view src_;
  const std::string& filename_;
  Diagnostics scan_diags_;
  Scanner scanner_;
  TokenChecker checker_;
  // The window: win_size_ tokens from index win_base_ on, in room for win_cap_.
  // It keeps the last token read (PrevRange) and everything after it that
  // has been looked at; references into it last until the next look-ahead.
  std::unique_ptr<Token[]> win_;
  const Token* cur_ = nullptr;  // the token at next_, when known
  size_t win_size_ = 0;
  size_t win_cap_ = 0;
  size_t win_base_ = 0;
  bool eof_seen_ = false;
  size_t eof_index_ = SIZE_MAX;
  Token eof_tok_{};
  size_t next_ = 0;
  // Where the token Peek gave last is (the fake newline of a comment is
  // the comment's index).
  size_t peek_index_ = 0;
  // What PeekSlow found last, for the next_ and newline mode it was found for.
  size_t slow_next_ = SIZE_MAX;
  bool slow_nl_ = false;
  bool slow_fake_ = false;
  size_t slow_index_ = 0;
  bool nl_ = true;
  std::vector<bool> newlines_;
  bool recovery_ = false;
  int depth_ = 0;
  bool reported_depth_ = false;
  bool reported_height_ = false;
  Token fake_;
  Token read_;
  std::vector<Diagnostic> diags_;
  // The items of the lists being parsed (see ListCollector).
  std::vector<const Attribute*> attr_stack_;
  std::vector<const Block*> block_stack_;
  std::vector<const Expr*> expr_stack_;
  std::vector<ObjectConsItem> item_stack_;
  std::vector<std::string_view> label_stack_;
  std::vector<Span> label_range_stack_;
};

// ------------------------------------------------------ inline hot paths --

inline const Token& Parser::Read() {
  const Token& t = Peek();
  next_ = peek_index_ + 1;
  // The token after it, when it is in the window already.
  const size_t k = next_ - win_base_;
  cur_ = k < win_size_ ? &win_[k] : nullptr;
  return t;
}

inline bool Parser::Enter(const Span& where, int cost) {
  if (depth_ + cost > kMaxNesting) {
    if (!reported_depth_) {
      reported_depth_ = true;
      Error("Nesting too deep",
            base::Sprintf("Constructs may be nested at most %d levels deep.", kMaxNesting), where);
    }
    SetRecovery();
    return false;
  }
  depth_ += cost;
  return true;
}

inline bool Parser::TooHigh(uint32_t height, const Span& where) {
  if (height <= kMaxHeight) return false;
  if (!reported_height_) {
    reported_height_ = true;
    Error("Expression too complex",
          base::Sprintf("An expression may be at most %u levels deep.", kMaxHeight), where);
  }
  SetRecovery();
  return true;
}

}  // namespace hcl::syntax::parser_internal

#endif  // OSTREL_HCL_NATIVE_PARSER_INTERNAL_H_
