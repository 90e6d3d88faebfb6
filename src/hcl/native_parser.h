// Recursive-descent parser of the native syntax. The trees are allocated in
// the given arena, and their positions kept in the given Positions of `src`
// from `start`; both must outlive the trees (and so must `src`, which names
// and literal texts may point into).
#ifndef OSTREL_HCL_NATIVE_PARSER_H_
#define OSTREL_HCL_NATIVE_PARSER_H_

#include <string>
#include <string_view>

#include "hcl/arena.h"
#include "hcl/diagnostics.h"
#include "hcl/native_ast.h"

namespace hcl::syntax {

// Nesting deeper than this is refused with a diagnostic, so that no input can
// exhaust the stack: each nested expression counts 2 (its expression and its
// term), each nested block 2, each template directive 1. Real configurations
// stay far below.
inline constexpr int kMaxNesting = 256;
// Syntax trees are at most this high (long operator chains are refused), so
// that walking them recursively stays within a small stack.
inline constexpr uint32_t kMaxHeight = 512;

// A whole body (configuration file or block body), starting at `start`.
const Body* ParseConfig(Arena& arena, Positions& positions, std::string_view src, const std::string& filename,
                        Pos start, Diagnostics& diags);

// One expression; newlines are not significant, as inside parentheses.
const Expr* ParseExpression(Arena& arena, Positions& positions, std::string_view src, const std::string& filename,
                            Pos start, Diagnostics& diags);

// A bare template (the whole input is template text).
const Expr* ParseTemplate(Arena& arena, Positions& positions, std::string_view src, const std::string& filename,
                          Pos start, Diagnostics& diags);

// Resolves the escapes of a literal piece: backslash escapes when `quoted`,
// and "$${" / "%%{" always. `tok_start` is where the piece starts, for the
// ranges of diagnostics.
std::string UnescapeLiteral(std::string_view text, bool quoted, Pos tok_start,
                            const std::string& filename, Diagnostics* diags);

}  // namespace hcl::syntax

#endif  // OSTREL_HCL_NATIVE_PARSER_H_
