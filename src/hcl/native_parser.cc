// Recursive-descent parser of the native syntax. The parser class lives in
// native_parser_internal.h; its parts are split by what they read: this
// file has token peeking, recovery and the entry points,
// native_parser_bodies.cc the bodies, native_parser_expressions.cc the
// expressions and native_parser_templates.cc the templates.
#include "hcl/native_parser.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/quote.h"
#include "base/strings.h"
#include "base/utf8.h"
#include "hcl/native_parser_internal.h"
#include "hcl/unicode.h"

namespace hcl::syntax {

namespace parser_internal {

// ---------------------------------------------------------------- peeking --

size_t Parser::NextIndexUncached(bool* fake_newline) {
  *fake_newline = false;
  // The scan has no upper bound of its own. It stops at the first token that is neither a skipped
  // comment nor a skipped newline, or at the end of file once that has been seen.
  for (size_t i = next_;; ++i) {
    // Clamping to `eof_index_` lets peeks at or past the end keep yielding the end token instead
    // of asking `Tok` for a later one.
    if (eof_seen_ && i >= eof_index_) return eof_index_;
    const Token& t = Tok(i);
    if (t.type == TokenType::kComment) {
      // A line comment ends with its newline; when newlines count, it stands
      // for that newline.
      if (IncludingNewlines() && t.end > t.begin && src_[t.end - 1] == '\n') {
        *fake_newline = true;
        // The index is that of the comment itself; `fake_newline` tells `PeekSlow` to present it
        // as a newline token.
        return i;
      }
      continue;
    }
    if (t.type == TokenType::kNewline && !IncludingNewlines()) continue;
    return i;
  }
}

// The last scan is remembered under the pair `next_` and `nl_`, so repeated peeks cost one scan. A
// change of either forces a new one, because the newline mode decides which tokens are skipped.
const Token& Parser::PeekSlow() {
  if (slow_next_ != next_ || slow_nl_ != nl_) {
    slow_index_ = NextIndexUncached(&slow_fake_);
    slow_next_ = next_;
    slow_nl_ = nl_;
  }
  peek_index_ = slow_index_;
  if (slow_fake_) {
    // Only a copy is altered, so the scanned token stays a comment. The copy shrinks to the final
    // byte, the newline character, and the returned reference is valid only until `fake_` is
    // overwritten by a later peek.
    fake_ = Tok(peek_index_);
    fake_.type = TokenType::kNewline;
    fake_.begin = fake_.end - 1;
    return fake_;
  }
  return Tok(peek_index_);
}

// --------------------------------------------------------------- recovery --

Token Parser::Recover(TokenType end) {
  // Skips tokens until the `end` that matches an opener consumed before the call, and consumes it
  // too. With `end` as kCParen and `( a ) )` ahead, the first closer brings `nest` back to 0 and
  // the second is returned.
  TokenType start = OppositeBracket(end);
  recovery_ = true;
  int nest = 0;
  for (;;) {
    Token tok = Read();
    TokenType ty = tok.type;
    // Both template openers close with the same token, but `start` holds just one type, so control
    // openers are counted as interpolations.
    if (end == TokenType::kTemplateSeqEnd && ty == TokenType::kTemplateControl) ty = TokenType::kTemplateInterp;
    if (ty == start) {
      ++nest;
    } else if (ty == end) {
      if (nest < 1) return tok;
      --nest;
    } else if (ty == TokenType::kEOF) {
      // The end of file stops the search at any nesting depth, so an unclosed bracket cannot loop
      // forever. Callers can tell this case by the type of the returned token.
      return tok;
    }
  }
}

// Consumes tokens through the first newline outside brackets opened during the skip. Unlike
// `Recover`, it keeps a stack of opener types, since mismatched brackets are likely here.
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
        // A closer also discards unclosed openers above its match: after `{ (`, a `}` empties the
        // stack. A closer with no match empties it as well, so the next newline ends the recovery.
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

}  // namespace parser_internal

namespace {

bool IsHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

}  // namespace

using parser_internal::Parser;

// ------------------------------------------------------------ public API --

Span StartRange(const Expr& expr) {
  // Walks down to the leftmost operand in a loop, so long operator chains use no extra stack. For
  // `(a + b) * c` it goes from the product through the parentheses and the sum to the range of
  // `a`.
  const Expr* e = &expr;
  for (;;) {
    switch (e->kind) {
      case ExprKind::kFunctionCall: {
        // `As` is an unchecked static_cast, so each case must name exactly the type that belongs
        // to its kind.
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
        // An empty template has no first part to descend into, so its own range is the answer.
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
      // Literals, traversals, anonymous symbols and template wraps start with no separate marker,
      // so their full range is used.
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
    // A lone root step such as `a` is a keyword; `a.b` has two steps and gives the empty result.
    return t.traversal.size() == 1 ? t.traversal[0].name : std::string_view();
  }
  if (w->kind == ExprKind::kLiteralValue) {
    const Literal& v = As<LiteralValueExpr>(*w).value;
    if (v.kind == Literal::kNull) return "null";
    if (v.kind == Literal::kBool) return v.boolean ? "true" : "false";
  }
  return {};
}

// Cuts `s` into slices and decodes them one at a time. Bad escapes are reported but still
// contribute text, so a result is always returned. With `diags` null, errors are silent and
// positions are not tracked. Backslashes are ordinary text unless `quoted` is set.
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
        // Takes the whole character after the backslash, so an error quotes it undivided. A zero
        // length still advances by one byte.
        unicode::Rune r = unicode::DecodeAt(s, i + 1);
        j = i + 1 + (r.len == 0 ? 1 : r.len);
      }
    } else if (c == '$' || c == '%') {
      // Only the doubled sign followed by a brace forms a three-byte slice. In `$$${` the first
      // `$` stands alone and the rest is the escape, giving `$${`.
      j = (i + 2 < n && s[i + 1] == c && s[i + 2] == '{') ? i + 3 : i + 1;
    } else {
      j = i + 1;
      while (j < n && s[j] != '$' && s[j] != '%' && !(quoted && s[j] == '\\')) ++j;
    }
    std::string_view slice = s.substr(i, j - i);
    // Each slice starts where the previous one ended, so a diagnostic covers just the offending
    // escape.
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
          // Unlike the other failures, this one drops the backslash: `\q` becomes `q`.
          ret += slice.substr(1);
          continue;
      }
    }
    // A slice beginning with either sign is one or three bytes long, so the size alone identifies
    // the template escape.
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
  // Newlines are ignored for the parse and also for the peek after it, so trailing blank lines do
  // not count as extra characters. The pop must therefore come after that check.
  p.PushNewlines(false);
  const Expr* expr = p.ParseExpression();
  const auto& next = p.Peek();
  // After a recovery the leftover tokens follow from an error already met, so a second report is
  // suppressed.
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
