// Syntax tree of the JSON syntax: JSON values with true file positions.
// Nodes live in the arena of their parse and are read-only afterwards.
#ifndef OSTREL_HCL_JSON_AST_H_
#define OSTREL_HCL_JSON_AST_H_

#include <cstdint>
#include <string_view>

#include "hcl/arena.h"
#include "hcl/span.h"

namespace hcl::json {

enum class NodeKind : uint8_t { kObject, kArray, kString, kNumber, kBool, kNull, kInvalid };

struct Node {
  NodeKind kind;
  Span range;
};

struct ObjectAttr {
  std::string_view name;
  const Node* value;
  Span name_range;  // the key string, quotes included
};

struct ObjectNode : Node {
  ArenaList<ObjectAttr> attrs;  // in source order, duplicates kept
  Span open_range;
  Span close_range;
};

struct ArrayNode : Node {
  ArenaList<const Node*> values;
  Span open_range;
};

struct StringNode : Node {
  std::string_view value;  // escapes resolved, invalid UTF-8 replaced
};

struct NumberNode : Node {
  std::string_view text;  // a valid JSON number
};

struct BoolNode : Node {
  bool value;
};

template <class T>
const T& As(const Node& n) {
  return static_cast<const T&>(n);
}

inline Span StartRange(const Node& n) {
  if (n.kind == NodeKind::kObject) return As<ObjectNode>(n).open_range;
  if (n.kind == NodeKind::kArray) return As<ArrayNode>(n).open_range;
  return n.range;
}

}  // namespace hcl::json

#endif  // OSTREL_HCL_JSON_AST_H_
