// The configuration model: the declarations of a module that rules receive
// beyond single attributes and blocks. Plain data built anew by each runner
// operation from the host's answer and read only by rules.
//
// Expressions, bodies and ranges carry true positions in the host's files.
// Count and ForEach are absent exactly when the host sent no source for
// them; a VersionConstraint's Required is empty when its DeclRange is.
#ifndef OSTREL_SDK_TERRAFORM_CONFIGS_CONFIGS_H_
#define OSTREL_SDK_TERRAFORM_CONFIGS_CONFIGS_H_

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cty/type.h"
#include "cty/value.h"
#include "hcl/hcl.h"
#include "hcl/pos.h"
#include "sdk/terraform/addrs/addrs.h"
#include "sdk/terraform/experiments/experiments.h"
#include "version/version.h"

namespace configs {

using SourceRange = hcl::Range;

// Numeric settings whose values the host assigns and the plug-in carries.
using ProvisionerWhen = int64_t;
using ProvisionerOnFailure = int64_t;
using VariableParsingMode = int32_t;

// An empty Required admits every version, because version::Check over an empty list returns true.
struct VersionConstraint {
  version::Constraints Required;
  SourceRange DeclRange;
};

struct Backend {
  std::string Type;
  hcl::Body Config;
  SourceRange TypeRange;
  SourceRange DeclRange;
};

// A provider configuration with its body, as opposed to addrs::Provider, which is only an address.
// Inside this namespace plain Provider means this type.
struct Provider {
  std::string Name;
  SourceRange NameRange;
  std::string Alias;
  std::optional<SourceRange> AliasRange;
  VersionConstraint Version;
  hcl::Body Config;
  SourceRange DeclRange;
};

// Carries the same name and alias pair as Provider, but no body or version: it points at a
// configuration and does not contain one.
struct ProviderConfigRef {
  std::string Name;
  SourceRange NameRange;
  std::string Alias;
  std::optional<SourceRange> AliasRange;
};

struct ProviderMeta {
  std::string Provider;
  hcl::Body Config;
  SourceRange ProviderRange;
  SourceRange DeclRange;
};

// Source is plain text, while Type is the structured address that can be compared and used as a
// map key.
struct RequiredProvider {
  std::string Name;
  std::string Source;
  addrs::Provider Type;
  VersionConstraint Requirement;
  SourceRange DeclRange;
};

struct RequiredProviders {
  // The member shares its struct's name, which C++ permits only while the struct declares no
  // constructor.
  std::map<std::string, RequiredProvider> RequiredProviders;
  SourceRange DeclRange;
};

struct VariableValidation {
  hcl::Expression Condition;
  std::string ErrorMessage;
  SourceRange DeclRange;
};

struct Variable {
  std::string Name;
  std::string Description;
  cty::Value Default;
  cty::Type Type;
  VariableParsingMode ParsingMode = 0;
  std::vector<VariableValidation> Validations;
  bool Sensitive = false;
  // The Set flags tell a setting that was written from one left out: Sensitive is false both when
  // absent and when written as false, and only SensitiveSet separates the two.
  bool DescriptionSet = false;
  bool SensitiveSet = false;
  SourceRange DeclRange;
};

struct Local {
  std::string Name;
  hcl::Expression Expr;
  SourceRange DeclRange;
};

struct Output {
  std::string Name;
  std::string Description;
  hcl::Expression Expr;
  bool Sensitive = false;
  bool DescriptionSet = false;
  bool SensitiveSet = false;
  SourceRange DeclRange;
};

// Pairs a provider configuration inside the called module with one in the caller. Either side may
// be absent, so test both before use.
struct PassedProviderConfig {
  std::optional<ProviderConfigRef> InChild;
  std::optional<ProviderConfigRef> InParent;
};

struct ModuleCall {
  std::string Name;
  std::string SourceAddr;
  SourceRange SourceAddrRange;
  bool SourceSet = false;
  hcl::Body Config;
  VersionConstraint Version;
  std::optional<hcl::Expression> Count;
  std::optional<hcl::Expression> ForEach;
  std::vector<PassedProviderConfig> Providers;
  SourceRange DeclRange;
};

struct Connection {
  hcl::Body Config;
  SourceRange DeclRange;
};

struct Provisioner {
  std::string Type;
  hcl::Body Config;
  // The type is qualified because the member of the same name hides it within the struct.
  std::optional<configs::Connection> Connection;
  ProvisionerWhen When = 0;
  ProvisionerOnFailure OnFailure = 0;
  SourceRange DeclRange;
  SourceRange TypeRange;
};

struct ManagedResource {
  std::optional<configs::Connection> Connection;
  std::vector<Provisioner> Provisioners;
  bool CreateBeforeDestroy = false;
  bool PreventDestroy = false;
  bool IgnoreAllChanges = false;
  // Separates an explicit false from a setting left out, for the two flags that have such a
  // companion; IgnoreAllChanges has none.
  bool CreateBeforeDestroySet = false;
  bool PreventDestroySet = false;
};

// One type serves both resource maps of Module. Managed is optional, so test it before reading
// provisioners or lifecycle flags.
struct Resource {
  addrs::ResourceMode Mode = 0;
  std::string Name;
  std::string Type;
  hcl::Body Config;
  std::optional<hcl::Expression> Count;
  std::optional<hcl::Expression> ForEach;
  std::optional<configs::ProviderConfigRef> ProviderConfigRef;
  // The provider's address; the optional reference above names a particular configuration of a
  // provider by name and alias.
  addrs::Provider Provider;
  std::optional<ManagedResource> Managed;
  SourceRange DeclRange;
  SourceRange TypeRange;
};

// The string-keyed maps iterate in key order and the address-keyed ones by type, then namespace,
// then hostname, so walking them gives a repeatable order.
struct Module {
  std::string SourceDir;
  std::vector<VersionConstraint> CoreVersionConstraints;
  experiments::Set ActiveExperiments;
  std::optional<configs::Backend> Backend;
  std::map<std::string, Provider> ProviderConfigs;
  std::optional<configs::RequiredProviders> ProviderRequirements;
  std::map<addrs::Provider, std::string> ProviderLocalNames;
  std::map<addrs::Provider, ProviderMeta> ProviderMetas;
  std::map<std::string, Variable> Variables;
  std::map<std::string, Local> Locals;
  std::map<std::string, Output> Outputs;
  std::map<std::string, ModuleCall> ModuleCalls;
  std::map<std::string, Resource> ManagedResources;
  std::map<std::string, Resource> DataResources;
};

// Joins a module's contents with the place it was called from. Path is empty for the root module.
struct Config {
  addrs::Module Path;
  configs::Module Module;
  SourceRange CallRange;
  std::string SourceAddr;
  SourceRange SourceAddrRange;
  // A default-made Version has no segments at all, so absence is expressed by the optional and not
  // by an empty version.
  std::optional<version::Version> Version;
};

}  // namespace configs

#endif  // OSTREL_SDK_TERRAFORM_CONFIGS_CONFIGS_H_
