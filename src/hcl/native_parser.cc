#include "hcl/native_parser.h"

#include <algorithm>
#include <cstdint>
#include <unordered_set>
#include <vector>

#include "base/quote.h"
#include "base/strings.h"
#include "base/utf8.h"
#include "hcl/native_scanner.h"
#include "hcl/suggest.h"
#include "hcl/unicode.h"

namespace hcl::syntax {

namespace {

// The nesting height of an expression tree; 0 for none.
uint32_t HeightOf(const Expr* e) { return e ? e->height : 0; }

TokenType OppositeBracket(TokenType ty) {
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

bool BinaryOperator(TokenType ty, int* level, Operation* op) {
  switch (ty) {
    case TokenType::kOr:
      *level = 0, *op = Operation::kOr;
      return true;
    case TokenType::kAnd:
      *level = 1, *op = Operation::kAnd;
      return true;
    case TokenType::kEqualOp:
      *level = 2, *op = Operation::kEqual;
      return true;
    case TokenType::kNotEqual:
      *level = 2, *op = Operation::kNotEqual;
      return true;
    case TokenType::kGreaterThan:
      *level = 3, *op = Operation::kGreaterThan;
      return true;
    case TokenType::kGreaterThanEq:
      *level = 3, *op = Operation::kGreaterThanOrEqual;
      return true;
    case TokenType::kLessThan:
      *level = 3, *op = Operation::kLessThan;
      return true;
    case TokenType::kLessThanEq:
      *level = 3, *op = Operation::kLessThanOrEqual;
      return true;
    case TokenType::kPlus:
      *level = 4, *op = Operation::kAdd;
      return true;
    case TokenType::kMinus:
      *level = 4, *op = Operation::kSubtract;
      return true;
    case TokenType::kStar:
      *level = 5, *op = Operation::kMultiply;
      return true;
    case TokenType::kSlash:
      *level = 5, *op = Operation::kDivide;
      return true;
    case TokenType::kPercent:
      *level = 5, *op = Operation::kModulo;
      return true;
    default:
      return false;
  }
}

// Whether `s` is a decimal number as the value system reads it.
bool ValidNumber(std::string_view s) {
  size_t i = 0, n = s.size();
  auto digits = [&] {
    size_t b = i;
    while (i < n && s[i] >= '0' && s[i] <= '9') ++i;
    return i > b;
  };
  if (!digits()) return false;
  if (i < n && s[i] == '.') {
    ++i;
    digits();
  }
  if (i < n && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
    if (!digits()) return false;
  }
  return i == n;
}

bool IsHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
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

const char* CtrlName(TemplateToken::Ctrl c) {
  switch (c) {
    case TemplateToken::kElse:
      return "else";
    case TemplateToken::kEndIf:
      return "endif";
    case TemplateToken::kEndFor:
      return "endfor";
  }
  return "";
}

class Parser {
 public:
  Parser(Arena& arena, Positions& positions, std::string_view src, const std::string& filename, Pos start,
         ScanMode mode)
      : arena_(arena),
        pos_(positions),
        src_(src),
        filename_(filename),
        scanner_(src, start, mode),
        checker_(src, filename, scan_diags_) {}

  // All diagnostics: the scanner's (for the whole input) before the parser's.
  void Finish(Diagnostics& out) {
    while (!eof_seen_) {
      Token t = scanner_.Next();
      checker_.Check(t);
      if (t.type == TokenType::kEOF) eof_seen_ = true;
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
  const Token& Peek() {
    if (peek_next_ != next_ || peek_nl_ != nl_) [[unlikely]]
      Repeek();
    return *peek_;
  }
  bool recovery() const { return recovery_; }
  Span SpanOf(const Token& t) { return pos_.Make(t.start, t.finish); }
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
    if (i - win_base_ < win_.size()) return win_[i - win_base_];
    return TokSlow(i);
  }
  const Token& TokSlow(size_t i) {
    while (i >= win_base_ + win_.size()) {
      if (eof_seen_) return eof_tok_;
      size_t first = win_.size();
      scanner_.Fill(win_);
      peek_next_ = SIZE_MAX;  // the window may have moved
      for (size_t k = first; k < win_.size(); ++k) {
        const Token& t = win_[k];
        checker_.Check(t);
        if (t.type == TokenType::kEOF) {
          eof_seen_ = true;
          eof_index_ = win_base_ + k;
          eof_tok_ = t;
        }
      }
    }
    return win_[i - win_base_];
  }
  size_t NextIndexUncached(bool* fake_newline);
  void Repeek();
  // The token read last; valid until the next read or look-ahead.
  const Token& Read();
  Span NextRange() { return SpanOf(Peek()); }
  Span PrevRange() {
    if (next_ == 0) return NextRange();
    return SpanOf(Tok(next_ - 1));
  }
  std::string_view Text(const Token& t) const { return src_.substr(t.begin, t.end - t.begin); }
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
  Literal NumberLitValue(const Token& tok);
  Expr* MakeRelativeTraversal(Expr* expr, const Traverser& step, const Span& rng);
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
  std::vector<Token> win_;
  size_t win_base_ = 0;
  bool eof_seen_ = false;
  size_t eof_index_ = SIZE_MAX;
  Token eof_tok_{};
  size_t next_ = 0;
  // Where the next token is, for the next_ and newline mode it was found for.
  size_t peek_next_ = SIZE_MAX;
  bool peek_nl_ = false;
  bool peek_fake_ = false;
  size_t peek_index_ = 0;
  const Token* peek_ = nullptr;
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
};

// ---------------------------------------------------------------- peeking --

size_t Parser::NextIndexUncached(bool* fake_newline) {
  *fake_newline = false;
  for (size_t i = next_;; ++i) {
    if (eof_seen_ && i >= eof_index_) return eof_index_;
    const Token& t = Tok(i);
    if (t.type == TokenType::kComment) {
      // A line comment ends with its newline; when newlines count, it stands
      // for that newline.
      if (IncludingNewlines() && t.end > t.begin && src_[t.end - 1] == '\n') {
        *fake_newline = true;
        return i;
      }
      continue;
    }
    if (t.type == TokenType::kNewline && !IncludingNewlines()) continue;
    return i;
  }
}

const Token& Parser::Read() {
  if (peek_next_ != next_ || peek_nl_ != nl_) [[unlikely]]
    Repeek();
  next_ = peek_index_ + 1;
  if (next_ - 1 - win_base_ >= 512) [[unlikely]] {
    // Drop what lies before the last token read.
    size_t drop = next_ - 1 - win_base_;
    if (next_ - 1 < win_base_ + win_.size()) {
      win_.erase(win_.begin(), win_.begin() + static_cast<ptrdiff_t>(drop));
      win_base_ += drop;
      if (!peek_fake_) peek_ = &win_[next_ - 1 - win_base_];
    }
    peek_next_ = SIZE_MAX;
  }
  return *peek_;
}

void Parser::Repeek() {
  bool fake;
  peek_index_ = NextIndexUncached(&fake);
  peek_fake_ = fake;
  if (fake) {
    fake_ = Tok(peek_index_);
    fake_.type = TokenType::kNewline;
    fake_.begin = fake_.end - 1;
    peek_ = &fake_;
  } else {
    peek_ = &Tok(peek_index_);
  }
  peek_next_ = next_;
  peek_nl_ = nl_;
}

// --------------------------------------------------------------- recovery --

Token Parser::Recover(TokenType end) {
  TokenType start = OppositeBracket(end);
  recovery_ = true;
  int nest = 0;
  for (;;) {
    Token tok = Read();
    TokenType ty = tok.type;
    if (end == TokenType::kTemplateSeqEnd && ty == TokenType::kTemplateControl) ty = TokenType::kTemplateInterp;
    if (ty == start) {
      ++nest;
    } else if (ty == end) {
      if (nest < 1) return tok;
      --nest;
    } else if (ty == TokenType::kEOF) {
      return tok;
    }
  }
}

void Parser::RecoverAfterBodyItem() {
  recovery_ = true;
  std::vector<TokenType> open;
  for (;;) {
    Token tok = Read();
    switch (tok.type) {
      case TokenType::kNewline:
        if (open.empty()) return;
        break;
      case TokenType::kEOF:
        return;
      case TokenType::kOBrace:
      case TokenType::kOBrack:
      case TokenType::kOParen:
      case TokenType::kOQuote:
      case TokenType::kOHeredoc:
      case TokenType::kTemplateInterp:
      case TokenType::kTemplateControl:
        open.push_back(tok.type);
        break;
      case TokenType::kCBrace:
      case TokenType::kCBrack:
      case TokenType::kCParen:
      case TokenType::kCQuote:
      case TokenType::kCHeredoc: {
        TokenType opener = OppositeBracket(tok.type);
        while (!open.empty() && open.back() != opener) open.pop_back();
        if (!open.empty()) open.pop_back();
        break;
      }
      case TokenType::kTemplateSeqEnd:
        while (!open.empty() && open.back() != TokenType::kTemplateInterp &&
               open.back() != TokenType::kTemplateControl) {
          open.pop_back();
        }
        if (!open.empty()) open.pop_back();
        break;
      default:
        break;
    }
  }
}

bool Parser::Enter(const Span& where, int cost) {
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

bool Parser::TooHigh(uint32_t height, const Span& where) {
  if (height <= kMaxHeight) return false;
  if (!reported_height_) {
    reported_height_ = true;
    Error("Expression too complex",
          base::Sprintf("An expression may be at most %u levels deep.", kMaxHeight), where);
  }
  SetRecovery();
  return true;
}

// ----------------------------------------------------------------- bodies --

const Body* Parser::ParseBody(TokenType end) {
  Body* body = arena_.New<Body>();
  Span start_range = PrevRange();
  Span end_range;
  std::unordered_set<std::string_view> names;
  ListCollector<const Attribute*> attributes(attr_stack_);
  ListCollector<const Block*> blocks(block_stack_);
  for (;;) {
    const Token& next = Peek();
    if (next.type == end) {
      end_range = SpanOf(next);
      Read();
      break;
    }
    if (next.type == TokenType::kNewline) {
      Read();
      continue;
    }
    if (next.type == TokenType::kIdent) {
      Item item = ParseBodyItem();
      if (item.block) {
        blocks.Push(item.block);
      } else if (item.attr) {
        Attribute* attr = item.attr;
        const Attribute* existing = nullptr;
        if (attributes.size() < 16) {
          for (const Attribute* a : attributes.items()) {
            if (a->name == attr->name) {
              existing = a;
              break;
            }
          }
        } else {
          if (names.empty()) {
            for (const Attribute* a : attributes.items()) names.insert(a->name);
          }
          if (names.count(attr->name)) {
            for (const Attribute* a : attributes.items()) {
              if (a->name == attr->name) {
                existing = a;
                break;
              }
            }
          }
        }
        if (existing) {
          Error("Attribute redefined",
                "The argument " + base::GoQuote(attr->name) + " was already set at " +
                    RangeOf(existing->name_range).String() + ". Each argument may be set only once.",
                attr->name_range);
        } else {
          attributes.Push(attr);
          if (!names.empty()) names.insert(attr->name);
        }
      }
      continue;
    }
    Token bad = Read();
    if (!recovery_) {
      if (bad.type == TokenType::kOQuote) {
        Error("Invalid argument name", "Argument names must not be quoted.", SpanOf(bad));
      } else if (bad.type == TokenType::kEOF) {
        Error("Unclosed configuration block",
              "There is no closing brace for this block before the end of the file. This may be "
              "caused by incorrect brace nesting elsewhere in this file.",
              start_range);
      } else {
        Error("Argument or block definition required",
              "An argument or block definition is required here.", SpanOf(bad));
      }
    }
    end_range = PrevRange();
    Recover(end);
    break;
  }
  body->attributes = attributes.Finish(arena_);
  body->blocks = blocks.Finish(arena_);
  body->range = SpanBetween(start_range, end_range);
  body->end_range = Span{end_range.End, end_range.End};
  return body;
}

Parser::Item Parser::ParseBodyItem() {
  Token ident = Read();
  if (ident.type != TokenType::kIdent) {
    RecoverAfterBodyItem();
    Error("Argument or block definition required",
          "An argument or block definition is required here.", SpanOf(ident));
    return {};
  }
  switch (Peek().type) {
    case TokenType::kEqual:
      return Item{FinishParsingBodyAttribute(ident, false), nullptr};
    case TokenType::kOQuote:
    case TokenType::kOBrace:
    case TokenType::kIdent:
      return Item{nullptr, FinishParsingBodyBlock(ident)};
    default:
      RecoverAfterBodyItem();
      Error("Argument or block definition required",
            "An argument or block definition is required here. To set an argument, use the "
            "equals sign \"=\" to introduce the argument value.",
            SpanOf(ident));
      return {};
  }
}

Body* Parser::ParseSingleAttrBody() {
  Token ident = Read();
  if (ident.type != TokenType::kIdent) {
    RecoverAfterBodyItem();
    Error("Argument or block definition required",
          "An argument or block definition is required here.", SpanOf(ident));
    return nullptr;
  }
  Token next = Peek();
  switch (next.type) {
    case TokenType::kEqual: {
      Attribute* attr = FinishParsingBodyAttribute(ident, true);
      Body* body = arena_.New<Body>();
      body->attributes.Reserve(arena_, 1);
      body->attributes.Push(arena_, attr);
      body->range = attr->range;
      body->end_range = Span{attr->range.End, attr->range.End};
      return body;
    }
    case TokenType::kOQuote:
    case TokenType::kOBrace:
    case TokenType::kIdent: {
      RecoverAfterBodyItem();
      Span subject = SpanBetween(SpanOf(ident), SpanOf(next));
      Error("Argument definition required",
            "A single-line block definition can contain only a single argument. If you meant to "
            "define argument " +
                base::GoQuote(Text(ident)) +
                ", use an equals sign to assign it a value. To define a nested block, place it on "
                "a line of its own within its parent block.",
            subject);
      return nullptr;
    }
    default:
      RecoverAfterBodyItem();
      Error("Argument or block definition required",
            "An argument or block definition is required here. To set an argument, use the "
            "equals sign \"=\" to introduce the argument value.",
            SpanOf(ident));
      return nullptr;
  }
}

Attribute* Parser::FinishParsingBodyAttribute(const Token& ident, bool single_line) {
  Token eq = Read();
  size_t mark = Mark();
  Expr* expr = ParseExpression();
  Span end_range{};
  if (recovery_ && ErrorsSince(mark)) {
    end_range = PrevRange();
    RecoverAfterBodyItem();
  } else {
    end_range = PrevRange();
    if (!single_line) {
      Token end = Peek();
      if (end.type != TokenType::kNewline && end.type != TokenType::kEOF) {
        if (!recovery_) {
          std::string summary = "Missing newline after argument";
          std::string detail = "An argument definition must end with a newline.";
          if (end.type == TokenType::kComma) {
            summary = "Unexpected comma after argument";
            detail = "Argument definitions must be separated by newlines, not commas. " + detail;
          }
          Span ctx = SpanBetween(SpanOf(ident), SpanOf(end));
          Error(summary, detail, SpanOf(end), &ctx);
        }
        end_range = PrevRange();
        RecoverAfterBodyItem();
      } else {
        end_range = PrevRange();
        Read();
      }
    }
  }
  Attribute* attr = arena_.New<Attribute>();
  attr->name = Text(ident);
  attr->expr = expr;
  attr->range = SpanBetween(SpanOf(ident), end_range);
  attr->name_range = SpanOf(ident);
  attr->equals_range = SpanOf(eq);
  return attr;
}

bool Parser::ParseQuotedStringLiteral(std::string_view* value, Span* range) {
  Token oquote = Read();
  std::string ret;
  Span end_range;
  for (;;) {
    Token tok = Read();
    if (tok.type == TokenType::kCQuote) {
      end_range = SpanOf(tok);
      break;
    }
    if (tok.type == TokenType::kQuotedLit) {
      Diagnostics d;
      ret += UnescapeLiteral(Text(tok), true, tok.start, filename_, &d);
      for (const Diagnostic& x : d) diags_.push_back(x);
      continue;
    }
    if (tok.type == TokenType::kTemplateControl || tok.type == TokenType::kTemplateInterp) {
      std::string which = tok.type == TokenType::kTemplateControl ? "%" : "$";
      Span ctx = SpanBetween(SpanOf(oquote), SpanOf(tok));
      Error("Invalid string literal",
            "Template sequences are not allowed in this string. To include a literal " +
                base::GoQuote(which) + ", double it (as \"" + which + which + "\") to escape it.",
            SpanOf(tok), &ctx);
      ret += which + "{ ... }";
      Recover(TokenType::kTemplateSeqEnd);
      continue;
    }
    if (tok.type == TokenType::kEOF) {
      Span ctx = SpanBetween(SpanOf(oquote), SpanOf(tok));
      Error("Unterminated string literal",
            "Unable to find the closing quote mark before the end of the file.", SpanOf(tok), &ctx);
      end_range = SpanOf(tok);
      break;
    }
    Span ctx = SpanBetween(SpanOf(oquote), SpanOf(tok));
    Error("Invalid string literal", "This item is not valid in a string literal.", SpanOf(tok),
          &ctx);
    Recover(TokenType::kCQuote);
    end_range = SpanOf(tok);
    break;
  }
  *value = arena_.Copy(ret);
  *range = SpanBetween(SpanOf(oquote), end_range);
  return true;
}

Block* Parser::FinishParsingBodyBlock(const Token& ident) {
  Block* block = arena_.New<Block>();
  block->type = Text(ident);
  block->type_range = SpanOf(ident);
  size_t mark = Mark();
  Token obrace;
  for (;;) {
    Token tok = Peek();
    if (tok.type == TokenType::kOBrace) {
      obrace = Read();
      break;
    }
    if (tok.type == TokenType::kOQuote) {
      std::string_view label;
      Span range;
      ParseQuotedStringLiteral(&label, &range);
      block->labels.Push(arena_, label);
      block->label_ranges.Push(arena_, range);
      continue;
    }
    if (tok.type == TokenType::kIdent) {
      Read();
      block->labels.Push(arena_, Text(tok));
      block->label_ranges.Push(arena_, SpanOf(tok));
      continue;
    }
    Span ctx = SpanBetween(SpanOf(ident), SpanOf(tok));
    if (tok.type == TokenType::kEqual) {
      Error("Invalid block definition",
            "The equals sign \"=\" indicates an argument definition, and must not be used when "
            "defining a block.",
            SpanOf(tok), &ctx);
    } else if (tok.type == TokenType::kNewline) {
      Error("Invalid block definition",
            "A block definition must have block content delimited by \"{\" and \"}\", starting "
            "on the same line as the block header.",
            SpanOf(tok), &ctx);
    } else if (!recovery_) {
      Error("Invalid block definition",
            "Either a quoted string block label or an opening brace (\"{\") is expected here.",
            SpanOf(tok), &ctx);
    }
    RecoverAfterBodyItem();
    Body* body = arena_.New<Body>();
    body->range = SpanOf(ident);
    body->end_range = SpanOf(ident);
    block->body = body;
    block->open_brace_range = SpanOf(ident);
    block->close_brace_range = SpanOf(ident);
    return block;
  }

  const Body* body = nullptr;
  if (!Enter(SpanOf(obrace), 2)) {
    Token close = Recover(TokenType::kCBrace);
    Body* placeholder = arena_.New<Body>();
    placeholder->range = SpanBetween(SpanOf(obrace), SpanOf(close));
    placeholder->end_range = SpanOf(close);
    body = placeholder;
  } else {
    TokenType next = Peek().type;
    if (next == TokenType::kNewline || next == TokenType::kEOF || next == TokenType::kCBrace) {
      body = ParseBody(TokenType::kCBrace);
    } else {
      // One-line block with a single attribute. Its diagnostics follow the
      // ones about the block's end.
      size_t body_mark = Mark();
      body = ParseSingleAttrBody();
      std::vector<Diagnostic> body_diags(diags_.begin() + static_cast<ptrdiff_t>(body_mark),
                                         diags_.end());
      diags_.resize(body_mark);
      Token after = Peek();
      switch (after.type) {
        case TokenType::kCBrace:
          Read();
          break;
        case TokenType::kComma:
          Error("Invalid single-argument block definition",
                "Single-line block syntax can include only one argument definition. To define "
                "multiple arguments, use the multi-line block syntax with one argument definition "
                "per line.",
                SpanOf(after));
          Recover(TokenType::kCBrace);
          break;
        case TokenType::kNewline:
          Error("Invalid single-argument block definition",
                "An argument definition on the same line as its containing block creates a "
                "single-line block definition, which must also be closed on the same line. Place "
                "the block's closing brace immediately after the argument definition.",
                SpanOf(after));
          Recover(TokenType::kCBrace);
          break;
        case TokenType::kEOF:
          if (!recovery_) {
            Span ctx = SpanBetween(SpanOf(ident), SpanOf(obrace));
            Error("Unclosed configuration block",
                  "There is no closing brace for this block before the end of the file. This may "
                  "be caused by incorrect brace nesting elsewhere in this file.",
                  SpanOf(obrace), &ctx);
          }
          Recover(TokenType::kCBrace);
          break;
        default:
          if (!recovery_) {
            Error("Invalid single-argument block definition",
                  "A single-line block definition must end with a closing brace immediately "
                  "after its single argument definition.",
                  SpanOf(after));
          }
          Recover(TokenType::kCBrace);
          break;
      }
      diags_.insert(diags_.end(), body_diags.begin(), body_diags.end());
    }
    Leave(2);
  }
  Span cbrace_range = PrevRange();

  Token eol = Peek();
  if (eol.type == TokenType::kNewline || eol.type == TokenType::kEOF) {
    Read();
  } else {
    if (!recovery_) {
      Span ctx = SpanBetween(SpanOf(ident), SpanOf(eol));
      Error("Missing newline after block definition", "A block definition must end with a newline.",
            SpanOf(eol), &ctx);
    }
    RecoverAfterBodyItem();
  }

  if (body == nullptr && ErrorsSince(mark)) {
    Body* placeholder = arena_.New<Body>();
    placeholder->range = SpanBetween(SpanOf(obrace), cbrace_range);
    placeholder->end_range = cbrace_range;
    body = placeholder;
  }
  block->body = body;
  block->open_brace_range = SpanOf(obrace);
  block->close_brace_range = cbrace_range;
  return block;
}

// ------------------------------------------------------------ expressions --

Expr* Parser::Placeholder(const Span& rng, Literal::Kind kind) {
  auto* e = New<LiteralValueExpr>(ExprKind::kLiteralValue, rng);
  e->value.kind = kind;
  return e;
}

Expr* Parser::ParseExpression() {
  Span start_range = NextRange();
  if (!Enter(start_range)) return Placeholder(start_range);
  size_t mark = Mark();
  Expr* cond = ParseBinary(0);
  if ((recovery_ && ErrorsSince(mark)) || Peek().type != TokenType::kQuestion) {
    Leave();
    return cond;
  }
  Read();
  size_t mark_true = Mark();
  Expr* t = ParseExpression();
  if (recovery_ && ErrorsSince(mark_true)) {
    Leave();
    return cond;
  }
  Token colon = Peek();
  if (colon.type != TokenType::kColon) {
    Span ctx = SpanBetween(start_range, SpanOf(colon));
    Error("Missing false expression in conditional",
          "The conditional operator (...?...:...) requires a false expression, delimited by a "
          "colon.",
          SpanOf(colon), &ctx);
    Leave();
    return cond;
  }
  Read();
  size_t mark_false = Mark();
  Expr* f = ParseExpression();
  Leave();
  if (recovery_ && ErrorsSince(mark_false)) return cond;
  auto* e = New<ConditionalExpr>(ExprKind::kConditional, SpanBetween(start_range, f->range));
  e->condition = cond;
  e->true_result = t;
  e->false_result = f;
  e->height = 1 + std::max({HeightOf(cond), HeightOf(t), HeightOf(f)});
  if (TooHigh(e->height, start_range)) return cond;
  return e;
}

Expr* Parser::ParseBinary(int min_level) {
  size_t mark = Mark();
  Expr* lhs = ParseExpressionWithTraversals();
  if (recovery_ && ErrorsSince(mark)) return lhs;
  for (;;) {
    int level;
    Operation op;
    const Token& next = Peek();
    if (!BinaryOperator(next.type, &level, &op) || level < min_level) break;
    Token op_tok = Read();
    size_t rhs_mark = Mark();
    Expr* rhs = ParseBinary(level + 1);
    if (recovery_ && ErrorsSince(rhs_mark)) return lhs;
    uint32_t height = 1 + std::max(HeightOf(lhs), HeightOf(rhs));
    if (TooHigh(height, SpanOf(op_tok))) return lhs;
    auto* e = New<BinaryOpExpr>(ExprKind::kBinaryOp, SpanBetween(lhs->range, rhs->range));
    e->lhs = lhs;
    e->op = op;
    e->rhs = rhs;
    e->height = height;
    lhs = e;
  }
  return lhs;
}

Expr* Parser::ParseExpressionWithTraversals() {
  Expr* term = ParseExpressionTerm();
  return ParseExpressionTraversals(term);
}

Literal Parser::NumberLitValue(const Token& tok) {
  Literal lit;
  std::string_view text = Text(tok);
  if (!ValidNumber(text)) {
    Error("Invalid number literal", "Failed to recognize the value of this number literal.",
          SpanOf(tok));
    lit.kind = Literal::kUnknownNumber;
    return lit;
  }
  lit.kind = Literal::kNumber;
  lit.SetText(text);
  return lit;
}

Expr* Parser::ParseParens() {
  Token oparen = Read();
  PushNewlines(false);
  size_t mark = Mark();
  Expr* expr = ParseExpression();
  if (ErrorsSince(mark)) {
    Recover(TokenType::kCParen);
    PopNewlines();
    return expr;
  }
  Token close = Peek();
  if (close.type != TokenType::kCParen) {
    Span ctx = SpanBetween(SpanOf(oparen), SpanOf(close));
    Error("Unbalanced parentheses", "Expected a closing parenthesis to terminate the expression.",
          SpanOf(close), &ctx);
    SetRecovery();
  }
  Token cparen = Read();
  PopNewlines();
  auto* e =
      New<ParenthesesExpr>(ExprKind::kParentheses, SpanBetween(SpanOf(oparen), SpanOf(cparen)));
  e->expression = expr;
  e->height = 1 + HeightOf(expr);
  return e;
}

Expr* Parser::ParseTemplateTerm() {
  Token open = Read();
  if (open.type == TokenType::kOQuote) {
    // The common plain strings "text" and "", without the general machinery
    // (the same tree and diagnostics).
    const Token& first = Tok(next_);
    if (first.type == TokenType::kCQuote) {
      Token close = Read();
      auto* lit = New<LiteralValueExpr>(ExprKind::kLiteralValue, pos_.Make(close.finish, close.finish));
      lit->value.kind = Literal::kString;
      auto* e = New<TemplateExpr>(ExprKind::kTemplate, SpanBetween(SpanOf(open), SpanOf(close)));
      e->parts.Reserve(arena_, 1);
      e->parts.Push(arena_, lit);
      e->height = 2;
      return e;
    }
    if (first.type == TokenType::kQuotedLit && Tok(next_ + 1).type == TokenType::kCQuote) {
      Token text = Read();
      Token close = Read();
      auto* lit = New<LiteralValueExpr>(ExprKind::kLiteralValue, SpanOf(text));
      lit->value.kind = Literal::kString;
      lit->value.SetText(LiteralValue(text, true));
      auto* e = New<TemplateExpr>(ExprKind::kTemplate, SpanBetween(SpanOf(open), SpanOf(close)));
      e->parts.Reserve(arena_, 1);
      e->parts.Push(arena_, lit);
      e->height = 2;
      return e;
    }
  }
  TokenType closer = OppositeBracket(open.type);
  bool flush = open.type == TokenType::kOHeredoc && base::HasPrefix(Text(open), "<<-");
  TemplateInner inner = ParseTemplateInner(closer, flush);
  Span close_range = PrevRange();
  Span range = SpanBetween(SpanOf(open), close_range);
  uint32_t height = 0;
  for (const Expr* p : inner.exprs) height = std::max(height, HeightOf(p));
  if (inner.passthru) {
    auto* e = New<TemplateWrapExpr>(ExprKind::kTemplateWrap, range);
    e->wrapped = inner.exprs[0];
    e->height = 1 + height;
    return e;
  }
  auto* e = New<TemplateExpr>(ExprKind::kTemplate, range);
  e->parts = inner.exprs;
  e->height = 1 + height;
  return e;
}

Expr* Parser::ParseUnary() {
  TokenType type = Peek().type;
  Token tok = Read();
  Expr* operand = ParseExpressionWithTraversals();
  auto* e = New<UnaryOpExpr>(ExprKind::kUnaryOp, SpanBetween(SpanOf(tok), operand->range));
  e->op = type == TokenType::kMinus ? Operation::kNegate : Operation::kNot;
  e->val = operand;
  e->symbol_range = SpanOf(tok);
  e->height = 1 + HeightOf(operand);
  return e;
}

Expr* Parser::ParseExpressionTerm() {
  Token start = Peek();
  if (!Enter(SpanOf(start))) return Placeholder(SpanOf(start));
  struct Exit {
    Parser* p;
    ~Exit() { p->Leave(); }
  } exit{this};

  switch (start.type) {
    case TokenType::kOParen:
      return ParseParens();
    case TokenType::kNumberLit: {
      Token tok = Read();
      auto* e = New<LiteralValueExpr>(ExprKind::kLiteralValue, SpanOf(tok));
      e->value = NumberLitValue(tok);
      return e;
    }
    case TokenType::kIdent: {
      Token tok = Read();
      if (Peek().type == TokenType::kOParen) return FinishParsingFunctionCall(tok);
      std::string_view name = Text(tok);
      if (name == "true" || name == "false") {
        auto* e = New<LiteralValueExpr>(ExprKind::kLiteralValue, SpanOf(tok));
        e->value.kind = Literal::kBool;
        e->value.boolean = name == "true";
        return e;
      }
      if (name == "null") {
        auto* e = New<LiteralValueExpr>(ExprKind::kLiteralValue, SpanOf(tok));
        e->value.kind = Literal::kNull;
        return e;
      }
      auto* e = New<ScopeTraversalExpr>(ExprKind::kScopeTraversal, SpanOf(tok));
      Traverser root{Traverser::kRoot, name, Literal{}, SpanOf(tok)};
      e->traversal.Push(arena_, root);
      return e;
    }
    case TokenType::kOQuote:
    case TokenType::kOHeredoc:
      return ParseTemplateTerm();
    case TokenType::kMinus:
    case TokenType::kBang:
      return ParseUnary();
    case TokenType::kOBrack:
      return ParseTupleCons();
    case TokenType::kOBrace:
      return ParseObjectCons();
    default: {
      if (!recovery_) {
        if (start.type == TokenType::kEOF) {
          Error("Missing expression",
                "Expected the start of an expression, but found the end of the file.",
                SpanOf(start));
        } else {
          Error("Invalid expression",
                "Expected the start of an expression, but found an invalid expression token.",
                SpanOf(start));
        }
      }
      SetRecovery();
      return Placeholder(SpanOf(start));
    }
  }
}

Expr* Parser::MakeRelativeTraversal(Expr* expr, const Traverser& step, const Span& rng) {
  if (expr->kind == ExprKind::kScopeTraversal) {
    auto* t = static_cast<ScopeTraversalExpr*>(expr);
    t->traversal.Push(arena_, step);
    t->range = SpanBetween(t->range, rng);
    return t;
  }
  if (expr->kind == ExprKind::kRelativeTraversal) {
    auto* t = static_cast<RelativeTraversalExpr*>(expr);
    t->traversal.Push(arena_, step);
    t->range = SpanBetween(t->range, rng);
    return t;
  }
  auto* t = New<RelativeTraversalExpr>(ExprKind::kRelativeTraversal, SpanBetween(expr->range, rng));
  t->source = expr;
  t->traversal.Push(arena_, step);
  t->height = 1 + HeightOf(expr);
  return t;
}

Expr* Parser::ParseExpressionTraversals(Expr* from) {
  Expr* ret = from;
  for (;;) {
    if (ret->height > kMaxHeight) {
      TooHigh(ret->height, ret->range);
      return ret;
    }
    Token next = Peek();
    if (next.type == TokenType::kDot) {
      Token dot = Read();
      Token attr_tok = Peek();
      if (attr_tok.type == TokenType::kIdent) {
        attr_tok = Read();
        Span rng = SpanBetween(SpanOf(dot), SpanOf(attr_tok));
        Traverser step{Traverser::kAttr, Text(attr_tok), Literal{}, rng};
        ret = MakeRelativeTraversal(ret, step, rng);
        continue;
      }
      if (attr_tok.type == TokenType::kNumberLit) {
        Token num = Read();
        std::string_view text = Text(num);
        Span rng = SpanBetween(SpanOf(dot), SpanOf(num));
        size_t dot_idx = text.find('.');
        if (dot_idx != std::string_view::npos) {
          Error("Invalid legacy index syntax",
                "When using the legacy index syntax, chaining two indexes together is not "
                "permitted. Use the proper index syntax instead, like [" +
                    std::string(text.substr(0, dot_idx)) + "][" +
                    std::string(text.substr(dot_idx + 1)) + "].",
                SpanOf(num));
          Literal key;
          key.kind = Literal::kUnknown;
          ret = MakeRelativeTraversal(ret, Traverser{Traverser::kIndex, {}, key, rng}, rng);
          continue;
        }
        Literal key = NumberLitValue(num);
        ret = MakeRelativeTraversal(ret, Traverser{Traverser::kIndex, {}, key, rng}, rng);
        continue;
      }
      if (attr_tok.type == TokenType::kStar) {
        // Attribute-only splat: takes the attribute and legacy index steps
        // that follow it.
        Token marker = Read();
        auto* item =
            New<AnonSymbolExpr>(ExprKind::kAnonSymbol, SpanBetween(SpanOf(dot), SpanOf(marker)));
        ArenaList<Traverser> trav;
        Span first_range = NextRange();
        Span last_range = SpanOf(marker);
        bool broken = false;
        while (Peek().type == TokenType::kDot) {
          Token d = Read();
          if (Peek().type == TokenType::kNumberLit) {
            Token num = Read();
            std::string_view text = Text(num);
            size_t dot_idx = text.find('.');
            Literal key;
            if (dot_idx != std::string_view::npos) {
              Error("Invalid legacy index syntax",
                    "When using the legacy index syntax, chaining two indexes together is not "
                    "permitted. Use the proper index syntax with a full splat expression [*] "
                    "instead, like [" +
                        std::string(text.substr(0, dot_idx)) + "][" +
                        std::string(text.substr(dot_idx + 1)) + "].",
                    SpanOf(num));
              key.kind = Literal::kUnknown;
            } else {
              key = NumberLitValue(num);
            }
            trav.Push(arena_,
                      Traverser{Traverser::kIndex, {}, key, SpanBetween(SpanOf(d), SpanOf(num))});
            last_range = SpanOf(num);
            continue;
          }
          if (Peek().type != TokenType::kIdent) {
            if (!recovery_) {
              if (Peek().type == TokenType::kStar) {
                Error("Nested splat expression not allowed",
                      "A splat expression (*) cannot be used inside another attribute-only splat "
                      "expression.",
                      NextRange());
              } else {
                Error("Invalid attribute name", "An attribute name is required after a dot.",
                      SpanOf(attr_tok));
              }
            }
            SetRecovery();
            broken = true;
            break;
          }
          Token a = Read();
          trav.Push(arena_, Traverser{Traverser::kAttr, Text(a), Literal{},
                                      SpanBetween(SpanOf(d), SpanOf(a))});
          last_range = SpanOf(a);
        }
        if (broken) continue;
        Expr* each = item;
        if (!trav.empty()) {
          auto* rt = New<RelativeTraversalExpr>(ExprKind::kRelativeTraversal,
                                                SpanBetween(first_range, last_range));
          rt->source = item;
          rt->traversal = trav;
          rt->height = 2;
          each = rt;
        }
        auto* s = New<SplatExpr>(ExprKind::kSplat, SpanBetween(from->range, last_range));
        s->source = ret;
        s->each = each;
        s->item = item;
        s->marker_range = SpanBetween(SpanOf(dot), SpanOf(marker));
        s->height = 1 + std::max(HeightOf(ret), HeightOf(each));
        ret = s;
        continue;
      }
      Error("Invalid attribute name", "An attribute name is required after a dot.",
            SpanOf(attr_tok));
      SetRecovery();
      continue;
    }
    if (next.type == TokenType::kOBrack) {
      Token open = Read();
      if (Peek().type == TokenType::kStar) {
        // Full splat: the following steps apply to each element.
        Read();
        Token close = Read();
        if (close.type != TokenType::kCBrack && !recovery_) {
          Error("Missing close bracket on splat index",
                "The star for a full splat operator must be immediately followed by a closing "
                "bracket (\"]\").",
                SpanOf(close));
          close = Recover(TokenType::kCBrack);
        }
        auto* item =
            New<AnonSymbolExpr>(ExprKind::kAnonSymbol, SpanBetween(SpanOf(open), SpanOf(close)));
        Expr* each;
        if (!Enter(SpanOf(open))) {
          each = item;
        } else {
          each = ParseExpressionTraversals(item);
          Leave();
        }
        auto* s = New<SplatExpr>(ExprKind::kSplat, SpanBetween(from->range, each->range));
        s->source = ret;
        s->each = each;
        s->item = item;
        s->marker_range = SpanBetween(SpanOf(open), SpanOf(close));
        s->height = 1 + std::max(HeightOf(ret), HeightOf(each));
        ret = s;
        continue;
      }
      Token close;
      PushNewlines(false);
      size_t mark = Mark();
      Expr* key = ParseExpression();
      if (recovery_ && ErrorsSince(mark)) {
        close = Recover(TokenType::kCBrack);
      } else {
        close = Read();
        if (close.type != TokenType::kCBrack && !recovery_) {
          Error("Missing close bracket on index",
                "The index operator must end with a closing bracket (\"]\").", SpanOf(close));
          close = Recover(TokenType::kCBrack);
        }
      }
      PopNewlines();
      Span rng = SpanBetween(SpanOf(open), SpanOf(close));
      if (key->kind == ExprKind::kLiteralValue) {
        Literal k = As<LiteralValueExpr>(*key).value;
        ret = MakeRelativeTraversal(ret, Traverser{Traverser::kIndex, {}, k, rng}, rng);
        continue;
      }
      if (key->kind == ExprKind::kTemplate && IsStringLiteral(As<TemplateExpr>(*key))) {
        const Expr* part = As<TemplateExpr>(*key).parts[0];
        Literal k = As<LiteralValueExpr>(*part).value;
        if (k.kind != Literal::kString) k.kind = Literal::kUnknown;
        ret = MakeRelativeTraversal(ret, Traverser{Traverser::kIndex, {}, k, rng}, rng);
        continue;
      }
      auto* ix = New<IndexExpr>(ExprKind::kIndex, SpanBetween(from->range, rng));
      ix->collection = ret;
      ix->key = key;
      ix->open_range = SpanOf(open);
      ix->bracket_range = rng;
      ix->height = 1 + std::max(HeightOf(ret), HeightOf(key));
      ret = ix;
      continue;
    }
    break;
  }
  return ret;
}

Expr* Parser::FinishParsingFunctionCall(const Token& name) {
  Token open = Read();
  auto* call = New<FunctionCallExpr>(ExprKind::kFunctionCall, Span{});
  call->name = Text(name);
  call->expand_final = false;
  Token close;
  PushNewlines(false);
  uint32_t height = 0;
  ListCollector<const Expr*> args(expr_stack_);
  for (;;) {
    if (Peek().type == TokenType::kCParen) {
      close = Read();
      break;
    }
    size_t mark = Mark();
    Expr* arg = ParseExpression();
    args.Push(arg);
    height = std::max(height, HeightOf(arg));
    if (recovery_ && ErrorsSince(mark)) {
      close = Recover(TokenType::kCParen);
      break;
    }
    Token sep = Read();
    if (sep.type == TokenType::kCParen) {
      close = sep;
      break;
    }
    if (sep.type == TokenType::kEllipsis) {
      call->expand_final = true;
      if (Peek().type != TokenType::kCParen) {
        if (!recovery_) {
          Span ctx = SpanBetween(SpanOf(name), SpanOf(sep));
          Error("Missing closing parenthesis",
                "An expanded function argument (with ...) must be immediately followed by closing "
                "parentheses.",
                SpanOf(sep), &ctx);
        }
        close = Recover(TokenType::kCParen);
      } else {
        close = Read();
      }
      break;
    }
    if (sep.type != TokenType::kComma) {
      if (sep.type == TokenType::kEOF) {
        Error("Unterminated function call",
              "There is no closing parenthesis for this function call before the end of the file. "
              "This may be caused by incorrect parethesis nesting elsewhere in this file.",
              SpanBetween(SpanOf(name), SpanOf(open)));
      } else {
        Span ctx = SpanBetween(SpanOf(name), SpanOf(sep));
        Error("Missing argument separator",
              "A comma is required to separate each function argument from the next.", SpanOf(sep),
              &ctx);
      }
      close = Recover(TokenType::kCParen);
      break;
    }
    if (Peek().type == TokenType::kCParen) {
      close = Read();
      break;
    }
  }
  PopNewlines();
  call->args = args.Finish(arena_);
  call->name_range = SpanOf(name);
  call->open_paren_range = SpanOf(open);
  call->close_paren_range = SpanOf(close);
  call->range = SpanBetween(SpanOf(name), SpanOf(close));
  call->height = 1 + height;
  return call;
}

Expr* Parser::ParseTupleCons() {
  Token open = Read();
  PushNewlines(false);
  struct Pop {
    Parser* p;
    ~Pop() { p->PopNewlines(); }
  } pop{this};
  {
    const Token& next = Peek();
    if (next.type == TokenType::kIdent && Text(next) == "for") return FinishParsingForExpr(open);
  }
  auto* tuple = New<TupleConsExpr>(ExprKind::kTupleCons, Span{});
  Token close;
  uint32_t height = 0;
  ListCollector<const Expr*> exprs(expr_stack_);
  for (;;) {
    if (Peek().type == TokenType::kCBrack) {
      close = Read();
      break;
    }
    size_t mark = Mark();
    Expr* e = ParseExpression();
    exprs.Push(e);
    height = std::max(height, HeightOf(e));
    if (recovery_ && ErrorsSince(mark)) {
      close = Recover(TokenType::kCBrack);
      break;
    }
    Token next = Peek();
    if (next.type == TokenType::kCBrack) {
      close = Read();
      break;
    }
    if (next.type != TokenType::kComma) {
      if (!recovery_) {
        if (next.type == TokenType::kEOF) {
          Error("Unterminated tuple constructor expression",
                "There is no corresponding closing bracket before the end of the file. This may "
                "be caused by incorrect bracket nesting elsewhere in this file.",
                SpanOf(open));
        } else {
          Span ctx = SpanBetween(SpanOf(open), SpanOf(next));
          Error("Missing item separator",
                "Expected a comma to mark the beginning of the next item.", SpanOf(next), &ctx);
        }
      }
      close = Recover(TokenType::kCBrack);
      break;
    }
    Read();
  }
  tuple->exprs = exprs.Finish(arena_);
  tuple->range = SpanBetween(SpanOf(open), SpanOf(close));
  tuple->open_range = SpanOf(open);
  tuple->height = 1 + height;
  return tuple;
}

Expr* Parser::ParseObjectCons() {
  Token open = Read();
  PushNewlines(false);
  bool is_for = false;
  {
    const Token& next = Peek();
    is_for = next.type == TokenType::kIdent && Text(next) == "for";
  }
  PopNewlines();
  if (is_for) return FinishParsingForExpr(open);

  PushNewlines(true);
  struct Pop {
    Parser* p;
    ~Pop() { p->PopNewlines(); }
  } pop{this};

  auto* obj = New<ObjectConsExpr>(ExprKind::kObjectCons, Span{});
  Token close;
  uint32_t height = 0;
  const char* kUnterminated =
      "There is no corresponding closing brace before the end of the file. This may be caused by "
      "incorrect brace nesting elsewhere in this file.";
  ListCollector<ObjectConsItem> items(item_stack_);
  for (;;) {
    Token next = Peek();
    if (next.type == TokenType::kNewline) {
      Read();
      continue;
    }
    if (next.type == TokenType::kCBrace) {
      close = Read();
      break;
    }
    bool force_non_literal = next.type == TokenType::kOParen;
    size_t mark = Mark();
    Expr* key = ParseExpression();
    if (recovery_ && ErrorsSince(mark)) {
      close = Recover(TokenType::kCBrace);
      break;
    }
    auto* key_expr = New<ObjectConsKeyExpr>(ExprKind::kObjectConsKey, key->range);
    key_expr->wrapped = key;
    key_expr->force_non_literal = force_non_literal;
    key_expr->height = 1 + HeightOf(key);

    next = Peek();
    if (next.type != TokenType::kEqual && next.type != TokenType::kColon) {
      if (!recovery_) {
        Span ctx = SpanBetween(SpanOf(open), SpanOf(next));
        switch (next.type) {
          case TokenType::kNewline:
          case TokenType::kComma:
            Error("Missing attribute value",
                  "Expected an attribute value, introduced by an equals sign (\"=\").",
                  SpanOf(next), &ctx);
            break;
          case TokenType::kIdent:
            Error("Missing key/value separator",
                  "Expected an equals sign (\"=\") to mark the beginning of the attribute value. "
                  "If you intended to given an attribute name containing periods or spaces, write "
                  "the name in quotes to create a string literal.",
                  SpanOf(next), &ctx);
            break;
          case TokenType::kEOF:
            Error("Unterminated object constructor expression", kUnterminated, SpanOf(open));
            break;
          default:
            Error("Missing key/value separator",
                  "Expected an equals sign (\"=\") to mark the beginning of the attribute value.",
                  SpanOf(next), &ctx);
            break;
        }
      }
      close = Recover(TokenType::kCBrace);
      break;
    }
    Read();
    size_t value_mark = Mark();
    Expr* value = ParseExpression();
    items.Push(ObjectConsItem{key_expr, value});
    height = std::max({height, HeightOf(key_expr), HeightOf(value)});
    if (recovery_ && ErrorsSince(value_mark)) {
      close = Recover(TokenType::kCBrace);
      break;
    }
    next = Peek();
    if (next.type == TokenType::kCBrace) {
      close = Read();
      break;
    }
    if (next.type != TokenType::kComma && next.type != TokenType::kNewline) {
      if (!recovery_) {
        if (next.type == TokenType::kEOF) {
          Error("Unterminated object constructor expression", kUnterminated, SpanOf(open));
        } else {
          Span ctx = SpanBetween(SpanOf(open), SpanOf(next));
          Error("Missing attribute separator",
                "Expected a newline or comma to mark the beginning of the next attribute.",
                SpanOf(next), &ctx);
        }
      }
      close = Recover(TokenType::kCBrace);
      break;
    }
    Read();
  }
  obj->items = items.Finish(arena_);
  obj->range = SpanBetween(SpanOf(open), SpanOf(close));
  obj->open_range = SpanOf(open);
  obj->height = 1 + height;
  return obj;
}

Expr* Parser::FinishParsingForExpr(const Token& open) {
  PushNewlines(false);
  struct Pop {
    Parser* p;
    ~Pop() { p->PopNewlines(); }
  } pop{this};
  Read();  // "for"
  bool make_obj = open.type == TokenType::kOBrace;
  TokenType close_type = make_obj ? TokenType::kCBrace : TokenType::kCBrack;

  auto fail = [&]() -> Expr* {
    Token close = Recover(close_type);
    return Placeholder(SpanBetween(SpanOf(open), SpanOf(close)));
  };
  auto for_error = [&](const char* detail) {
    if (!recovery_) {
      Span subject = NextRange();
      Span ctx = SpanBetween(SpanOf(open), subject);
      Error("Invalid 'for' expression", detail, subject, &ctx);
    }
  };

  std::string_view key_name, val_name;
  if (Peek().type != TokenType::kIdent) {
    for_error("For expression requires variable name after 'for'.");
    return fail();
  }
  val_name = Text(Read());
  if (Peek().type == TokenType::kComma) {
    key_name = val_name;
    Read();
    if (Peek().type != TokenType::kIdent) {
      for_error("For expression requires value variable name after comma.");
      return fail();
    }
    val_name = Text(Read());
  }
  {
    const Token& in = Peek();
    if (!(in.type == TokenType::kIdent && Text(in) == "in")) {
      for_error("For expression requires the 'in' keyword after its name declarations.");
      return fail();
    }
  }
  Read();
  size_t coll_mark = Mark();
  Expr* coll = ParseExpression();
  if (recovery_ && ErrorsSince(coll_mark)) return fail();
  if (Peek().type != TokenType::kColon) {
    for_error("For expression requires a colon after the collection expression.");
    return fail();
  }
  Read();

  Expr* key_expr = nullptr;
  size_t val_mark = Mark();
  Expr* val_expr = ParseExpression();
  bool kv_errors = ErrorsSince(val_mark);
  if (Peek().type == TokenType::kFatArrow) {
    Read();
    key_expr = val_expr;
    size_t m = Mark();
    val_expr = ParseExpression();
    kv_errors = kv_errors || ErrorsSince(m);
  }
  if (recovery_ && kv_errors) return fail();

  bool group = false;
  Token ellipsis;
  if (Peek().type == TokenType::kEllipsis) {
    ellipsis = Read();
    group = true;
  }

  Expr* cond = nullptr;
  {
    const Token& kw = Peek();
    if (kw.type == TokenType::kIdent && Text(kw) == "if") {
      Read();
      size_t m = Mark();
      cond = ParseExpression();
      if (recovery_ && ErrorsSince(m)) return fail();
    }
  }

  Token close;
  if (Peek().type == close_type) {
    close = Read();
  } else {
    for_error("Extra characters after the end of the 'for' expression.");
    close = Recover(close_type);
  }
  Span whole = SpanBetween(SpanOf(open), SpanOf(close));
  if (!make_obj) {
    if (key_expr) {
      Error("Invalid 'for' expression", "Key expression is not valid when building a tuple.",
            key_expr->range, &whole);
    }
    if (group) {
      Error("Invalid 'for' expression",
            "Grouping ellipsis (...) cannot be used when building a tuple.", SpanOf(ellipsis),
            &whole);
    }
  } else if (!key_expr) {
    Error("Invalid 'for' expression", "Key expression is required when building an object.",
          val_expr->range, &whole);
  }

  auto* f = New<ForExpr>(ExprKind::kFor, whole);
  f->key_var = key_name;
  f->val_var = val_name;
  f->coll_expr = coll;
  f->key_expr = key_expr;
  f->val_expr = val_expr;
  f->cond_expr = cond;
  f->group = group;
  f->open_range = SpanOf(open);
  f->close_range = SpanOf(close);
  f->height = 1 + std::max({HeightOf(coll), HeightOf(key_expr), HeightOf(val_expr), HeightOf(cond)});
  return f;
}

// -------------------------------------------------------------- templates --

std::string_view Parser::LiteralValue(const Token& tok, bool quoted) {
  std::string_view text = Text(tok);
  bool plain = true;
  for (char c : text) {
    if (c == '$' || c == '%' || (quoted && c == '\\')) {
      plain = false;
      break;
    }
  }
  if (plain) return text;
  Diagnostics d;
  std::string v = UnescapeLiteral(text, quoted, tok.start, filename_, &d);
  for (const Diagnostic& x : d) diags_.push_back(x);
  return arena_.Copy(v);
}

Parser::TemplateParts Parser::ParseTemplateParts(TokenType end) {
  TemplateParts parts;
  if (!token_pool_.empty()) {
    parts.tokens = std::move(token_pool_.back());
    token_pool_.pop_back();
    parts.tokens.clear();
  }
  Span start_range = NextRange();
  bool ltrim_next = false;
  bool next_can_trim_prev = false;
  Span end_range;
  auto trim_prev = [&](const Token& opener) {
    std::string_view text = Text(opener);
    if (text.size() == 3 && text[2] == '~' && !parts.tokens.empty()) {
      TemplateToken& prev = parts.tokens.back();
      if (prev.kind == TemplateToken::kLiteral) prev.val = unicode::TrimRightSpace(prev.val);
    }
  };
  for (;;) {
    Token next = Read();
    if (next.type == end) {
      end_range = SpanOf(next);
      break;
    }
    bool ltrim = ltrim_next;
    ltrim_next = false;
    bool can_trim_prev = next_can_trim_prev;
    next_can_trim_prev = false;

    if (next.type == TokenType::kStringLit || next.type == TokenType::kQuotedLit) {
      std::string_view str = LiteralValue(next, next.type == TokenType::kQuotedLit);
      if (ltrim) str = unicode::TrimLeftSpace(str);
      TemplateToken t{TemplateToken::kLiteral};
      t.val = str;
      t.range = SpanOf(next);
      parts.tokens.push_back(t);
      next_can_trim_prev = true;
      continue;
    }
    if (next.type == TokenType::kTemplateInterp) {
      if (can_trim_prev) trim_prev(next);
      PushNewlines(false);
      Expr* expr = ParseExpression();
      Token close = Peek();
      if (close.type != TokenType::kTemplateSeqEnd) {
        if (!recovery_) {
          if (close.type == TokenType::kEOF) {
            Error("Unclosed template interpolation sequence",
                  "There is no closing brace for this interpolation sequence before the end of "
                  "the file. This might be caused by incorrect nesting inside the given "
                  "expression.",
                  start_range);
          } else if (close.type == TokenType::kColon) {
            Span ctx = SpanBetween(start_range, SpanOf(close));
            Error("Extra characters after interpolation expression",
                  "Template interpolation doesn't expect a colon at this location. Did you intend "
                  "this to be a literal sequence to be processed as part of another language? If "
                  "so, you can escape it by starting with \"$${\" instead of just \"${\".",
                  SpanOf(close), &ctx);
          } else if ((close.type == TokenType::kCQuote || close.type == TokenType::kOQuote) &&
                     end == TokenType::kCQuote) {
            Error("Unclosed template interpolation sequence",
                  "There is no closing brace for this interpolation sequence before the end of "
                  "the quoted template. This might be caused by incorrect nesting inside the "
                  "given expression.",
                  start_range);
          } else {
            Span ctx = SpanBetween(start_range, SpanOf(close));
            Error("Extra characters after interpolation expression",
                  "Expected a closing brace to end the interpolation expression, but found extra "
                  "characters.\n\nThis can happen when you include interpolation syntax for "
                  "another language, such as shell scripting, but forget to escape the "
                  "interpolation start token. If this is an embedded sequence for another "
                  "language, escape it by starting with \"$${\" instead of just \"${\".",
                  SpanOf(close), &ctx);
          }
        }
        Recover(TokenType::kTemplateSeqEnd);
      } else {
        Read();
        std::string_view ct = Text(close);
        if (ct.size() == 2 && ct[0] == '~') ltrim_next = true;
      }
      PopNewlines();
      TemplateToken t{TemplateToken::kInterp};
      t.expr = expr;
      t.range = SpanBetween(SpanOf(next), SpanOf(close));
      parts.tokens.push_back(t);
      continue;
    }
    if (next.type == TokenType::kTemplateControl) {
      if (can_trim_prev) trim_prev(next);
      PushNewlines(false);
      Token kw = Peek();
      if (kw.type != TokenType::kIdent) {
        if (!recovery_) {
          Span ctx = SpanBetween(SpanOf(next), SpanOf(kw));
          Error("Invalid template directive",
                "A template directive keyword (\"if\", \"for\", etc) is expected at the beginning "
                "of a %{ sequence.",
                SpanOf(kw), &ctx);
        }
        Recover(TokenType::kTemplateSeqEnd);
        PopNewlines();
        continue;
      }
      Read();
      std::string_view word = Text(kw);
      bool skip = false;
      if (word == "if") {
        Expr* cond = ParseExpression();
        TemplateToken t{TemplateToken::kIf};
        t.expr = cond;
        t.range = SpanBetween(SpanOf(next), NextRange());
        parts.tokens.push_back(t);
      } else if (word == "else" || word == "endif" || word == "endfor") {
        TemplateToken t{TemplateToken::kEndCtrl};
        t.ctrl = word == "else"    ? TemplateToken::kElse
                 : word == "endif" ? TemplateToken::kEndIf
                                   : TemplateToken::kEndFor;
        t.range = SpanBetween(SpanOf(next), NextRange());
        parts.tokens.push_back(t);
      } else if (word == "for") {
        auto dir_error = [&](const char* detail) {
          if (!recovery_) Error("Invalid 'for' directive", detail, NextRange());
          Recover(TokenType::kTemplateSeqEnd);
          PopNewlines();
          skip = true;
        };
        std::string_view key_name, val_name;
        if (Peek().type != TokenType::kIdent) {
          dir_error("For directive requires variable name after 'for'.");
        } else {
          val_name = Text(Read());
          if (Peek().type == TokenType::kComma) {
            key_name = val_name;
            Read();
            if (Peek().type != TokenType::kIdent) {
              dir_error("For directive requires value variable name after comma.");
            } else {
              val_name = Text(Read());
            }
          }
          if (!skip) {
            const Token& in = Peek();
            if (!(in.type == TokenType::kIdent && Text(in) == "in")) {
              dir_error("For directive requires 'in' keyword after names.");
            }
          }
          if (!skip) {
            Read();
            Expr* coll = ParseExpression();
            TemplateToken t{TemplateToken::kFor};
            t.key_var = key_name;
            t.val_var = val_name;
            t.expr = coll;
            t.range = SpanBetween(SpanOf(next), NextRange());
            parts.tokens.push_back(t);
          }
        }
        if (skip) continue;
      } else {
        if (!recovery_) {
          std::string suggestion = NameSuggestion(word, {"if", "for", "else", "endif", "endfor"});
          if (!suggestion.empty()) suggestion = " Did you mean " + base::GoQuote(suggestion) + "?";
          Span ctx = SpanBetween(SpanOf(next), SpanOf(kw));
          Error("Invalid template control keyword",
                base::GoQuote(word) + " is not a valid template control keyword." + suggestion,
                SpanOf(kw), &ctx);
        }
        Recover(TokenType::kTemplateSeqEnd);
        PopNewlines();
        continue;
      }
      Token close = Peek();
      if (close.type != TokenType::kTemplateSeqEnd) {
        if (!recovery_) {
          Span ctx = SpanBetween(start_range, SpanOf(close));
          Error("Extra characters in " + std::string(word) + " marker",
                "Expected a closing brace to end the sequence, but found extra characters.",
                SpanOf(close), &ctx);
        }
        Recover(TokenType::kTemplateSeqEnd);
      } else {
        Read();
        std::string_view ct = Text(close);
        if (ct.size() == 2 && ct[0] == '~') ltrim_next = true;
      }
      PopNewlines();
      continue;
    }
    if (!recovery_) {
      Span ctx = SpanBetween(start_range, SpanOf(next));
      Error("Unterminated template string", "No closing marker was found for the string.",
            SpanOf(next), &ctx);
    }
    Token final_tok = Recover(end);
    end_range = SpanOf(final_tok);
    break;
  }

  if (parts.tokens.empty()) {
    TemplateToken t{TemplateToken::kLiteral};
    t.range = Span{start_range.End, start_range.End};
    parts.tokens.push_back(t);
  }
  TemplateToken t{TemplateToken::kEnd};
  t.range = end_range;
  parts.tokens.push_back(t);
  parts.range = SpanBetween(start_range, end_range);
  return parts;
}

void Parser::FlushHeredocTemplateParts(TemplateParts& parts) {
  constexpr int64_t kMax = INT64_MAX;
  int64_t min_spaces = kMax;
  bool newline = true;
  std::vector<TemplateToken*> adjust;
  for (TemplateToken& t : parts.tokens) {
    if (newline) {
      newline = false;
      int64_t spaces;
      if (t.kind == TemplateToken::kLiteral) {
        std::string_view orig = t.val;
        std::string_view trimmed = unicode::TrimLeftSpace(orig);
        if (trimmed.empty() && base::HasSuffix(orig, "\n")) {
          spaces = kMax;
        } else {
          size_t space_bytes = orig.size() - trimmed.size();
          spaces = unicode::CountClusters(orig.substr(0, space_bytes));
          adjust.push_back(&t);
        }
      } else if (t.kind == TemplateToken::kEnd) {
        break;
      } else {
        spaces = 0;
      }
      min_spaces = std::min(min_spaces, spaces);
    }
    if (t.kind == TemplateToken::kLiteral && base::HasSuffix(t.val, "\n")) newline = true;
  }
  if (min_spaces == kMax) return;
  for (TemplateToken* t : adjust) {
    size_t byte_count = 0;
    for (int64_t i = 0; i < min_spaces && byte_count < t->val.size(); ++i) {
      byte_count = unicode::ClusterEnd(t->val, byte_count);
    }
    t->val = t->val.substr(byte_count);
    Pos start = pos_.Decode(t->range.Start);
    start.Column += min_spaces;
    start.Byte += static_cast<int64_t>(byte_count);
    t->range.Start = pos_.Encode(start);
  }
}

Parser::TemplateInner Parser::ParseTemplateInner(TokenType end, bool flush_heredoc) {
  TemplateParts parts = ParseTemplateParts(end);
  if (flush_heredoc) FlushHeredocTemplateParts(parts);
  size_t pos = 0;
  TemplateInner inner;
  inner.exprs = TemplateParseRoot(parts.tokens, pos);
  inner.passthru = parts.tokens.size() == 2 && parts.tokens[0].kind == TemplateToken::kInterp;
  inner.range = parts.range;
  if (token_pool_.size() < 16) token_pool_.push_back(std::move(parts.tokens));
  return inner;
}

ArenaList<const Expr*> Parser::TemplateParseRoot(std::vector<TemplateToken>& toks, size_t& pos) {
  ListCollector<const Expr*> exprs(expr_stack_);
  while (TPeek(toks, pos).kind != TemplateToken::kEnd) {
    const Expr* e = TemplateParseExpr(toks, pos);
    exprs.Push(e);
  }
  return exprs.Finish(arena_);
}

Expr* Parser::TemplateParseExpr(std::vector<TemplateToken>& toks, size_t& pos) {
  TemplateToken& tok = TPeek(toks, pos);
  switch (tok.kind) {
    case TemplateToken::kLiteral: {
      TRead(toks, pos);
      auto* e = New<LiteralValueExpr>(ExprKind::kLiteralValue, tok.range);
      e->value.kind = Literal::kString;
      e->value.SetText(tok.val);
      return e;
    }
    case TemplateToken::kInterp:
      TRead(toks, pos);
      return tok.expr;
    case TemplateToken::kIf:
    case TemplateToken::kFor: {
      if (!Enter(tok.range)) {
        // Too deep: drop the rest of the template.
        while (TPeek(toks, pos).kind != TemplateToken::kEnd) TRead(toks, pos);
        return Placeholder(tok.range);
      }
      Expr* e =
          tok.kind == TemplateToken::kIf ? TemplateParseIf(toks, pos) : TemplateParseFor(toks, pos);
      Leave();
      return e;
    }
    case TemplateToken::kEnd:
      TRead(toks, pos);
      Error("Unexpected end of template",
            "The control directives within this template are unbalanced.", tok.range);
      return Placeholder(tok.range);
    case TemplateToken::kEndCtrl:
      TRead(toks, pos);
      Error(std::string("Unexpected ") + CtrlName(tok.ctrl) + " directive",
            "The control directives within this template are unbalanced.", tok.range);
      return Placeholder(tok.range);
  }
  return Placeholder(tok.range);
}

Expr* Parser::MakeTemplate(ArenaList<const Expr*> parts, const Span& rng) {
  auto* t = New<TemplateExpr>(ExprKind::kTemplate, rng);
  t->parts = parts;
  uint32_t h = 0;
  for (const Expr* p : parts) h = std::max(h, HeightOf(p));
  t->height = 1 + h;
  return t;
}

Expr* Parser::TemplateParseIf(std::vector<TemplateToken>& toks, size_t& pos) {
  TemplateToken open = TRead(toks, pos);
  ArenaList<const Expr*> if_exprs, else_exprs;
  bool in_else = false;
  Span endif_range;
  std::string open_range = RangeOf(open.range).String();
  for (;;) {
    TemplateToken& next = TPeek(toks, pos);
    if (next.kind == TemplateToken::kEnd) {
      Error("Unexpected end of template",
            "The if directive at " + open_range + " is missing its corresponding endif directive.",
            next.range);
      return Placeholder(next.range);
    }
    if (next.kind == TemplateToken::kEndCtrl) {
      TemplateToken end = TRead(toks, pos);
      if (end.ctrl == TemplateToken::kElse) {
        if (!in_else) {
          in_else = true;
          continue;
        }
        Error("Unexpected else directive",
              "Already in the else clause for the if started at " + open_range + ".", end.range);
      } else if (end.ctrl == TemplateToken::kEndIf) {
        endif_range = end.range;
        break;
      } else {
        Error(std::string("Unexpected ") + CtrlName(end.ctrl) + " directive",
              "Expecting an endif directive for the if started at " + open_range + ".", end.range);
      }
      return Placeholder(end.range);
    }
    Expr* e = TemplateParseExpr(toks, pos);
    (in_else ? else_exprs : if_exprs).Push(arena_, e);
  }
  if (if_exprs.empty()) {
    auto* e = New<LiteralValueExpr>(ExprKind::kLiteralValue, Span{open.range.End, open.range.End});
    e->value.kind = Literal::kString;
    if_exprs.Push(arena_, e);
  }
  if (else_exprs.empty()) {
    auto* e =
        New<LiteralValueExpr>(ExprKind::kLiteralValue, Span{endif_range.Start, endif_range.Start});
    e->value.kind = Literal::kString;
    else_exprs.Push(arena_, e);
  }
  Expr* t = MakeTemplate(if_exprs, SpanBetween(if_exprs[0]->range, if_exprs.back()->range));
  Expr* f = MakeTemplate(else_exprs, SpanBetween(else_exprs[0]->range, else_exprs.back()->range));
  auto* c = New<ConditionalExpr>(ExprKind::kConditional, SpanBetween(open.range, endif_range));
  c->condition = open.expr;
  c->true_result = t;
  c->false_result = f;
  c->height = 1 + std::max({HeightOf(open.expr), HeightOf(t), HeightOf(f)});
  return c;
}

Expr* Parser::TemplateParseFor(std::vector<TemplateToken>& toks, size_t& pos) {
  TemplateToken open = TRead(toks, pos);
  ArenaList<const Expr*> content;
  Span endfor_range;
  std::string open_range = RangeOf(open.range).String();
  for (;;) {
    TemplateToken& next = TPeek(toks, pos);
    if (next.kind == TemplateToken::kEnd) {
      Error(
          "Unexpected end of template",
          "The for directive at " + open_range + " is missing its corresponding endfor directive.",
          next.range);
      return Placeholder(next.range);
    }
    if (next.kind == TemplateToken::kEndCtrl) {
      TemplateToken end = TRead(toks, pos);
      if (end.ctrl == TemplateToken::kElse) {
        Error("Unexpected else directive", "An else clause is not expected for a for directive.",
              end.range);
      } else if (end.ctrl == TemplateToken::kEndFor) {
        endfor_range = end.range;
        break;
      } else {
        Error(std::string("Unexpected ") + CtrlName(end.ctrl) + " directive",
              "Expecting an endfor directive corresponding to the for directive at " + open_range +
                  ".",
              end.range);
      }
      return Placeholder(end.range);
    }
    content.Push(arena_, TemplateParseExpr(toks, pos));
  }
  if (content.empty()) {
    auto* e = New<LiteralValueExpr>(ExprKind::kLiteralValue, Span{open.range.End, open.range.End});
    e->value.kind = Literal::kString;
    content.Push(arena_, e);
  }
  Expr* val = MakeTemplate(content, SpanBetween(content[0]->range, content.back()->range));
  auto* f = New<ForExpr>(ExprKind::kFor, SpanBetween(open.range, endfor_range));
  f->key_var = open.key_var;
  f->val_var = open.val_var;
  f->coll_expr = open.expr;
  f->key_expr = nullptr;
  f->val_expr = val;
  f->cond_expr = nullptr;
  f->group = false;
  f->open_range = open.range;
  f->close_range = endfor_range;
  f->height = 1 + std::max(HeightOf(open.expr), HeightOf(val));
  auto* j = New<TemplateJoinExpr>(ExprKind::kTemplateJoin, f->range);
  j->tuple = f;
  j->height = 1 + f->height;
  return j;
}

Expr* Parser::ParseBareTemplate() {
  TemplateInner inner = ParseTemplateInner(TokenType::kEOF, false);
  uint32_t h = 0;
  for (const Expr* p : inner.exprs) h = std::max(h, HeightOf(p));
  if (inner.passthru) {
    auto* e = New<TemplateWrapExpr>(ExprKind::kTemplateWrap, inner.range);
    e->wrapped = inner.exprs[0];
    e->height = 1 + h;
    return e;
  }
  auto* e = New<TemplateExpr>(ExprKind::kTemplate, inner.range);
  e->parts = inner.exprs;
  e->height = 1 + h;
  return e;
}

}  // namespace

// ------------------------------------------------------------ public API --

Span StartRange(const Expr& expr) {
  const Expr* e = &expr;
  for (;;) {
    switch (e->kind) {
      case ExprKind::kFunctionCall: {
        const auto& c = As<FunctionCallExpr>(*e);
        return SpanBetween(c.name_range, c.open_paren_range);
      }
      case ExprKind::kConditional:
        e = As<ConditionalExpr>(*e).condition;
        continue;
      case ExprKind::kIndex:
        return As<IndexExpr>(*e).open_range;
      case ExprKind::kTupleCons:
        return As<TupleConsExpr>(*e).open_range;
      case ExprKind::kObjectCons:
        return As<ObjectConsExpr>(*e).open_range;
      case ExprKind::kObjectConsKey:
        e = As<ObjectConsKeyExpr>(*e).wrapped;
        continue;
      case ExprKind::kFor:
        return As<ForExpr>(*e).open_range;
      case ExprKind::kSplat:
        return As<SplatExpr>(*e).marker_range;
      case ExprKind::kBinaryOp:
        e = As<BinaryOpExpr>(*e).lhs;
        continue;
      case ExprKind::kUnaryOp:
        return As<UnaryOpExpr>(*e).symbol_range;
      case ExprKind::kTemplate: {
        const auto& t = As<TemplateExpr>(*e);
        if (t.parts.empty()) return t.range;
        e = t.parts[0];
        continue;
      }
      case ExprKind::kTemplateJoin:
        e = As<TemplateJoinExpr>(*e).tuple;
        continue;
      case ExprKind::kParentheses:
        e = As<ParenthesesExpr>(*e).expression;
        continue;
      default:
        return e->range;
    }
  }
}

bool IsStringLiteral(const TemplateExpr& t) {
  return t.parts.size() == 1 && t.parts[0]->kind == ExprKind::kLiteralValue;
}

std::string_view ObjectKeyLiteralName(const ObjectConsKeyExpr& k) {
  const Expr* w = k.wrapped;
  if (w->kind == ExprKind::kScopeTraversal) {
    const auto& t = As<ScopeTraversalExpr>(*w);
    return t.traversal.size() == 1 ? t.traversal[0].name : std::string_view();
  }
  if (w->kind == ExprKind::kLiteralValue) {
    const Literal& v = As<LiteralValueExpr>(*w).value;
    if (v.kind == Literal::kNull) return "null";
    if (v.kind == Literal::kBool) return v.boolean ? "true" : "false";
  }
  return {};
}

std::string UnescapeLiteral(std::string_view s, bool quoted, Pos tok_start,
                            const std::string& filename, Diagnostics* diags) {
  std::string ret;
  ret.reserve(s.size());
  Pos end = tok_start;
  size_t i = 0;
  const size_t n = s.size();
  while (i < n) {
    // Find the next slice: an escape sequence, a template escape, or a run of
    // other text.
    size_t j;
    char c = s[i];
    if (quoted && c == '\\') {
      if (i + 1 >= n) {
        j = n;
      } else if (s[i + 1] == 'u' || s[i + 1] == 'U') {
        size_t max = s[i + 1] == 'u' ? 4 : 8;
        j = i + 2;
        while (j < n && j - (i + 2) < max && IsHex(s[j])) ++j;
      } else {
        unicode::Rune r = unicode::DecodeAt(s, i + 1);
        j = i + 1 + (r.len == 0 ? 1 : r.len);
      }
    } else if (c == '$' || c == '%') {
      j = (i + 2 < n && s[i + 1] == c && s[i + 2] == '{') ? i + 3 : i + 1;
    } else {
      j = i + 1;
      while (j < n && s[j] != '$' && s[j] != '%' && !(quoted && s[j] == '\\')) ++j;
    }
    std::string_view slice = s.substr(i, j - i);
    Pos start = end;
    if (diags) unicode::Advance(slice, end);
    i = j;
    auto err = [&](std::string detail) {
      if (diags) {
        diags->Append(Diagnostic{Severity::kError, "Invalid escape sequence", std::move(detail),
                                 Range{filename, start, end}, std::nullopt});
      }
    };
    if (quoted && slice[0] == '\\') {
      if (slice.size() < 2) {
        err("Backslash must be followed by an escape sequence selector character.");
        ret += slice;
        continue;
      }
      switch (slice[1]) {
        case 'n':
          ret += '\n';
          continue;
        case 'r':
          ret += '\r';
          continue;
        case 't':
          ret += '\t';
          continue;
        case '"':
          ret += '"';
          continue;
        case '\\':
          ret += '\\';
          continue;
        case 'u':
        case 'U': {
          if (slice[1] == 'u' && slice.size() != 6) {
            err("The \\u escape sequence must be followed by four hexadecimal digits.");
            ret += slice;
            continue;
          }
          if (slice[1] == 'U' && slice.size() != 10) {
            err("The \\U escape sequence must be followed by eight hexadecimal digits.");
            ret += slice;
            continue;
          }
          uint32_t num = 0;
          for (char h : slice.substr(2)) {
            num = num * 16 + static_cast<uint32_t>(h <= '9'   ? h - '0'
                                                   : h <= 'F' ? h - 'A' + 10
                                                              : h - 'a' + 10);
          }
          if (num > 0x10FFFF || (num >= 0xD800 && num <= 0xDFFF)) {
            err(base::Sprintf("Cannot encode character U+%04x in UTF-8.", num));
            ret += slice;
            continue;
          }
          base::utf8::AppendRune(ret, num);
          continue;
        }
        default:
          err("The symbol " + base::GoQuote(slice.substr(1)) +
              " is not a valid escape sequence selector.");
          ret += slice.substr(1);
          continue;
      }
    }
    if ((c == '$' || c == '%') && slice.size() == 3) {
      ret += c;
      ret += '{';
      continue;
    }
    ret += slice;
  }
  return ret;
}

const Body* ParseConfig(Arena& arena, Positions& positions, std::string_view src, const std::string& filename,
                        Pos start, Diagnostics& diags) {
  Parser p(arena, positions, src, filename, start, ScanMode::kNormal);
  const Body* body = p.ParseBody(TokenType::kEOF);
  p.Finish(diags);
  return body;
}

const Expr* ParseExpression(Arena& arena, Positions& positions, std::string_view src, const std::string& filename,
                            Pos start, Diagnostics& diags) {
  Parser p(arena, positions, src, filename, start, ScanMode::kNormal);
  p.PushNewlines(false);
  const Expr* expr = p.ParseExpression();
  const Token& next = p.Peek();
  if (next.type != TokenType::kEOF && !p.recovery()) {
    p.Error("Extra characters after expression",
            "An expression was successfully parsed, but extra characters were found after it.",
            p.SpanOf(next));
  }
  p.PopNewlines();
  p.Finish(diags);
  return expr;
}

const Expr* ParseTemplate(Arena& arena, Positions& positions, std::string_view src, const std::string& filename,
                          Pos start, Diagnostics& diags) {
  Parser p(arena, positions, src, filename, start, ScanMode::kTemplate);
  const Expr* expr = p.ParseBareTemplate();
  p.Finish(diags);
  return expr;
}

}  // namespace hcl::syntax
