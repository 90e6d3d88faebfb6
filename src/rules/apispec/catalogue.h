// The catalogue of the attribute-value rule family, as data.
#ifndef OSTREL_RULES_APISPEC_CATALOGUE_H_
#define OSTREL_RULES_APISPEC_CATALOGUE_H_

#include <cstdint>
#include <span>
#include <string_view>

namespace rules::apispec {

enum class Kind {
  kEnum,     // the value is one of `values`
  kPattern,  // `pattern` matches somewhere in the value
  kRange,    // min <= value <= max
  kMinimum,  // min <= value
};

struct CatalogueEntry {
  std::string_view resourceType;
  std::string_view attributeName;
  Kind kind;
  std::span<const std::string_view> values;  // kEnum
  std::string_view pattern;                  // kPattern
  int64_t min;                               // kRange, kMinimum
  int64_t max;                               // kRange
};

// All 261 entries, in the order of the generated rule list.
std::span<const CatalogueEntry> Catalogue();

}  // namespace rules::apispec

#endif  // OSTREL_RULES_APISPEC_CATALOGUE_H_
