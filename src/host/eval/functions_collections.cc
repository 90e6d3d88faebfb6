// The collection functions: lists, sets, tuples, maps and objects.
#include <algorithm>
#include <numeric>
#include <vector>

#include "base/strings.h"
#include "base/utf8.h"
#include "cty/ops.h"
#include "host/eval/functions_internal.h"

namespace host::functions {
namespace {

// The most elements range() makes.
constexpr size_t kMaxRange = 1024;
// How deep flatten() goes into nested sequences.
constexpr int kMaxFlattenDepth = 64;

// The first occurrence of each element, in the list's order. Sorting by the
// values' fixed order brings equal elements together, so a long list costs
// n log n comparisons rather than one per element and kept element.
Elements Distinct(const Elements& list) {
  // Only indices are sorted, never the elements, so that `keep` can be read in the list's own
  // order at the end. For ["b", "a", "b"] the sorted order is 1, 0, 2; indices 0 and 1 are kept
  // and the result is ["b", "a"].
  std::vector<size_t> order(list.size());
  std::iota(order.begin(), order.end(), size_t{0});
  // The sort has to be stable: among elements that compare as equal the lowest index then comes
  // first, and that is the one the loop below keeps.
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return cty::CompareValues(list[a], list[b]) < 0; });
  std::vector<bool> keep(list.size(), false);
  std::vector<size_t> kept;  // within one run of elements the order calls equal
  for (size_t i = 0; i < order.size();) {
    size_t end = i + 1;
    while (end < order.size() && cty::CompareValues(list[order[i]], list[order[end]]) == 0) ++end;
    // A compare result of 0 only groups candidates; RawEquals() decides whether two of them are
    // duplicates. Elements of one run that are not raw-equal are all kept, so each is checked
    // against every one kept so far in this run.
    kept.clear();
    for (size_t k = i; k < end; ++k) {
      const Value& v = list[order[k]];
      bool seen = false;
      for (size_t o : kept) seen = seen || cty::RawEquals(list[o], v);
      if (!seen) {
        kept.push_back(order[k]);
        keep[order[k]] = true;
      }
    }
    i = end;
  }
  Elements out;
  for (size_t i = 0; i < list.size(); ++i) {
    if (keep[i]) out.push_back(list[i]);
  }
  return out;
}

// Whether `a` equals `b` as the == operator decides, known.
bool Same(const Value& a, const Value& b) {
  // The comparison may itself be unknown or null, and AsBool() needs a known, non-null value. An
  // undecided comparison therefore counts as not equal, which index() and contains() inherit.
  Value eq = cty::Equals(a, b);
  return eq.IsKnown() && !eq.IsNull() && eq.AsBool();
}

// Appends the leaves of `v` to `out`, depth first and in order: [1, [2, [3]]] gives 1, 2, 3. Maps
// and objects are leaves and stay whole. The caller starts with depth 0; on an error `out` holds a
// partial result that must be dropped.
base::Error Flatten(const Value& v, int depth, std::vector<Value>& out) {
  if (depth > kMaxFlattenDepth) return ArgError("list", "nested too deeply");
  for (const auto& e : v.Elements()) {
    // A null is tested for first, since a null list has no elements to walk; it goes into the
    // result as an element.
    if (!e.IsNull() && IsSequence(e)) {
      base::Error err = Flatten(e, depth + 1, out);
      if (!err.ok()) return err;
    } else {
      out.push_back(e);
    }
  }
  return base::Error();
}

// The parameters come in as plain values and are converted here one by one, which lets the count
// be judged before any conversion can fail.
Out Range(const Rest<Value>& params) {
  if (params.empty() || params.size() > 3) return CallError("must have one, two, or three arguments");
  std::vector<int64_t> p;
  for (const auto& v : params) {
    auto n = Take<int64_t>(v, "params");
    if (!n.ok()) return n.error();
    p.push_back(*n);
  }
  // A single argument is the limit, with start 0: range(3) gives 0, 1, 2. Without a step the
  // direction follows from the two ends, so range(5, 2) steps by -1 and gives 5, 4, 3.
  const int64_t start = params.size() == 1 ? 0 : p[0];
  const int64_t limit = params.size() == 1 ? p[0] : p[1];
  const int64_t step = params.size() == 3 ? p[2] : (start <= limit ? 1 : -1);
  if (step == 0) return CallError("step must not be zero");
  // Equal start and limit pass with a step of either sign and give an empty list. Together with
  // the zero check this ensures that the loop below moves towards its limit.
  if ((step > 0 && start > limit) || (step < 0 && start < limit)) {
    return CallError("the step must move from start towards the limit");
  }
  std::vector<Value> out;
  // The limit is never part of the result: range(1, 8, 3) gives 1, 4, 7. The increment is in the
  // body because it must be checked for overflow.
  for (int64_t i = start; step > 0 ? i < limit : i > limit;) {
    // Tested before the append, so exactly kMaxRange values are still allowed: range(1024)
    // succeeds and range(1025) fails when it needs one more.
    if (out.size() >= kMaxRange) {
      return CallError(base::Sprintf("more than %zu values were generated; either decrease the difference between start and end or use a smaller step", kMaxRange));
    }
    out.push_back(cty::NumberIntVal(i));
    // A step past the end of the numbers is past the limit too.
    if (__builtin_add_overflow(i, step, &i)) break;
  }
  // An empty list has no element to take its type from, so the number type is named.
  return out.empty() ? cty::ListValEmpty(Type::Number()) : cty::ListVal(out);
}

}  // namespace

