// A source range without its file name, for syntax trees whose nodes all
// belong to one file.
#ifndef OSTREL_HCL_SPAN_H_
#define OSTREL_HCL_SPAN_H_

#include "hcl/pos.h"

namespace hcl {

struct Span {
  Pos Start;
  Pos End;

  friend bool operator==(const Span&, const Span&) = default;
};

// From the start of `a` to the end of `b`.
inline Span SpanBetween(const Span& a, const Span& b) { return Span{a.Start, b.End}; }

}  // namespace hcl

#endif  // OSTREL_HCL_SPAN_H_
