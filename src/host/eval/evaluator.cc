#include "host/eval/evaluator.h"

#include <algorithm>
#include <filesystem>

#include "base/os.h"
#include "base/strings.h"
#include "cty/convert.h"
#include "host/eval/functions.h"

namespace host {
namespace {

namespace fs = std::filesystem;

// The declared type of a variable, from its type expression; dynamic when
// absent or not understood.
cty::Type DeclaredType(const VariableDecl& v) {
  if (!v.type_expr) return cty::Type::Dynamic();
  std::string text(v.type_expr->SourceText());
  // The JSON syntax writes the type as a text.
  if (v.type_expr->IsJSON() && text.size() >= 2 && text.front() == '"' && text.back() == '"') {
    text = text.substr(1, text.size() - 2);
  }
  if (text == "string") return cty::Type::String();
  if (text == "number") return cty::Type::Number();
  if (text == "bool") return cty::Type::Bool();
  return cty::Type::Dynamic();
}

// A local's value may be at most this large (texts and elements, roughly):
// locals that double each other's text would otherwise grow without bound.
constexpr size_t kMaxLocalBytes = 16 << 20;
// And nested at most this deep: a chain of locals that each wrap the one
// before would otherwise build values that no recursive walk (comparison,
// conversion, release) could get through.
constexpr size_t kMaxLocalDepth = 1024;

cty::Value ObjectOf(const std::map<std::string, cty::Value>& m) {
  if (m.empty()) return cty::EmptyObjectVal();
  return cty::ObjectVal(m);
}

}  // namespace

cty::Value Evaluator::FromText(const VariableDecl& decl, const std::string& text, const std::string& origin,
                               std::vector<LintError>& errors) {
  auto fail = [&](const std::string& why) {
    errors.push_back(LintError{"Invalid value for input variable",
                               "The value given with " + origin + " for variable \"" + decl.name + "\" " + why + ".",
                               decl.decl_range, false});
    return cty::DynamicVal();
  };
  const cty::Type t = DeclaredType(decl);
  // Texts, and variables of no declared type, take the text as it is;
  // numbers and bools convert from it; other types read it as an
  // expression, as configuration writes it.
  if (!decl.type_expr || t == cty::Type::String()) return cty::StringVal(text);
  if (t == cty::Type::Number() || t == cty::Type::Bool()) {
    auto c = cty::Convert(cty::StringVal(text), t);
    if (!c.ok()) return fail(std::string("is not a ") + (t == cty::Type::Number() ? "number" : "bool"));
    return *c;
  }
  hcl::ParsedExpression p = hcl::ParseExpression(text, "<value for var." + decl.name + ">", hcl::Pos{1, 1, 0});
  hcl::Diagnostics diags = p.diags;
  cty::Value v = diags.HasErrors() ? cty::Value() : p.expr.Evaluate(diags);
  if (diags.HasErrors()) return fail("is not a valid expression: " + diags.ToError().Text());
  return v;
}

void Evaluator::SetDefaults() {
  // A variable without a default is unknown to a linter.
  for (const auto& [name, v] : module_.variables) {
    cty::Value value = cty::DynamicVal();
    if (v.default_expr) {
      hcl::Diagnostics diags;
      value = v.default_expr->Evaluate(diags);
      if (diags.HasErrors()) {
        value = cty::DynamicVal();
      } else {
        defaulted_.insert(name);
      }
    }
    vars_[name] = value;
  }
}

void Evaluator::Assign(const std::string& name, cty::Value value) {
  vars_[name] = std::move(value);
  defaulted_.erase(name);
}

void Evaluator::Settle(const std::string& root_dir) {
  // Convert to declared primitive types where that works.
  for (auto& [name, value] : vars_) {
    auto decl = module_.variables.find(name);
    if (decl == module_.variables.end() || !value.IsKnown()) continue;
    cty::Type t = DeclaredType(decl->second);
    if (t.IsDynamic()) continue;
    auto c = cty::Convert(value, t);
    if (c.ok()) value = *c;
  }
  // The roots that every expression sees, fixed from here on.
  const std::string dir_name = module_.dir.empty() ? "." : module_.dir;
  roots_["var"] = ObjectOf(vars_);
  roots_["path"] = cty::ObjectVal({{"module", cty::StringVal(dir_name)},
                                   {"root", cty::StringVal(root_dir.empty() ? "." : root_dir)},
                                   {"cwd", cty::StringVal(base::os::WorkingDirectory())}});
  roots_["terraform"] = cty::ObjectVal({{"workspace", cty::StringVal("default")}});
}

Evaluator::Evaluator(const Module& module, const VariableInputs& inputs, std::vector<LintError>& errors)
    : module_(module) {
  SetDefaults();
  // TF_VAR_name from the environment, then terraform.tfvars, then
  // *.auto.tfvars in name order, then the options.
  for (const auto& [name, decl] : module.variables) {
    if (auto text = base::os::LookupEnv("TF_VAR_" + name)) {
      Assign(name, FromText(decl, *text, "the environment variable TF_VAR_" + name, errors));
    }
  }
  fs::path dir(module.dir.empty() ? "." : module.dir);
  ReadVarFile((dir / "terraform.tfvars").string(), errors);
  ReadVarFile((dir / "terraform.tfvars.json").string(), errors);
  auto is_auto = [](const std::string& name) {
    return base::HasSuffix(name, ".auto.tfvars") || base::HasSuffix(name, ".auto.tfvars.json");
  };
  std::set<std::string> autos;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (is_auto(it->path().filename().string())) autos.insert(it->path().string());
  }
  // Texts standing in for files may name some not saved yet.
  if (module.overlay) {
    for (const auto& [path, text] : *module.overlay) {
      const fs::path p(path);
      if (p.parent_path() == dir && is_auto(p.filename().string())) autos.insert(path);
    }
  }
  for (const auto& a : autos) ReadVarFile(a, errors);
  for (const auto& values : inputs.var_files) {
    for (const auto& [name, v] : values) Assign(name, v);
  }
  for (const auto& [name, text] : inputs.vars) {
    auto decl = module.variables.find(name);
    if (decl == module.variables.end()) continue;  // a variable of another module
    Assign(name, FromText(decl->second, text, "--var", errors));
  }
  Settle(module.dir);
}

