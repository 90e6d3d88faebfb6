// Issues collected once each: the same rule's same message at the same
// place is one issue, however many checks find it.
#ifndef OSTREL_HOST_REPORT_ISSUE_SET_H_
#define OSTREL_HOST_REPORT_ISSUE_SET_H_

#include <cstddef>
#include <unordered_map>
#include <vector>

#include "host/report/report.h"

namespace host {

class IssueSet {
 public:
  // Adds `issue` unless the same rule already reported the same message at
  // the same place; of two such, the one reached through fewer module calls
  // is kept (in the first one's stead).
  void Add(Issue issue);
  // Whether the issue's rule already reported something at its place.
  bool HasPlace(const Issue& issue) const;

  size_t size() const { return items_.size(); }
  // In the order they were first added.
  std::vector<Issue>& items() { return items_; }

 private:
  std::vector<Issue> items_;
  // Hashes of (rule, place, message) and of (rule, place) to indices.
  std::unordered_multimap<size_t, size_t> by_key_;
  std::unordered_multimap<size_t, size_t> by_place_;
};

}  // namespace host

#endif  // OSTREL_HOST_REPORT_ISSUE_SET_H_
