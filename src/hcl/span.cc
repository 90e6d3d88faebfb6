#include "hcl/span.h"

#include <algorithm>
#include <cstring>

namespace hcl {

Positions::Positions(std::string_view src, Pos start) : start_(start), size_(static_cast<int64_t>(src.size())) {
  // A leading byte-order mark counts in bytes, not in columns.
  const int64_t bom = src.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0;
  first_column_ = start.Column - bom;
  size_t lines = 0;
  for (const char* p = src.data(); (p = static_cast<const char*>(std::memchr(p, '\n', src.data() + src.size() - p)));
       ++p) {
    ++lines;
  }
  line_starts_.reserve(lines);
  for (const char* p = src.data(); (p = static_cast<const char*>(std::memchr(p, '\n', src.data() + src.size() - p)));
       ++p) {
    line_starts_.push_back(static_cast<uint32_t>(p + 1 - src.data()));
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
  // Positions are mostly read near the one read before: that line and the
  // next are tried first. What a thread remembers is only a guess, checked
  // against this table before it is used.
  thread_local const Positions* last_table = nullptr;
  thread_local size_t last_line = 0;
  size_t li = 0;
  if (last_table == this && holds(last_line)) {
    li = last_line;
  } else if (last_table == this && holds(last_line + 1)) {
    li = last_line + 1;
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
