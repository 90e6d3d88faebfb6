// The file functions: file, fileexists and templatefile, each for the
// module whose directory the call is given (see functions.h).
#include <filesystem>
#include <system_error>

#include "base/os.h"
#include "base/utf8.h"
#include "cty/convert.h"
#include "hcl/hcl.h"
#include "host/config/module.h"
#include "host/eval/functions.h"
#include "host/eval/functions_internal.h"

namespace host {
namespace functions {
namespace {

namespace fs = std::filesystem;

base::Error PathError(const std::string& path, const std::string& why) { return ArgError("path", why + ": " + path); }

// Whether `inner` lies in `outer` (both lexically normal).
bool Inside(const fs::path& inner, const fs::path& outer) {
  // Compares whole path components, so "/mod2" is not inside "/mod". The relative path is empty
  // when none can be formed, as between an absolute and a relative path; the directory itself
  // gives "." and counts as inside.
  const fs::path rel = inner.lexically_relative(outer);
  return !rel.empty() && *rel.begin() != "..";
}

// The file a path names, refused when it leads out of the module's directory.
base::Result<std::string> Resolve(const std::string& path, const std::string& module_dir) {
  // The system's file calls end a path at a NUL byte, so the checks would see a different path
  // from the one opened.
  if (path.empty() || path.find('\0') != std::string::npos) return PathError(path, "no such file");
  const fs::path dir = fs::path(module_dir.empty() ? "." : module_dir).lexically_normal();
  fs::path p = fs::path(path).lexically_normal();
  // For the directory "modules/net", "modules/net/a.txt" stays as it is and "a.txt" becomes
  // "modules/net/a.txt". "../x" becomes "modules/x", which the check below refuses.
  if (p.is_relative() && dir != "." && !Inside(p, dir)) p = (dir / p).lexically_normal();
  std::error_code ec;
  const fs::path abs_dir = fs::weakly_canonical(fs::absolute(dir, ec), ec);
  if (ec) return PathError(path, "the module's directory cannot be read");
  // Links are resolved as far as the path exists, and the rest is kept as written. A missing file
  // therefore gets through, which fileexists() needs to be able to answer false.
  const fs::path abs_file = fs::weakly_canonical(fs::absolute(p, ec), ec);
  if (ec || !Inside(abs_file.lexically_normal(), abs_dir.lexically_normal())) {
    return PathError(path, "the file is outside the module's directory");
  }
  return p.string();
}

base::Result<std::string> Read(const std::string& path, const std::string& module_dir) {
  auto file = Resolve(path, module_dir);
  if (!file.ok()) return file.error();
  // The file opened is checked again: a link changed since it was resolved
  // must not lead the read out.
  auto real_dir = base::os::RealPath(module_dir.empty() ? "." : module_dir);
  if (!real_dir.ok()) return PathError(path, "the module's directory cannot be read");
  // A refusal by the callback and a failed read both come back as an error; this flag tells them
  // apart, and so it is looked at before `bytes`.
  bool outside = false;
  auto bytes = base::os::ReadFileChecked(*file, kMaxReadBytes, /*regular_only=*/true, [&](const std::string& real) {
    if (LiesBelow(real, *real_dir)) return base::Error();
    outside = true;
    return base::Error::New("outside");
  });
  if (outside) return PathError(path, "the file is outside the module's directory");
  if (!bytes.ok()) return PathError(path, "cannot read the file (" + bytes.error().Text() + ")");
  if (!base::utf8::Valid(*bytes)) return PathError(path, "the contents of the file are not valid UTF-8");
  return bytes;
}

base::Result<cty::Value> TemplateFile(const std::string& path, const cty::Value& vars, const std::string& module_dir) {
  auto text = Read(path, module_dir);
  if (!text.ok()) return text.error();
  if (vars.IsNull() || !IsMapping(vars)) {
    return ArgError("vars", "a map or object is required");
  }
  hcl::ParsedExpression t = hcl::ParseTemplate(*text, path, hcl::Pos{1, 1, 0});
  if (t.diags.HasErrors()) return base::Error::New("failed to parse the template: " + t.diags.ToError().Text());
  hcl::EvalContext ctx;
  // The entries of `vars` are the only variables the template sees; the module's own roots, such
  // as var and path, are not passed on.
  for (const auto& [name, value] : vars.Entries()) ctx.Variables[name] = value;
  ctx.TryAndCan = true;
  // Claims every name, so that a function the linter does not offer reaches the callback below and
  // gives an unknown value, not an error.
  ctx.HasFunction = [](std::string_view) { return true; };
  ctx.CallFunction = [&module_dir](std::string_view name,
                                  const std::vector<cty::Value>& args) -> base::Result<cty::Value> {
    // Has to precede the file function check, which would accept this name too; a template that
    // rendered itself would otherwise recurse without end.
    if (name == "templatefile") return base::Error::New("templatefile cannot be called from a template");
    if (IsFileFunction(name)) return CallFileFunction(name, args, module_dir);
    if (!HasFunction(name)) return cty::DynamicVal();
    return CallFunction(name, args);
  };
  hcl::Diagnostics diags;
  cty::Value v = t.expr.Evaluate(ctx, diags);
  if (diags.HasErrors()) return base::Error::New("failed to render the template: " + diags.ToError().Text());
  // Tested before the conversion: one unknown part makes the whole text unknown.
  if (!v.IsWhollyKnown()) return cty::DynamicVal();
  // A template that is a single interpolation keeps the type of its value: "${5}" gives a number,
  // which becomes "5" here, while a list cannot become a text and is an error.
  auto s = cty::Convert(v, cty::Type::String());
  if (!s.ok()) return base::Error::New("the template did not give a text: " + s.error().Text());
  return *s;
}

// The directory of the module a call is for.
using ModuleDir = std::string;

const Table<ModuleDir>& FileFunctions() {
  // Built on the first call and never freed, so it stays usable while other static objects are
  // destroyed at exit.
  static const auto* table = new Table<ModuleDir>{
      {"file", Define<ModuleDir>({"path"}, [](const ModuleDir& dir, const std::string& path) -> Out {
         auto text = Read(path, dir);
         if (!text.ok()) return text.error();
         return cty::StringVal(*text);
       })},
      {"fileexists", Define<ModuleDir>({"path"}, [](const ModuleDir& dir, const std::string& path) -> Out {
         auto file = Resolve(path, dir);
         // A path that leads out of the module is an error, whereas a missing file inside it is
         // just false.
         if (!file.ok()) return file.error();
         std::error_code ec;
         fs::file_status st = fs::status(*file, ec);
         if (ec || !fs::exists(st)) return cty::False();
         // Something that exists but is no regular file, such as a directory, is an error and not
         // false.
         if (!fs::is_regular_file(st)) return PathError(path, "not a regular file");
         return cty::True();
       })},
      // The variables are checked once the file is read.
      {"templatefile", Define<ModuleDir>({"path", "vars"}, [](const ModuleDir& dir, const std::string& path, const Value& vars) {
         return TemplateFile(path, vars, dir);
       })},
  };
  return *table;
}

}  // namespace
}  // namespace functions

bool IsFileFunction(std::string_view name) {
  return functions::FileFunctions().find(name) != functions::FileFunctions().end();
}

base::Result<cty::Value> CallFileFunction(std::string_view name, const std::vector<cty::Value>& args,
                                          const std::string& module_dir) {
  auto it = functions::FileFunctions().find(name);
  if (it == functions::FileFunctions().end()) {
    return base::Error::New("Call to unknown function; There is no function named \"" + std::string(name) + "\".");
  }
  return functions::Call(name, it->second, args, module_dir);
}

}  // namespace host
