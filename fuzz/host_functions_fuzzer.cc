// Fuzz target: the front end's built-in functions. The first line names
// the function (or picks one by its first byte when it names none); every
// further line is an argument: an expression, or after "=" the raw text as
// a string (any bytes, not only UTF-8).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "hcl/hcl.h"
#include "host/eval/functions.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> lines;
  for (size_t at = 0; at <= in.size();) {
    size_t nl = in.find('\n', at);
    if (nl == std::string_view::npos) nl = in.size();
    lines.push_back(in.substr(at, nl - at));
    at = nl + 1;
  }
  static const std::vector<std::string> names = host::FunctionNames();
  std::string name(lines[0]);
  if (!host::HasFunction(name) && !names.empty()) {
    name = names[lines[0].empty() ? 0 : static_cast<uint8_t>(lines[0][0]) % names.size()];
  }
  std::vector<cty::Value> args;
  for (size_t i = 1; i < lines.size() && args.size() < 8; ++i) {
    if (!lines[i].empty() && lines[i][0] == '=') {
      args.push_back(cty::StringVal(std::string(lines[i].substr(1))));
      continue;
    }
    hcl::ParsedExpression e = hcl::ParseExpression(lines[i], "arg", hcl::Pos{1, 1, 0});
    if (e.diags.HasErrors()) continue;
    hcl::Diagnostics diags;
    cty::Value v = e.expr.Evaluate(diags);
    if (!diags.HasErrors()) args.push_back(v);
  }
  auto result = host::CallFunction(name, args);
  if (result.ok() && result->IsKnown() && !result->IsNull() && result->type() == cty::Type::String()) {
    // Results are bounded.
    if (result->AsString().size() > (16u << 20)) __builtin_trap();
  }
  return 0;
}
