/*
 * Keeps issues in a vector, with two hash multimaps that hold indices into it, so growth of the
 * vector breaks nothing. Equal hashes only nominate candidates; comparing the fields decides.
 * Reordering or erasing through items() leaves the indices pointing at other issues, so that
 * belongs after the last Add or HasPlace.
 */
#include "host/report/issue_set.h"

#include <functional>
#include <string_view>

namespace host {
namespace {

size_t Combine(size_t h, size_t v) { return h ^ (v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2)); }

size_t PlaceHash(const Issue& i) {
  size_t h = std::hash<std::string_view>()(i.RuleName);
  h = Combine(h, std::hash<std::string_view>()(i.Range.Filename));
  h = Combine(h, std::hash<int64_t>()(i.Range.Start.Byte));
  return Combine(h, std::hash<int64_t>()(i.Range.End.Byte));
}

bool SamePlace(const Issue& a, const Issue& b) {
  return a.RuleName == b.RuleName && a.Range.Filename == b.Range.Filename &&
         a.Range.Start.Byte == b.Range.Start.Byte && a.Range.End.Byte == b.Range.End.Byte;
}

}  // namespace

void IssueSet::Add(Issue issue) {
  const size_t place = PlaceHash(issue);
  const size_t key = Combine(place, std::hash<std::string_view>()(issue.Message));
  auto [from, to] = by_key_.equal_range(key);
  for (auto it = from; it != to; ++it) {
    Issue& known = items_[it->second];
    if (SamePlace(known, issue) && known.Message == issue.Message) {
      // Rule, place and message are equal here, so both stored hashes fit the replacement too and
      // the maps need no update. A tie keeps the first.
      if (issue.Callers.size() < known.Callers.size()) known = std::move(issue);
      return;
    }
  }
  by_key_.emplace(key, items_.size());
  by_place_.emplace(place, items_.size());
  items_.push_back(std::move(issue));
}

bool IssueSet::HasPlace(const Issue& issue) const {
  auto [from, to] = by_place_.equal_range(PlaceHash(issue));
  for (auto it = from; it != to; ++it) {
    if (SamePlace(items_[it->second], issue)) return true;
  }
  return false;
}

}  // namespace host
