// The "Did you mean" name suggestions of the diagnostics.
#ifndef OSTREL_HCL_SUGGEST_H_
#define OSTREL_HCL_SUGGEST_H_

#include <string>
#include <string_view>
#include <vector>

namespace hcl {

// Edit distance between two texts, counted in code points.
size_t Levenshtein(std::string_view a, std::string_view b);

// The first of `suggestions` within edit distance 2 of `given`, or empty.
std::string NameSuggestion(std::string_view given, const std::vector<std::string>& suggestions);

}  // namespace hcl

#endif  // OSTREL_HCL_SUGGEST_H_
