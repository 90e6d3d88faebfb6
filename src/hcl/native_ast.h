// Syntax tree of the native syntax. Nodes live in the arena of the parse that
// made them and are read-only afterwards; names and texts are views into the
// parsed source or into the arena. Every node carries true file positions.
#ifndef OSTREL_HCL_NATIVE_AST_H_
#define OSTREL_HCL_NATIVE_AST_H_

#include <cstdint>
#include <string_view>

#include "hcl/arena.h"
#include "hcl/pos.h"
#include "hcl/span.h"

namespace hcl::syntax {

// A constant that the parser knows: the value of a literal node or the key of
// an index step.
struct Literal {
  enum Kind : uint8_t {
    kNumber,         // text: the number as written (decimal, maybe with fraction/exponent)
    kString,         // text: the value
    kBool,           // boolean
    kNull,           // null of the dynamic type
    kUnknown,        // unknown of the dynamic type (a placeholder after errors)
    kUnknownNumber,  // unknown number (a number literal that did not parse)
  };
  // The text in 12 bytes (sources are under 2 GiB).
  const char* text_data = nullptr;
  uint32_t text_size = 0;
  Kind kind = kNull;
  bool boolean = false;

  std::string_view text() const { return {text_data, text_size}; }
  void SetText(std::string_view t) {
    text_data = t.data();
    text_size = static_cast<uint32_t>(t.size());
  }
};

enum class ExprKind : uint8_t {
  kLiteralValue,
  kScopeTraversal,
  kRelativeTraversal,
  kFunctionCall,
  kConditional,
  kIndex,
  kTupleCons,
  kObjectCons,
  kObjectConsKey,
  kFor,
  kSplat,
  kAnonSymbol,
  kBinaryOp,
  kUnaryOp,
  kTemplate,
  kTemplateJoin,
  kTemplateWrap,
  kParentheses,
};

enum class Operation : uint8_t {
  kOr,
  kAnd,
  kEqual,
  kNotEqual,
  kGreaterThan,
  kGreaterThanOrEqual,
  kLessThan,
  kLessThanOrEqual,
  kAdd,
  kSubtract,
  kMultiply,
  kDivide,
  kModulo,
  kNegate,
  kNot,
};

struct Expr {
  ExprKind kind;
  uint32_t height = 1;  // levels of nodes from here down, for recursion bounds
  Span range;
};

struct Traverser {
  enum Kind : uint8_t { kRoot, kAttr, kIndex };
  Kind kind;
  std::string_view name;  // root and attribute steps
  Literal key;            // index steps
  Span range;
};

struct LiteralValueExpr : Expr {
  Literal value;
};

struct ScopeTraversalExpr : Expr {
  ArenaList<Traverser> traversal;  // starts with the root step
};

struct RelativeTraversalExpr : Expr {
  const Expr* source;
  ArenaList<Traverser> traversal;
};

struct FunctionCallExpr : Expr {
  std::string_view name;
  ArenaList<const Expr*> args;
  bool expand_final;
  Span name_range;
  Span open_paren_range;
  Span close_paren_range;
};

struct ConditionalExpr : Expr {
  const Expr* condition;
  const Expr* true_result;
  const Expr* false_result;
};

struct IndexExpr : Expr {
  const Expr* collection;
  const Expr* key;
  Span open_range;
  Span bracket_range;
};

struct TupleConsExpr : Expr {
  ArenaList<const Expr*> exprs;
  Span open_range;
};

struct ObjectConsItem {
  const Expr* key;  // an ObjectConsKeyExpr
  const Expr* value;
};

struct ObjectConsExpr : Expr {
  ArenaList<ObjectConsItem> items;
  Span open_range;
};

struct ObjectConsKeyExpr : Expr {
  const Expr* wrapped;
  bool force_non_literal;
};

struct ForExpr : Expr {
  std::string_view key_var;  // empty when there is none
  std::string_view val_var;
  const Expr* coll_expr;
  const Expr* key_expr;  // null for a tuple result
  const Expr* val_expr;
  const Expr* cond_expr;  // may be null
  bool group;
  Span open_range;
  Span close_range;
};

struct AnonSymbolExpr : Expr {};

struct SplatExpr : Expr {
  const Expr* source;
  const Expr* each;
  const AnonSymbolExpr* item;
  Span marker_range;
};

struct BinaryOpExpr : Expr {
  const Expr* lhs;
  Operation op;
  const Expr* rhs;
};

struct UnaryOpExpr : Expr {
  Operation op;
  const Expr* val;
  Span symbol_range;
};

struct TemplateExpr : Expr {
  ArenaList<const Expr*> parts;
};

struct TemplateJoinExpr : Expr {
  const Expr* tuple;  // a ForExpr
};

struct TemplateWrapExpr : Expr {
  const Expr* wrapped;
};

struct ParenthesesExpr : Expr {
  const Expr* expression;
};

template <class T>
const T& As(const Expr& e) {
  return static_cast<const T&>(e);
}

// The range where the expression starts, as the reference library defines it
// per node kind.
Span StartRange(const Expr& e);

// Whether a template is a single literal part.
bool IsStringLiteral(const TemplateExpr& t);

// The keyword an object key stands for when it is a lone identifier (or the
// literal null, true or false); empty otherwise. Parentheses are not looked
// through: evaluation checks `force_non_literal` first.
std::string_view ObjectKeyLiteralName(const ObjectConsKeyExpr& k);

struct Body;

struct Attribute {
  std::string_view name;
  const Expr* expr;
  Span range;
  Span name_range;
  Span equals_range;
};

struct Block {
  std::string_view type;
  ArenaList<std::string_view> labels;
  const Body* body;
  Span type_range;
  ArenaList<Span> label_ranges;
  Span open_brace_range;
  Span close_brace_range;
};

// Attributes and blocks in source order. A redefined attribute is reported by
// the parser and left out.
struct Body {
  ArenaList<const Attribute*> attributes;
  ArenaList<const Block*> blocks;
  Span range;
  Span end_range;
};

inline Span BlockRange(const Block& b) { return SpanBetween(b.type_range, b.close_brace_range); }
inline Span BlockDefRange(const Block& b) {
  return SpanBetween(b.type_range, b.label_ranges.empty() ? b.type_range : b.label_ranges.back());
}
inline Span MissingItemRange(const Body& b) { return Span{b.range.Start, b.range.Start}; }

}  // namespace hcl::syntax

#endif  // OSTREL_HCL_NATIVE_AST_H_
