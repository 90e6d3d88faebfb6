// The native-syntax parser, expressions: operators by precedence, terms,
// traversals and splats, function calls, tuple and object constructors, for
// expressions.
#include <algorithm>
#include <string>
#include <string_view>

#include "base/strings.h"
#include "hcl/native_parser_internal.h"

namespace hcl::syntax::parser_internal {

namespace {

// Fills in a step where it stands (not through a copy of a whole one).
void SetStep(Traverser& s, Traverser::Kind kind, std::string_view name, const Literal& key, const Span& range) {
  // Parses expressions by recursive descent. ParseExpression handles the conditional, ParseBinary
  // groups operators by level, and their operands are a term followed by its chain of dots and
  // brackets; bracketed terms lead back to ParseExpression. On errors the parse methods return a
  // partial node or a placeholder instead of null, and callers compare marks with recovery_ to
  // decide whether to give up. Enter and Leave, like PushNewlines and PopNewlines, have to be
  // paired on every path. Heights are computed bottom-up, a leaf counting 1, to bound the tree.
  s.kind = kind;
  s.name = name;
  s.key = key;
  s.range = range;
}

// Higher levels bind tighter, from 0 for "or" to 5 for multiplication, division and modulo. When
// the result is false the outputs are left untouched, so the caller must test it before reading
// them.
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
  // Accepts digits, an optional fraction and an optional exponent. "1", "1." and "1.5e+3" pass;
  // ".5", "1e" and "1x" do not.
  size_t i = 0, n = s.size();
  auto digits = [&] {
    size_t b = i;
    while (i < n && s[i] >= '0' && s[i] <= '9') ++i;
    // True only if at least one digit was consumed.
    return i > b;
  };
  if (!digits()) return false;
  if (i < n && s[i] == '.') {
    ++i;
    // The result is ignored on purpose of the grammar here: a dot without digits behind it is
    // accepted.
    digits();
  }
  if (i < n && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
    if (!digits()) return false;
  }
  // Trailing characters make the whole text invalid, even after a good number.
  return i == n;
}

}  // namespace

// A literal node that stands where no expression could be built, so callers can use its range and
// height without a null test.
Expr* Parser::Placeholder(const Span& rng, Literal::Kind kind) {
  auto* e = New<LiteralValueExpr>(ExprKind::kLiteralValue, rng);
  e->value.kind = kind;
  return e;
}

// Parses one operator expression and, if a question mark follows, the two branches. Both branches
// come back here, so "a ? b : c ? d : e" groups as a ? b : (c ? d : e). Each return after a
// successful Enter is preceded by Leave.
Expr* Parser::ParseExpression() {
  Span start_range = NextRange();
  // Nothing has been entered and no token read at this point, so the method returns without Leave.
  if (!Enter(start_range)) return Placeholder(start_range);
  size_t mark = Mark();
  Expr* cond = ParseBinary(0);
  // The mark limits the check to errors from this operand; recovery_ by itself may have been set
  // earlier.
  if ((recovery_ && ErrorsSince(mark)) || Peek().type != TokenType::kQuestion) {
    Leave();
    return cond;
  }
  Read();
  size_t mark_true = Mark();
  Expr* t = ParseExpression();
  // A conditional with a broken branch is not built; the condition alone stands for it.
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
  // Called ahead of the checks below, because every one of the remaining returns needs it.
  Leave();
  if (recovery_ && ErrorsSince(mark_false)) return cond;
  auto* e = New<ConditionalExpr>(ExprKind::kConditional, SpanBetween(start_range, f->range));
  e->condition = cond;
  e->true_result = t;
  e->false_result = f;
  // With three plain variables the height is 1 + 1 = 2.
  e->height = 1 + std::max({HeightOf(cond), HeightOf(t), HeightOf(f)});
  if (TooHigh(e->height, start_range)) return cond;
  return e;
}

