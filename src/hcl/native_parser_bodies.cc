// The native-syntax parser, bodies: items, attributes, blocks with their
// labels, and the bodies of one-line blocks.
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "base/quote.h"
#include "hcl/native_parser_internal.h"

namespace hcl::syntax::parser_internal {

// Builds Body trees from the token stream. ParseBody loops over items up to its end token, and
// ParseBodyItem looks at the token after an identifier to choose between attribute and block.
// FinishParsingBodyBlock then returns to ParseBody for a nested body, or goes to
// ParseSingleAttrBody for a one-line one, while attribute values go to ParseExpression. The
// methods share the token cursor, the diagnostics list and recovery_, which silences many
// follow-on errors. Broken input still tends to give a node with ranges, so later stages have
// something to work on.
const Body* Parser::ParseBody(TokenType end) {
  Body* body = arena_.New<Body>();
  // The token just before the body: for a nested block its opening brace, which is where an
  // unclosed block is reported and where the body's range begins.
  Span start_range = PrevRange();
  Span end_range;
  // Stays empty until a duplicate check is needed with 16 or more attributes; emptiness is also
  // the sign that it has not been built.
  std::unordered_set<std::string_view> names;
  // A bit per class of the names so far (by length and last byte): a name
  // whose bit is not set cannot be among them.
  uint64_t name_classes = 0;
  // For "ab" this is 2 * 7 + 98 = 112, and 112 & 63 = 48, so bit 48. Different names can share a
  // bit, so a set bit still needs the real comparison. The empty test is there because back() on
  // an empty view is undefined.
  auto name_class = [](std::string_view n) {
    return uint64_t{1} << ((n.size() * 7 + (n.empty() ? 0 : static_cast<unsigned char>(n.back()))) & 63);
  };
  ListCollector<const Attribute*> attributes(attr_stack_);
  ListCollector<const Block*> blocks(block_stack_);
  for (;;) {
    const Token& next = Peek();
    // The end token is consumed here, so for a nested block the caller can take the closing
    // brace's range from PrevRange.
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
      // The item parser also deals with the end of its line. When both pointers come back null, it
      // has already reported the error and recovered.
      Item item = ParseBodyItem();
      // Blocks may repeat under the same type; only attributes are checked for duplicates.
      if (item.block) {
        blocks.Push(item.block);
      } else if (item.attr) {
        Attribute* attr = item.attr;
        const Attribute* existing = nullptr;
        const uint64_t cls = name_class(attr->name);
        if (!(name_classes & cls)) {
          // Not set before.
        } else if (attributes.size() < 16) {
          // Short bodies are scanned directly, which spares them the cost of building a hash set.
          for (const Attribute* a : attributes.items()) {
            if (a->name == attr->name) {
              existing = a;
              break;
            }
          }
        } else {
          // The first check past the threshold loads the names accepted so far; from then on each
          // accepted name is added as it comes.
          if (names.empty()) {
            for (const Attribute* a : attributes.items()) names.insert(a->name);
          }
          // The set only says that the name exists; the scan finds the earlier attribute, whose
          // range the message needs.
          if (names.count(attr->name)) {
            for (const Attribute* a : attributes.items()) {
              if (a->name == attr->name) {
                existing = a;
                break;
              }
            }
          }
        }
        // The first definition wins: after "a = 1" and "a = 2" the body keeps 1, and the error
        // points at the second name.
        if (existing) {
          Error("Attribute redefined",
                "The argument " + base::GoQuote(attr->name) + " was already set at " +
                    RangeOf(existing->name_range).String() + ". Each argument may be set only once.",
                attr->name_range);
        } else {
          attributes.Push(attr);
          name_classes |= cls;
          // If the set has not been built, skipping the insert loses nothing: building it later
          // reads the whole attribute list, this one included.
          if (!names.empty()) names.insert(attr->name);
        }
      }
      continue;
    }
    // Read even when no error will be reported, so that end_range below covers the offending
    // token.
    Token bad = Read();
    if (!recovery_) {
      if (bad.type == TokenType::kOQuote) {
        Error("Invalid argument name", "Argument names must not be quoted.", SpanOf(bad));
      } else if (bad.type == TokenType::kEOF) {
        // EOF gets here only when it is not the end token itself, hence inside a braced body.
        Error("Unclosed configuration block",
              "There is no closing brace for this block before the end of the file. This may be "
              "caused by incorrect brace nesting elsewhere in this file.",
              start_range);
      } else {
        Error("Argument or block definition required",
              "An argument or block definition is required here.", SpanOf(bad));
      }
    }
    // Taken before Recover moves the cursor, so the skipped tokens stay out of the body's range.
    // The items gathered so far are kept.
    end_range = PrevRange();
    Recover(end);
    break;
  }
  body->attributes = attributes.Finish(arena_);
  body->blocks = blocks.Finish(arena_);
  body->range = SpanBetween(start_range, end_range);
  // An empty range at the point where the body stops, with start and end equal.
  body->end_range = Span{end_range.End, end_range.End};
  return body;
}

// One token of lookahead settles the kind: "a =" starts an attribute, while "a {", "a \"x\"" and
// "a b" start blocks. At most one pointer of the result is set.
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

