/*
 * Turns the catalogue into live rule objects, one per entry and in the same order, choosing the
 * rule class by the entry's kind. Building afresh and reusing the process-wide list are separate
 * paths, and the second calls the first once.
 */
#include "rules/apispec/provider.h"

#include <map>

#include "rules/apispec/attribute_rule.h"
#include "rules/apispec/catalogue.h"

namespace rules::apispec {

ostrel::RuleList NewRules() {
  std::map<std::string_view, std::shared_ptr<const Pattern>> patterns;
  ostrel::RuleList list;
  list.reserve(Catalogue().size());
  for (const CatalogueEntry& e : Catalogue()) {
    switch (e.kind) {
      case Kind::kEnum:
        list.push_back(std::make_shared<EnumRule>(
            e.resourceType, e.attributeName, std::vector<std::string>(e.values.begin(), e.values.end())));
        break;
      case Kind::kPattern: {
        // A pattern not seen before gets a null slot here, which the next line fills; the rules'
        // shared pointers outlive this local map.
        auto& re = patterns[e.pattern];
        if (!re) re = std::make_shared<const Pattern>(e.pattern);
        list.push_back(std::make_shared<PatternRule>(e.resourceType, e.attributeName, e.pattern, re));
        break;
      }
      case Kind::kRange:
        // The maximum goes before the minimum; both are int64_t, so swapping them would still
        // compile.
        list.push_back(std::make_shared<RangeRule>(e.resourceType, e.attributeName, e.max, e.min));
        break;
      case Kind::kMinimum:
        list.push_back(std::make_shared<MinimumRule>(e.resourceType, e.attributeName, e.min));
        break;
    }
  }
  return list;
}

const ostrel::RuleList& Rules() {
  static const ostrel::RuleList* rules = new ostrel::RuleList(NewRules());  // process lifetime
  return *rules;
}

}  // namespace rules::apispec
