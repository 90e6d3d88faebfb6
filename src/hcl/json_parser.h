// Parser of the JSON syntax: a JSON value with positions counted as the
// reference library counts them (a tab is two columns, a carriage return
// none), and its diagnostics.
#ifndef OSTREL_HCL_JSON_PARSER_H_
#define OSTREL_HCL_JSON_PARSER_H_

#include <string>
#include <string_view>

#include "hcl/arena.h"
#include "hcl/diagnostics.h"
#include "hcl/json_ast.h"

namespace hcl::json {

// Arrays and objects nested deeper than this are refused with a diagnostic.
inline constexpr int kMaxNesting = 256;

// One JSON value; never null (a value that did not parse is a kInvalid node).
// `src` and `positions` (of `src` from `start`) must outlive the tree (texts
// may point into `src`).
const Node* Parse(Arena& arena, Positions& positions, std::string_view src, const std::string& filename,
                  Pos start, Diagnostics& diags);

}  // namespace hcl::json

#endif  // OSTREL_HCL_JSON_PARSER_H_
