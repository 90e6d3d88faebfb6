// The instances of a module's resources, as far as a linter can know them.
// A resource whose `count` is known 0, or whose `for_each` is a known empty
// map or set, does not exist and is not linted. With a known `count` or
// `for_each`, each instance has its own `count.index` or `each.key` and
// `each.value`; a resource whose body refers to them is checked once per
// instance (in passes: pass k checks the k-th instance of every such
// resource, up to kMaxInstances), the others once. An unknown `count` or
// `for_each` leaves the references unknown, as outside any instance.
//
// Thread safety: a plan is read-only once made.
#ifndef OSTREL_HOST_EVAL_INSTANCES_H_
#define OSTREL_HOST_EVAL_INSTANCES_H_

#include <optional>
#include <string>
#include <vector>

#include "cty/value.h"
#include "hcl/pos.h"
#include "host/eval/evaluator.h"
#include "host/config/module.h"

namespace host {

// The most instances of one resource (or one module call) that are checked.
inline constexpr size_t kMaxInstances = 32;

// The instances that `count` / `for_each` give, each evaluated with
// `evaluator`. nullopt when not known (an unknown or invalid value);
// an empty list when there are none.
std::optional<std::vector<Instance>> InstancesOf(const std::optional<hcl::Expression>& count,
                                                 const std::optional<hcl::Expression>& for_each, Evaluator& evaluator);

// Whether `source` (an expression or body's text) may refer to `count` or
// `each`.
bool MayReferToInstance(std::string_view source);

class InstancePlan {
 public:
  // Plans the resources of `module`, evaluating their `count` and
  // `for_each` with `evaluator`.
  InstancePlan(const Module& module, Evaluator& evaluator);

  // How many passes check every instance (at least one).
  size_t passes() const { return passes_; }
  // Whether resource `index` (of the module's list) is checked in `pass`.
  bool Checked(size_t index, size_t pass) const;
  // The instance of resource `index` checked in `pass`; null when its
  // `count` and `for_each` are absent or unknown.
  const Instance* InstanceIn(size_t index, size_t pass) const;
  // The instance checked in `pass` of the resource whose body (or one of
  // its overrides) holds `range`; null when none with instances does.
  const Instance* InstanceAt(const hcl::Range& range, size_t pass) const;
  // Whether any resource has instances.
  bool HasInstances() const { return !extents_.empty(); }

 private:
  struct Plan {
    bool absent = false;
    bool varies = false;  // its body may refer to count or each
    std::optional<std::vector<Instance>> instances;
  };
  // Where the body of a resource with instances stands. Top-level blocks
  // do not nest, so in each file these do not overlap.
  struct Extent {
    std::string_view file;
    int64_t start = 0;
    int64_t end = 0;
    size_t index = 0;
    bool operator<(const Extent& o) const { return file != o.file ? file < o.file : start < o.start; }
  };
  // The plan of resource `index`, for those with known instances; else null.
  const Plan* PlanOf(size_t index) const;

  std::vector<Plan> plans_;        // of the resources with known instances
  std::vector<uint32_t> plan_of_;  // by resource: 1 + its index in plans_, or 0
  std::vector<Extent> extents_;    // sorted
  size_t passes_ = 1;
};

}  // namespace host

#endif  // OSTREL_HOST_EVAL_INSTANCES_H_
