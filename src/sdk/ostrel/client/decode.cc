/*
 * Rebuilds the parsed configuration tree from the host's flat records, in which expressions and
 * bodies are raw source text with a range. Two parse functions pick the syntax by file name and
 * keep true file positions; small helpers wrap them, and a decoder per record type joins the
 * parsed fragments with the plain fields. decodeConfig calls decodeModule, which sends its maps
 * through the other decoders, down to provisioners and their connections. The first failure stops
 * the work and is passed up as diagnostics or an error, so no partly decoded value is returned.
 * Calls share no state.
 */
#include "sdk/ostrel/client/decode.h"

#include "base/strings.h"
#include "cty/json_type.h"
#include "cty/msgpack.h"
#include "version/version.h"

namespace client {
namespace {

// The view borrows the vector's bytes, so it holds only while that vector lives and is not
// resized.
std::string_view View(const std::vector<uint8_t>& b) {
  return std::string_view(reinterpret_cast<const char*>(b.data()), b.size());
}

// The two suffixes cannot both match: "main.tf.json" does not end in ".tf", so it fails this test
// and goes on to IsJSON.
bool IsNative(const std::string& name) { return base::HasSuffix(name, ".tf"); }
bool IsJSON(const std::string& name) { return base::HasSuffix(name, ".tf.json"); }

// Gives a list with exactly one error. Without a subject the diagnostic points at no source, as
// for a missing module.
hcl::Diagnostics Error(std::string summary, std::string detail, std::optional<hcl::Range> subject = {}) {
  hcl::Diagnostic d;
  d.severity = hcl::Severity::kError;
  d.Summary = std::move(summary);
  d.Detail = std::move(detail);
  d.Subject = std::move(subject);
  return hcl::Diagnostics{d};
}

// Parses a body fragment; on failure fills `diags` (and `err` for an
// unexpected file) and gives false.
bool ParseBody(const std::vector<uint8_t>& src, const hcl::Range& range, hcl::Body* out, hcl::Diagnostics& diags,
               base::Error& err) {
  ParsedConfig parsed = parseConfig(View(src), range.Filename, range.Start);
  // The error is tested first, since with an unknown kind of file nothing was parsed and the
  // diagnostics are empty.
  if (!parsed.error.ok()) {
    err = parsed.error;
    return false;
  }
  // Only errors stop the decode. Diagnostics that are mere warnings are dropped, because the
  // success path hands back just the body.
  if (parsed.diags.HasErrors()) {
    diags = std::move(parsed.diags);
    return false;
  }
  *out = parsed.file.Body;
  return true;
}

bool ParseExpr(const std::vector<uint8_t>& src, const hcl::Range& range, hcl::Expression* out,
               hcl::Diagnostics& diags, base::Error& err) {
  // Same contract as ParseBody: on failure either err or diags is filled, and *out is written only
  // on success.
  ParsedExpression parsed = parseExpression(View(src), range.Filename, range.Start);
  if (!parsed.error.ok()) {
    err = parsed.error;
    return false;
  }
  if (parsed.diags.HasErrors()) {
    diags = std::move(parsed.diags);
    return false;
  }
  *out = parsed.expr;
  return true;
}

// A decoder's failure: the re-parse that could not run, or diagnostics.
template <class T>
Decoded<T> Fail(hcl::Diagnostics diags, const base::Error& err) {
  // A set error wins and the diagnostics are dropped. With an ok error the diagnostics must hold
  // at least one error, or the result would have no value and still not count as failed.
  Decoded<T> out;
  out.error = err;
  if (err.ok()) out.diags = std::move(diags);
  return out;
}

template <class T>
Decoded<T> Ok(T value) {
  Decoded<T> out;
  out.value = std::move(value);
  return out;
}

// Neither a value nor a failure: failed() is false while value is empty. Callers must test value
// or move the optional whole, as decodeModule does with the backend.
template <class T>
Decoded<T> None() {
  return Decoded<T>{};
}

// Carries an inner failure out under the outer decoder's type. The inner value is dropped, so call
// it only when failed() is true; a success would turn into an empty result.
template <class T, class U>
Decoded<T> Pass(Decoded<U>&& inner) {
  Decoded<T> out;
  out.diags = std::move(inner.diags);
  out.error = std::move(inner.error);
  return out;
}

// Parses an optional expression fragment: absent when empty.
bool ParseOptionalExpr(const std::vector<uint8_t>& src, const hcl::Range& range, std::optional<hcl::Expression>* out,
                       hcl::Diagnostics& diags, base::Error& err) {
  // Empty byte strings are not sent, so an absent count or for_each arrives as an empty fragment.
  // The test must precede ParseExpr, which would check the file name and parse the empty text.
  if (src.empty()) {
    out->reset();
    return true;
  }
  hcl::Expression e;
  if (!ParseExpr(src, range, &e, diags, err)) return false;
  *out = std::move(e);
  return true;
}

// The body, count and for_each of a resource or a module call, which carry
// them alike; false at the first failure.
template <class Wire, class Model>
bool ParseBodyCountForEach(const Wire& in, Model* out, hcl::Diagnostics& diags, base::Error& err) {
  // Fits any pair of types that share these field names. After false, *out may already hold the
  // body or the count, so the callers discard the whole model value.
  return ParseBody(in.Config, in.ConfigRange, &out->Config, diags, err) &&
         ParseOptionalExpr(in.Count, in.CountRange, &out->Count, diags, err) &&
         ParseOptionalExpr(in.ForEach, in.ForEachRange, &out->ForEach, diags, err);
}

}  // namespace

// The match is on the parser's exact wording. If either text were reworded, this would give false
// and parseConfig would stop retrying.
bool hasUnterminatedTemplateString(const hcl::Diagnostics& diags) {
  for (const auto& d : diags) {
    if (d.Summary == "Unterminated template string" && d.Detail == "No closing marker was found for the string.") {
      return true;
    }
  }
  return false;
}

ParsedExpression parseExpression(std::string_view src, const std::string& filename, hcl::Pos start) {
  ParsedExpression out;
  if (IsNative(filename)) {
    // A fragment ends at the expression's last byte, so a heredoc arrives without the line end its
    // closing marker needs and would be reported as unterminated. After other expressions the
    // added line feed is mere whitespace.
    std::string text(src);
    text.push_back('\n');
    hcl::ParsedExpression p = hcl::ParseExpression(text, filename, start);
    out.expr = std::move(p.expr);
    out.diags = std::move(p.diags);
  } else if (IsJSON(filename)) {
    hcl::ParsedExpression p = hcl::ParseJSONExpression(src, filename, start);
    out.expr = std::move(p.expr);
    out.diags = std::move(p.diags);
  } else {
    // Here expr stays as constructed and diags stays empty, so callers have to look at error
    // before using either.
    out.error = base::Error::New("Unexpected file: " + filename);
  }
  return out;
}

ParsedConfig parseConfig(std::string_view src, const std::string& filename, hcl::Pos start) {
  ParsedConfig out;
  if (IsNative(filename)) {
    // Unlike an expression, a body is first parsed exactly as sent; the line feed is added only
    // when a heredoc at the very end seems to be open.
    hcl::ParsedFile first = hcl::ParseConfig(src, filename, start);
    if (hasUnterminatedTemplateString(first.diags)) {
      std::string text(src);
      text.push_back('\n');
      hcl::ParsedFile second = hcl::ParseConfig(text, filename, start);
      // If the line feed did not help, the string really is open, and the first result is kept so
      // that its diagnostics describe the text as sent. A second result with other errors is still
      // taken.
      if (!hasUnterminatedTemplateString(second.diags)) {
        out.file = std::move(second.file);
        out.diags = std::move(second.diags);
        return out;
      }
    }
    out.file = std::move(first.file);
    out.diags = std::move(first.diags);
  } else if (IsJSON(filename)) {
    // JSON has no heredocs, so one attempt is enough.
    hcl::ParsedFile p = hcl::ParseJSON(src, filename, start);
    out.file = std::move(p.file);
    out.diags = std::move(p.diags);
  } else {
    out.error = base::Error::New("Unexpected file: " + filename);
  }
  return out;
}

Decoded<ostrel::ConfigAttribute> decodeAttribute(const Attribute& attr) {
  hcl::Diagnostics diags;
  base::Error err;
  ostrel::ConfigAttribute out;
  // The parse is the only step that can fail, so it comes first; what follows just copies fields.
  if (!ParseExpr(attr.Expr, attr.ExprRange, &out.Expr, diags, err)) return Fail<ostrel::ConfigAttribute>(diags, err);
  out.Name = attr.Name;
  out.Range = attr.Range;
  out.NameRange = attr.NameRange;
  return Ok(std::move(out));
}

Decoded<ostrel::ConfigBlock> decodeBlock(const Block& block) {
  hcl::Diagnostics diags;
  base::Error err;
  ostrel::ConfigBlock out;
  if (!ParseBody(block.Body, block.BodyRange, &out.Body, diags, err)) return Fail<ostrel::ConfigBlock>(diags, err);
  out.Type = block.Type;
  out.Labels = block.Labels;
  out.DefRange = block.DefRange;
  out.TypeRange = block.TypeRange;
  out.LabelRanges = block.LabelRanges;
  return Ok(std::move(out));
}

Decoded<configs::VersionConstraint> parseVersionConstraint(const std::string& text, const hcl::Range& range) {
  configs::VersionConstraint out;
  out.DeclRange = range;
  // The range decides, not the text. A record sent without a range has 0 at both ends, so 0 equals
  // 0 and Required stays as constructed, while a range from 40 to 48 goes on to be parsed. Either
  // way DeclRange is set and the result holds a value.
  if (range.Start.Byte == range.End.Byte) return Ok(std::move(out));
  auto parsed = version::NewConstraint(text);
  if (!parsed.ok()) {
    // A bad constraint goes out as diagnostics with an ok error, because the error field is kept
    // for file names of neither kind.
    return Fail<configs::VersionConstraint>(
        Error("Failed to reparse version constraint",
              "Version constraint '" + text + "' parse error: " + parsed.error().Text(), range),
        base::Error());
  }
  out.Required = std::move(*parsed);
  return Ok(std::move(out));
}

Decoded<configs::Backend> decodeBackend(const Backend* backend) {
  // A missing backend is a normal case, so the result is empty but not failed.
  if (!backend) return None<configs::Backend>();
  hcl::Diagnostics diags;
  base::Error err;
  configs::Backend out;
  if (!ParseBody(backend->Config, backend->ConfigRange, &out.Config, diags, err)) {
    return Fail<configs::Backend>(diags, err);
  }
  out.Type = backend->Type;
  out.TypeRange = backend->TypeRange;
  out.DeclRange = backend->DeclRange;
  return Ok(std::move(out));
}

Decoded<configs::Provider> decodeProvider(const Provider* provider) {
  if (!provider) return None<configs::Provider>();
  // The version is decoded before the body, so if both are bad the version's diagnostics are the
  // ones returned.
  auto version = parseVersionConstraint(provider->Version, provider->VersionRange);
  if (version.failed()) return Pass<configs::Provider>(std::move(version));
  hcl::Diagnostics diags;
  base::Error err;
  configs::Provider out;
  if (!ParseBody(provider->Config, provider->ConfigRange, &out.Config, diags, err)) {
    return Fail<configs::Provider>(diags, err);
  }
  out.Name = provider->Name;
  out.NameRange = provider->NameRange;
  out.Alias = provider->Alias;
  out.AliasRange = provider->AliasRange;
  // The dereference needs no test: parseVersionConstraint gives a value whenever it has not
  // failed, even for an empty range.
  out.Version = std::move(*version.value);
  out.DeclRange = provider->DeclRange;
  return Ok(std::move(out));
}

Decoded<configs::ProviderMeta> decodeProviderMeta(const ProviderMeta& meta) {
  hcl::Diagnostics diags;
  base::Error err;
  configs::ProviderMeta out;
  if (!ParseBody(meta.Config, meta.ConfigRange, &out.Config, diags, err)) return Fail<configs::ProviderMeta>(diags, err);
  out.Provider = meta.Provider;
  out.ProviderRange = meta.ProviderRange;
  out.DeclRange = meta.DeclRange;
  return Ok(std::move(out));
}

Decoded<configs::RequiredProvider> decodeRequiredProvider(const RequiredProvider& provider) {
  // An entry without a requirement has an empty range and passes here with no constraint.
  auto requirement = parseVersionConstraint(provider.Requirement, provider.RequirementRange);
  if (requirement.failed()) return Pass<configs::RequiredProvider>(std::move(requirement));
  configs::RequiredProvider out;
  out.Name = provider.Name;
  out.Source = provider.Source;
  out.Type = provider.Type;
  out.Requirement = std::move(*requirement.value);
  out.DeclRange = provider.DeclRange;
  return Ok(std::move(out));
}

Decoded<configs::RequiredProviders> decodeRequiredProviders(const RequiredProviders* providers) {
  // The host always sends the required providers with a module; an absent
  // record is reported rather than read.
  if (!providers) {
    return Fail<configs::RequiredProviders>(
        Error("Missing required providers", "The host sent a module without its required providers."), base::Error());
  }
  configs::RequiredProviders out;
  // The map is walked in key order, so of several bad entries the one with the smallest key is
  // reported. The result keeps the wire's key, which is not compared with the entry's own Name.
  for (const auto& [name, p] : providers->RequiredProviders) {
    auto d = decodeRequiredProvider(p);
    if (d.failed()) return Pass<configs::RequiredProviders>(std::move(d));
    out.RequiredProviders[name] = std::move(*d.value);
  }
  out.DeclRange = providers->DeclRange;
  return Ok(std::move(out));
}

Decoded<configs::VariableValidation> decodeVariableValidation(const VariableValidation& validation) {
  hcl::Diagnostics diags;
  base::Error err;
  configs::VariableValidation out;
  // Only the condition is source to parse; the error message travels as finished text.
  if (!ParseExpr(validation.Condition, validation.ConditionRange, &out.Condition, diags, err)) {
    return Fail<configs::VariableValidation>(diags, err);
  }
  out.ErrorMessage = validation.ErrorMessage;
  out.DeclRange = validation.DeclRange;
  return Ok(std::move(out));
}

Decoded<configs::Variable> decodeVariable(const Variable& variable) {
  configs::Variable out;
  for (const auto& v : variable.Validations) {
    auto d = decodeVariableValidation(v);
    if (d.failed()) return Pass<configs::Variable>(std::move(d));
    out.Validations.push_back(std::move(*d.value));
  }
  // The type must be known first, because the default's MessagePack bytes can be read only against
  // it.
  auto type = cty::UnmarshalType(View(variable.Type));
  if (!type.ok()) {
    // The type's bytes have no range of their own, so the variable's declaration is the nearest
    // place to point at.
    return Fail<configs::Variable>(
        Error("cannot unmarshal type for variable", type.error().Text(), variable.DeclRange), base::Error());
  }
  auto value = cty::UnmarshalMsgpack(View(variable.Default), *type);
  if (!value.ok()) {
    return Fail<configs::Variable>(
        Error("cannot unmarshal variable default value", value.error().Text(), variable.DeclRange), base::Error());
  }
  out.Name = variable.Name;
  out.Description = variable.Description;
  out.Default = std::move(*value);
  // The type is moved out only now that the default has been decoded with it; an earlier move
  // would leave UnmarshalMsgpack a moved-from type.
  out.Type = std::move(*type);
  out.ParsingMode = variable.ParsingMode;
  out.Sensitive = variable.Sensitive;
  out.DescriptionSet = variable.DescriptionSet;
  out.SensitiveSet = variable.SensitiveSet;
  out.DeclRange = variable.DeclRange;
  return Ok(std::move(out));
}

Decoded<configs::Local> decodeLocal(const Local& local) {
  hcl::Diagnostics diags;
  base::Error err;
  configs::Local out;
  if (!ParseExpr(local.Expr, local.ExprRange, &out.Expr, diags, err)) return Fail<configs::Local>(diags, err);
  out.Name = local.Name;
  out.DeclRange = local.DeclRange;
  return Ok(std::move(out));
}

Decoded<configs::Output> decodeOutput(const Output& output) {
  hcl::Diagnostics diags;
  base::Error err;
  configs::Output out;
  // This checks syntax only; the expression is stored unevaluated.
  if (!ParseExpr(output.Expr, output.ExprRange, &out.Expr, diags, err)) return Fail<configs::Output>(diags, err);
  out.Name = output.Name;
  out.Description = output.Description;
  out.Sensitive = output.Sensitive;
  out.DescriptionSet = output.DescriptionSet;
  out.SensitiveSet = output.SensitiveSet;
  out.DeclRange = output.DeclRange;
  return Ok(std::move(out));
}

Decoded<configs::ModuleCall> decodeModuleCall(const ModuleCall& call) {
  hcl::Diagnostics diags;
  base::Error err;
  configs::ModuleCall out;
  if (!ParseBodyCountForEach(call, &out, diags, err)) return Fail<configs::ModuleCall>(diags, err);
  // Both sides are optional references, copied as they are, and the order of the list is kept.
  for (const auto& p : call.Providers) out.Providers.push_back(configs::PassedProviderConfig{p.InChild, p.InParent});
  // A call without a version has an empty range and passes with no constraint. Here the version
  // comes after the fragments, so a bad body is reported ahead of a bad version, the reverse of
  // decodeProvider.
  auto version = parseVersionConstraint(call.Version, call.VersionRange);
  if (version.failed()) return Pass<configs::ModuleCall>(std::move(version));
  out.Name = call.Name;
  out.SourceAddr = call.SourceAddr;
  out.SourceAddrRange = call.SourceAddrRange;
  out.SourceSet = call.SourceSet;
  out.Version = std::move(*version.value);
  out.DeclRange = call.DeclRange;
  return Ok(std::move(out));
}

Decoded<configs::Connection> decodeConnection(const Connection& connection) {
  hcl::Diagnostics diags;
  base::Error err;
  configs::Connection out;
  if (!ParseBody(connection.Config, connection.ConfigRange, &out.Config, diags, err)) {
    return Fail<configs::Connection>(diags, err);
  }
  out.DeclRange = connection.DeclRange;
  return Ok(std::move(out));
}

Decoded<configs::Provisioner> decodeProvisioner(const Provisioner& provisioner) {
  hcl::Diagnostics diags;
  base::Error err;
  configs::Provisioner out;
  if (!ParseBody(provisioner.Config, provisioner.ConfigRange, &out.Config, diags, err)) {
    return Fail<configs::Provisioner>(diags, err);
  }
  // An absent connection stays absent in the model. A decoded one always holds a value, so the
  // optional can be moved whole.
  if (provisioner.Connection) {
    auto c = decodeConnection(*provisioner.Connection);
    if (c.failed()) return Pass<configs::Provisioner>(std::move(c));
    out.Connection = std::move(c.value);
  }
  out.Type = provisioner.Type;
  out.When = provisioner.When;
  out.OnFailure = provisioner.OnFailure;
  out.DeclRange = provisioner.DeclRange;
  out.TypeRange = provisioner.TypeRange;
  return Ok(std::move(out));
}

Decoded<configs::ManagedResource> decodeManagedResource(const ManagedResource& managed) {
  // This record holds no source of its own, hence no local diagnostics: failures come up from
  // decodeConnection and decodeProvisioner.
  configs::ManagedResource out;
  if (managed.Connection) {
    auto c = decodeConnection(*managed.Connection);
    if (c.failed()) return Pass<configs::ManagedResource>(std::move(c));
    out.Connection = std::move(c.value);
  }
  // Terraform runs provisioners in the order they are written, so the list order has to survive.
  for (const auto& p : managed.Provisioners) {
    auto d = decodeProvisioner(p);
    if (d.failed()) return Pass<configs::ManagedResource>(std::move(d));
    out.Provisioners.push_back(std::move(*d.value));
  }
  out.CreateBeforeDestroy = managed.CreateBeforeDestroy;
  out.PreventDestroy = managed.PreventDestroy;
  out.IgnoreAllChanges = managed.IgnoreAllChanges;
  out.CreateBeforeDestroySet = managed.CreateBeforeDestroySet;
  out.PreventDestroySet = managed.PreventDestroySet;
  return Ok(std::move(out));
}

Decoded<configs::Resource> decodeResource(const Resource& resource) {
  hcl::Diagnostics diags;
  base::Error err;
  configs::Resource out;
  if (!ParseBodyCountForEach(resource, &out, diags, err)) return Fail<configs::Resource>(diags, err);
  // The presence of this part decides, not Mode. The same decoder serves a module's managed and
  // data resources, and a record without the part gives a resource whose Managed is empty.
  if (resource.Managed) {
    auto m = decodeManagedResource(*resource.Managed);
    if (m.failed()) return Pass<configs::Resource>(std::move(m));
    out.Managed = std::move(m.value);
  }
  out.Mode = resource.Mode;
  out.Name = resource.Name;
  out.Type = resource.Type;
  out.ProviderConfigRef = resource.ProviderConfigRef;
  out.Provider = resource.Provider;
  out.DeclRange = resource.DeclRange;
  out.TypeRange = resource.TypeRange;
  return Ok(std::move(out));
}

Decoded<configs::Module> decodeModule(const Module* module) {
  if (!module) {
    return Fail<configs::Module>(Error("Missing module", "The host sent a configuration without its module."),
                                 base::Error());
  }
  configs::Module out;
  for (size_t i = 0; i < module->CoreVersionConstraints.size(); ++i) {
    // The two lists are paired by index. With 3 constraints and 2 ranges, indexes 0 and 1 are
    // decoded and index 2 fails here instead of reading past the end. Surplus ranges are ignored.
    if (i >= module->CoreVersionConstraintRanges.size()) {
      return Fail<configs::Module>(
          Error("Missing version constraint range",
                base::Sprintf("The host sent %zu core version constraints but only %zu ranges.",
                              module->CoreVersionConstraints.size(), module->CoreVersionConstraintRanges.size())),
          base::Error());
    }
    auto c = parseVersionConstraint(module->CoreVersionConstraints[i], module->CoreVersionConstraintRanges[i]);
    if (c.failed()) return Pass<configs::Module>(std::move(c));
    out.CoreVersionConstraints.push_back(std::move(*c.value));
  }
  // The optional becomes a pointer, null when absent, which decodeBackend accepts as "none".
  auto backend = decodeBackend(module->Backend ? &*module->Backend : nullptr);
  if (backend.failed()) return Pass<configs::Module>(std::move(backend));
  // Moved as an optional without a dereference, since it is empty when the module has no backend.
  out.Backend = std::move(backend.value);
  hcl::Diagnostics diags;
  base::Error err;
  // Decodes every entry of a wire map into the model map; false at the
  // first failure, whose diagnostics or error are kept.
  auto each = [&](const auto& from, auto& to, auto decode) {
    for (const auto& [key, item] : from) {
      auto d = decode(item);
      if (d.failed()) {
        // The lambda can return only a bool, so the failure is stored in the enclosing diags and
        // err for the Fail call near the end.
        diags = std::move(d.diags);
        err = std::move(d.error);
        return false;
      }
      // This needs a decoder that gives a value whenever it has not failed. decodeProvider
      // qualifies because the wrapper below never passes it null.
      to[key] = std::move(*d.value);
    }
    return true;
  };
  bool ok = each(module->ProviderConfigs, out.ProviderConfigs, [](const Provider& p) { return decodeProvider(&p); });
  // The required providers are one record, not a map, so they bypass the lambda and return their
  // own failure. If the provider configs already failed, this step is skipped.
  if (ok) {
    auto required = decodeRequiredProviders(module->ProviderRequirements ? &*module->ProviderRequirements : nullptr);
    if (required.failed()) return Pass<configs::Module>(std::move(required));
    out.ProviderRequirements = std::move(required.value);
  }
  // Each && stops at the first false. A bad variable, for example, leaves the locals and
  // everything after them undecoded, so diags and err still hold the variable's failure.
  ok = ok && each(module->ProviderMetas, out.ProviderMetas, decodeProviderMeta) &&
       each(module->Variables, out.Variables, decodeVariable) && each(module->Locals, out.Locals, decodeLocal) &&
       each(module->Outputs, out.Outputs, decodeOutput) &&
       each(module->ModuleCalls, out.ModuleCalls, decodeModuleCall) &&
       each(module->ManagedResources, out.ManagedResources, decodeResource) &&
       each(module->DataResources, out.DataResources, decodeResource);
  if (!ok) return Fail<configs::Module>(std::move(diags), err);
  out.SourceDir = module->SourceDir;
  // The map serves as a set: only the names matter, and each gets an empty marker as its value.
  for (const auto& [name, present] : module->ActiveExperiments) out.ActiveExperiments[name] = experiments::Present{};
  out.ProviderLocalNames = module->ProviderLocalNames;
  return Ok(std::move(out));
}

Decoded<configs::Config> decodeConfig(const Config* config) {
  if (!config) {
    return Fail<configs::Config>(Error("Missing configuration", "The host answered without a configuration."),
                                 base::Error());
  }
  // The module comes before the version, so its failure is reported first. A missing module
  // arrives as null, which decodeModule turns into a failure.
  auto module = decodeModule(config->Module ? &*config->Module : nullptr);
  if (module.failed()) return Pass<configs::Config>(std::move(module));
  configs::Config out;
  // An empty version is no error and leaves Version as constructed. The record has no range for
  // the version, so a parse failure is reported without a subject.
  if (!config->Version.empty()) {
    auto v = version::NewVersion(config->Version);
    if (!v.ok()) return Fail<configs::Config>(Error("Failed to reparse version", v.error().Text()), base::Error());
    out.Version = std::move(*v);
  }
  out.Path = config->Path;
  out.Module = std::move(*module.value);
  out.CallRange = config->CallRange;
  out.SourceAddr = config->SourceAddr;
  out.SourceAddrRange = config->SourceAddrRange;
  return Ok(std::move(out));
}

}  // namespace client