Evaluator::Evaluator(const Module& module, const std::map<std::string, cty::Value>& arguments,
                     const std::string& root_dir)
    : module_(module) {
  SetDefaults();
  for (const auto& [name, v] : arguments) {
    if (!module.variables.count(name)) continue;  // not an input of this module
    Assign(name, v);
    call_inputs_.insert(name);
  }
  Settle(root_dir);
}

VariableValues ParseVariablesFile(const std::string& path, const std::string& bytes, std::vector<LintError>& errors) {
  VariableValues out;
  hcl::ParsedFile parsed = base::HasSuffix(path, ".json") ? hcl::ParseJSON(bytes, path, hcl::Pos{1, 1, 0})
                                                         : hcl::ParseConfig(bytes, path, hcl::Pos{1, 1, 0});
  hcl::Diagnostics diags = parsed.diags;
  if (!diags.HasErrors()) {
    for (const hcl::Attribute& a : parsed.file.Body.JustAttributes(diags)) {
      hcl::Diagnostics vd;
      cty::Value v = a.Expr.Evaluate(vd);
      diags.Extend(vd);
      if (!vd.HasErrors()) out.emplace_back(a.Name, v);
    }
  }
  for (auto& e : FromDiagnostics(diags)) errors.push_back(std::move(e));
  return out;
}

void Evaluator::ReadVarFile(const std::string& path, std::vector<LintError>& errors) {
  if (module_.overlay) {
    auto open = module_.overlay->find(path);
    if (open != module_.overlay->end()) {
      for (auto& [name, v] : ParseVariablesFile(path, open->second, errors)) Assign(name, std::move(v));
      return;
    }
  }
  // A named pipe found among the module's files would block the read.
  bool missing = false;
  auto bytes = base::os::ReadFile(path, kMaxFileBytes, /*regular_only=*/true, &missing);
  if (!bytes.ok()) {
    if (!missing) {
      errors.push_back(LintError{"Failed to read variables file",
                                 "The file \"" + path + "\" could not be read: " + bytes.error().Text() + ".", {}, false});
    }
    return;
  }
  for (auto& [name, v] : ParseVariablesFile(path, *bytes, errors)) Assign(name, std::move(v));
}

