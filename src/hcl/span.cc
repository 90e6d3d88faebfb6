#include "hcl/span.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace hcl {

Positions::Positions(std::string_view src, Pos start) : start_(start), size_(static_cast<int64_t>(src.size())) {
  // A leading byte-order mark counts in bytes, not in columns.
  const int64_t bom = src.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0;
  first_column_ = start.Column - bom;
  // Counted in whole blocks whose counts fit a byte, which compilers
  // vectorize, then the rest.
  constexpr size_t kBlock = 240;
  size_t lines = 0, i = 0;
  for (; i + kBlock <= src.size(); i += kBlock) {
    uint8_t block = 0;
    for (size_t k = 0; k < kBlock; ++k) block += src[i + k] == '\n';
    lines += block;
  }
  for (; i < src.size(); ++i) lines += src[i] == '\n';
  line_starts_.resize(lines);
  uint32_t* out = line_starts_.data();
  const char* d = src.data();
  const size_t n = src.size();
  i = 0;
  if constexpr (std::endian::native == std::endian::little) {
    // Eight bytes at a time: the high bit of each byte that is a line feed
    // (exactly those), lowest address in the lowest bits.
    constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7FULL, kFeeds = 0x0A0A0A0A0A0A0A0AULL;
    for (; i + 8 <= n; i += 8) {
      uint64_t w;
      std::memcpy(&w, d + i, 8);
      const uint64_t x = w ^ kFeeds;
      for (uint64_t m = ~(((x & kLow7) + kLow7) | x | kLow7); m != 0; m &= m - 1) {
        *out++ = static_cast<uint32_t>(i + static_cast<size_t>(std::countr_zero(m) >> 3) + 1);
      }
    }
  }
  for (; i < n; ++i) {
    if (d[i] == '\n') *out++ = static_cast<uint32_t>(i + 1);
  }
}

PosCode Positions::EncodeOther(const Pos& p) {
  if (p == Pos{}) return PosCode{};
  others_.push_back(SpanPos(p));
  return PosCode(kOther | static_cast<uint32_t>(others_.size() - 1));
}

Pos Positions::Decode(PosCode code) const {
  const uint32_t c = static_cast<uint32_t>(code);
  if (c == 0) return Pos{};
  if (c & kOther) return others_[c & ~kOther];
  const int64_t rel = static_cast<int64_t>(c) - 1;
  const uint32_t r = static_cast<uint32_t>(rel);
  // Line li holds the offsets from line_starts_[li - 1] (0 for the first)
  // up to line_starts_[li] (the end for the last).
  auto holds = [&](size_t li) {
    return li <= line_starts_.size() && (li == 0 || line_starts_[li - 1] <= r) &&
           (li == line_starts_.size() || r < line_starts_[li]);
  };
  // Positions are mostly read near the one read before (a walk reads each
  // resource's after the last one's): the search gallops out from that
  // line. What a thread remembers is only a guess, checked against this
  // table before it is used.
  thread_local const Positions* last_table = nullptr;
  thread_local size_t last_line = 0;
  size_t li = 0;
  const size_t n = line_starts_.size();
  if (last_table == this && last_line <= n && holds(last_line)) {
    li = last_line;
  } else if (last_table == this && last_line <= n) {
    // The answer is upper_bound(r): the first line start above r.
    size_t lo = 0, hi = n;  // the answer lies in [lo, hi]
    if (last_line < n && line_starts_[last_line] <= r) {
      size_t step = 1;
      lo = last_line + 1;
      while (lo + step - 1 < n && line_starts_[lo + step - 1] <= r) {
        lo += step;
        step *= 2;
      }
      hi = std::min(n, lo + step - 1);
    } else {
      size_t step = 1;
      hi = last_line;  // line_starts_[last_line - 1] > r here
      while (hi >= step + 1 && line_starts_[hi - step - 1] > r) {
        hi -= step;
        step *= 2;
      }
      lo = hi >= step ? hi - step : 0;
    }
    li = static_cast<size_t>(std::upper_bound(line_starts_.begin() + static_cast<std::ptrdiff_t>(lo),
                                              line_starts_.begin() + static_cast<std::ptrdiff_t>(hi), r) -
                             line_starts_.begin());
  } else {
    li = static_cast<size_t>(std::upper_bound(line_starts_.begin(), line_starts_.end(), r) - line_starts_.begin());
  }
  last_table = this;
  last_line = li;
  const int64_t from = li == 0 ? 0 : line_starts_[li - 1];
  return Pos{start_.Line + static_cast<int64_t>(li), li == 0 ? first_column_ + rel : 1 + rel - from,
             start_.Byte + rel};
}

}  // namespace hcl