// Parses what stands between the braces of a one-line block. The caller has read the opening brace
// and checks the closing one itself. Null means no usable argument was found, and the caller then
// supplies a placeholder body.
Body* Parser::ParseSingleAttrBody() {
  Token ident = Read();
  if (ident.type != TokenType::kIdent) {
    RecoverAfterBodyItem();
    Error("Argument or block definition required",
          "An argument or block definition is required here.", SpanOf(ident));
    return nullptr;
  }
  // Held as a copy because its range is still needed after RecoverAfterBodyItem has moved on.
  Token next = Peek();
  switch (next.type) {
    case TokenType::kEqual: {
      // With single_line set, the token after the value is left unread for the caller, which
      // expects the closing brace there.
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

// Expects the name to be read and the equals sign to be next. An attribute is returned even if its
// value failed, so its name still takes part in the duplicate check.
Attribute* Parser::FinishParsingBodyAttribute(const Token& ident, bool single_line) {
  Token eq = Read();
  size_t mark = Mark();
  Expr* expr = ParseExpression();
  Span end_range{};
  // Both conditions matter: recovery_ may be left over from an earlier item, and an error alone,
  // such as an invalid number literal, need not have upset the token position.
  if (recovery_ && ErrorsSince(mark)) {
    end_range = PrevRange();
    RecoverAfterBodyItem();
  } else {
    end_range = PrevRange();
    if (!single_line) {
      Token end = Peek();
      // EOF counts as a line end, so the last argument of a file needs no newline.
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
        // Must come before the Read below, or the attribute's range would take in the newline.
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

// Reads a block label from its opening quote. Errors go to diags_ and the result is true on every
// path. The value points into the source when the text needs no change, and into the arena
// otherwise.
bool Parser::ParseQuotedStringLiteral(std::string_view* value, Span* range) {
  Token oquote = Read();
  {
    // The common label: text without escapes (its own value) or nothing.
    const Token& first = Tok(next_);
    if (first.type == TokenType::kCQuote) {
      *value = {};
      *range = SpanBetween(SpanOf(oquote), SpanOf(first));
      Read();
      return true;
    }
    // Needs two tokens of lookahead: a literal that may hold escapes, or is followed by anything
    // but the closing quote, takes the general loop below.
    if (first.type == TokenType::kQuotedLit && !(first.flags & Token::kMayEscape) &&
        Tok(next_ + 1).type == TokenType::kCQuote) {
      *value = Text(Read());
      *range = SpanBetween(SpanOf(oquote), SpanOf(Read()));
      return true;
    }
  }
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
      // The decoded start position lets errors about an escape point inside the literal.
      ret += UnescapeLiteral(Text(tok), true, pos_.Decode(tok.start), filename_, &d);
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
    // The label's range stops at the offending token, not where recovery ended.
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
  // Taken before the labels, so the check for a null body at the end counts errors from the whole
  // block.
  size_t mark = Mark();
  Token obrace;
  // Labels and their ranges are parallel lists: entry i of one belongs to entry i of the other, so
  // every push has to be paired.
  ListCollector<std::string_view> labels(label_stack_);
  ListCollector<Span> label_ranges(label_range_stack_);
  for (;;) {
    Token tok = Peek();
    if (tok.type == TokenType::kOBrace) {
      obrace = Read();
      block->labels = labels.Finish(arena_);
      block->label_ranges = label_ranges.Finish(arena_);
      break;
    }
    if (tok.type == TokenType::kOQuote) {
      std::string_view label;
      Span range;
      ParseQuotedStringLiteral(&label, &range);
      labels.Push(label);
      label_ranges.Push(range);
      continue;
    }
    // A bare word works as a label too: a b "c" { has the labels b and c.
    if (tok.type == TokenType::kIdent) {
      Read();
      labels.Push(Text(tok));
      label_ranges.Push(SpanOf(tok));
      continue;
    }
    // No opening brace follows. The labels read so far are kept, and the block gets an empty body
    // below.
    block->labels = labels.Finish(arena_);
    block->label_ranges = label_ranges.Finish(arena_);
    Span ctx = SpanBetween(SpanOf(ident), SpanOf(tok));
    // Input such as "a b = 1" ends up here, because b was already taken as a label.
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
    // There are no braces to point at, so the type name's range stands in for them.
    body->range = SpanOf(ident);
    body->end_range = SpanOf(ident);
    block->body = body;
    block->open_brace_range = SpanOf(ident);
    block->close_brace_range = SpanOf(ident);
    return block;
  }

  const Body* body = nullptr;
  // A refused Enter must not be matched by Leave, so only the other branch calls it. The content
  // is skipped up to the closing brace. At 2 per block, blocks alone can nest about 128 deep.
  if (!Enter(SpanOf(obrace), 2)) {
    Token close = Recover(TokenType::kCBrace);
    Body* placeholder = arena_.New<Body>();
    placeholder->range = SpanBetween(SpanOf(obrace), SpanOf(close));
    placeholder->end_range = SpanOf(close);
    body = placeholder;
  } else {
    TokenType next = Peek().type;
    // "{}" and a file ending right after the brace also go to ParseBody: the first gives an empty
    // body, the second its unclosed-block error.
    if (next == TokenType::kNewline || next == TokenType::kEOF || next == TokenType::kCBrace) {
      body = ParseBody(TokenType::kCBrace);
    } else {
      // One-line block with a single attribute. Its diagnostics follow the
      // ones about the block's end.
      size_t body_mark = Mark();
      body = ParseSingleAttrBody();
      // The mark doubles as an index into diags_. With a mark of 3 and two new entries, 3 and 4
      // are set aside, an error about the block's end becomes 3, and the two return as 4 and 5.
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
  // The last token read: the closing brace, or wherever recovery stopped.
  Span cbrace_range = PrevRange();

  Token eol = Peek();
  // A block has to end its line, so in "a {} b {}" the error falls on b. EOF is accepted as well.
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

  // ParseSingleAttrBody returned null after reporting why; an empty body spanning the braces takes
  // its place.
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

}  // namespace hcl::syntax::parser_internal
