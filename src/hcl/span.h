// A source range without its file name, for syntax trees whose nodes all
// belong to one file. Positions are stored compactly (lines and columns in 32
// bits); parses refuse start positions for which that would not suffice.
#ifndef OSTREL_HCL_SPAN_H_
#define OSTREL_HCL_SPAN_H_

#include <cstdint>

#include "hcl/pos.h"

namespace hcl {

struct SpanPos {
  int64_t Byte = 0;
  int32_t Line = 0;
  int32_t Column = 0;

  SpanPos() = default;
  SpanPos(const Pos& p)  // NOLINT: implicit by design
      : Byte(p.Byte), Line(static_cast<int32_t>(p.Line)), Column(static_cast<int32_t>(p.Column)) {}
  operator Pos() const { return Pos{Line, Column, Byte}; }  // NOLINT

  friend bool operator==(const SpanPos&, const SpanPos&) = default;
};

struct Span {
  SpanPos Start;
  SpanPos End;

  friend bool operator==(const Span&, const Span&) = default;
};

// From the start of `a` to the end of `b`.
inline Span SpanBetween(const Span& a, const Span& b) { return Span{a.Start, b.End}; }

// Whether every position of a parse of `size` bytes from `start` fits.
inline bool SpanPosFits(const Pos& start, size_t size) {
  constexpr int64_t kMax = INT32_MAX, kMin = INT32_MIN;
  int64_t n = static_cast<int64_t>(size) + 1;
  return start.Line >= kMin && start.Line <= kMax - n && start.Column >= kMin &&
         start.Column <= kMax - n;
}

}  // namespace hcl

#endif  // OSTREL_HCL_SPAN_H_
