// Helpers for the reference vector tests: loading vector files, rendering
// positions and diagnostics in the vectors' JSON shape, and comparing JSON
// trees with readable differences.
#ifndef OSTREL_TESTS_HCL_VECTOR_UTIL_H_
#define OSTREL_TESTS_HCL_VECTOR_UTIL_H_

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "cty/value.h"
#include "hcl/diagnostics.h"
#include "hcl/pos.h"

namespace hcltest {

using nlohmann::json;

json LoadVectors(const std::string& name);

hcl::Pos PosFromJson(const json& j);
json PosJson(const hcl::Pos& p);
json RangeJson(const hcl::Pos& start, const hcl::Pos& end);
json RangeJson(const hcl::Range& r);

// The bytes of `buf` that a range covers, or null when it lies outside.
json TextJson(std::string_view buf, int64_t base, const hcl::Pos& start, const hcl::Pos& end);

json DiagnosticsJson(const hcl::Diagnostics& diags);

// A value as the vectors show it: JSON values, {"unknown": type} for
// unknowns, null for nulls.
json ValueJson(const cty::Value& v);

// Appends to `out` one line per difference between `want` and `got`.
void Diff(const json& want, const json& got, const std::string& path,
          std::vector<std::string>& out);

// Compares two diagnostics sets; when the vector marks the order as not
// fixed, the lists are compared sorted by subject byte and summary.
void DiffDiagnostics(const json& want, const json& got, const std::string& path,
                     std::vector<std::string>& out);

std::string Join(const std::vector<std::string>& lines);

}  // namespace hcltest

#endif  // OSTREL_TESTS_HCL_VECTOR_UTIL_H_
