// Source ranges inside syntax trees, whose nodes all belong to one parse.
//
// A tree stores each position as a 32-bit code (`PosCode`), read through the
// parse's `Positions`: most positions are known from their byte offset alone
// (the line is the number of line feeds before it, the column one more than
// the bytes since the line's start), and the code is that offset; any other
// position (after a multi-byte character or a tab counted otherwise on its
// line, say) is kept whole in the parse's list of other positions, and the
// code is its index there. Either way the position read back is exactly the
// one stored. Code 0 is the zero position.
//
// Tokens and other short-lived values carry whole positions (`SpanPos`,
// `WideSpan`), with lines and columns in 32 bits; parses refuse start
// positions for which that would not suffice.
#ifndef OSTREL_HCL_SPAN_H_
#define OSTREL_HCL_SPAN_H_

#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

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

// A range with whole positions.
struct WideSpan {
  SpanPos Start;
  SpanPos End;

  friend bool operator==(const WideSpan&, const WideSpan&) = default;
};

// A distinct type, so that a code is never taken for a line or a column.
enum class PosCode : uint32_t {};

// A range in a syntax tree: two position codes of its parse.
struct Span {
  PosCode Start{};
  PosCode End{};

  friend bool operator==(const Span&, const Span&) = default;
};

// From the start of `a` to the end of `b`.
inline Span SpanBetween(const Span& a, const Span& b) { return Span{a.Start, b.End}; }
inline WideSpan SpanBetween(const WideSpan& a, const WideSpan& b) { return WideSpan{a.Start, b.End}; }

// Whether every position of a parse of `size` bytes from `start` fits.
inline bool SpanPosFits(const Pos& start, size_t size) {
  constexpr int64_t kMax = INT32_MAX, kMin = INT32_MIN;
  int64_t n = static_cast<int64_t>(size) + 1;
  return start.Line >= kMin && start.Line <= kMax - n && start.Column >= kMin &&
         start.Column <= kMax - n;
}

// The positions of one parse of `src` (less than 2 GiB) from `start`.
// Encoding is done while parsing, by one thread; decoding is read-only.
class Positions {
 public:
  Positions() = default;
  Positions(std::string_view src, Pos start);

  PosCode Encode(const Pos& p) {
    if (IsPlain(p)) return PosCode(p.Byte - start_.Byte + 1);
    return EncodeOther(p);
  }
  // Whether `p` follows from its byte offset alone: its code is then the
  // offset plus one, and encoding it keeps nothing.
  bool IsPlain(const Pos& p) const {
    int64_t rel = p.Byte - start_.Byte;
    if (rel < 0 || rel > size_) return false;
    int64_t line = p.Line - start_.Line;
    if (line < 0 || line > static_cast<int64_t>(line_starts_.size())) return false;
    size_t li = static_cast<size_t>(line);
    int64_t from = li == 0 ? 0 : line_starts_[li - 1];
    int64_t to = li < line_starts_.size() ? line_starts_[li] : size_ + 1;
    int64_t column = li == 0 ? first_column_ + rel : 1 + rel - from;
    return rel >= from && rel < to && p.Column == column && rel + 1 < kOther;
  }
  Span Make(const Pos& from, const Pos& to) { return Span{Encode(from), Encode(to)}; }
  Span Make(const WideSpan& s) { return Span{Encode(s.Start), Encode(s.End)}; }

  // Moves a position coded from its offset in `src` (the parsed bytes) `n`
  // bytes and columns further along its line, as Encode would code the
  // result; false, leaving `c` alone, when `c` is not such a code or the
  // moved position would not be one.
  bool AdvancePlain(PosCode& c, std::string_view src, size_t n) const {
    const uint32_t v = static_cast<uint32_t>(c);
    if (v == 0 || (v & kOther)) return false;
    const size_t rel = v - 1;
    if (rel + n > src.size() || rel + n + 1 >= kOther) return false;
    if (std::memchr(src.data() + rel, '\n', n) != nullptr) return false;
    c = PosCode(static_cast<uint32_t>(rel + n + 1));
    return true;
  }

  Pos Decode(PosCode c) const;
  WideSpan Wide(const Span& s) const { return WideSpan{Decode(s.Start), Decode(s.End)}; }

  // Bytes held besides the object itself.
  size_t BytesHeld() const {
    return line_starts_.capacity() * sizeof(uint32_t) + others_.capacity() * sizeof(SpanPos);
  }

 private:
  static constexpr uint32_t kOther = uint32_t{1} << 31;
  // Indexes have 31 bits: running out would take 32 GiB of kept positions,
  // which no source under 2 GiB comes near in practice (an index beyond
  // wraps; it never reads outside the list).
  PosCode EncodeOther(const Pos& p);

  Pos start_;
  int64_t size_ = 0;
  int64_t first_column_ = 0;     // column of byte 0 on the first line, as if every byte were one
  std::vector<uint32_t> line_starts_;  // offset of the start of each line after the first
  std::vector<SpanPos> others_;
};

}  // namespace hcl

#endif  // OSTREL_HCL_SPAN_H_