// Precedence climbing: takes only operators of at least min_level and folds them to the left. In
// "a + b * c" the right side is parsed from level 5 and takes b * c. In "a - b - c" it is again
// parsed from level 5, stops at the second minus, and the loop builds (a - b) - c.
Expr* Parser::ParseBinary(int min_level) {
  size_t mark = Mark();
  Expr* lhs = ParseExpressionWithTraversals();
  if (recovery_ && ErrorsSince(mark)) return lhs;
  for (;;) {
    int level;
    Operation op;
    const Token& next = Peek();
    // The call has to come first: level is uninitialized when the token is no binary operator.
    if (!BinaryOperator(next.type, &level, &op) || level < min_level) break;
    Token op_tok = Read();
    size_t rhs_mark = Mark();
    // One level higher makes equal operators associate to the left. The highest level is 5, so a
    // call with 6 takes a bare operand, and this recursion stays shallow however long the chain
    // is.
    Expr* rhs = ParseBinary(level + 1);
    // The operator and its broken right side are dropped, leaving the part already built.
    if (recovery_ && ErrorsSince(rhs_mark)) return lhs;
    uint32_t height = 1 + std::max(HeightOf(lhs), HeightOf(rhs));
    // A chain grows in this loop without nesting calls, so Enter does not limit it. Every added
    // operator raises the height by one: 511 of them over plain operands reach 512, and the next
    // is refused.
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

// Keeps the number as its source text, without converting it. Text that is no valid number yields
// an unknown number plus an error, and parsing goes on.
void Parser::NumberLitValue(const Token& tok, Literal& lit) {
  lit = Literal{};
  std::string_view text = Text(tok);
  if (!ValidNumber(text)) {
    Error("Invalid number literal", "Failed to recognize the value of this number literal.",
          SpanOf(tok));
    lit.kind = Literal::kUnknownNumber;
    return;
  }
  lit.kind = Literal::kNumber;
  lit.SetText(text);
}

// Newlines are insignificant between the parentheses, so an expression may span lines there. Both
// exits restore the previous setting.
Expr* Parser::ParseParens() {
  Token oparen = Read();
  PushNewlines(false);
  size_t mark = Mark();
  Expr* expr = ParseExpression();
  // Any error inside is enough here, with or without recovery_. The inner expression is then
  // returned without a parentheses node.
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
  // Read before the newline setting is restored: if the closing parenthesis stands on a line of
  // its own, the newline ahead of it must still be skipped.
  Token cparen = Read();
  PopNewlines();
  auto* e =
      New<ParenthesesExpr>(ExprKind::kParentheses, SpanBetween(SpanOf(oparen), SpanOf(cparen)));
  e->expression = expr;
  e->height = 1 + HeightOf(expr);
  return e;
}

// Parses a quoted string or heredoc from its opening token. Two short paths cover strings without
// template sequences; the rest goes through ParseTemplateInner.
Expr* Parser::ParseTemplateTerm() {
  Token open = Read();
  if (open.type == TokenType::kOQuote) {
    // The common plain strings "text" and "", without the general machinery
    // (the same tree and diagnostics).
    const Token& first = Tok(next_);
    if (first.type == TokenType::kCQuote) {
      Token close = Read();
      // The empty string still gets one part, an empty literal with an empty range, so such a
      // template is never without parts.
      auto* lit = New<LiteralValueExpr>(ExprKind::kLiteralValue, Span{close.finish, close.finish});
      lit->value.kind = Literal::kString;
      auto* e = New<TemplateExpr>(ExprKind::kTemplate, SpanBetween(SpanOf(open), SpanOf(close)));
      e->parts.Reserve(arena_, 1);
      e->parts.Push(arena_, lit);
      // One for the literal and one for the template around it.
      e->height = 2;
      return e;
    }
    // The second token of lookahead rules out strings such as "a${b}", where more parts follow the
    // first literal.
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
  // Only the "<<-" form of a heredoc asks for flush handling; "<<" and quoted strings do not.
  bool flush = open.type == TokenType::kOHeredoc && base::HasPrefix(Text(open), "<<-");
  TemplateInner inner = ParseTemplateInner(closer, flush);
  // Has to follow ParseTemplateInner directly, while the closing token is still the last one read.
  Span close_range = PrevRange();
  Span range = SpanBetween(SpanOf(open), close_range);
  uint32_t height = 0;
  for (const Expr* p : inner.exprs) height = std::max(height, HeightOf(p));
  // The single expression, as in "${a}", is wrapped instead of becoming a part of a string
  // template, which keeps the two cases apart in the tree.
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

// The operand is a term with its traversals, so the operator covers all of a.b in "-a.b" but only
// a in "-a * b". Repeated signs such as "!!a" recurse through ParseExpressionTerm, where Enter
// counts them.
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

// Chooses the kind of term by its first token, which is only peeked at here; the method or case it
// selects reads it.
Expr* Parser::ParseExpressionTerm() {
  Token start = Peek();
  if (!Enter(SpanOf(start))) return Placeholder(SpanOf(start));
  // Runs Leave on every return below. It has to be declared after the Enter check, since a refused
  // Enter is not to be undone.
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
      NumberLitValue(tok, e->value);
      return e;
    }
    case TokenType::kIdent: {
      Token tok = Read();
      // Tested before the keywords, so a word followed by a parenthesis is a call even if it reads
      // "true" or "null".
      if (Peek().type == TokenType::kOParen) return FinishParsingFunctionCall(tok);
      std::string_view name = Text(tok);
      // Keywords are ordinary identifiers to the scanner and are recognized only in this place;
      // after a dot, as in a.true, the same word is a plain attribute name.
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
      // Starts a traversal with just the root step. Later dots and constant indexes are appended
      // to this same node.
      auto* e = New<ScopeTraversalExpr>(ExprKind::kScopeTraversal, SpanOf(tok));
      SetStep(e->traversal.Append(arena_), Traverser::kRoot, name, Literal{}, SpanOf(tok));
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
      // The offending token is deliberately left unread: it may be the closing bracket that an
      // enclosing construct looks for when it recovers.
      SetRecovery();
      return Placeholder(SpanOf(start));
    }
  }
}

// Adds one step to an expression. An existing traversal is extended in place, so a.b.c is one node
// with three steps and its height does not grow. Anything else is wrapped: f().b becomes a
// relative traversal whose source is the call. The result may be the same node that was passed in,
// now changed.
Expr* Parser::MakeRelativeTraversal(Expr* expr, Traverser::Kind kind, std::string_view name, const Literal& key,
                                    const Span& rng) {
  if (expr->kind == ExprKind::kScopeTraversal) {
    auto* t = static_cast<ScopeTraversalExpr*>(expr);
    SetStep(t->traversal.Append(arena_), kind, name, key, rng);
    t->range = SpanBetween(t->range, rng);
    return t;
  }
  if (expr->kind == ExprKind::kRelativeTraversal) {
    auto* t = static_cast<RelativeTraversalExpr*>(expr);
    SetStep(t->traversal.Append(arena_), kind, name, key, rng);
    t->range = SpanBetween(t->range, rng);
    return t;
  }
  auto* t = New<RelativeTraversalExpr>(ExprKind::kRelativeTraversal, SpanBetween(expr->range, rng));
  t->source = expr;
  SetStep(t->traversal.Append(arena_), kind, name, key, rng);
  // Only the wrapping case adds a level to the tree.
  t->height = 1 + HeightOf(expr);
  return t;
}

// Consumes the steps after a term, with ret holding the expression built so far and every turn of
// the loop replacing or extending it. The original `from` is kept because the ranges of splat and
// index nodes start there.
Expr* Parser::ParseExpressionTraversals(Expr* from) {
  Expr* ret = from;
  for (;;) {
    // Chains such as a[x][y][z] gain height in this loop without recursion, so the limit is
    // checked here; it stands at the top so that each continue below passes through it.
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
        ret = MakeRelativeTraversal(ret, Traverser::kAttr, Text(attr_tok), Literal{}, rng);
        continue;
      }
      if (attr_tok.type == TokenType::kNumberLit) {
        Token num = Read();
        std::string_view text = Text(num);
        Span rng = SpanBetween(SpanOf(dot), SpanOf(num));
        // The scanner takes "0.1" in a.0.1 as a single number, so a dot in the text means two
        // chained indexes. One step with an unknown key then stands for both, and parsing
        // continues.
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
          ret = MakeRelativeTraversal(ret, Traverser::kIndex, {}, key, rng);
          continue;
        }
        Literal key;
        // The old form a.0 yields the same kind of step as a[0].
        NumberLitValue(num, key);
        ret = MakeRelativeTraversal(ret, Traverser::kIndex, {}, key, rng);
        continue;
      }
      if (attr_tok.type == TokenType::kStar) {
        // Attribute-only splat: takes the attribute and legacy index steps
        // that follow it.
        Token marker = Read();
        // Stands for the current element. In "a.*.b" the splat's source is a, and its each
        // expression is a traversal of b that starts from this symbol.
        auto* item =
            New<AnonSymbolExpr>(ExprKind::kAnonSymbol, SpanBetween(SpanOf(dot), SpanOf(marker)));
        ArenaList<Traverser> trav;
        // Peeked before the loop: if steps follow, this is the first dot after the star, where the
        // range of the each expression begins.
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
              NumberLitValue(num, key);
            }
            SetStep(trav.Append(arena_), Traverser::kIndex, {}, key, SpanBetween(SpanOf(d), SpanOf(num)));
            last_range = SpanOf(num);
            continue;
          }
          // Covers a second star, as in "a.*.*", as well as anything else that is no name or
          // number after the dot.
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
            // Leaves the inner loop without building a splat. The outer loop then goes on with ret
            // as it was before the star.
            broken = true;
            break;
          }
          Token a = Read();
          SetStep(trav.Append(arena_), Traverser::kAttr, Text(a), Literal{}, SpanBetween(SpanOf(d), SpanOf(a)));
          last_range = SpanOf(a);
        }
        if (broken) continue;
        // Without further steps, as in a plain "a.*", each element is taken as it is.
        Expr* each = item;
        if (!trav.empty()) {
          auto* rt = New<RelativeTraversalExpr>(ExprKind::kRelativeTraversal,
                                                SpanBetween(first_range, last_range));
          rt->source = item;
          rt->traversal = trav;
          // The symbol counts 1 and the traversal around it 1 more.
          rt->height = 2;
          each = rt;
        }
        auto* s = New<SplatExpr>(ExprKind::kSplat, SpanBetween(from->range, last_range));
        s->source = ret;
        s->each = each;
        s->item = item;
        s->marker_range = SpanBetween(SpanOf(dot), SpanOf(marker));
        s->height = 1 + std::max(HeightOf(ret), HeightOf(each));
        // The inner loop took only dot steps, so a bracket that follows applies to the splat's
        // result: "a.*.b[0]" picks the first of the collected values, whereas "a[*].b[0]" indexes
        // within every element.
        ret = s;
        continue;
      }
      Error("Invalid attribute name", "An attribute name is required after a dot.",
            SpanOf(attr_tok));
      // The dot is already consumed, so the loop makes progress; it ends once the next token is
      // neither a dot nor an opening bracket.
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
          // Replacing the token makes the marker's range reach to where recovery ended.
          close = Recover(TokenType::kCBrack);
        }
        auto* item =
            New<AnonSymbolExpr>(ExprKind::kAnonSymbol, SpanBetween(SpanOf(open), SpanOf(close)));
        Expr* each;
        // Each further [*] in a chain nests one call deeper, which Enter counts. If it refuses,
        // the element symbol alone serves as the each expression and the remaining steps stay with
        // this loop.
        if (!Enter(SpanOf(open))) {
          each = item;
        } else {
          // Takes the whole rest of the chain, bracket steps included, with the element symbol as
          // its starting point.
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
      // The key may span lines. The setting is restored only after the closing bracket is read,
      // because a newline can stand before it.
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
      // A constant key becomes a traversal step, so a[0].b stays a single traversal with the steps
      // a, 0 and b.
      if (key->kind == ExprKind::kLiteralValue) {
        Literal k = As<LiteralValueExpr>(*key).value;
        ret = MakeRelativeTraversal(ret, Traverser::kIndex, {}, k, rng);
        continue;
      }
      // A quoted key such as a["b"] parses as a template with one literal part; that part is
      // unpacked so it too becomes a step.
      if (key->kind == ExprKind::kTemplate && IsStringLiteral(As<TemplateExpr>(*key))) {
        const Expr* part = As<TemplateExpr>(*key).parts[0];
        Literal k = As<LiteralValueExpr>(*part).value;
        if (k.kind != Literal::kString) k.kind = Literal::kUnknown;
        ret = MakeRelativeTraversal(ret, Traverser::kIndex, {}, k, rng);
        continue;
      }
      // A computed key, as in a[b], needs a node of its own. A later ".c" then wraps this node,
      // since it is no traversal to extend.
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

// The name has been read and the opening parenthesis is next. The node's range is filled in at the
// end, when the closing token is known.
Expr* Parser::FinishParsingFunctionCall(const Token& name) {
  Token open = Read();
  auto* call = New<FunctionCallExpr>(ExprKind::kFunctionCall, Span{});
  call->name = Text(name);
  call->expand_final = false;
  Token close;
  // The loop below is left only by break, so the one PopNewlines after it is enough.
  PushNewlines(false);
  uint32_t height = 0;
  // Calls and tuples nested in an argument use the same expr_stack_, so collectors have to end in
  // the reverse order of their creation, which local scope provides.
  ListCollector<const Expr*> args(expr_stack_);
  for (;;) {
    // Matters for "f()": after a comma, the check at the bottom of the loop has already looked for
    // the closing parenthesis.
    if (Peek().type == TokenType::kCParen) {
      close = Read();
      break;
    }
    size_t mark = Mark();
    Expr* arg = ParseExpression();
    // Stored before the error check, so a broken argument keeps its place in the list.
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
    // In "f(a, b...)" the flag concerns the last argument, which is why nothing but the closing
    // parenthesis may follow.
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
      // At the end of the file the error points back at the name and opening parenthesis, which
      // tells the reader which call is open.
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
    // Allows a trailing comma, as in "f(a, )".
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

// Parses a bracketed list, or hands over to FinishParsingForExpr when its first word is "for". The
// guard restores the newline setting on both ways out.
Expr* Parser::ParseTupleCons() {
  Token open = Read();
  PushNewlines(false);
  struct Pop {
    Parser* p;
    ~Pop() { p->PopNewlines(); }
  } pop{this};
  {
    const Token& next = Peek();
    // Decided by the text of an identifier, so a variable called "for" cannot open a tuple.
    if (next.type == TokenType::kIdent && Text(next) == "for") return FinishParsingForExpr(open);
  }
  auto* tuple = New<TupleConsExpr>(ExprKind::kTupleCons, Span{});
  Token close;
  uint32_t height = 0;
  ListCollector<const Expr*> exprs(expr_stack_);
  for (;;) {
    // Accepts both "[]" and a trailing comma, since the loop returns here after each one.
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
    // Only peeked at, so an unexpected token is still there for Recover to examine.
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

// Newlines separate the items of an object but mean nothing in a for expression, so the form has
// to be known before the setting is chosen.
Expr* Parser::ParseObjectCons() {
  Token open = Read();
  // Off just for this one look, so that "for" is also found on the line after the brace.
  PushNewlines(false);
  bool is_for = false;
  {
    const Token& next = Peek();
    is_for = next.type == TokenType::kIdent && Text(next) == "for";
  }
  PopNewlines();
  if (is_for) return FinishParsingForExpr(open);

  // Set explicitly because the object may sit inside parentheses or a tuple, where newlines are
  // otherwise skipped.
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
    // Takes blank lines, and the newline that follows a comma at the end of a line.
    if (next.type == TokenType::kNewline) {
      Read();
      continue;
    }
    if (next.type == TokenType::kCBrace) {
      close = Read();
      break;
    }
    // Looks at the first token only. It lets "(a) = 1" be told apart from "a = 1", whose key
    // parses as a variable but may be meant as a name.
    bool force_non_literal = next.type == TokenType::kOParen;
    size_t mark = Mark();
    Expr* key = ParseExpression();
    // A broken key ends the object without adding an item, while a broken value below is still
    // stored with its key.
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
        // The token found hints at the mistake: a line end or comma suggests a forgotten value,
        // another word a name that needs quotes.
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
    // Newlines are significant here, so the value must start on the same line as its separator.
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
    // One comma or one newline is enough between items; further newlines are skipped at the top of
    // the loop.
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

// Parses the rest of a for expression for either bracket; `open` is already read and "for" comes
// next. The kind of `open` decides between tuple and object and which closing token is expected.
Expr* Parser::FinishParsingForExpr(const Token& open) {
  PushNewlines(false);
  struct Pop {
    Parser* p;
    ~Pop() { p->PopNewlines(); }
  } pop{this};
  Read();  // "for"
  bool make_obj = open.type == TokenType::kOBrace;
  TokenType close_type = make_obj ? TokenType::kCBrace : TokenType::kCBrack;

  // Gives up on the whole expression: skips to the closing bracket and returns a placeholder that
  // covers everything from `open` to there.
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
  // The first name is the value unless a comma follows: "for v in m" leaves key_name empty, while
  // "for k, v in m" moves k into it.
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
    // Like "for" and "if", "in" is an identifier told apart by its text alone.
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
  // Remembered instead of acted on at once, because an arrow may follow and a second expression
  // then adds its own errors.
  bool kv_errors = ErrorsSince(val_mark);
  // Only the arrow reveals that the expression just parsed was the key: in "k => v" it moves to
  // key_expr and v is parsed as the value.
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
    // Unlike the earlier errors this one does not give up; the clauses are complete, so the node
    // is still built.
    for_error("Extra characters after the end of the 'for' expression.");
    close = Recover(close_type);
  }
  Span whole = SpanBetween(SpanOf(open), SpanOf(close));
  // These rules wait until the closing token is read, so their context can show the whole
  // expression. The node is built regardless, which means an object form can carry a null key_expr
  // after an error.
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
  // key_expr and cond_expr are optional, so HeightOf has to cope with null here.
  f->height = 1 + std::max({HeightOf(coll), HeightOf(key_expr), HeightOf(val_expr), HeightOf(cond)});
  return f;
}

}  // namespace hcl::syntax::parser_internal
