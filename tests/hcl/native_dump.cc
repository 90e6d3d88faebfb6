/*
 * Turns parsed native-syntax bodies and expressions into JSON trees of kinds, source ranges,
 * source text and literal values, in a form that can be compared with stored vectors. BodyJson
 * walks a body's attributes and blocks, calling itself for each block's body and ExprJson for each
 * attribute's expression. ExprJson adds the fields of the node's kind and reaches its operands by
 * calling itself through a small helper. Spans go through SpanJson, which decodes them with the
 * positions in the DumpContext that is passed down unchanged, so the context must belong to the
 * source the tree was parsed from.
 */
#include "native_dump.h"

#include <utf8proc.h>

#include <cstdlib>
#include <string>

namespace hcltest {

using namespace hcl::syntax;
using hcl::Span;

// String values are normalized to NFC, as the value system does.
std::string Nfc(std::string_view s) {
  // A string_view need not end in a terminator, and utf8proc_NFC reads up to one, so the input is
  // copied first.
  std::string in(s);
  // Composes characters so that equal text compares equal: "e" followed by U+0301, three bytes,
  // becomes the single character U+00E9, two bytes.
  utf8proc_uint8_t* out = utf8proc_NFC(reinterpret_cast<const utf8proc_uint8_t*>(in.c_str()));
  // utf8proc returns null for invalid UTF-8 among other failures, and the input then passes
  // through unchanged, which keeps malformed strings visible in the dump.
  if (!out) return in;
  std::string r(reinterpret_cast<char*>(out));
  // utf8proc allocates the result with malloc and leaves it to the caller, so it is released here,
  // after the copy into r.
  free(out);
  return r;
}

// Unknown values become small objects, so they cannot be mistaken for a string or number. A null
// literal becomes the string "(null)"; in a literal expression the "value_type" written next to it
// tells it from real text with the same characters, being "dynamic" for the null and "string" for
// the text.
json LiteralJson(const Literal& lit) {
  switch (lit.kind) {
    case Literal::kNumber:
      return std::strtod(std::string(lit.text()).c_str(), nullptr);
    case Literal::kString:
      return Nfc(lit.text());
    case Literal::kBool:
      return lit.boolean;
    case Literal::kNull:
      return "(null)";
    case Literal::kUnknown:
      return json{{"unknown", "dynamic"}};
    case Literal::kUnknownNumber:
      return json{{"unknown", "number"}};
  }
  // Reached only when kind holds none of the listed values. JSON null is distinct from the
  // "(null)" that a null literal gives.
  return nullptr;
}

// An unknown number keeps the type "number" although it has no value. Null and plain unknown
// literals take the default branch, as neither carries a type of its own.
static const char* LiteralType(const Literal& lit) {
  switch (lit.kind) {
    case Literal::kNumber:
    case Literal::kUnknownNumber:
      return "number";
    case Literal::kString:
      return "string";
    case Literal::kBool:
      return "bool";
    default:
      return "dynamic";
  }
}

// Both ends are decoded with the same table, so positions must come from the source that the span
// indexes; another source's table would give unrelated positions.
json SpanJson(const hcl::Positions& positions, const Span& s) {
  return RangeJson(positions.Decode(s.Start), positions.Decode(s.End));
}
json SpanJson(const DumpContext& ctx, const Span& s) { return SpanJson(*ctx.positions, s); }

// These strings are part of the dumped output, so changing one changes what the vectors are
// compared with. The switch has no default, which lets a compiler warn when an enumerator is added
// without a name; "?" covers values outside the enumeration.
static const char* KindName(ExprKind k) {
  switch (k) {
    case ExprKind::kLiteralValue:
      return "LiteralValueExpr";
    case ExprKind::kScopeTraversal:
      return "ScopeTraversalExpr";
    case ExprKind::kRelativeTraversal:
      return "RelativeTraversalExpr";
    case ExprKind::kFunctionCall:
      return "FunctionCallExpr";
    case ExprKind::kConditional:
      return "ConditionalExpr";
    case ExprKind::kIndex:
      return "IndexExpr";
    case ExprKind::kTupleCons:
      return "TupleConsExpr";
    case ExprKind::kObjectCons:
      return "ObjectConsExpr";
    case ExprKind::kObjectConsKey:
      return "ObjectConsKeyExpr";
    case ExprKind::kFor:
      return "ForExpr";
    case ExprKind::kSplat:
      return "SplatExpr";
    case ExprKind::kAnonSymbol:
      return "AnonSymbolExpr";
    case ExprKind::kBinaryOp:
      return "BinaryOpExpr";
    case ExprKind::kUnaryOp:
      return "UnaryOpExpr";
    case ExprKind::kTemplate:
      return "TemplateExpr";
    case ExprKind::kTemplateJoin:
      return "TemplateJoinExpr";
    case ExprKind::kTemplateWrap:
      return "TemplateWrapExpr";
    case ExprKind::kParentheses:
      return "ParenthesesExpr";
  }
  return "?";
}

// Negation has its own spelling, "-(negate)", so it stays distinct from the "-" of subtraction in
// the dump.
static const char* OpName(Operation op) {
  switch (op) {
    case Operation::kOr:
      return "||";
    case Operation::kAnd:
      return "&&";
    case Operation::kEqual:
      return "==";
    case Operation::kNotEqual:
      return "!=";
    case Operation::kGreaterThan:
      return ">";
    case Operation::kGreaterThanOrEqual:
      return ">=";
    case Operation::kLessThan:
      return "<";
    case Operation::kLessThanOrEqual:
      return "<=";
    case Operation::kAdd:
      return "+";
    case Operation::kSubtract:
      return "-";
    case Operation::kMultiply:
      return "*";
    case Operation::kDivide:
      return "/";
    case Operation::kModulo:
      return "%";
    case Operation::kNegate:
      return "-(negate)";
    case Operation::kNot:
      return "!";
  }
  return "?";
}

// Keeps the steps in source order, with a name for root and attribute steps and a literal key for
// index steps. For example, a.b[0] gives a root step "a", an attr step "b" and an index step with
// key 0.
static json TraversalJson(const DumpContext& ctx, const hcl::ArenaList<Traverser>& trav) {
  json out = json::array();
  for (const Traverser& t : trav) {
    json j;
    switch (t.kind) {
      case Traverser::kRoot:
        j["kind"] = "root";
        j["name"] = std::string(t.name);
        break;
      case Traverser::kAttr:
        j["kind"] = "attr";
        j["name"] = std::string(t.name);
        break;
      case Traverser::kIndex:
        j["kind"] = "index";
        j["key"] = LiteralJson(t.key);
        break;
    }
    j["range"] = SpanJson(ctx, t.range);
    out.push_back(j);
  }
  return out;
}

// The common fields are written first, then those of the node's kind. with_children decides only
// whether the collected children are attached at the end; the operands are visited either way, and
// the recursive calls leave the parameter at its declared default.
json ExprJson(const DumpContext& ctx, const Expr& e, bool with_children) {
  json j;
  j["kind"] = KindName(e.kind);
  j["range"] = SpanJson(ctx, e.range);
  Span start = StartRange(e);
  j["start_range"] = SpanJson(ctx, start);
  j["text"] = TextJson(ctx.buf, ctx.base, ctx.positions->Decode(e.range.Start), ctx.positions->Decode(e.range.End));
  json children = json::array();
  // A null operand is skipped without an entry, so optional parts can be passed without a check.
  // The order of the calls below is the order of the "children" array, and the role tells which
  // operand an entry is, so reordering calls changes the output.
  auto child = [&](const std::string& role, const Expr* c) {
    if (!c) return;
    json cj = ExprJson(ctx, *c);
    cj["role"] = role;
    children.push_back(cj);
  };
  switch (e.kind) {
    case ExprKind::kLiteralValue: {
      const auto& x = As<LiteralValueExpr>(e);
      j["value"] = LiteralJson(x.value);
      j["value_type"] = LiteralType(x.value);
      break;
    }
    case ExprKind::kScopeTraversal:
      j["traversal"] = TraversalJson(ctx, As<ScopeTraversalExpr>(e).traversal);
      break;
    case ExprKind::kRelativeTraversal: {
      const auto& x = As<RelativeTraversalExpr>(e);
      j["traversal"] = TraversalJson(ctx, x.traversal);
      child("source", x.source);
      break;
    }
    case ExprKind::kFunctionCall: {
      const auto& x = As<FunctionCallExpr>(e);
      j["name"] = std::string(x.name);
      j["name_range"] = SpanJson(ctx, x.name_range);
      j["open_range"] = SpanJson(ctx, x.open_paren_range);
      j["close_range"] = SpanJson(ctx, x.close_paren_range);
      j["expand_final"] = x.expand_final;
      for (size_t i = 0; i < x.args.size(); ++i)
        child("args[" + std::to_string(i) + "]", x.args[i]);
      break;
    }
    case ExprKind::kConditional: {
      const auto& x = As<ConditionalExpr>(e);
      child("condition", x.condition);
      child("true_result", x.true_result);
      child("false_result", x.false_result);
      break;
    }
    case ExprKind::kIndex: {
      const auto& x = As<IndexExpr>(e);
      j["open_range"] = SpanJson(ctx, x.open_range);
      j["bracket_range"] = SpanJson(ctx, x.bracket_range);
      child("collection", x.collection);
      child("key", x.key);
      break;
    }
    case ExprKind::kTupleCons: {
      const auto& x = As<TupleConsExpr>(e);
      j["open_range"] = SpanJson(ctx, x.open_range);
      for (size_t i = 0; i < x.exprs.size(); ++i)
        child("exprs[" + std::to_string(i) + "]", x.exprs[i]);
      break;
    }
    case ExprKind::kObjectCons: {
      const auto& x = As<ObjectConsExpr>(e);
      j["open_range"] = SpanJson(ctx, x.open_range);
      // Keys and values alternate in one list: two items give items[0].key, items[0].value,
      // items[1].key and items[1].value.
      for (size_t i = 0; i < x.items.size(); ++i) {
        child("items[" + std::to_string(i) + "].key", x.items[i].key);
        child("items[" + std::to_string(i) + "].value", x.items[i].value);
      }
      break;
    }
    case ExprKind::kObjectConsKey: {
      const auto& x = As<ObjectConsKeyExpr>(e);
      std::string_view name = ObjectKeyLiteralName(x);
      // "name" appears only when the key yields a non-empty literal name. For other keys the field
      // is absent rather than empty, and the key is described by its wrapped expression alone.
      if (!name.empty()) j["name"] = std::string(name);
      j["force_non_literal"] = x.force_non_literal;
      child("wrapped", x.wrapped);
      break;
    }
    case ExprKind::kFor: {
      const auto& x = As<ForExpr>(e);
      j["open_range"] = SpanJson(ctx, x.open_range);
      j["close_range"] = SpanJson(ctx, x.close_range);
      // Variable names are written even when empty, while the optional expressions below vanish
      // when null, because child skips them.
      j["key_var"] = std::string(x.key_var);
      j["val_var"] = std::string(x.val_var);
      j["group"] = x.group;
      child("coll_expr", x.coll_expr);
      child("key_expr", x.key_expr);
      child("val_expr", x.val_expr);
      child("cond_expr", x.cond_expr);
      break;
    }
    case ExprKind::kSplat: {
      const auto& x = As<SplatExpr>(e);
      j["marker_range"] = SpanJson(ctx, x.marker_range);
      child("source", x.source);
      child("each", x.each);
      child("item", x.item);
      break;
    }
    // Has no operands or fields of its own, so the common fields are its whole description.
    case ExprKind::kAnonSymbol:
      break;
    case ExprKind::kBinaryOp: {
      const auto& x = As<BinaryOpExpr>(e);
      j["op"] = OpName(x.op);
      child("lhs", x.lhs);
      child("rhs", x.rhs);
      break;
    }
    case ExprKind::kUnaryOp: {
      const auto& x = As<UnaryOpExpr>(e);
      j["op"] = OpName(x.op);
      j["symbol_range"] = SpanJson(ctx, x.symbol_range);
      child("val", x.val);
      break;
    }
    case ExprKind::kTemplate: {
      const auto& x = As<TemplateExpr>(e);
      j["is_string_literal"] = IsStringLiteral(x);
      for (size_t i = 0; i < x.parts.size(); ++i)
        child("parts[" + std::to_string(i) + "]", x.parts[i]);
      break;
    }
    case ExprKind::kTemplateJoin:
      child("tuple", As<TemplateJoinExpr>(e).tuple);
      break;
    case ExprKind::kTemplateWrap:
      child("wrapped", As<TemplateWrapExpr>(e).wrapped);
      break;
    case ExprKind::kParentheses:
      child("expression", As<ParenthesesExpr>(e).expression);
      break;
  }
  // An empty list is left out, so a node without operands has no "children" field, the same as one
  // dumped with with_children false.
  if (with_children && !children.empty()) j["children"] = children;
  return j;
}

// Recurses once per nested block, so the JSON nests as the source does. Each attribute must have
// an expression and each block a body, as both pointers are followed without a check. Unlike
// "children" in ExprJson, the "attributes" and "blocks" arrays are written even when empty.
json BodyJson(const DumpContext& ctx, const Body& b) {
  json j;
  j["range"] = SpanJson(ctx, b.range);
  j["end_range"] = SpanJson(ctx, b.end_range);
  j["text"] = TextJson(ctx.buf, ctx.base, ctx.positions->Decode(b.range.Start), ctx.positions->Decode(b.range.End));
  json attrs = json::array();
  for (const Attribute* a : b.attributes) {
    json aj;
    aj["name"] = std::string(a->name);
    aj["range"] = SpanJson(ctx, a->range);
    aj["name_range"] = SpanJson(ctx, a->name_range);
    aj["equals_range"] = SpanJson(ctx, a->equals_range);
    aj["text"] = TextJson(ctx.buf, ctx.base, ctx.positions->Decode(a->range.Start), ctx.positions->Decode(a->range.End));
    // Passing false limits the dump to the outermost expression node: for a = b + c it shows the
    // binary operation, but not its two operands.
    aj["expr"] = ExprJson(ctx, *a->expr, false);
    attrs.push_back(aj);
  }
  j["attributes"] = attrs;
  json blocks = json::array();
  for (const Block* bl : b.blocks) {
    json bj;
    bj["type"] = std::string(bl->type);
    json labels = json::array();
    for (std::string_view l : bl->labels) labels.push_back(std::string(l));
    bj["labels"] = labels;
    // The whole range and the header range are worked out from the block by helper functions,
    // while the type, label and brace ranges are read straight from its fields.
    bj["range"] = SpanJson(ctx, BlockRange(*bl));
    bj["def_range"] = SpanJson(ctx, BlockDefRange(*bl));
    bj["type_range"] = SpanJson(ctx, bl->type_range);
    json lr = json::array();
    for (const Span& s : bl->label_ranges) lr.push_back(SpanJson(ctx, s));
    bj["label_ranges"] = lr;
    bj["open_brace_range"] = SpanJson(ctx, bl->open_brace_range);
    bj["close_brace_range"] = SpanJson(ctx, bl->close_brace_range);
    bj["body"] = BodyJson(ctx, *bl->body);
    blocks.push_back(bj);
  }
  j["blocks"] = blocks;
  return j;
}

}  // namespace hcltest
