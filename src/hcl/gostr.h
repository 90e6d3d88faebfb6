// Small text helpers that reproduce the reference library's message texts:
// Go-style quoting and the "Did you mean" name suggestions.
#ifndef OSTREL_HCL_GOSTR_H_
#define OSTREL_HCL_GOSTR_H_

#include <string>
#include <string_view>
#include <vector>

namespace hcl {

// `s` in double quotes with Go's escaping rules (the %q verb).
std::string GoQuote(std::string_view s);

// Edit distance between two texts, counted in code points.
size_t Levenshtein(std::string_view a, std::string_view b);

// The first of `suggestions` within edit distance 2 of `given`, or empty.
std::string NameSuggestion(std::string_view given, const std::vector<std::string>& suggestions);

}  // namespace hcl

#endif  // OSTREL_HCL_GOSTR_H_