cty::Value Evaluator::Local(const std::string& name, hcl::Diagnostics& diags) {
  auto done = locals_.find(name);
  if (done != locals_.end()) return done->second;
  if (!module_.locals.count(name)) return cty::DynamicVal();
  if (evaluating_.count(name)) return cty::DynamicVal();  // a cycle: unknown
  // The locals that this one needs are evaluated first, depth first with a
  // stack of our own: a long chain of references must not exhaust the
  // call stack. Each entry: a name, and whether its references are pushed.
  std::vector<std::pair<std::string, bool>> stack{{name, false}};
  while (!stack.empty()) {
    const std::string current = stack.back().first;
    if (locals_.count(current)) {
      stack.pop_back();
      continue;
    }
    const LocalDecl& decl = module_.locals.find(current)->second;
    if (!stack.back().second) {
      stack.back().second = true;
      evaluating_.insert(current);
      for (const hcl::Traversal& t : decl.expr.Variables()) {
        if (t.size() < 2 || t[0].Name != "local" || t[1].kind != hcl::Traverser::Kind::kAttr) continue;
        const std::string& dep = t[1].Name;
        if (module_.locals.count(dep) && !locals_.count(dep) && !evaluating_.count(dep)) stack.emplace_back(dep, false);
      }
      continue;
    }
    // Every reference is evaluated now, or part of a cycle (unknown).
    hcl::Diagnostics inner;
    hcl::EvalContext ctx = Context(decl.expr.Variables(), inner);
    cty::Value v = decl.expr.Evaluate(ctx, inner);
    evaluating_.erase(current);
    size_t budget = kMaxLocalBytes;
    // A local that cannot be evaluated is unknown, as is what uses it; the
    // debug log says why.
    if (inner.HasErrors()) {
      if (debug_) debug_("local." + current + " is unknown: " + inner.ToError().Text());
      v = cty::DynamicVal();
    } else if (cty::LargerThan(v, budget)) {
      if (debug_) debug_(base::Sprintf("local.%s is unknown: its value is larger than %zu bytes", current.c_str(), kMaxLocalBytes));
      v = cty::DynamicVal();
    } else if (cty::NestingDepth(v) > kMaxLocalDepth) {
      if (debug_) debug_(base::Sprintf("local.%s is unknown: its value is nested more than %zu levels deep", current.c_str(), kMaxLocalDepth));
      v = cty::DynamicVal();
    }
    locals_[current] = v;
    stack.pop_back();
  }
  (void)diags;
  return locals_[name];
}

hcl::EvalContext Evaluator::Context(const std::vector<hcl::Traversal>& variables, hcl::Diagnostics& diags) {
  hcl::EvalContext ctx;
  ctx.Variables = roots_;
  std::map<std::string, cty::Value> locals;
  // Locals that the expression refers to, each evaluated once; every other
  // root name is unknown to a linter.
  for (const hcl::Traversal& t : variables) {
    if (t.empty()) continue;
    const std::string& root = t[0].Name;
    if (root == "local" && t.size() > 1 && t[1].kind == hcl::Traverser::Kind::kAttr) {
      locals[t[1].Name] = Local(t[1].Name, diags);
    } else if (!ctx.Variables.count(root) && root != "local") {
      ctx.Variables[root] = cty::DynamicVal();
    }
  }
  ctx.Variables["local"] = ObjectOf(locals);
  ctx.HasFunction = [](std::string_view) { return true; };
  ctx.TryAndCan = true;
  ctx.CallFunction = [this](std::string_view name, const std::vector<cty::Value>& args) -> base::Result<cty::Value> {
    if (IsFileFunction(name)) return CallFileFunction(name, args, module_.dir);
    // A function this linter does not offer gives an unknown value; the
    // debug log names it, once per module.
    if (!HasFunction(name)) {
      if (debug_ && missing_.emplace(name).second) {
        debug_("function \"" + std::string(name) + "\" is not offered by the linter; values that use it are unknown");
      }
      return cty::DynamicVal();
    }
    return CallFunction(name, args);
  };
  return ctx;
}

cty::Value Evaluator::Evaluate(const hcl::Expression& expr, hcl::Diagnostics& diags) {
  return Evaluate(expr, diags, nullptr);
}

cty::Value Evaluator::Evaluate(const hcl::Expression& expr, hcl::Diagnostics& diags, const Instance* instance) {
  const std::vector<hcl::Traversal> variables = expr.Variables();
  // An expression that refers to nothing (a literal, most often) has the
  // same context every time: made once.
  if (variables.empty() && (!instance || (!instance->count && !instance->each))) {
    if (!plain_) {
      hcl::Diagnostics none;
      plain_ = std::make_unique<hcl::EvalContext>(Context({}, none));
    }
    return expr.Evaluate(*plain_, diags);
  }
  hcl::EvalContext ctx = Context(variables, diags);
  if (instance && instance->count) ctx.Variables["count"] = *instance->count;
  if (instance && instance->each) ctx.Variables["each"] = *instance->each;
  return expr.Evaluate(ctx, diags);
}

}  // namespace host
