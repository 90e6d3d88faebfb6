#include "host/engine/module_runner.h"

#include <algorithm>

#include "base/log.h"
#include "sdk/ostrel/client/client.h"
#include "sdk/ostrel/client/decode.h"
#include "sdk/ostrel/client/encode.h"
#include "sdk/ostrel/errors.h"

namespace host {
namespace {

template <class T>
std::shared_ptr<const T> Share(std::optional<T>&& v) {
  if (!v) return nullptr;
  return std::make_shared<const T>(std::move(*v));
}

}  // namespace

base::Result<const LoadedFile*> ModuleRunner::FindFile(const std::string& filename) const {
  const LoadedFile* f = scope_.module().FindFile(filename);
  if (!f) return base::Error::New("file not found: " + filename);
  return f;
}

base::Error ModuleRunner::InModule(const ostrel::Expression& expr) {
  // Most expressions are the module's own: their parse is one of its files'.
  const hcl::SourceFile* source = expr.file().get();
  if (source && source == last_source_) return base::Error();
  for (const auto& f : scope_.module().files) {
    if (f->file.source.get() == source) {
      last_source_ = source;
      return base::Error();
    }
  }
  base::Result<const LoadedFile*> f = FindFile(expr.Range().Filename);
  return f.ok() ? base::Error() : f.error();
}

base::Error ModuleRunner::WalkResourceAttributes(std::string_view resourceType, std::string_view attributeName,
                                                 const Callback<ostrel::ConfigAttribute>& callback) {
  base::Logf("[DEBUG] Walk `%s.*.%s` attribute", std::string(resourceType).c_str(),
             std::string(attributeName).c_str());
  const Module& module = scope_.module();
  for (size_t i : scope_.Resources(resourceType)) {
    const ResourceDecl& r = module.resources[i];
    std::optional<hcl::Attribute> a = r.Attribute(attributeName);
    if (!a) continue;
    if (base::Error err = callback(ostrel::ConfigAttribute{std::move(a->Name), std::move(a->Expr), a->Range, a->NameRange});
        !err.ok()) {
      return err;
    }
  }
  return base::Error();
}

base::Error ModuleRunner::WalkResourceBlocks(std::string_view resourceType, std::string_view block_type,
                                             const Callback<ostrel::ConfigBlock>& callback) {
  base::Logf("[DEBUG] Walk `%s.*.%s` block", std::string(resourceType).c_str(), std::string(block_type).c_str());
  const Module& module = scope_.module();
  const std::string type(block_type);
  for (size_t i : scope_.Resources(resourceType)) {
    const ResourceDecl& r = module.resources[i];
    for (hcl::Block& b : BlocksOf(r.body(), r.overrides(), type)) {
      ostrel::ConfigBlock block{std::move(b.Type), std::move(b.Labels), std::move(b.Body),
                                b.DefRange,        b.TypeRange,        std::move(b.LabelRanges)};
      if (base::Error err = callback(block); !err.ok()) return err;
    }
  }
  return base::Error();
}

base::Error ModuleRunner::WalkResources(std::string_view resourceType, const Callback<configs::Resource>& callback) {
  base::Logf("[DEBUG] Walk `%s` resource", std::string(resourceType).c_str());
  for (size_t i : scope_.Resources(resourceType)) {
    client::Decoded<configs::Resource> d = client::decodeResource(scope_.WireResource(i));
    if (d.failed()) return d.Err();
    if (base::Error err = callback(*d.value); !err.ok()) return err;
  }
  return base::Error();
}

base::Error ModuleRunner::WalkModuleCalls(const Callback<configs::ModuleCall>& callback) {
  base::Log("[DEBUG] WalkModuleCalls");
  for (const auto& [name, call] : scope_.module().module_calls) {
    client::Decoded<configs::ModuleCall> d = client::decodeModuleCall(scope_.WireModuleCall(name));
    if (d.failed()) return d.Err();
    if (base::Error err = callback(*d.value); !err.ok()) return err;
  }
  return base::Error();
}

base::Result<std::shared_ptr<const configs::Backend>> ModuleRunner::Backend() {
  base::Log("[DEBUG] Backend");
  std::optional<client::Backend> wire = scope_.WireBackend();
  client::Decoded<configs::Backend> d = client::decodeBackend(wire ? &*wire : nullptr);
  if (d.failed()) return d.Err();
  return Share(std::move(d.value));
}

base::Result<std::shared_ptr<const configs::Config>> ModuleRunner::Config() {
  base::Log("[DEBUG] Accessing to Config");
  client::Config wire = scope_.WireConfig();
  client::Decoded<configs::Config> d = client::decodeConfig(&wire);
  if (d.failed()) return d.Err();
  return Share(std::move(d.value));
}

base::Result<std::shared_ptr<const configs::Provider>> ModuleRunner::RootProvider(std::string_view name) {
  base::Logf("[DEBUG] Accessing to the `%s` provider config in the root module", std::string(name).c_str());
  std::optional<client::Provider> wire = scope_.WireRootProvider(name);
  client::Decoded<configs::Provider> d = client::decodeProvider(wire ? &*wire : nullptr);
  if (d.failed()) return d.Err();
  return Share(std::move(d.value));
}

base::Result<ostrel::ConfigFile> ModuleRunner::File(std::string_view filename) {
  base::Result<const LoadedFile*> f = FindFile(std::string(filename));
  if (!f.ok()) return f.error();
  return (*f)->file;
}

base::Error ModuleRunner::DecodeRuleConfig(std::string_view rule_name, const ostrel::RuleConfigDecoder& decode) {
  auto it = scope_.rule_blocks().find(std::string(rule_name));
  if (it == scope_.rule_blocks().end()) return base::Error();
  // Always the native syntax, whatever the file name.
  hcl::ParsedFile parsed = hcl::ParseConfig(it->second.source, it->second.range.Filename, it->second.range.Start);
  if (parsed.diags.HasErrors()) return parsed.diags.ToError();
  return decode(parsed.file.Body).ToError();
}

base::Error ModuleRunner::EvaluateExpr(const ostrel::Expression& expr, ostrel::EvalTarget target,
                                       const cty::Type* want_type) {
  if (base::Error err = InModule(expr); !err.ok()) return err;
  const cty::Type want = want_type ? *want_type : WantedType(client::TargetKindName(target));
  EvalAnswer answer = scope_.AnswerEval(expr, Written(expr, scope_.merged()), want);
  if (!answer.err.ok()) return answer.err;
  return client::StoreValue(answer.value, target, expr);
}

base::Error ModuleRunner::EvaluateExprOnRootCtx(const ostrel::Expression& expr, ostrel::EvalTarget target,
                                                const cty::Type* want_type) {
  // Modules are linted one directory at a time: the root context is the module's own.
  return EvaluateExpr(expr, target, want_type);
}

base::Result<bool> ModuleRunner::IsNullExpr(const ostrel::Expression& expr) {
  if (base::Error err = InModule(expr); !err.ok()) return err;
  return scope_.AnswerIsNull(expr, Written(expr, scope_.merged()));
}

base::Error ModuleRunner::EmitIssueOnExpr(const ostrel::Rule& rule, std::string_view message,
                                          const ostrel::Expression& expr) {
  base::Result<const LoadedFile*> f = FindFile(expr.Range().Filename);
  if (!f.ok()) return f.error();
  // The issue's source is the file's text at the expression's range, as
  // the plug-in would send it.
  auto [bytes, range] = client::encodeExpr((*f)->bytes(), expr);
  issues_.push_back(scope_.MakeIssue(client::encodeRule(rule).Data, std::string(message), range,
                                     std::string(bytes.begin(), bytes.end())));
  return base::Error();
}

base::Error ModuleRunner::EmitIssue(const ostrel::Rule& rule, std::string_view message, const hcl::Range& location) {
  issues_.push_back(scope_.MakeIssue(client::encodeRule(rule).Data, std::string(message), location, ""));
  return base::Error();
}

base::Error ModuleRunner::EnsureNoError(const base::Error& err, const std::function<base::Error()>& proc) {
  return ostrel::EnsureNoError(err, proc);
}

}  // namespace host
