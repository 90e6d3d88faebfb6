// Renders native-syntax trees in the JSON shape of the reference vectors.
#ifndef OSTREL_TESTS_HCL_NATIVE_DUMP_H_
#define OSTREL_TESTS_HCL_NATIVE_DUMP_H_

#include <string_view>

#include "hcl/native_ast.h"
#include "vector_util.h"

namespace hcltest {

struct DumpContext {
  std::string_view buf;            // the parsed buffer
  int64_t base;                    // file byte offset of buf[0]
  const hcl::Positions* positions;  // of the trees' spans
};

std::string Nfc(std::string_view s);
json LiteralJson(const hcl::syntax::Literal& lit);
json SpanJson(const hcl::Positions& positions, const hcl::Span& s);
json SpanJson(const DumpContext& ctx, const hcl::Span& s);
json ExprJson(const DumpContext& ctx, const hcl::syntax::Expr& e, bool children = true);
json BodyJson(const DumpContext& ctx, const hcl::syntax::Body& b);

}  // namespace hcltest

#endif  // OSTREL_TESTS_HCL_NATIVE_DUMP_H_
