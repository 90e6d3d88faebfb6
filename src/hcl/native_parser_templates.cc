// The native-syntax parser, templates: quoted strings and heredocs are read
// into template tokens (literals, interpolations, directives), heredoc
// indentation is flushed, and the tokens are then built into expressions.
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "base/quote.h"
#include "base/strings.h"
#include "hcl/native_parser_internal.h"
#include "hcl/suggest.h"
#include "hcl/unicode.h"

namespace hcl::syntax::parser_internal {

namespace {

// Gives the keyword that the messages about unbalanced directives print after "Unexpected".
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

}  // namespace

// Returns the token's own source text when nothing in it needs unescaping, so the common case
// copies nothing. A backslash counts only in quoted text; in a heredoc it stays as written.
std::string_view Parser::LiteralValue(const Token& tok, bool quoted) {
  std::string_view text = Text(tok);
  if (!(tok.flags & Token::kMayEscape)) return text;
  bool plain = true;
  // The flag only says that an escape is possible, so the bytes are searched before the slower
  // unescaping is paid for.
  for (char c : text) {
    if (c == '$' || c == '%' || (quoted && c == '\\')) {
      plain = false;
      break;
    }
  }
  if (plain) return text;
  Diagnostics d;
  std::string v = UnescapeLiteral(text, quoted, pos_.Decode(tok.start), filename_, &d);
  // Unescaping errors are added whatever the recovery state is, unlike the syntax errors below,
  // which are held back once recovery_ is set.
  for (const Diagnostic& x : d) diags_.push_back(x);
  // The unescaped string is local, so the view handed back must point to an arena copy.
  return arena_.Copy(v);
}

// First stage: reads tokens up to and including end and turns them into a flat list that finishes
// with exactly one kEnd. Directives are not matched up here; TemplateParseRoot and the methods
// under it do that. For "a${b}" the list is kLiteral, kInterp, kEnd.
Parser::TemplateParts Parser::ParseTemplateParts(TokenType end) {
  TemplateParts parts;
  // Templates nest through the expressions inside them, so each running call takes a vector of its
  // own from the pool. ParseTemplateInner puts it back when the tokens are used up.
  if (!token_pool_.empty()) {
    parts.tokens = std::move(token_pool_.back());
    token_pool_.pop_back();
    parts.tokens.clear();
  }
  // This is the first token still to be read, which for an empty template is the end token itself.
  Span start_range = NextRange();
  // The two trim flags carry a ~ marker across one token. ltrim_next is set by a closing ~} and
  // used up by the token right after it; next_can_trim_prev says that the token just handled was a
  // literal.
  bool ltrim_next = false;
  bool next_can_trim_prev = false;
  Span end_range;
  // Handles an opener with a trim marker, ${~ or %{~, which is three bytes long where the plain
  // form is two. It cuts the whitespace at the end of the literal already stored, so "a  ${~ b}"
  // keeps just "a" in front.
  auto trim_prev = [&](const Token& opener) {
    std::string_view text = Text(opener);
    if (text.size() == 3 && text[2] == '~' && !parts.tokens.empty()) {
      TemplateToken& prev = parts.tokens.back();
      if (prev.kind == TemplateToken::kLiteral) prev.val = unicode::TrimRightSpace(prev.val);
    }
  };
  for (;;) {
    // This is a copy, because a reference from Read lasts only until the next read or look-ahead,
    // and the range of next is needed after whole expressions have been parsed.
    Token next = Read();
    // The end is tested before anything else, so for a bare template, where end is kEOF, the end
    // of input finishes the list normally instead of reaching the unterminated-string error.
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
      TemplateToken& t = parts.tokens.emplace_back();
      t.kind = TemplateToken::kLiteral;
      t.val = str;
      t.range = SpanOf(next);
      next_can_trim_prev = true;
      continue;
    }
    if (next.type == TokenType::kTemplateInterp) {
      if (can_trim_prev) trim_prev(next);
      // Newlines do not count between the braces, so an expression may run over several lines.
      // Each way out of this branch and of the directive branch must pop the mode exactly once,
      // and only after the closing brace has been dealt with.
      PushNewlines(false);
      Expr* expr = ParseExpression();
      Token close = Peek();
      if (close.type != TokenType::kTemplateSeqEnd) {
        // With recovery_ set, an earlier failure has been reported already, and another message
        // here would only be a consequence of it.
        if (!recovery_) {
          if (close.type == TokenType::kEOF) {
            Error("Unclosed template interpolation sequence",
                  "There is no closing brace for this interpolation sequence before the end of "
                  "the file. This might be caused by incorrect nesting inside the given "
                  "expression.",
                  start_range);
          } else if (close.type == TokenType::kColon) {
            // A colon gets its own message because shell expansions such as ${name:-default} look
            // like interpolations: the expression ends after name and the colon is left over.
            Span ctx = SpanBetween(start_range, SpanOf(close));
            Error("Extra characters after interpolation expression",
                  "Template interpolation doesn't expect a colon at this location. Did you intend "
                  "this to be a literal sequence to be processed as part of another language? If "
                  "so, you can escape it by starting with \"$${\" instead of just \"${\".",
                  SpanOf(close), &ctx);
          } else if ((close.type == TokenType::kCQuote || close.type == TokenType::kOQuote) &&
                     end == TokenType::kCQuote) {
            // Both quote types are tested, since the quote meant to end the template may be
            // scanned as the opening of a nested string while the interpolation is still open.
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
        // ltrim_next stays false on this path, so a literal after a broken interpolation keeps its
        // leading whitespace.
        Recover(TokenType::kTemplateSeqEnd);
      } else {
        Read();
        std::string_view ct = Text(close);
        // A closing marker of two bytes is ~}, which trims the start of the next literal: "${a ~}
        // b" leaves "b".
        if (ct.size() == 2 && ct[0] == '~') ltrim_next = true;
      }
      PopNewlines();
      // The token is stored even after an error, so the second stage still finds an expression at
      // this place. Its range then ends at the token that stood where the brace was expected.
      TemplateToken& t = parts.tokens.emplace_back();
      t.kind = TemplateToken::kInterp;
      t.expr = expr;
      t.range = SpanBetween(SpanOf(next), SpanOf(close));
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
        // Nothing is stored for a directive without a keyword, so the second stage does not see
        // it.
        Recover(TokenType::kTemplateSeqEnd);
        PopNewlines();
        continue;
      }
      Read();
      // The view points into the source and not into the token, so it stays valid for the messages
      // below, after more tokens have been read.
      std::string_view word = Text(kw);
      bool skip = false;
      if (word == "if") {
        Expr* cond = ParseExpression();
        TemplateToken& t = parts.tokens.emplace_back();
        t.kind = TemplateToken::kIf;
        t.expr = cond;
        // The next token is normally the closing brace, so the range covers the whole marker from
        // %{ to }.
        t.range = SpanBetween(SpanOf(next), NextRange());
      } else if (word == "else" || word == "endif" || word == "endfor") {
        TemplateToken& t = parts.tokens.emplace_back();
        t.kind = TemplateToken::kEndCtrl;
        t.ctrl = word == "else"    ? TemplateToken::kElse
                 : word == "endif" ? TemplateToken::kEndIf
                                   : TemplateToken::kEndFor;
        t.range = SpanBetween(SpanOf(next), NextRange());
      } else if (word == "for") {
        // Reports, recovers and pops the newline mode itself, then sets skip so that the shared
        // closing code below does not run and pop a second time.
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
          // The first name is taken as the value until a comma shows that it was the key. "for v
          // in l" gives an empty key_name and val_name "v"; "for k, v in m" gives "k" and "v".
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
            // The word in arrives as an ordinary identifier, so it is recognised by its text.
            if (!(in.type == TokenType::kIdent && Text(in) == "in")) {
              dir_error("For directive requires 'in' keyword after names.");
            }
          }
          if (!skip) {
            Read();
            Expr* coll = ParseExpression();
            TemplateToken& t = parts.tokens.emplace_back();
            t.kind = TemplateToken::kFor;
            t.key_var = key_name;
            t.val_var = val_name;
            t.expr = coll;
            t.range = SpanBetween(SpanOf(next), NextRange());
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
      // Shared end of the directives that were stored above. The token is in the list by now, so
      // extra characters before the brace cost a message but do not unbalance the directives.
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
    // What gets here is neither the end, a literal nor an opener, for example the end of the file
    // inside a quoted string. The tokens gathered so far are kept and the list is still closed
    // with kEnd.
    if (!recovery_) {
      Span ctx = SpanBetween(start_range, SpanOf(next));
      Error("Unterminated template string", "No closing marker was found for the string.",
            SpanOf(next), &ctx);
    }
    Token final_tok = Recover(end);
    end_range = SpanOf(final_tok);
    break;
  }

  // An empty template becomes one literal without text, so there is always at least one token
  // before kEnd and the expression list built from it is not empty.
  if (parts.tokens.empty()) {
    TemplateToken& t = parts.tokens.emplace_back();
    t.kind = TemplateToken::kLiteral;
    t.range = Span{start_range.End, start_range.End};
  }
  // The second stage reads the list without bounds checks and relies on this token: TRead does not
  // move past kEnd, so a position can never run off the vector.
  TemplateToken& t = parts.tokens.emplace_back();
  t.kind = TemplateToken::kEnd;
  t.range = end_range;
  parts.range = SpanBetween(start_range, end_range);
  return parts;
}

// Removes the indentation that the lines of a heredoc share. The first pass finds the smallest
// indentation, counted in grapheme clusters, and the second cuts that much from each line start.
// Lines indented by 4 and 2 have a minimum of 2 and end up indented by 2 and 0.
void Parser::FlushHeredocTemplateParts(TemplateParts& parts) {
  constexpr int64_t kMax = INT64_MAX;
  int64_t min_spaces = kMax;
  bool newline = true;
  // These pointers into parts.tokens hold because the vector is not resized in this method.
  std::vector<TemplateToken*> adjust;
  for (TemplateToken& t : parts.tokens) {
    if (newline) {
      newline = false;
      int64_t spaces;
      if (t.kind == TemplateToken::kLiteral) {
        std::string_view orig = t.val;
        std::string_view trimmed = unicode::TrimLeftSpace(orig);
        // A line of nothing but whitespace does not lower the minimum, and as it is not put in
        // adjust, it keeps its whitespace.
        if (trimmed.empty() && base::HasSuffix(orig, "\n")) {
          spaces = kMax;
        } else {
          // Whitespace in front of an interpolation on the same line also gets here, as a literal
          // without a newline: four spaces before ${x} count as 4.
          size_t space_bytes = orig.size() - trimmed.size();
          spaces = unicode::CountClusters(orig.substr(0, space_bytes));
          adjust.push_back(&t);
        }
      } else if (t.kind == TemplateToken::kEnd) {
        break;
      } else {
        // An interpolation or directive at the very start of a line means no indentation, which
        // brings the minimum to 0 for the whole heredoc.
        spaces = 0;
      }
      min_spaces = std::min(min_spaces, spaces);
    }
    if (t.kind == TemplateToken::kLiteral && base::HasSuffix(t.val, "\n")) newline = true;
  }
  // No line gave an indentation, so there is nothing to cut. Going on would also add the huge
  // marker value to a column.
  if (min_spaces == kMax) return;
  for (TemplateToken* t : adjust) {
    std::string_view val = t->val;
    // One byte beyond the cut is examined as well, because a combining mark there would belong to
    // the same cluster as the last space.
    const size_t want = static_cast<uint64_t>(min_spaces) < val.size() ? static_cast<size_t>(min_spaces) : val.size();
    // ASCII bytes (but carriage returns) followed by ASCII are a cluster
    // each; anything else is counted cluster by cluster.
    const size_t look = std::min(want + 1, val.size());
    bool ascii = true;
    for (size_t k = 0; k < look; ++k) {
      const auto c = static_cast<unsigned char>(val[k]);
      if (c >= 0x80 || c == '\r') {
        ascii = false;
        break;
      }
    }
    size_t byte_count = 0;
    if (ascii) {
      byte_count = want;
    } else {
      // Clusters may be longer than a byte: with min_spaces 2 and two three-byte spaces in front,
      // byte_count goes from 0 to 3 to 6.
      for (int64_t i = 0; i < min_spaces && byte_count < val.size(); ++i) {
        byte_count = unicode::ClusterEnd(val, byte_count);
      }
    }
    t->val = val.substr(byte_count);
    // A position known from its offset stays so while it moves along its
    // line a column a byte.
    if (ascii && static_cast<int64_t>(byte_count) == min_spaces &&
        pos_.AdvancePlain(t->range.Start, src_, byte_count)) {
      continue;
    }
    // The column moves by clusters and the byte offset by bytes, so the two can differ: in the
    // case of two three-byte spaces, by 2 and by 6.
    Pos start = pos_.Decode(t->range.Start);
    start.Column += min_spaces;
    start.Byte += static_cast<int64_t>(byte_count);
    t->range.Start = pos_.Encode(start);
  }
}

// Runs both stages. The flush has to come between them, since the expressions take their text and
// ranges from the tokens as they stand when TemplateParseRoot reads them.
Parser::TemplateInner Parser::ParseTemplateInner(TokenType end, bool flush_heredoc) {
  TemplateParts parts = ParseTemplateParts(end);
  if (flush_heredoc) FlushHeredocTemplateParts(parts);
  size_t pos = 0;
  TemplateInner inner;
  inner.exprs = TemplateParseRoot(parts.tokens, pos);
  // Two tokens with an interpolation first mean that the template is that interpolation and kEnd,
  // as in "${b}". With any text around it, as in "a${b}", there are at least three.
  inner.passthru = parts.tokens.size() == 2 && parts.tokens[0].kind == TemplateToken::kInterp;
  inner.range = parts.range;
  // This comes last because it moves the tokens away, after their count and kinds have been read.
  // The pool keeps at most 16 vectors; beyond that they are freed.
  if (token_pool_.size() < 16) token_pool_.push_back(std::move(parts.tokens));
  return inner;
}

ArenaList<const Expr*> Parser::TemplateParseRoot(std::vector<TemplateToken>& toks, size_t& pos) {
  ListCollector<const Expr*> exprs(expr_stack_);
  // The loop ends because TemplateParseExpr consumes at least one token on each call made before
  // kEnd.
  while (TPeek(toks, pos).kind != TemplateToken::kEnd) {
    const Expr* e = TemplateParseExpr(toks, pos);
    exprs.Push(e);
  }
  return exprs.Finish(arena_);
}

Expr* Parser::TemplateParseExpr(std::vector<TemplateToken>& toks, size_t& pos) {
  // The reference stays good through the recursion below, as the second stage does not add or
  // remove tokens.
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
      // Directives nest by recursion, so they count against the same depth limit as the parser's
      // other constructs. Leave is called only after an Enter that succeeded.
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
      // TemplateParseIf and TemplateParseFor take closing directives themselves, so one that
      // arrives here has no open directive around it. A placeholder stands in for it and parsing
      // goes on after it.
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
  // New sets only the kind and range, so the height has to be worked out here: parts of heights 1
  // and 3 give 4.
  uint32_t h = 0;
  for (const Expr* p : parts) h = std::max(h, HeightOf(p));
  t->height = 1 + h;
  return t;
}

// Builds a conditional from the tokens up to the matching endif. Directives nested in a branch are
// consumed whole by TemplateParseExpr, so an else or endif seen by this loop belongs to this if.
Expr* Parser::TemplateParseIf(std::vector<TemplateToken>& toks, size_t& pos) {
  TemplateToken open = TRead(toks, pos);
  ArenaList<const Expr*> if_exprs, else_exprs;
  bool in_else = false;
  Span endif_range;
  // Only the messages about a directive gone wrong need its range as text.
  auto open_range = [&] { return RangeOf(open.range).String(); };
  for (;;) {
    TemplateToken& next = TPeek(toks, pos);
    if (next.kind == TemplateToken::kEnd) {
      Error("Unexpected end of template",
            "The if directive at " + open_range() + " is missing its corresponding endif directive.",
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
              "Already in the else clause for the if started at " + open_range() + ".", end.range);
      } else if (end.ctrl == TemplateToken::kEndIf) {
        endif_range = end.range;
        break;
      } else {
        Error(std::string("Unexpected ") + CtrlName(end.ctrl) + " directive",
              "Expecting an endif directive for the if started at " + open_range() + ".", end.range);
      }
      // The branches collected so far are dropped, and the caller continues after the offending
      // directive, which has been read.
      return Placeholder(end.range);
    }
    Expr* e = TemplateParseExpr(toks, pos);
    (in_else ? else_exprs : if_exprs).Push(arena_, e);
  }
  // A branch without content gets a string literal without text, so that each branch is a template
  // and [0] and back() below have an element. It sits with zero length at the end of the if
  // marker, or for a missing else at the start of endif.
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

// Builds a for expression whose value is the directive's body as a template, then wraps it in a
// join that makes one string of the results. The body's nested directives are consumed in
// TemplateParseExpr, as for an if.
Expr* Parser::TemplateParseFor(std::vector<TemplateToken>& toks, size_t& pos) {
  TemplateToken open = TRead(toks, pos);
  ArenaList<const Expr*> content;
  Span endfor_range;
  // Only the messages about a directive gone wrong need its range as text.
  auto open_range = [&] { return RangeOf(open.range).String(); };
  for (;;) {
    TemplateToken& next = TPeek(toks, pos);
    if (next.kind == TemplateToken::kEnd) {
      Error(
          "Unexpected end of template",
          "The for directive at " + open_range() + " is missing its corresponding endfor directive.",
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
              "Expecting an endfor directive corresponding to the for directive at " + open_range() +
                  ".",
              end.range);
      }
      return Placeholder(end.range);
    }
    content.Push(arena_, TemplateParseExpr(toks, pos));
  }
  // An empty body still needs one part, because the range of the template is taken from the first
  // and last elements.
  if (content.empty()) {
    auto* e = New<LiteralValueExpr>(ExprKind::kLiteralValue, Span{open.range.End, open.range.End});
    e->value.kind = Literal::kString;
    content.Push(arena_, e);
  }
  Expr* val = MakeTemplate(content, SpanBetween(content[0]->range, content.back()->range));
  auto* f = New<ForExpr>(ExprKind::kFor, SpanBetween(open.range, endfor_range));
  // key_var is empty when the directive named just one variable.
  f->key_var = open.key_var;
  f->val_var = open.val_var;
  f->coll_expr = open.expr;
  // Without a key expression the result is a tuple, one element for each round, which is what the
  // join takes.
  f->key_expr = nullptr;
  f->val_expr = val;
  f->cond_expr = nullptr;
  f->group = false;
  f->open_range = open.range;
  f->close_range = endfor_range;
  f->height = 1 + std::max(HeightOf(open.expr), HeightOf(val));
  auto* j = New<TemplateJoinExpr>(ExprKind::kTemplateJoin, f->range);
  j->tuple = f;
  // The join adds a level of its own: a collection of height 1 and a body of height 2 give 3 for
  // the for expression and 4 here.
  j->height = 1 + f->height;
  return j;
}

// Parses the whole input as a template with no quotes around it. Indentation is left alone, as it
// is not a heredoc.
Expr* Parser::ParseBareTemplate() {
  TemplateInner inner = ParseTemplateInner(TokenType::kEOF, false);
  uint32_t h = 0;
  for (const Expr* p : inner.exprs) h = std::max(h, HeightOf(p));
  // A lone interpolation is wrapped instead of becoming a one-part template, so that its value can
  // pass through without being turned into a string. exprs has exactly one element in this case.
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

}  // namespace hcl::syntax::parser_internal
