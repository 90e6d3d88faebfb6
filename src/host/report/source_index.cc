/*
 * Scans a text once, recording at block intervals a cluster boundary, its line's start and the
 * code points before it on that line. Lookups by byte offset start from such a mark and read just
 * the bytes up to the offset. Indexes are built per file on first request and then kept.
 */
#include "host/report/source_index.h"

#include <algorithm>

#include "base/utf8.h"

namespace host {
namespace {

size_t CodePoints(std::string_view s) {
  size_t n = 0;
  for (; !s.empty(); ++n) s.remove_prefix(std::max<size_t>(1, base::utf8::DecodeRune(s).width));
  return n;
}

}  // namespace

// `at` must lie inside `text`. CR ends alone, so the constructor still meets the LF of a CR LF
// pair and starts a new line there.
size_t LineClusterEnd(std::string_view text, size_t at, size_t limit) {
  if (text[at] == '\n' || text[at] == '\r') return at + 1;
  return base::utf8::ClusterEnd(text.substr(0, limit), at, base::utf8::kMaxClusterRunes);
}

SourceIndex::SourceIndex(std::string_view text) : text_(text) {
  marks_.reserve(text.size() / kBlock + 1);
  const size_t size = text.size();
  auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  // Whether the character at `i` is below U+0300 (or the text ends there):
  // nothing before such a character joins it in a cluster, but CR LF.
  auto low = [&](size_t i) { return i == size || byte(i) < 0x80 || (byte(i) >= 0xC2 && byte(i) <= 0xCB); };
  size_t line_start = 0, code_points = 0, at = 0, next_mark = 0;
  while (at < size) {
    if (at >= next_mark) {
      while (marks_.size() * kBlock <= at) marks_.push_back(Mark{line_start, at, code_points});
      next_mark = marks_.size() * kBlock;
    }
    const unsigned char c = byte(at);
    if (c == '\n') {
      line_start = ++at;
      code_points = 0;
      continue;
    }
    ++code_points;
    if (c < 0x80 && c != '\r' && low(at + 1)) {
      ++at;
    } else if (c >= 0xC2 && c <= 0xCB && at + 1 < size && (byte(at + 1) & 0xC0) == 0x80 && low(at + 2)) {
      at += 2;
    } else {
      const size_t end = LineClusterEnd(text, at, size);
      // The first code point is already counted: for "e" plus U+0301, 1 + 2 - 1 = 2.
      code_points += CodePoints(text.substr(at, end - at)) - 1;
      at = end;
    }
  }
  while (marks_.size() * kBlock <= size) marks_.push_back(Mark{line_start, size, code_points});
}

// A cluster that crosses a block boundary puts that block's mark past it, perhaps past `offset`,
// hence the step back; mark 0 is at byte 0.
const SourceIndex::Mark& SourceIndex::MarkBefore(size_t offset) const {
  size_t b = std::min(offset / kBlock, marks_.size() - 1);
  while (b > 0 && marks_[b].cluster > offset) --b;
  return marks_[b];
}

size_t SourceIndex::LineStart(size_t offset) const {
  offset = std::min(offset, text_.size());
  const Mark& m = MarkBefore(offset);
  const size_t nl = text_.substr(m.cluster, offset - m.cluster).rfind('\n');
  return nl == std::string_view::npos ? m.line_start : m.cluster + nl + 1;
}

size_t SourceIndex::CodePointsBefore(size_t offset) const {
  offset = std::min(offset, text_.size());
  const Mark& m = MarkBefore(offset);
  const size_t line = LineStart(offset);
  const size_t from = std::max(line, m.cluster);
  // The mark's count holds for its own line only. In "a\né=x", offset 5 has line start 2, so "é="
  // gives 2.
  return (line > m.cluster ? 0 : m.code_points) + CodePoints(text_.substr(from, offset - from));
}

// A boundary to walk clusters from, not necessarily the nearest one.
size_t SourceIndex::ClusterStartBefore(size_t offset) const {
  offset = std::min(offset, text_.size());
  return std::max(LineStart(offset), MarkBefore(offset).cluster);
}

const SourceIndex* SourceIndexes::Find(const std::string& filename) {
  auto it = sources_.find(filename);
  if (it == sources_.end()) return nullptr;
  // Keyed by the string's address, so strings in `sources_` must stay in place.
  std::unique_ptr<SourceIndex>& index = built_[&it->second];
  if (!index) index = std::make_unique<SourceIndex>(it->second);
  return index.get();
}

}  // namespace host
