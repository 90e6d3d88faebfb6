#include "host/evaluator.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "base/strings.h"
#include "cty/convert.h"
#include "host/functions.h"

namespace host {
namespace {

namespace fs = std::filesystem;

bool ReadFile(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

// The declared type of a variable, from its type expression; dynamic when
// absent or not understood.
cty::Type DeclaredType(const VariableDecl& v) {
  if (!v.typeExpr) return cty::Type::Dynamic();
  std::string text(v.typeExpr->SourceText());
  if (text == "string") return cty::Type::String();
  if (text == "number") return cty::Type::Number();
  if (text == "bool") return cty::Type::Bool();
  return cty::Type::Dynamic();
}

cty::Value ObjectOf(const std::map<std::string, cty::Value>& m) {
  if (m.empty()) return cty::EmptyObjectVal();
  return cty::ObjectVal(m);
}

}  // namespace

Evaluator::Evaluator(const Module& module, const VariableInputs& inputs, std::vector<LintError>& errors)
    : module_(module) {
  // Declared defaults; a variable without one is unknown to a linter.
  for (const auto& [name, v] : module.variables) {
    cty::Value value = cty::DynamicVal();
    if (v.defaultExpr) {
      hcl::Diagnostics diags;
      value = v.defaultExpr->Evaluate(diags);
      if (diags.HasErrors()) value = cty::DynamicVal();
    }
    vars_[name] = value;
  }
  // terraform.tfvars, then *.auto.tfvars in name order, then the options.
  fs::path dir(module.dir.empty() ? "." : module.dir);
  ReadVarFile((dir / "terraform.tfvars").string(), false, errors);
  ReadVarFile((dir / "terraform.tfvars.json").string(), false, errors);
  std::vector<std::string> autos;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    std::string name = e.path().filename().string();
    if (base::HasSuffix(name, ".auto.tfvars") || base::HasSuffix(name, ".auto.tfvars.json")) {
      autos.push_back(e.path().string());
    }
  }
  std::sort(autos.begin(), autos.end());
  for (const auto& a : autos) ReadVarFile(a, false, errors);
  for (const auto& f : inputs.varFiles) ReadVarFile(f, true, errors);
  for (const auto& [name, text] : inputs.vars) {
    auto decl = module.variables.find(name);
    if (decl == module.variables.end()) continue;  // a variable of another module
    cty::Type t = DeclaredType(decl->second);
    if (t == cty::Type::String()) {
      vars_[name] = cty::StringVal(text);
      continue;
    }
    // Other types take the value as an expression, as configuration writes it.
    hcl::ParsedExpression p = hcl::ParseExpression(text, "<value for var." + name + ">", hcl::Pos{1, 1, 0});
    hcl::Diagnostics diags = p.diags;
    cty::Value v = diags.HasErrors() ? cty::Value() : p.expr.Evaluate(diags);
    vars_[name] = diags.HasErrors() ? cty::StringVal(text) : v;
  }
  // Convert to declared primitive types where that works.
  for (auto& [name, value] : vars_) {
    auto decl = module.variables.find(name);
    if (decl == module.variables.end() || !value.IsKnown()) continue;
    cty::Type t = DeclaredType(decl->second);
    if (t.IsDynamic()) continue;
    auto c = cty::Convert(value, t);
    if (c.ok()) value = *c;
  }
  // The roots that every expression sees, fixed from here on.
  const std::string dirName = module.dir.empty() ? "." : module.dir;
  roots_["var"] = ObjectOf(vars_);
  roots_["path"] = cty::ObjectVal({{"module", cty::StringVal(dirName)},
                                   {"root", cty::StringVal(dirName)},
                                   {"cwd", cty::StringVal(fs::current_path().string())}});
  roots_["terraform"] = cty::ObjectVal({{"workspace", cty::StringVal("default")}});
}

void Evaluator::ReadVarFile(const std::string& path, bool mustExist, std::vector<LintError>& errors) {
  std::string bytes;
  // A named pipe found among the module's files would block the read; one
  // named with --var-file is the user's choice.
  std::error_code ec;
  fs::file_status st = fs::status(path, ec);
  if (!mustExist && !ec && fs::exists(st) && !fs::is_regular_file(st)) {
    errors.push_back(LintError{"Failed to read variables file", "\"" + path + "\" is not a regular file.", {}, false});
    return;
  }
  if (!ReadFile(path, bytes)) {
    if (mustExist) errors.push_back(LintError{"Failed to read variables file", "Cannot read \"" + path + "\".", {}, false});
    return;
  }
  hcl::ParsedFile parsed = base::HasSuffix(path, ".json") ? hcl::ParseJSON(bytes, path, hcl::Pos{1, 1, 0})
                                                         : hcl::ParseConfig(bytes, path, hcl::Pos{1, 1, 0});
  hcl::Diagnostics diags = parsed.diags;
  if (!diags.HasErrors()) {
    for (const hcl::Attribute& a : parsed.file.Body.JustAttributes(diags)) {
      hcl::Diagnostics vd;
      cty::Value v = a.Expr.Evaluate(vd);
      diags.Extend(vd);
      if (!vd.HasErrors()) vars_[a.Name] = v;
    }
  }
  for (auto& e : FromDiagnostics(diags)) errors.push_back(std::move(e));
}

cty::Value Evaluator::Local(const std::string& name, hcl::Diagnostics& diags) {
  auto done = locals_.find(name);
  if (done != locals_.end()) return done->second;
  auto decl = module_.locals.find(name);
  if (decl == module_.locals.end()) return cty::DynamicVal();
  if (!evaluating_.insert(name).second) return cty::DynamicVal();  // a cycle: unknown
  hcl::Diagnostics inner;
  hcl::EvalContext ctx = Context(decl->second.expr, inner);
  cty::Value v = decl->second.expr.Evaluate(ctx, inner);
  evaluating_.erase(name);
  if (inner.HasErrors()) v = cty::DynamicVal();
  locals_[name] = v;
  return v;
}

hcl::EvalContext Evaluator::Context(const hcl::Expression& expr, hcl::Diagnostics& diags) {
  hcl::EvalContext ctx;
  ctx.Variables = roots_;
  std::map<std::string, cty::Value> locals;
  // Locals that the expression refers to, each evaluated once; every other
  // root name is unknown to a linter.
  for (const hcl::Traversal& t : expr.Variables()) {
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
  ctx.CallFunction = [](std::string_view name, const std::vector<cty::Value>& args) -> base::Result<cty::Value> {
    // A function this linter does not offer gives an unknown value.
    if (!HasFunction(name)) return cty::DynamicVal();
    return CallFunction(name, args);
  };
  return ctx;
}

cty::Value Evaluator::Evaluate(const hcl::Expression& expr, hcl::Diagnostics& diags) {
  hcl::EvalContext ctx = Context(expr, diags);
  return expr.Evaluate(ctx, diags);
}

}  // namespace host
