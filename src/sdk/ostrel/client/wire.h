// The records of the host's runner service, in the record encoding. Field
// names are part of the protocol: the peer matches fields by name and
// silently drops what it does not know. Empty texts, byte strings, lists
// and maps, false and 0 are not sent; the receiver keeps its default.
//
// Source never travels parsed: every fragment is a byte string paired with
// the range at which it starts in its file.
#ifndef OSTREL_SDK_OSTREL_CLIENT_WIRE_H_
#define OSTREL_SDK_OSTREL_CLIENT_WIRE_H_

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "ctygob/gob_form.h"
#include "hcl/pos.h"
#include "pluginserver/gob.h"
#include "sdk/ostrel/errors.h"
#include "sdk/terraform/addrs/addrs.h"
#include "sdk/terraform/configs/configs.h"

namespace hcl {
// The field names listed here are the ones matched by the peer, so renaming a member changes the
// protocol.
GOB_RECORD_NAMED(Pos, "Pos", "hcl.Pos", Line, Column, Byte)
GOB_RECORD_NAMED(Range, "Range", "hcl.Range", Filename, Start, End)
}  // namespace hcl

namespace ostrel {
GOB_RECORD(Error, Code, Level, Message, Cause)
}  // namespace ostrel

namespace addrs {
GOB_RECORD_NAMED(Provider, "Provider", "addrs.Provider", Type, Namespace, Hostname)
}  // namespace addrs

namespace configs {
GOB_RECORD_NAMED(ProviderConfigRef, "ProviderConfigRef", "configs.ProviderConfigRef", Name, NameRange, Alias,
                 AliasRange)
}  // namespace configs

