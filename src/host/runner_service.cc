/*
 * Answers a plug-in's requests about one module, evaluates expressions for it and gathers the
 * issues it emits until TakeIssues collects them. Requests for declarations copy them into wire
 * records, each expression or body as source bytes with its range. The plug-in can send such bytes
 * and range back to Eval or IsNullExpr, which parse them again and evaluate them in the module.
 * Bodies may be merged with overrides, so incoming ranges first go through merged_.Original. Apart
 * from RuleConfig, each request runs under one mutex.
 */
#include "host/runner_service.h"

#include "base/strings.h"
#include "cty/convert.h"
#include "cty/json_type.h"
#include "cty/msgpack.h"
#include "sdk/ostrel/client/decode.h"
#include "sdk/ostrel/errors.h"

namespace host {
namespace {

namespace gob = pluginserver::gob;

constexpr addrs::ResourceMode kManagedMode = 'M';
constexpr addrs::ResourceMode kDataMode = 'D';

std::vector<uint8_t> Bytes(std::string_view s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// An absent expression travels as no bytes, and ExprRange gives it a zero range.
std::vector<uint8_t> ExprBytes(const std::optional<hcl::Expression>& e) {
  return e ? Bytes(e->SourceText()) : std::vector<uint8_t>();
}
hcl::Range ExprRange(const std::optional<hcl::Expression>& e) { return e ? e->Range() : hcl::Range{}; }

// A cause that can travel inside an Error record: the peer knows only the
// Error record's name, so any other kind of error goes as an Error holding
// its text.
base::Error Portable(const base::Error& cause) {
  // Success and errors that already are Error records pass unchanged. Diagnostics, for instance,
  // are reduced to their text, because the peer could not decode them as a cause.
  if (cause.ok() || cause.As<ostrel::Error>() != nullptr) return cause;
  return ostrel::MakeError("", "", cause.Text());
}

std::string Where(const hcl::Range& r) {
  return base::Sprintf("%s:%lld", r.Filename.c_str(), static_cast<long long>(r.Start.Line));
}

// The type the plug-in wants, from its target's kind when it named no type.
cty::Type WantedType(const server::EvalExprRequest& req) {
  // A type named in the request wins over the kind. The prefix tests below cover the sized kinds:
  // "int64" gives a number and "[]float32" a list of numbers. A kind that matches nothing gives
  // the dynamic type, which asks for no particular one.
  if (!req.Type.type.IsNil()) return req.Type.type;
  const std::string& kind = req.Ret.name();
  if (kind == "string") return cty::Type::String();
  if (kind == "bool") return cty::Type::Bool();
  if (kind == "[]string") return cty::Type::List(cty::Type::String());
  if (kind == "[]bool") return cty::Type::List(cty::Type::Bool());
  if (base::HasPrefix(kind, "[]int") || base::HasPrefix(kind, "[]uint") || base::HasPrefix(kind, "[]float")) {
    return cty::Type::List(cty::Type::Number());
  }
  if (base::HasPrefix(kind, "int") || base::HasPrefix(kind, "uint") || base::HasPrefix(kind, "float")) {
    return cty::Type::Number();
  }
  return cty::Type::Dynamic();
}

// The plug-in's vendor prefix of a resource type ("vidozud_lb" -> "vidozud").
addrs::Provider ProviderOf(const std::string& resourceType) {
  // Without an underscore, find returns npos and substr takes the whole type, so "null" is its own
  // prefix.
  std::string local = resourceType.substr(0, resourceType.find('_'));
  return addrs::Provider{local, local, "registry.terraform.io"};
}

// A body as the walks hand it out: merged with its overrides, if any.
void SetConfig(const hcl::Body& body, const MergedBody* merged, std::vector<uint8_t>* config, hcl::Range* range) {
  // Text and range must come from the same body: positions in the merged text are only meaningful
  // with the merged range, which Original later leads back to the files.
  if (merged) {
    *config = Bytes(merged->text);
    *range = merged->range;
  } else {
    *config = Bytes(SourceOf(body));
    *range = body.SrcRange();
  }
}

server::Resource WireResource(const ResourceDecl& r, const MergedBody* merged) {
  server::Resource w;
  w.Mode = r.managed ? kManagedMode : kDataMode;
  w.Name = r.name;
  w.Type = r.type;
  SetConfig(r.body, merged, &w.Config, &w.ConfigRange);
  w.Count = ExprBytes(r.count);
  w.CountRange = ExprRange(r.count);
  w.ForEach = ExprBytes(r.for_each);
  w.ForEachRange = ExprRange(r.for_each);
  w.Provider = ProviderOf(r.type);
  // Present only for managed resources; a data source leaves it unset.
  if (r.managed) w.Managed = server::ManagedResource{};
  w.DeclRange = r.decl_range;
  w.TypeRange = r.type_range;
  return w;
}

server::ModuleCall WireModuleCall(const ModuleCallDecl& m, const MergedBody* merged) {
  server::ModuleCall w;
  w.Name = m.name;
  w.SourceAddr = m.source;
  w.SourceAddrRange = m.source_range;
  w.SourceSet = !m.source.empty();
  if (m.version) {
    // The version is evaluated on its own, without the module's evaluator, and these diagnostics
    // are dropped. If it fails, or is unknown, null or not a string, the call is still sent, with
    // Version and VersionRange left at their defaults. The tests come before AsString because that
    // needs a known, non-null string.
    hcl::Diagnostics diags;
    cty::Value v = m.version->Evaluate(diags);
    if (!diags.HasErrors() && v.IsKnown() && !v.IsNull() && v.type() == cty::Type::String()) {
      w.Version = v.AsString();
      w.VersionRange = m.version->Range();
    }
  }
  SetConfig(m.body, merged, &w.Config, &w.ConfigRange);
  w.Count = ExprBytes(m.count);
  w.CountRange = ExprRange(m.count);
  w.ForEach = ExprBytes(m.for_each);
  w.ForEachRange = ExprRange(m.for_each);
  w.DeclRange = m.decl_range;
  return w;
}

server::Provider WireProvider(const ProviderDecl& p) {
  server::Provider w;
  w.Name = p.name;
  w.NameRange = p.name_range;
  w.Alias = p.alias;
  w.AliasRange = p.alias_range;
  if (p.version) {
    hcl::Diagnostics diags;
    cty::Value v = p.version->Evaluate(diags);
    // As with module calls, a version that is no plain string does not fail the request; the
    // provider goes out without it.
    if (!diags.HasErrors() && v.IsKnown() && !v.IsNull() && v.type() == cty::Type::String()) {
      w.Version = v.AsString();
      w.VersionRange = p.version->Range();
    }
  }
  w.Config = Bytes(SourceOf(p.body));
  w.ConfigRange = p.body.SrcRange();
  w.DeclRange = p.decl_range;
  return w;
}

server::Backend WireBackend(const BackendDecl& b) {
  return server::Backend{b.type, Bytes(SourceOf(b.body)), b.body.SrcRange(), b.type_range, b.decl_range};
}

}  // namespace

// The plan may be null, in which case expressions are evaluated without an instance. Only its
// pointer is kept, so the plan must outlive the service. `pass` picks the instance of a resource
// that EvaluateFragment uses.
RunnerService::RunnerService(const Module& module, Evaluator& evaluator, std::map<std::string, RuleBlock> rule_blocks,
                             const InstancePlan* plan, size_t pass)
    : module_(module),
      evaluator_(evaluator),
      ruleBlocks_(std::move(rule_blocks)),
      plan_(plan),
      pass_(pass),
      merged_(module) {}

std::vector<Issue> RunnerService::TakeIssues() {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<Issue> out;
  // The swap empties the list under the lock, so each issue is handed out once and a later call
  // returns only what was emitted since.
  out.swap(issues_);
  return out;
}

base::Error RunnerService::Attributes(const server::AttributesRequest& req, server::AttributesResponse* resp) {
  std::lock_guard<std::mutex> lock(mu_);
  for (size_t i = 0; i < module_.resources.size(); ++i) {
    const ResourceDecl& r = module_.resources[i];
    // Resources are walked by index because Checked and the merged bodies are looked up by their
    // position in the module. Data sources are passed over even when their type matches.
    if (!r.managed || r.type != req.Resource || !Checked(i)) continue;
    // Overrides are taken into account here. A resource without the attribute adds nothing, so the
    // answer can be shorter than the list of matching resources, and empty without being an error.
    if (std::optional<hcl::Attribute> a = AttributeOf(r.body, r.overrides, req.AttributeName)) {
      resp->Attributes.push_back(
          server::Attribute{a->Name, Bytes(a->Expr.SourceText()), a->Expr.Range(), a->Range, a->NameRange});
    }
  }
  return base::Error();
}

base::Error RunnerService::Blocks(const server::BlocksRequest& req, server::BlocksResponse* resp) {
  std::lock_guard<std::mutex> lock(mu_);
  for (size_t i = 0; i < module_.resources.size(); ++i) {
    const ResourceDecl& r = module_.resources[i];
    if (!r.managed || r.type != req.Resource || !Checked(i)) continue;
    // Blocks of all matching resources go into one flat list, in resource order; a resource may
    // add none or several.
    for (const hcl::Block& b : BlocksOf(r.body, r.overrides, req.BlockType)) {
      resp->Blocks.push_back(server::Block{b.Type, b.Labels, Bytes(SourceOf(b.Body)), b.Body.SrcRange(), b.DefRange,
                                           b.TypeRange, b.LabelRanges});
    }
  }
  return base::Error();
}

base::Error RunnerService::Resources(const server::ResourcesRequest& req, server::ResourcesResponse* resp) {
  std::lock_guard<std::mutex> lock(mu_);
  for (size_t i = 0; i < module_.resources.size(); ++i) {
    const ResourceDecl& r = module_.resources[i];
    if (r.managed && r.type == req.Name && Checked(i)) resp->Resources.push_back(WireResource(r, merged_.Resource(i)));
  }
  return base::Error();
}

base::Error RunnerService::ModuleCalls(const server::ModuleCallsRequest&, server::ModuleCallsResponse* resp) {
  std::lock_guard<std::mutex> lock(mu_);
  // Merged call bodies are looked up by name, not by index as resources are.
  for (const auto& [name, m] : module_.module_calls) resp->ModuleCalls.push_back(WireModuleCall(m, merged_.Call(name)));
  return base::Error();
}

base::Error RunnerService::Backend(const server::BackendRequest&, server::BackendResponse* resp) {
  std::lock_guard<std::mutex> lock(mu_);
  // A module without a backend leaves the response unset, which is not an error.
  if (module_.backend) resp->Backend = WireBackend(*module_.backend);
  return base::Error();
}

base::Error RunnerService::RootProvider(const server::RootProviderRequest& req, server::RootProviderResponse* resp) {
  std::lock_guard<std::mutex> lock(mu_);
  for (const ProviderDecl& p : module_.providers) {
    // Only the configuration without an alias counts, and the first match ends the search. If none
    // matches, the response stays as it was.
    if (p.name == req.Name && p.alias.empty()) {
      resp->Provider = WireProvider(p);
      break;
    }
  }
  return base::Error();
}

// Sends the module in one record. Unlike Resources, it does not consult Checked and includes data
// sources, so resources that the other walks skip in this pass appear here too.
base::Error RunnerService::Config(const server::ConfigRequest&, server::ConfigResponse* resp) {
  std::lock_guard<std::mutex> lock(mu_);
  server::Module m;
  m.SourceDir = module_.dir;
  for (const auto& [text, range] : module_.required_versions) {
    m.CoreVersionConstraints.push_back(text);
    m.CoreVersionConstraintRanges.push_back(range);
  }
  if (module_.backend) m.Backend = WireBackend(*module_.backend);
  for (const ProviderDecl& p : module_.providers) {
    // A provider "vidozud" with alias "west" is stored under "vidozud.west", and without an alias
    // under "vidozud". A later entry with the same key replaces the earlier one.
    m.ProviderConfigs[p.alias.empty() ? p.name : p.name + "." + p.alias] = WireProvider(p);
  }
  m.ProviderRequirements = server::RequiredProviders{};
  for (const auto& [name, v] : module_.variables) {
    server::Variable w;
    w.Name = name;
    w.Description = v.description;
    w.DescriptionSet = !v.description.empty();
    w.Sensitive = v.sensitive;
    w.SensitiveSet = v.sensitive;
    w.DeclRange = v.decl_range;
    cty::Type type = cty::Type::Dynamic();
    cty::Value def = cty::NullVal(cty::Type::Dynamic());
    if (v.default_expr) {
      hcl::Diagnostics diags;
      cty::Value d = v.default_expr->Evaluate(diags);
      // A default that fails to evaluate or holds an unknown part is sent as null, just like a
      // missing one.
      if (!diags.HasErrors() && d.IsWhollyKnown()) def = d;
    }
    auto type_json = cty::MarshalType(type);
    // Encoding against the dynamic type makes the bytes carry the value's own type with it. If an
    // encoding fails, its field stays empty and the rest of the module is still sent.
    auto default_bytes = cty::MarshalMsgpack(def, type);
    if (type_json.ok()) w.Type = Bytes(*type_json);
    if (default_bytes.ok()) w.Default = Bytes(*default_bytes);
    m.Variables[name] = std::move(w);
  }
  for (const auto& [name, l] : module_.locals) {
    m.Locals[name] = server::Local{name, Bytes(l.expr.SourceText()), l.expr.Range(), l.decl_range};
  }
  for (const auto& [name, o] : module_.outputs) {
    server::Output w;
    w.Name = name;
    w.Description = o.description;
    w.Expr = Bytes(o.expr.SourceText());
    w.ExprRange = o.expr.Range();
    w.Sensitive = o.sensitive;
    w.DescriptionSet = !o.description.empty();
    w.SensitiveSet = o.sensitive;
    w.DeclRange = o.decl_range;
    m.Outputs[name] = std::move(w);
  }
  for (const auto& [name, c] : module_.module_calls) m.ModuleCalls[name] = WireModuleCall(c, merged_.Call(name));
  for (size_t i = 0; i < module_.resources.size(); ++i) {
    // Managed resources and data sources go to separate maps, so the same "type.name" may occur
    // once in each.
    const ResourceDecl& r = module_.resources[i];
    (r.managed ? m.ManagedResources : m.DataResources)[r.type + "." + r.name] = WireResource(r, merged_.Resource(i));
  }
  server::Config c;
  c.Module = std::move(m);
  resp->Config = std::move(c);
  return base::Error();
}

base::Error RunnerService::File(const server::FileRequest& req, server::FileResponse* resp) {
  std::lock_guard<std::mutex> lock(mu_);
  const LoadedFile* f = module_.FindFile(req.Filename);
  // An unknown file is an error of the request itself, unlike an unknown rule or backend, which
  // gives an empty answer.
  if (!f) return base::Error::New("file not found: " + req.Filename);
  resp->Bytes = Bytes(f->bytes);
  resp->Range = hcl::Range{f->path, hcl::Pos{1, 1, 0}, f->end};
  return base::Error();
}

base::Error RunnerService::RuleConfig(const server::RuleConfigRequest& req, server::RuleConfigResponse* resp) {
  // Takes no lock, since it reads only the rule blocks, which no method here changes after
  // construction. A rule without a block returns success with Exists untouched.
  auto it = ruleBlocks_.find(req.Name);
  if (it == ruleBlocks_.end()) return base::Error();
  resp->Exists = true;
  resp->Config = Bytes(it->second.source);
  resp->Range = it->second.range;
  return base::Error();
}

// Shared by Eval and IsNullExpr, which must already hold mu_; locking it again here would
// deadlock. Text that does not parse comes back as the returned error, while problems met in
// evaluation are left in `diags` for the caller to put into its response.
base::Error RunnerService::EvaluateFragment(const std::vector<uint8_t>& src, const hcl::Range& at, cty::Value* value,
                                            hcl::Diagnostics& diags) {
  // The fragment is parsed as if it stood at its place in the original file, so diagnostics name
  // positions the user can find. The plan is searched with the same range.
  const hcl::Range range = merged_.Original(at);
  client::ParsedExpression parsed = client::parseExpression(
      std::string_view(reinterpret_cast<const char*>(src.data()), src.size()), range.Filename, range.Start);
  if (!parsed.error.ok()) return parsed.error;
  if (parsed.diags.HasErrors()) return parsed.diags.ToError();
  // Inside a resource, `count` and `each` are those of its instance.
  const Instance* instance = nullptr;
  if (plan_) {
    int r = plan_->ResourceAt(range);
    // The index is negative when the range lies in no resource, so it is tested before the cast,
    // which would turn it into a huge number. The instance then stays null.
    if (r >= 0) instance = plan_->InstanceIn(static_cast<size_t>(r), pass_);
  }
  *value = evaluator_.Evaluate(parsed.expr, diags, instance);
  return base::Error();
}

// Problems with the value travel in resp->Err while the call itself succeeds; only a fragment that
// does not parse fails the call. The order of checks matters: errors first, then unknown, then
// null, and conversion only for what remains.
base::Error RunnerService::Eval(const server::EvalExprRequest& req, server::EvalExprResponse* resp) {
  std::lock_guard<std::mutex> lock(mu_);
  hcl::Diagnostics diags;
  cty::Value v;
  if (base::Error err = EvaluateFragment(req.Expr, req.ExprRange, &v, diags); !err.ok()) return err;
  const std::string where = Where(merged_.Original(req.ExprRange));
  if (diags.HasErrors()) {
    resp->Err = ostrel::MakeError("E:EvaluationError", ostrel::kErrorLevel, "Failed to evaluate " + where,
                                  Portable(diags.ToError()));
    return base::Error();
  }
  // One unknown element is enough: a list of "a" and an unknown string is refused whole, since the
  // plug-in could not decode it.
  if (!v.IsWhollyKnown() || !v.HasWhollyKnownType()) {
    resp->Err = ostrel::MakeError(
        "E:UnknownValue", ostrel::kWarningLevel,
        "Unknown value found in " + where + "; Please use environment variables or tfvars to set the value");
    return base::Error();
  }
  // Tested before the conversion, which would turn a null into a null of the wanted type and so
  // let it through. Only the value itself is tested, not its elements.
  if (v.IsNull()) {
    resp->Err = ostrel::MakeError("E:NullValue", ostrel::kWarningLevel, "Null value found in " + where);
    return base::Error();
  }
  cty::Type want = WantedType(req);
  // Conversion follows the language's own rules: the string "80" wanted as "int" becomes the
  // number 80, while "abc" ends as a type mismatch.
  auto converted = cty::Convert(v, want);
  if (!converted.ok()) {
    resp->Err = ostrel::MakeError("E:TypeMismatch", ostrel::kErrorLevel, "Invalid type expression in " + where,
                                  Portable(converted.error()));
    return base::Error();
  }
  resp->Val.value = *converted;
  return base::Error();
}

base::Error RunnerService::EvalExpr(const server::EvalExprRequest& req, server::EvalExprResponse* resp) {
  // Eval takes the lock, so it must not be held here.
  return Eval(req, resp);
}

base::Error RunnerService::EvalExprOnRootCtx(const server::EvalExprRequest& req, server::EvalExprResponse* resp) {
  // Modules are linted one directory at a time: the root context is the module's own.
  return Eval(req, resp);
}

base::Error RunnerService::IsNullExpr(const server::IsNullExprRequest& req, server::IsNullExprResponse* resp) {
  std::lock_guard<std::mutex> lock(mu_);
  hcl::Diagnostics diags;
  cty::Value v;
  if (base::Error err = EvaluateFragment(req.Expr, req.Range, &v, diags); !err.ok()) return err;
  if (diags.HasErrors()) {
    resp->Err = ostrel::MakeError("E:EvaluationError", ostrel::kErrorLevel, "Failed to evaluate " + Where(merged_.Original(req.Range)),
                                  Portable(diags.ToError()));
    return base::Error();
  }
  // Weaker than the test in Eval: a list with an unknown element is itself known and not null, so
  // the answer is false and not an error.
  if (!v.IsKnown()) {
    resp->Err = ostrel::MakeError("E:UnknownValue", ostrel::kWarningLevel, "Unknown value found in " + Where(merged_.Original(req.Range)));
    return base::Error();
  }
  // Null is an answer here, where Eval reports it as an error.
  resp->Ret = v.IsNull();
  return base::Error();
}

base::Error RunnerService::EmitIssue(const server::EmitIssueRequest& req, gob::Interface*) {
  std::lock_guard<std::mutex> lock(mu_);
  // The location is led back from merged text to the file it came from, so reports show the real
  // line. Callers and suggestions keep their empty defaults.
  issues_.push_back(Issue{req.Rule.Data.Name, req.Rule.Data.Enabled, req.Rule.Data.Severity, req.Rule.Data.Link,
                          req.Message, merged_.Original(req.Location),
                          std::string(req.Expr.begin(), req.Expr.end())});
  return base::Error();
}

}  // namespace host
