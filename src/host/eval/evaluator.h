// Evaluation of a module's expressions as a linter can do it: input
// variables (declared defaults, terraform.tfvars, *.auto.tfvars, --var-file
// and --var, later ones winning), local values, path.* and the built-in
// functions. Everything a linter cannot know (resources, data sources,
// module outputs, count.index and each outside their context, functions it
// does not offer) evaluates to an unknown value.
//
// Thread safety: an Evaluator is used by one thread at a time.
#ifndef OSTREL_HOST_EVAL_EVALUATOR_H_
#define OSTREL_HOST_EVAL_EVALUATOR_H_

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "cty/value.h"
#include "hcl/hcl.h"
#include "host/config/module.h"

namespace host {

// The variables of one file, in file order.
using VariableValues = std::vector<std::pair<std::string, cty::Value>>;

struct VariableInputs {
  std::vector<VariableValues> var_files;                    // --var-file, read once, in order
  std::vector<std::pair<std::string, std::string>> vars;  // --var, in order
};

// Parses a variables file (".json" names take the JSON syntax) whose bytes
// are `bytes`; problems go to `errors`.
VariableValues ParseVariablesFile(const std::string& path, const std::string& bytes, std::vector<LintError>& errors);

// What `count` and `each` hold inside one instance of a resource or module
// call: a `count` object with its index, or an `each` object with its key
// and value; nullopt where it has neither.
struct Instance {
  std::optional<cty::Value> count;
  std::optional<cty::Value> each;
};

class Evaluator {
 public:
  // Reads the module's tfvars files (the texts of its overlay standing in
  // for them) and the given inputs; problems go to `errors`. `module` must
  // outlive the evaluator.
  Evaluator(const Module& module, const VariableInputs& inputs, std::vector<LintError>& errors);

  // A called module's evaluator: its variables take the call's arguments
  // (evaluated in the caller's context), declared defaults where a call
  // gives none; the module's own tfvars files and the command line's
  // variables do not apply. `root_dir` is the root module's directory.
  Evaluator(const Module& module, const std::map<std::string, cty::Value>& arguments, const std::string& root_dir);

  // Receives debug lines (functions this linter does not offer, named
  // once each). Called on the thread that evaluates.
  void SetDebugLog(std::function<void(const std::string&)> debug) { debug_ = std::move(debug); }

  // The variables whose values came from the call's arguments.
  const std::set<std::string>& CallInputs() const { return call_inputs_; }
  // Whether the variable's value is its declared default (no input set it).
  bool FromDefault(const std::string& name) const { return defaulted_.count(name) > 0; }

  // The value of `expr`, with the diagnostics of its evaluation.
  cty::Value Evaluate(const hcl::Expression& expr, hcl::Diagnostics& diags);
  // The same inside one instance: `count` and `each` hold its values.
  cty::Value Evaluate(const hcl::Expression& expr, hcl::Diagnostics& diags, const Instance* instance);

 private:
  // Reads one of the module's own variables files, if it exists.
  void ReadVarFile(const std::string& path, std::vector<LintError>& errors);
  // Declared defaults.
  void SetDefaults();
  // A variable's value from an input: no longer its default.
  void Assign(const std::string& name, cty::Value value);
  // A variable's value given as text (--var, TF_VAR_name), by its declared
  // type; unknown, with an error naming the variable, when it does not fit.
  cty::Value FromText(const VariableDecl& decl, const std::string& text, const std::string& origin,
                      std::vector<LintError>& errors);
  // Converts to declared types and fixes the roots that expressions see.
  void Settle(const std::string& root_dir);
  cty::Value Local(const std::string& name, hcl::Diagnostics& diags);
  // The context of an expression that refers to `variables`.
  hcl::EvalContext Context(const std::vector<hcl::Traversal>& variables, hcl::Diagnostics& diags);

  const Module& module_;
  std::map<std::string, cty::Value> vars_;
  std::map<std::string, cty::Value, std::less<>> roots_;  // var, path, terraform
  std::map<std::string, cty::Value> locals_;  // evaluated so far
  std::set<std::string> evaluating_;          // locals being evaluated (cycle guard)
  std::set<std::string> call_inputs_;
  std::set<std::string> defaulted_;  // variables that hold their declared default
  std::function<void(const std::string&)> debug_;
  std::set<std::string, std::less<>> missing_;  // functions named in the debug log
  std::unique_ptr<hcl::EvalContext> plain_;  // of expressions that refer to nothing
};

}  // namespace host

#endif  // OSTREL_HOST_EVAL_EVALUATOR_H_
