/*
 * Answers what a rule asks about one loaded module: the value of an expression, whether it is
 * null, and the module's declarations as the client's records. Declarations go through the
 * `ToWire` overloads, where `SetConfig` picks the body's own text or the text merged from its
 * overrides. Ranges handed out may therefore lie in merged text, and `MakeIssue` and `WrittenAt`
 * map them back to the place the user wrote. Evaluation takes the opposite care: it finds the
 * resource instance for a position and the current pass before it calls the evaluator.
 */
#include "host/engine/check_scope.h"

#include "base/strings.h"
#include "cty/convert.h"
#include "cty/json_type.h"
#include "cty/msgpack.h"
#include "sdk/ostrel/client/decode.h"
#include "sdk/ostrel/errors.h"

namespace host {
namespace {

constexpr addrs::ResourceMode kManagedMode = 'M';
constexpr addrs::ResourceMode kDataMode = 'D';

std::vector<uint8_t> Bytes(std::string_view s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// The records have no optional expression, so an argument that is not set travels as empty bytes,
// with the default range from `ExprRange`.
std::vector<uint8_t> ExprBytes(const std::optional<hcl::Expression>& e) {
  return e ? Bytes(e->SourceText()) : std::vector<uint8_t>();
}
hcl::Range ExprRange(const std::optional<hcl::Expression>& e) { return e ? e->Range() : hcl::Range{}; }

// A cause that can travel inside an Error record: the peer knows only the
// Error record's name, so any other kind of error goes as an Error holding
// its text. Rules in this process get the same record.
base::Error Portable(const base::Error& cause) {
  // An empty cause and an existing record pass unchanged. Of any other error only the text is
  // kept, so its code and level are left empty.
  if (cause.ok() || cause.As<ostrel::Error>() != nullptr) return cause;
  return ostrel::MakeError("", "", cause.Text());
}

std::string Where(const hcl::Range& r) {
  return base::Sprintf("%s:%lld", r.Filename.c_str(), static_cast<long long>(r.Start.Line));
}

// The plug-in's vendor prefix of a resource type ("vidozud_lb" -> "vidozud").
addrs::Provider ProviderOf(std::string_view resourceType) {
  // A type without an underscore is its own prefix: `find` gives npos and `substr` then takes the
  // whole text.
  std::string local(resourceType.substr(0, resourceType.find('_')));
  return addrs::Provider{local, local, "registry.terraform.io"};
}

// A body as the walks hand it out: merged with its overrides, if any.
void SetConfig(const hcl::Body& body, const MergedBody* merged, std::vector<uint8_t>* config, hcl::Range* range) {
  if (merged) {
    *config = Bytes(merged->text);
    *range = merged->range;
  } else {
    // For a native block the fragment leaves out the braces, so text and range both describe only
    // what stands between them.
    Fragment f = FragmentOf(body);
    *config = Bytes(f.text);
    *range = f.range;
  }
}

// `count` and `for_each` are read from the declaration, which already holds those in force after
// overrides, while the body's text needs the merged form. `merged` is null when there is nothing
// to merge.
client::Resource ToWire(const ResourceDecl& r, const MergedBody* merged) {
  client::Resource w;
  w.Mode = r.managed() ? kManagedMode : kDataMode;
  w.Name = r.name();
  w.Type = r.type();
  SetConfig(r.body(), merged, &w.Config, &w.ConfigRange);
  w.Count = ExprBytes(r.count());
  w.CountRange = ExprRange(r.count());
  w.ForEach = ExprBytes(r.for_each());
  w.ForEachRange = ExprRange(r.for_each());
  // Derived from the type alone; the resource's own `provider` argument plays no part in it.
  w.Provider = ProviderOf(r.type());
  // Present only for managed resources, in step with `Mode`; a data source leaves it unset.
  if (r.managed()) w.Managed = client::ManagedResource{};
  w.DeclRange = r.decl_range();
  w.TypeRange = r.type_range();
  return w;
}

// A version constraint's text, when it is a constant text.
std::optional<std::string> VersionText(const std::optional<hcl::Expression>& version) {
  // Evaluated without the module's evaluator, and the diagnostics are dropped: a version that
  // cannot be worked out alone counts as having no text. The same goes for a constant that is not
  // a string, such as `1`.
  if (!version) return std::nullopt;
  hcl::Diagnostics diags;
  cty::Value v = version->Evaluate(diags);
  if (diags.HasErrors() || !v.IsKnown() || v.IsNull() || v.type() != cty::Type::String()) return std::nullopt;
  return v.AsString();
}

client::ModuleCall ToWire(const ModuleCallDecl& m, const MergedBody* merged) {
  client::ModuleCall w;
  w.Name = m.name;
  w.SourceAddr = m.source;
  w.SourceAddrRange = m.source_range;
  w.SourceSet = !m.source.empty();
  // Text and range are set together or not at all, so a range never appears without its version.
  if (std::optional<std::string> v = VersionText(m.version)) {
    w.Version = std::move(*v);
    w.VersionRange = m.version->Range();
  }
  SetConfig(m.body, merged, &w.Config, &w.ConfigRange);
  w.Count = ExprBytes(m.count);
  w.CountRange = ExprRange(m.count);
  w.ForEach = ExprBytes(m.for_each);
  w.ForEachRange = ExprRange(m.for_each);
  w.DeclRange = m.decl_range;
  return w;
}

client::Provider ToWire(const ProviderDecl& p) {
  client::Provider w;
  w.Name = p.name;
  w.NameRange = p.name_range;
  w.Alias = p.alias;
  w.AliasRange = p.alias_range;
  if (std::optional<std::string> v = VersionText(p.version)) {
    w.Version = std::move(*v);
    w.VersionRange = p.version->Range();
  }
  // Provider declarations keep no overrides, so there is never a merged body to pass.
  SetConfig(p.body, nullptr, &w.Config, &w.ConfigRange);
  w.DeclRange = p.decl_range;
  return w;
}

client::Backend ToWire(const BackendDecl& b) {
  // The two empty members are the body's bytes and range, which `SetConfig` fills next.
  client::Backend w{b.type, {}, {}, b.type_range, b.decl_range};
  SetConfig(b.body, nullptr, &w.Config, &w.ConfigRange);
  return w;
}

}  // namespace

base::Result<hcl::Expression> ParseFragment(std::string_view text, const hcl::Range& at) {
  client::ParsedExpression parsed = client::parseExpression(text, at.Filename, at.Start);
  if (!parsed.error.ok()) return parsed.error;
  if (parsed.diags.HasErrors()) return parsed.diags.ToError();
  return std::move(parsed.expr);
}

// Maps the name of a rule's target type to the type to convert to. Numbers are matched by prefix
// so that every width is covered: "int64" gives Number and "[]uint8" a list of Number. A name that
// matches nothing, such as "map[string]string", gives Dynamic, which asks for no particular type.
cty::Type WantedType(std::string_view kind) {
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

// The module is held by reference, since it owns its files and cannot be copied, so it must
// outlive this object. `plan` may be null; `pass` chooses among the instances of a resource when
// there is a plan.
CheckScope::CheckScope(const Module& module, Evaluator& evaluator, const RuleBlocks& rule_blocks,
                       const InstancePlan* plan, size_t pass)
    : module_(module), evaluator_(evaluator), rule_blocks_(rule_blocks), plan_(plan), pass_(pass), merged_(module) {}

// The instance is looked up by `where`, the position in the user's files, and not by the
// expression's own range. Without a plan or its instances the evaluator gets null and no instance
// is in play.
cty::Value CheckScope::Evaluate(const hcl::Expression& expr, const Written& where, hcl::Diagnostics& diags) {
  // Inside a resource, `count` and `each` are those of its instance.
  const Instance* instance = plan_ && plan_->HasInstances() ? plan_->InstanceAt(where.get(), pass_) : nullptr;
  return evaluator_.Evaluate(expr, diags, instance);
}

// Evaluates and converts to `want`, giving either a value or an error, never both. The checks run
// from the broadest failure to the narrowest, so conversion only sees a value that is wholly known
// and not null. Failed evaluation and failed conversion are errors, while unknown and null values
// are warnings.
EvalAnswer CheckScope::AnswerEval(const hcl::Expression& expr, const Written& where, const cty::Type& want) {
  hcl::Diagnostics diags;
  cty::Value v = Evaluate(expr, where, diags);
  if (diags.HasErrors()) {
    return EvalAnswer{{}, ostrel::MakeError("E:EvaluationError", ostrel::kErrorLevel, "Failed to evaluate " + Where(where.get()),
                                            Portable(diags.ToError()))};
  }
  // One unknown element is enough to refuse a whole list, because the rule would otherwise receive
  // a value with a gap in it.
  if (!v.IsWhollyKnown() || !v.HasWhollyKnownType()) {
    return EvalAnswer{{}, ostrel::MakeError("E:UnknownValue", ostrel::kWarningLevel,
                                            "Unknown value found in " + Where(where.get()) +
                                                "; Please use environment variables or tfvars to set the value")};
  }
  if (v.IsNull()) {
    return EvalAnswer{{}, ostrel::MakeError("E:NullValue", ostrel::kWarningLevel, "Null value found in " + Where(where.get()))};
  }
  // Conversion may change the value's type: the string "3" becomes the number 3 when a number is
  // wanted, while "a" ends as a type mismatch.
  auto converted = cty::Convert(v, want);
  if (!converted.ok()) {
    return EvalAnswer{{}, ostrel::MakeError("E:TypeMismatch", ostrel::kErrorLevel, "Invalid type expression in " + Where(where.get()),
                                            Portable(converted.error()))};
  }
  return EvalAnswer{std::move(*converted), base::Error()};
}

// Here null is an answer and not an error. Only the outermost value has to be known: a list with
// an unknown element is still certainly not null, so it gives false where `AnswerEval` would
// refuse it.
base::Result<bool> CheckScope::AnswerIsNull(const hcl::Expression& expr, const Written& where) {
  hcl::Diagnostics diags;
  cty::Value v = Evaluate(expr, where, diags);
  if (diags.HasErrors()) {
    return ostrel::MakeError("E:EvaluationError", ostrel::kErrorLevel, "Failed to evaluate " + Where(where.get()),
                             Portable(diags.ToError()));
  }
  if (!v.IsKnown()) {
    return ostrel::MakeError("E:UnknownValue", ostrel::kWarningLevel, "Unknown value found in " + Where(where.get()));
  }
  return v.IsNull();
}

// Gives the user's own text for a range that lies in merged text. An unchanged range means that
// nothing was merged there, and the empty result tells the caller to use what it already has.
std::optional<Fragment> CheckScope::WrittenAt(const hcl::Range& range) const {
  const hcl::Range original = merged_.Original(range);
  if (original == range) return std::nullopt;
  const LoadedFile* f = module_.FindFile(original.Filename);
  const int64_t size = f ? static_cast<int64_t>(f->bytes().size()) : 0;
  // The offsets are checked before the casts, since a negative one would turn into a huge unsigned
  // number. The end is exclusive: bytes 40 to 52 give a text of 12 bytes, and an end equal to the
  // file's size is allowed.
  if (!f || original.Start.Byte < 0 || original.End.Byte < original.Start.Byte || original.End.Byte > size) {
    return std::nullopt;
  }
  return Fragment{std::string(f->bytes().substr(static_cast<size_t>(original.Start.Byte),
                                                static_cast<size_t>(original.End.Byte - original.Start.Byte))),
                  original};
}

// The location is mapped back first, so an issue found in a merged body is reported in the file
// where that part was written.
Issue CheckScope::MakeIssue(const client::RuleObject& rule, std::string message, const hcl::Range& location,
                            std::string source) const {
  return Issue{rule.Name,           rule.Enabled, rule.Severity, rule.Link, std::move(message),
               merged_.Original(location), std::move(source)};
}

// The index is the position in the module's list and also finds the merged body, so it must be
// below the number of resources.
client::Resource CheckScope::WireResource(size_t index) const {
  return ToWire(module_.resources[index], merged_.Resource(index));
}

// The body is sent as it stands, with no merging at this level.
client::Block CheckScope::WireBlock(const hcl::Block& block) const {
  Fragment f = FragmentOf(block.Body);
  return client::Block{block.Type, block.Labels, Bytes(f.text), f.range, block.DefRange, block.TypeRange,
                       block.LabelRanges};
}

// The name must be one of the module's calls, because `at` throws for an unknown one.
client::ModuleCall CheckScope::WireModuleCall(const std::string& name) const {
  return ToWire(module_.module_calls.at(name), merged_.Call(name));
}

std::optional<client::Backend> CheckScope::WireBackend() const {
  if (!module_.backend) return std::nullopt;
  return ToWire(*module_.backend);
}

// Only a configuration without an alias matches, and the first in module order is taken. With
// none, the result is empty.
std::optional<client::Provider> CheckScope::WireRootProvider(std::string_view name) const {
  for (const ProviderDecl& p : module_.providers) {
    if (p.name == name && p.alias.empty()) return ToWire(p);
  }
  return std::nullopt;
}

client::Config CheckScope::WireConfig() const {
  client::Module m;
  m.SourceDir = module_.dir;
  // The two lists run in parallel: the constraint at an index has its range at the same index.
  for (const auto& [text, range] : module_.required_versions) {
    m.CoreVersionConstraints.push_back(text);
    m.CoreVersionConstraintRanges.push_back(range);
  }
  if (module_.backend) m.Backend = ToWire(*module_.backend);
  for (const ProviderDecl& p : module_.providers) {
    // The alias becomes part of the key, so "vidozud" and "vidozud.west" stay apart. A second
    // declaration with the same key replaces the first.
    m.ProviderConfigs[p.alias.empty() ? p.name : p.name + "." + p.alias] = ToWire(p);
  }
  m.ProviderRequirements = client::RequiredProviders{};
  for (const auto& [name, v] : module_.variables) {
    client::Variable w;
    w.Name = name;
    w.Description = v.description;
    // The declaration does not record whether an argument was written, so an empty description,
    // like a false `sensitive`, goes out as not set.
    w.DescriptionSet = !v.description.empty();
    w.Sensitive = v.sensitive;
    w.SensitiveSet = v.sensitive;
    w.DeclRange = v.decl_range;
    cty::Type type = cty::Type::Dynamic();
    // Null stands for every default that cannot be given: none declared, one that fails to
    // evaluate by itself, or one that is not wholly known.
    cty::Value def = cty::NullVal(cty::Type::Dynamic());
    if (v.default_expr) {
      hcl::Diagnostics diags;
      cty::Value d = v.default_expr->Evaluate(diags);
      if (!diags.HasErrors() && d.IsWhollyKnown()) def = d;
    }
    auto type_json = cty::MarshalType(type);
    // Type and default must be encoded against the same type for the receiver to decode them. As
    // that type is Dynamic, the encoding carries the value's actual type along with it.
    auto default_bytes = cty::MarshalMsgpack(def, type);
    // A failed encoding leaves its field empty and does not fail the whole configuration.
    if (type_json.ok()) w.Type = Bytes(*type_json);
    if (default_bytes.ok()) w.Default = Bytes(*default_bytes);
    m.Variables[name] = std::move(w);
  }
  for (const auto& [name, l] : module_.locals) {
    m.Locals[name] = client::Local{name, Bytes(l.expr.SourceText()), l.expr.Range(), l.decl_range};
  }
  for (const auto& [name, o] : module_.outputs) {
    client::Output w;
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
  for (const auto& [name, c] : module_.module_calls) m.ModuleCalls[name] = ToWire(c, merged_.Call(name));
  for (size_t i = 0; i < module_.resources.size(); ++i) {
    // Managed resources and data sources go into separate maps, so a resource and a data source
    // that are both "vidozud_lb.web" do not collide. Within one map, a later declaration with the
    // same key replaces the earlier one.
    const ResourceDecl& r = module_.resources[i];
    (r.managed() ? m.ManagedResources : m.DataResources)[std::string(r.type()) + "." + std::string(r.name())] = ToWire(r, merged_.Resource(i));
  }
  client::Config c;
  c.Module = std::move(m);
  return c;
}

}  // namespace host
