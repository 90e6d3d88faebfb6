// Evaluation of a module's expressions as a linter can do it: input
// variables (declared defaults, terraform.tfvars, *.auto.tfvars, --var-file
// and --var, later ones winning), local values, path.* and the built-in
// functions. Everything a linter cannot know (resources, data sources,
// module outputs, count.index and each outside their context, functions it
// does not offer) evaluates to an unknown value.
//
// Thread safety: an Evaluator is used by one thread at a time.
#ifndef OSTREL_HOST_EVALUATOR_H_
#define OSTREL_HOST_EVALUATOR_H_

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "cty/value.h"
#include "hcl/hcl.h"
#include "host/module.h"

namespace host {

// The variables of one file, in file order.
using VariableValues = std::vector<std::pair<std::string, cty::Value>>;

struct VariableInputs {
  std::vector<VariableValues> varFiles;                    // --var-file, read once, in order
  std::vector<std::pair<std::string, std::string>> vars;  // --var, in order
};

// Parses a variables file (".json" names take the JSON syntax) whose bytes
// are `bytes`; problems go to `errors`.
VariableValues ParseVariablesFile(const std::string& path, const std::string& bytes, std::vector<LintError>& errors);

class Evaluator {
 public:
  // Reads the module's tfvars files and the given inputs; problems go to
  // `errors`. `module` must outlive the evaluator.
  Evaluator(const Module& module, const VariableInputs& inputs, std::vector<LintError>& errors);

  // The value of `expr`, with the diagnostics of its evaluation.
  cty::Value Evaluate(const hcl::Expression& expr, hcl::Diagnostics& diags);

 private:
  // Reads one of the module's own variables files, if it exists.
  void ReadVarFile(const std::string& path, std::vector<LintError>& errors);
  cty::Value Local(const std::string& name, hcl::Diagnostics& diags);
  hcl::EvalContext Context(const hcl::Expression& expr, hcl::Diagnostics& diags);

  const Module& module_;
  std::map<std::string, cty::Value> vars_;
  std::map<std::string, cty::Value, std::less<>> roots_;  // var, path, terraform
  std::map<std::string, cty::Value> locals_;  // evaluated so far
  std::set<std::string> evaluating_;          // locals being evaluated (cycle guard)
  std::string cwd_;
};

}  // namespace host

#endif  // OSTREL_HOST_EVALUATOR_H_
