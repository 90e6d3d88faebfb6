/*
 * Works out which instances a resource's `count` or `for_each` gives and in which pass each is
 * checked. InstancesOf turns the evaluated expression into a list; the InstancePlan constructor
 * stores it per resource, with whether the bodies mention `count` or `each` and where they stand.
 * Checked and InstanceIn look a plan up by resource index, InstanceAt by source position. An
 * unknown or invalid value leaves the resource without a plan, so it is checked once, in pass 0.
 */
#include "host/eval/instances.h"

#include <algorithm>

#include "cty/convert.h"

namespace host {
namespace {

bool IdentChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

}  // namespace

// Matches whole words in the raw text, not parsed references, so a hit inside a string or a
// comment also counts. `count.index` matches because '.' is no identifier character; `my_count`
// and `counts` do not.
bool MayReferToInstance(std::string_view source) {
  for (std::string_view word : {std::string_view("count"), std::string_view("each")}) {
    for (size_t at = source.find(word); at != std::string_view::npos; at = source.find(word, at + 1)) {
      const size_t end = at + word.size();
      if (at > 0 && IdentChar(source[at - 1])) continue;
      if (end < source.size() && IdentChar(source[end])) continue;
      return true;
    }
  }
  return false;
}

std::optional<std::vector<Instance>> InstancesOf(const std::optional<hcl::Expression>& count,
                                                 const std::optional<hcl::Expression>& for_each,
                                                 Evaluator& evaluator) {
  std::vector<Instance> out;
  if (count) {
    hcl::Diagnostics diags;
    cty::Value v = evaluator.Evaluate(*count, diags);
    if (diags.HasErrors() || !v.IsKnown() || v.IsNull()) return std::nullopt;
    auto n = cty::Convert(v, cty::Type::Number());
    // 2.5 is not a whole number and gives nullopt, unlike 0, which gives an empty list and so a
    // resource known to be absent.
    if (!n.ok() || !n->IsKnown() || n->IsNull() || !n->AsBigFloat().IsInt()) return std::nullopt;
    auto i = n->AsBigFloat().ToInt64();
    if (!i || *i < 0) return std::nullopt;
    for (int64_t k = 0; k < *i && out.size() < kMaxInstances; ++k) {
      out.push_back(Instance{cty::ObjectVal({{"index", cty::NumberIntVal(k)}}), std::nullopt});
    }
    return out;
  }
  if (for_each) {
    hcl::Diagnostics diags;
    cty::Value v = evaluator.Evaluate(*for_each, diags);
    if (diags.HasErrors() || !v.IsKnown() || v.IsNull()) return std::nullopt;
    const cty::Type& t = v.type();
    if (t.IsMap() || t.IsObject()) {
      for (const auto& [key, value] : v.Entries()) {
        if (out.size() >= kMaxInstances) break;
        out.push_back(Instance{std::nullopt, cty::ObjectVal({{"key", cty::StringVal(key)}, {"value", value}})});
      }
      return out;
    }
    if (t.IsSet()) {
      // A set of texts: each element is both key and value.
      for (const cty::Value& e : v.Elements()) {
        // One unknown or null element makes the whole set unknown; elements past the cap are still
        // tested, though no longer added.
        if (!e.IsKnown() || e.IsNull()) return std::nullopt;
        auto s = cty::Convert(e, cty::Type::String());
        if (!s.ok() || !s->IsKnown() || s->IsNull()) return std::nullopt;
        if (out.size() < kMaxInstances) {
          out.push_back(Instance{std::nullopt, cty::ObjectVal({{"key", *s}, {"value", *s}})});
        }
      }
      return out;
    }
    return std::nullopt;  // not a map or set: what it means is not known here
  }
  return std::nullopt;
}

InstancePlan::InstancePlan(const Module& module, Evaluator& evaluator) : plan_of_(module.resources.size(), 0) {
  for (size_t i = 0; i < module.resources.size(); ++i) {
    const ResourceDecl& r = module.resources[i];
    if (!r.count() && !r.for_each()) continue;
    Plan p;
    p.instances = InstancesOf(r.count(), r.for_each(), evaluator);
    if (!p.instances) continue;
    p.absent = p.instances->empty();
    std::vector<hcl::Body> bodies{r.body()};
    bodies.insert(bodies.end(), r.overrides().begin(), r.overrides().end());
    for (const hcl::Body& b : bodies) p.varies = p.varies || MayReferToInstance(SourceOf(b));
    // Only varying resources raise the number of passes: with one of 3 instances that varies and
    // one of 5 that does not, passes_ is 3.
    if (p.varies) passes_ = std::max(passes_, p.instances->size());
    for (const hcl::Body& b : bodies) {
      if (!b.file()) continue;
      hcl::Range extent = b.SrcRange();
      extents_.push_back(Extent{b.file()->filename, extent.Start.Byte, extent.End.Byte, i});
    }
    plans_.push_back(std::move(p));
    // Stored after the push, so the first plan gets 1 and 0 is left to mean no plan.
    plan_of_[i] = static_cast<uint32_t>(plans_.size());
  }
  std::sort(extents_.begin(), extents_.end());
}

const InstancePlan::Plan* InstancePlan::PlanOf(size_t index) const {
  return index < plan_of_.size() && plan_of_[index] > 0 ? &plans_[plan_of_[index] - 1] : nullptr;
}

bool InstancePlan::Checked(size_t index, size_t pass) const {
  const Plan* p = PlanOf(index);
  if (!p) return pass == 0;
  if (p->absent) return false;
  if (pass == 0) return true;
  return p->varies && pass < p->instances->size();
}

const Instance* InstancePlan::InstanceIn(size_t index, size_t pass) const {
  const Plan* p = PlanOf(index);
  if (!p || pass >= p->instances->size()) return nullptr;
  return &(*p->instances)[pass];
}

const Instance* InstancePlan::InstanceAt(const hcl::Range& range, size_t pass) const {
  // The last body that starts at or before the range, in the range's file.
  Extent key{range.Filename, range.Start.Byte, 0, 0};
  // Extents compare by file and start alone. With starts 10 and 50 in a file, a range at 50 or 60
  // lands on the second and one at 30 on the first, whose end then decides.
  auto it = std::upper_bound(extents_.begin(), extents_.end(), key);
  if (it == extents_.begin()) return nullptr;
  --it;
  if (it->file != key.file || range.End.Byte > it->end) return nullptr;
  return InstanceIn(it->index, pass);
}

}  // namespace host
