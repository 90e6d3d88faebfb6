// Shared checks for the configuration parser fuzz targets: every position
// reported must lie within the parsed bytes, and reading a parsed body
// (content, references, evaluation) must not fail.
#ifndef OSTREL_FUZZ_HCL_FUZZ_UTIL_H_
#define OSTREL_FUZZ_HCL_FUZZ_UTIL_H_

#include <cstdlib>

#include "hcl/hcl.h"

namespace hclfuzz {

// `slack`: bytes a range may reach past the end (the JSON syntax reports an
// unterminated string one byte beyond it, as the reference library does).
inline void CheckRange(const hcl::Range& r, const hcl::Pos& start, size_t size, int64_t slack = 0) {
  int64_t lo = start.Byte, hi = start.Byte + static_cast<int64_t>(size) + slack;
  if (r.Start.Byte < lo || r.End.Byte > hi || r.Start.Byte > r.End.Byte) std::abort();
  if (r.Start.Line < start.Line || r.End.Line < r.Start.Line) std::abort();
}

inline void CheckDiags(const hcl::Diagnostics& diags, const hcl::Pos& start, size_t size,
                       int64_t slack = 0) {
  for (const hcl::Diagnostic& d : diags) {
    if (d.Subject) CheckRange(*d.Subject, start, size, slack);
    if (d.Context) CheckRange(*d.Context, start, size, slack);
  }
  (void)diags.Error();
}

inline void Exercise(const hcl::Expression& e, const hcl::Pos& start, size_t size) {
  CheckRange(e.Range(), start, size);
  CheckRange(e.StartRange(), start, size);
  (void)e.SourceText();
  for (const hcl::Traversal& t : e.Variables()) {
    for (const hcl::Traverser& s : t) (void)s.SrcRange;
  }
  hcl::Diagnostics d;
  cty::Value v = e.Evaluate(d);
  (void)v.GoString();
}

inline void ExerciseBody(const hcl::Body& body, const hcl::Pos& start, size_t size, int depth) {
  if (depth > 8) return;
  if (depth == 0) {
    for (const hcl::Traversal& t : body.Variables()) {
      for (const hcl::Traverser& s : t) (void)s.SrcRange;
    }
  }
  hcl::Diagnostics d;
  for (const hcl::Attribute& a : body.JustAttributes(d)) Exercise(a.Expr, start, size);
  hcl::BodySchema schema;
  schema.Attributes = {{"a", true}, {"b", false}, {"count", false}};
  schema.Blocks = {{"resource", {"type", "name"}}, {"b", {}}, {"blk", {}}};
  hcl::Body remain;
  hcl::BodyContent content = body.PartialContent(schema, &remain, d);
  (void)remain.JustAttributes(d);
  content = body.Content(schema, d);
  for (const hcl::Attribute& a : content.Attributes) Exercise(a.Expr, start, size);
  for (const hcl::Block& b : content.Blocks) ExerciseBody(b.Body, start, size, depth + 1);
  (void)d.Error();
}

}  // namespace hclfuzz

#endif  // OSTREL_FUZZ_HCL_FUZZ_UTIL_H_
