// Fuzz target: the front end's evaluator over a module. The input up to
// its first NUL is a configuration file as written; the bytes after it
// generate more of it: variables with defaults, locals that refer to each
// other (in chains and cycles) and call the built-in functions. Every local
// and every resource attribute is then evaluated (in each instance that its
// count or for_each gives), with an input variable given as on the command
// line; the locals once more with the variables a module call would pass.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "host/eval/evaluator.h"
#include "host/eval/functions.h"
#include "host/eval/instances.h"
#include "host/config/module.h"

namespace {

class Bytes {
 public:
  explicit Bytes(std::string_view s) : s_(s) {}
  bool empty() const { return s_.empty(); }
  uint8_t Next() {
    if (s_.empty()) return 0;
    uint8_t b = static_cast<uint8_t>(s_[0]);
    s_.remove_prefix(1);
    return b;
  }

 private:
  std::string_view s_;
};

std::string Operand(Bytes& b, int locals) {
  static const std::vector<std::string> names = host::FunctionNames();
  switch (b.Next() % 8) {
    case 0: return "\"s" + std::to_string(b.Next()) + "\"";
    case 1: return std::to_string(static_cast<int>(b.Next()) - 100);
    case 2: return "var.v" + std::to_string(b.Next() % 4);
    case 3: return "local.l" + std::to_string(locals > 0 ? b.Next() % (locals + 2) : 0);
    case 4: return "[\"a\", \"%v\", 3]";
    case 5: return "{k = \"v\"}";
    case 6: return "\"%" + std::to_string(b.Next() * 1000) + "s\"";
    default: {
      std::string call = names[b.Next() % names.size()] + "(";
      int n = b.Next() % 4;
      for (int i = 0; i < n; ++i) call += (i ? ", " : "") + std::string(i % 2 ? "\"%s-%d\"" : "local.l0");
      return call + ")";
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  size_t nul = in.find('\0');
  std::string text(in.substr(0, nul));
  if (nul != std::string_view::npos) {
    Bytes b(in.substr(nul + 1));
    text += "\nvariable \"v0\" {\n  type = string\n}\n";
    for (int v = 1; v < 4; ++v) text += "variable \"v" + std::to_string(v) + "\" {\n  default = " + Operand(b, 0) + "\n}\n";
    text += "locals {\n";
    int locals = 0;
    while (!b.empty() && locals < 200) {
      std::string expr = Operand(b, locals);
      if (b.Next() % 2) expr = "format(\"%v-%s\", " + expr + ", " + Operand(b, locals) + ")";
      text += "  l" + std::to_string(locals++) + " = " + expr + "\n";
    }
    text += "}\nresource \"r\" \"x\" {\n  a = local.l" + std::to_string(locals > 0 ? locals - 1 : 0) + "\n}\n";
  }
  auto module = host::ParseModule("/nonexistent-fuzz-module", {{"main.tf", std::move(text)}});
  std::vector<host::LintError> errors;
  host::VariableInputs inputs;
  inputs.vars = {{"v0", "\xff\xfe"}, {"v1", "[1, 2"}};
  host::Evaluator eval(*module, inputs, errors);
  for (const auto& [name, decl] : module->locals) {
    hcl::Diagnostics diags;
    eval.Evaluate(decl.expr, diags);
  }
  // Every resource attribute in every planned instance (count, for_each).
  host::InstancePlan plan(*module, eval);
  for (size_t pass = 0; pass < plan.passes(); ++pass) {
    for (size_t i = 0; i < module->resources.size(); ++i) {
      if (!plan.Checked(i, pass)) continue;
      hcl::Diagnostics diags;
      for (const hcl::Attribute& a : module->resources[i].body().JustAttributes(diags)) {
        eval.Evaluate(a.Expr, diags, plan.InstanceIn(i, pass));
      }
    }
  }
  // The module once more as called: its variables from arguments.
  std::map<std::string, cty::Value> arguments{{"v0", cty::StringVal("x")}, {"v2", cty::DynamicVal()}};
  host::Evaluator called(*module, arguments, ".");
  for (const auto& [name, decl] : module->locals) {
    hcl::Diagnostics diags;
    called.Evaluate(decl.expr, diags);
  }
  return 0;
}