// The parameter types of each lambda say in what form it gets its arguments. Functions that word
// their own errors for a null or a wrong kind, such as length, lookup and flatten, take a plain
// Value and check it themselves.
Table<> CollectionFunctions() {
  return {
      {"length", Define({"value"}, [](const Value& v) -> Out {
         // Must come first: a null still has a type, so it would pass the kind checks below
         // without having a length.
         if (v.IsNull()) return ArgError("value", "argument must not be null");
         // A string's length is what a reader counts: its grapheme clusters.
         if (v.type().kind() == cty::TypeKind::kString) {
           return cty::NumberIntVal(base::utf8::CountClusters(v.AsString()));
         }
         if (IsSequence(v) || IsMapping(v)) return cty::NumberIntVal(static_cast<int64_t>(v.LengthInt()));
         return ArgError("value", "argument must be a string, a collection type, or a structural type");
       })},
      {"concat", Define({"seqs"}, [](const Rest<Elements>& seqs) {
         std::vector<Value> all;
         for (const auto& e : seqs) all.insert(all.end(), e.begin(), e.end());
         return MakeList(all);
       })},
      {"merge", Define({"maps"}, [](const Rest<Value>& maps) -> Out {
         std::map<std::string, Value> out;
         for (const auto& v : maps) {
           if (v.IsNull()) continue;
           if (!IsMapping(v)) return ArgError("maps", "arguments must be maps or objects, got " + v.type().FriendlyName());
           // Later arguments win, and only at the top level: merging {a = 1, b = 2} with {b = 3}
           // gives {a = 1, b = 3}, while a nested map is replaced as a whole.
           for (const auto& [k, e] : v.Entries()) out[k] = e;
         }
         return out.empty() ? cty::EmptyObjectVal() : cty::ObjectVal(out);
       })},
      // The map is checked before the key, with a text of its own.
      {"lookup", Define({"inputMap", "key", "default"}, [](const Value& m, const Value& key, const std::optional<Value>& fallback) -> Out {
         if (m.IsNull() || !IsMapping(m)) return ArgError("inputMap", "map or object required");
         auto k = Take<std::string>(key, "key");
         if (!k.ok()) return k.error();
         const auto& entries = m.Entries();
         auto it = entries.find(*k);
         // A key that is present with a null value counts as found, so the null is returned and
         // not the default.
         if (it != entries.end()) return it->second;
         if (fallback) return *fallback;
         return CallError("lookup failed to find key \"" + *k + "\".");
       })},
      {"element", Define({"list", "index"}, [](const Elements& list, int64_t index) -> Out {
         if (list.empty()) return ArgError("list", "cannot use element function with an empty list");
         if (index < 0) return ArgError("index", "cannot use element function with a negative index");
         // The index wraps around: for three elements, index 4 gives 4 % 3 = 1, the second one.
         // The checks above rule out a modulo by zero and a negative number turned into a huge
         // size_t.
         return list[static_cast<size_t>(index) % list.size()];
       })},
      {"index", Define({"list", "value"}, [](const Elements& list, const Value& value) -> Out {
         for (size_t i = 0; i < list.size(); ++i) {
           if (Same(list[i], value)) return cty::NumberIntVal(static_cast<int64_t>(i));
         }
         return CallError("item not found");
       })},
      {"contains", Define({"list", "value"}, [](const Elements& list, const Value& value) {
         return cty::BoolVal(std::any_of(list.begin(), list.end(), [&](const Value& x) { return Same(x, value); }));
       })},
      {"coalesce", Define({"vals"}, [](const Rest<Value>& vals) -> Out {
         for (const auto& v : vals) {
           if (v.IsNull()) continue;
           // Only null and the empty string are passed over; 0, false and an empty list are
           // returned like other values.
           if (v.type().kind() == cty::TypeKind::kString && v.AsString().empty()) continue;
           return v;
         }
         return CallError("no non-null, non-empty-string arguments");
       })},
      // The first non-empty one wins before later arguments are looked at.
      {"coalescelist", Define({"vals"}, [](const Rest<Value>& vals) -> Out {
         for (const auto& v : vals) {
           auto e = Take<Elements>(v, "vals");
           if (!e.ok()) return e.error();
           // The argument itself is returned, not a list rebuilt from its elements, so it keeps
           // its type.
           if (!e->empty()) return v;
         }
         return CallError("no non-null arguments");
       })},
      {"compact", Define({"list"}, [](const Elements& list) -> Out {
         std::vector<std::string> out;
         for (const auto& v : list) {
           // Nulls are dropped before the conversion to a string; sort() has no such step and
           // hands each element straight to Take().
           if (v.IsNull()) continue;
           auto s = Take<std::string>(v, "list");
           if (!s.ok()) return s.error();
           if (!s->empty()) out.push_back(*s);
         }
         return StringList(out);
       })},
      {"distinct", Define({"list"}, [](const Elements& list) { return MakeList(Distinct(list)); })},
      // A null argument is "not a list" here, not "null".
      {"flatten", Define({"list"}, [](const Value& list) -> Out {
         if (list.IsNull() || !IsSequence(list)) return ArgError("list", "list, set or tuple required");
         std::vector<Value> out;
         base::Error err = Flatten(list, 0, out);
         if (!err.ok()) return err;
         return MakeList(out);
       })},
      {"keys", Define({"inputMap"}, [](const Entries& m) {
         std::vector<std::string> out;
         for (const auto& [k, v] : m) out.push_back(k);
         return StringList(out);
       })},
      {"values", Define({"mapping"}, [](const Entries& m) {
         std::vector<Value> out;
         // Walks the entries in the same order as keys() does, so the two results match position
         // by position.
         for (const auto& [k, v] : m) out.push_back(v);
         return MakeList(out);
       })},
      // The count is checked before the arguments.
      {"range", Define({"params"}, Range)},
      {"reverse", Define({"list"}, [](const Elements& list) { return MakeList(Elements(list.rbegin(), list.rend())); })},
      {"slice", Define({"list", "start_index", "end_index"}, [](const Elements& list, int64_t start, int64_t end) -> Out {
         const int64_t n = static_cast<int64_t>(list.size());
         // A start equal to the length is valid and leaves an empty slice. The end is exclusive:
         // slice(["a", "b", "c"], 1, 3) gives ["b", "c"].
         if (start < 0 || start > n) return ArgError("start_index", "start index out of range");
         // Both bounds must hold before the iterator arithmetic below; with start already checked,
         // this gives 0 <= start <= end <= n.
         if (end < start || end > n) return ArgError("end_index", "end index out of range");
         return MakeList(Elements(list.begin() + start, list.begin() + end));
       })},
      {"sort", Define({"list"}, [](const Elements& list) -> Out {
         std::vector<std::string> out;
         for (const auto& v : list) {
           auto s = Take<std::string>(v, "list");
           if (!s.ok()) return s.error();
           out.push_back(*s);
         }
         // Compares bytes, not numbers or a locale's alphabet: "10" sorts before "9", and "B"
         // before "a".
         std::sort(out.begin(), out.end());
         return StringList(out);
       })},
      {"one", Define({"list"}, [](const Elements& list) -> Out {
         // No element is a valid answer here: it becomes a null without a definite type, not an
         // error.
         if (list.empty()) return cty::NullVal(Type::Dynamic());
         if (list.size() > 1) return ArgError("list", "must be a list, set, or tuple value with either zero or one elements");
         return list[0];
       })},
      {"zipmap", Define({"keys", "values"}, [](const Elements& keys, const Elements& values) -> Out {
         // The loop below indexes `values` by the positions of `keys`, so the lengths must match
         // first.
         if (keys.size() != values.size()) {
           return CallError(base::Sprintf("number of keys (%zu) does not match number of values (%zu)", keys.size(), values.size()));
         }
         std::map<std::string, Value> out;
         for (size_t i = 0; i < keys.size(); ++i) {
           auto s = Take<std::string>(keys[i], "keys");
           if (!s.ok()) return s.error();
           // The last of repeated keys wins: keys ["a", "a"] with values [1, 2] give {a = 2}.
           out[*s] = values[i];
         }
         return out.empty() ? cty::EmptyObjectVal() : cty::ObjectVal(out);
       })},
  };
}

}  // namespace host::functions