namespace client {

// The name under which the Error record travels in open values; the host
// registers the same record under the same name.
inline constexpr char kErrorTypeName[] = "github.com/vidozud/ostrel-ruleset-vidozud/sdk/ostrel.Error";

// Registers the Error record and the value system's parts with the record
// encoding. Idempotent; called at program start.
base::Error RegisterWireTypes();


// --- Configuration fragments ---------------------------------------------

struct Attribute {
  // decodeAttribute parses Expr and copies the other fields unchanged.
  std::string Name;
  std::vector<uint8_t> Expr;
  // The file name in this range picks the syntax and its start places the diagnostics, so the
  // bytes cannot be parsed without it.
  hcl::Range ExprRange;
  hcl::Range Range;
  hcl::Range NameRange;
};
GOB_RECORD(Attribute, Name, Expr, ExprRange, Range, NameRange)

struct Block {
  std::string Type;
  std::vector<std::string> Labels;
  std::vector<uint8_t> Body;
  hcl::Range BodyRange;
  hcl::Range DefRange;
  hcl::Range TypeRange;
  // decodeBlock copies this list and Labels independently, without comparing their lengths.
  std::vector<hcl::Range> LabelRanges;
};
GOB_RECORD(Block, Type, Labels, Body, BodyRange, DefRange, TypeRange, LabelRanges)

struct Connection {
  // Parsed even when empty, so ConfigRange must name a ".tf" or ".tf.json" file in any case.
  std::vector<uint8_t> Config;
  hcl::Range ConfigRange;
  hcl::Range DeclRange;
};
GOB_RECORD(Connection, Config, ConfigRange, DeclRange)

struct Provisioner {
  std::string Type;
  std::vector<uint8_t> Config;
  hcl::Range ConfigRange;
  // The type is written with its namespace because the member has the same name, which hides the
  // type inside the struct. The same holds for the other members spelled this way below.
  std::optional<client::Connection> Connection;
  // The default has to be 0: a 0 is not sent, so the receiver sees it only as this untouched
  // default. The same goes for OnFailure.
  configs::ProvisionerWhen When = 0;
  configs::ProvisionerOnFailure OnFailure = 0;
  hcl::Range DeclRange;
  hcl::Range TypeRange;
};
GOB_RECORD(Provisioner, Type, Config, ConfigRange, Connection, When, OnFailure, DeclRange, TypeRange)

struct ManagedResource {
  std::optional<client::Connection> Connection;
  std::vector<Provisioner> Provisioners;
  // False is not sent, so a flag reads the same whether the sender held false or had nothing to
  // say. The flags ending in Set travel beside their partners, and the decoder copies them without
  // checking one against the other.
  bool CreateBeforeDestroy = false;
  bool PreventDestroy = false;
  bool IgnoreAllChanges = false;
  bool CreateBeforeDestroySet = false;
  bool PreventDestroySet = false;
};
GOB_RECORD(ManagedResource, Connection, Provisioners, CreateBeforeDestroy, PreventDestroy, IgnoreAllChanges,
           CreateBeforeDestroySet, PreventDestroySet)

struct Resource {
  addrs::ResourceMode Mode = 0;
  std::string Name;
  std::string Type;
  std::vector<uint8_t> Config;
  hcl::Range ConfigRange;
  // An empty Count or ForEach means the resource has none, and its range is then not looked at.
  // Config differs: it is parsed even when empty.
  std::vector<uint8_t> Count;
  hcl::Range CountRange;
  std::vector<uint8_t> ForEach;
  hcl::Range ForEachRange;
  std::optional<configs::ProviderConfigRef> ProviderConfigRef;
  addrs::Provider Provider;
  // Absent is valid. decodeResource tests this field, not Mode, to decide whether to decode the
  // managed part.
  std::optional<ManagedResource> Managed;
  hcl::Range DeclRange;
  hcl::Range TypeRange;
};
GOB_RECORD(Resource, Mode, Name, Type, Config, ConfigRange, Count, CountRange, ForEach, ForEachRange,
           ProviderConfigRef, Provider, Managed, DeclRange, TypeRange)

struct PassedProviderConfig {
  // Either side may be absent; decodeModuleCall passes both on without a check.
  std::optional<configs::ProviderConfigRef> InChild;
  std::optional<configs::ProviderConfigRef> InParent;
};
GOB_RECORD(PassedProviderConfig, InChild, InParent)

struct ModuleCall {
  std::string Name;
  std::string SourceAddr;
  hcl::Range SourceAddrRange;
  bool SourceSet = false;
  // The text counts only if VersionRange covers at least one byte. With a range of 12 to 12 it is
  // ignored, whatever it says.
  std::string Version;
  hcl::Range VersionRange;
  std::vector<uint8_t> Config;
  hcl::Range ConfigRange;
  std::vector<uint8_t> Count;
  hcl::Range CountRange;
  std::vector<uint8_t> ForEach;
  hcl::Range ForEachRange;
  std::vector<PassedProviderConfig> Providers;
  hcl::Range DeclRange;
};
GOB_RECORD(ModuleCall, Name, SourceAddr, SourceAddrRange, SourceSet, Version, VersionRange, Config, ConfigRange,
           Count, CountRange, ForEach, ForEachRange, Providers, DeclRange)

struct Backend {
  std::string Type;
  std::vector<uint8_t> Config;
  hcl::Range ConfigRange;
  hcl::Range TypeRange;
  hcl::Range DeclRange;
};
GOB_RECORD(Backend, Type, Config, ConfigRange, TypeRange, DeclRange)

struct Provider {
  std::string Name;
  hcl::Range NameRange;
  std::string Alias;
  // Optional, unlike the other ranges here, so a provider without an alias can have no range at
  // all instead of a zero one.
  std::optional<hcl::Range> AliasRange;
  std::string Version;
  hcl::Range VersionRange;
  std::vector<uint8_t> Config;
  hcl::Range ConfigRange;
  hcl::Range DeclRange;
};
GOB_RECORD(Provider, Name, NameRange, Alias, AliasRange, Version, VersionRange, Config, ConfigRange, DeclRange)

struct ProviderMeta {
  // Plain text here, while the map that holds these records in a module is keyed by the structured
  // provider address.
  std::string Provider;
  std::vector<uint8_t> Config;
  hcl::Range ConfigRange;
  hcl::Range ProviderRange;
  hcl::Range DeclRange;
};
GOB_RECORD(ProviderMeta, Provider, Config, ConfigRange, ProviderRange, DeclRange)

struct RequiredProvider {
  std::string Name;
  std::string Source;
  addrs::Provider Type;
  // Follows the same rule as a version: an empty RequirementRange means no constraint.
  std::string Requirement;
  hcl::Range RequirementRange;
  hcl::Range DeclRange;
};
GOB_RECORD(RequiredProvider, Name, Source, Type, Requirement, RequirementRange, DeclRange)

struct RequiredProviders {
  // A data member may share its class's name only while the class declares no constructor, so
  // adding one here would not compile.
  std::map<std::string, RequiredProvider> RequiredProviders;
  hcl::Range DeclRange;
};
GOB_RECORD(RequiredProviders, RequiredProviders, DeclRange)

struct VariableValidation {
  // Source of the condition, parsed at ConditionRange; ErrorMessage is plain text and is not
  // parsed.
  std::vector<uint8_t> Condition;
  hcl::Range ConditionRange;
  std::string ErrorMessage;
  hcl::Range DeclRange;
};
GOB_RECORD(VariableValidation, Condition, ConditionRange, ErrorMessage, DeclRange)

struct Variable {
  std::string Name;
  std::string Description;
  // Cannot be read alone: decodeVariable decodes Type first and then these bytes against it.
  std::vector<uint8_t> Default;  // MessagePack, against the type
  // For example, a list of strings is written ["list","string"].
  std::vector<uint8_t> Type;     // JSON type notation
  configs::VariableParsingMode ParsingMode = 0;
  std::vector<VariableValidation> Validations;
  bool Sensitive = false;
  bool DescriptionSet = false;
  bool SensitiveSet = false;
  hcl::Range DeclRange;
};
GOB_RECORD(Variable, Name, Description, Default, Type, ParsingMode, Validations, Sensitive, DescriptionSet,
           SensitiveSet, DeclRange)

struct Local {
  std::string Name;
  std::vector<uint8_t> Expr;
  hcl::Range ExprRange;
  hcl::Range DeclRange;
};
GOB_RECORD(Local, Name, Expr, ExprRange, DeclRange)

struct Output {
  std::string Name;
  std::string Description;
  // Parsed even when empty, unlike Count and ForEach, which may be left out.
  std::vector<uint8_t> Expr;
  hcl::Range ExprRange;
  bool Sensitive = false;
  bool DescriptionSet = false;
  bool SensitiveSet = false;
  hcl::Range DeclRange;
};
GOB_RECORD(Output, Name, Description, Expr, ExprRange, Sensitive, DescriptionSet, SensitiveSet, DeclRange)

struct Module {
  std::string SourceDir;
  // Paired by index with the ranges below. A constraint without a range fails the decode, while
  // extra ranges are ignored.
  std::vector<std::string> CoreVersionConstraints;
  std::vector<hcl::Range> CoreVersionConstraintRanges;
  // Used as a set: the keys carry the information and the values are empty.
  std::map<std::string, pluginserver::gob::EmptyStruct> ActiveExperiments;
  // May be absent, in which case the decoded module simply has no backend.
  std::optional<client::Backend> Backend;
  std::map<std::string, Provider> ProviderConfigs;
  // Optional on the wire, but decodeModule fails when it is absent.
  std::optional<client::RequiredProviders> ProviderRequirements;
  // Keys are structured addresses, so addrs::Provider needs an ordering for std::map.
  std::map<addrs::Provider, std::string> ProviderLocalNames;
  std::map<addrs::Provider, ProviderMeta> ProviderMetas;
  std::map<std::string, Variable> Variables;
  std::map<std::string, Local> Locals;
  std::map<std::string, Output> Outputs;
  std::map<std::string, client::ModuleCall> ModuleCalls;
  // Managed and data resources share one record type and one decoder; the two maps keep them
  // apart.
  std::map<std::string, Resource> ManagedResources;
  std::map<std::string, Resource> DataResources;
};
GOB_RECORD(Module, SourceDir, CoreVersionConstraints, CoreVersionConstraintRanges, ActiveExperiments, Backend,
           ProviderConfigs, ProviderRequirements, ProviderLocalNames, ProviderMetas, Variables, Locals, Outputs,
           ModuleCalls, ManagedResources, DataResources)

struct Config {
  std::vector<std::string> Path;
  // decodeConfig fails if this is absent.
  std::optional<client::Module> Module;
  hcl::Range CallRange;
  std::string SourceAddr;
  hcl::Range SourceAddrRange;
  // Empty means no version, and decodeConfig then skips parsing it.
  std::string Version;
};
GOB_RECORD(Config, Path, Module, CallRange, SourceAddr, SourceAddrRange, Version)

// --- Requests and responses ----------------------------------------------

struct AttributesRequest {
  std::string Resource;
  std::string AttributeName;
};
GOB_RECORD(AttributesRequest, Resource, AttributeName)

struct AttributesResponse {
  // The entries are still source fragments; decodeAttribute turns each into its parsed form.
  std::vector<Attribute> Attributes;
  base::Error Err;
};
GOB_RECORD(AttributesResponse, Attributes, Err)

struct BlocksRequest {
  std::string Resource;
  std::string BlockType;
};
GOB_RECORD(BlocksRequest, Resource, BlockType)

struct BlocksResponse {
  std::vector<Block> Blocks;
  base::Error Err;
};
GOB_RECORD(BlocksResponse, Blocks, Err)

struct ResourcesRequest {
  std::string Name;
};
GOB_RECORD(ResourcesRequest, Name)

struct ResourcesResponse {
  std::vector<Resource> Resources;
  base::Error Err;
};
GOB_RECORD(ResourcesResponse, Resources, Err)

struct ModuleCallsRequest {};
// A record without fields: the request carries no parameters.
GOB_RECORD(ModuleCallsRequest)

struct ModuleCallsResponse {
  std::vector<client::ModuleCall> ModuleCalls;
  base::Error Err;
};
GOB_RECORD(ModuleCallsResponse, ModuleCalls, Err)

struct BackendRequest {};
GOB_RECORD(BackendRequest)

struct BackendResponse {
  // Absent is a valid answer, since decodeBackend takes null as "none".
  std::optional<client::Backend> Backend;
  base::Error Err;
};
GOB_RECORD(BackendResponse, Backend, Err)

struct ConfigRequest {};
GOB_RECORD(ConfigRequest)

struct ConfigResponse {
  // Absent is not a valid answer here: decodeConfig reports null as a failure.
  std::optional<client::Config> Config;
  base::Error Err;
};
GOB_RECORD(ConfigResponse, Config, Err)

struct FileRequest {
  std::string Filename;
};
GOB_RECORD(FileRequest, Filename)

struct FileResponse {
  // Empty bytes are not sent and the record has no Err field, so an empty file looks the same as
  // an answer without content.
  std::vector<uint8_t> Bytes;
  hcl::Range Range;
};
GOB_RECORD(FileResponse, Bytes, Range)

struct RootProviderRequest {
  std::string Name;
};
GOB_RECORD(RootProviderRequest, Name)

struct RootProviderResponse {
  // Absent means no such provider and is not a failure for decodeProvider.
  std::optional<client::Provider> Provider;
  base::Error Err;
};
GOB_RECORD(RootProviderResponse, Provider, Err)

struct RuleConfigRequest {
  std::string Name;
};
GOB_RECORD(RuleConfigRequest, Name)

struct RuleConfigResponse {
  // Needed beside Config because empty bytes are not sent, so an empty Config alone cannot show
  // whether there is a configuration.
  bool Exists = false;
  std::vector<uint8_t> Config;
  hcl::Range Range;
  base::Error Err;
};
GOB_RECORD(RuleConfigResponse, Exists, Config, Range, Err)

struct EvalExprRequest {
  std::vector<uint8_t> Expr;
  hcl::Range ExprRange;
  cty::GobType Type;
  pluginserver::gob::Interface Ret;
};
GOB_RECORD(EvalExprRequest, Expr, ExprRange, Type, Ret)

struct EvalExprResponse {
  cty::GobValue Val;
  base::Error Err;
};
GOB_RECORD(EvalExprResponse, Val, Err)

struct IsNullExprRequest {
  std::vector<uint8_t> Expr;
  hcl::Range Range;
};
GOB_RECORD(IsNullExprRequest, Expr, Range)

struct IsNullExprResponse {
  // A false is not sent, so an answer with an error can read as false too; look at Err first.
  bool Ret = false;
  base::Error Err;
};
GOB_RECORD(IsNullExprResponse, Ret, Err)

struct RuleObject {
  // encodeRule fills these from the rule's methods, so they are a copy and do not follow later
  // changes in the rule.
  std::string Name;
  bool Enabled = false;
  std::string Severity;
  std::string Link;
};
GOB_RECORD(RuleObject, Name, Enabled, Severity, Link)

// A rule as the host receives it with an issue: its answers at that time.
struct Rule {
  RuleObject Data;

  // The text accessors return references into Data, valid only while this record lives.
  const std::string& Name() const { return Data.Name; }
  bool Enabled() const { return Data.Enabled; }
  const std::string& Severity() const { return Data.Severity; }
  const std::string& Link() const { return Data.Link; }
};
GOB_RECORD(Rule, Data)

struct EmitIssueRequest {
  client::Rule Rule;
  std::string Message;
  hcl::Range Location;
  // encodeExpr yields this pair. The bytes can be fewer than ExprRange spans, because the bytes
  // are clamped to the file and the range is not.
  std::vector<uint8_t> Expr;
  hcl::Range ExprRange;
};
GOB_RECORD(EmitIssueRequest, Rule, Message, Location, Expr, ExprRange)

}  // namespace client

#endif  // OSTREL_SDK_OSTREL_CLIENT_WIRE_H_
