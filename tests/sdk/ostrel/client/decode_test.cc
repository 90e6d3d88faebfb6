// The decoders of the configuration records: wire records in, model records
// out, with fragments re-parsed at their true positions.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "client_test_util.h"
#include "cty/value.h"
#include "sdk/ostrel/client/decode.h"

namespace {

using clienttest::At;
using clienttest::Bytes;
using clienttest::R;

// A fragment field pair: bytes and the range at which they start.
struct Frag {
  // Source text of the fragment as raw bytes, the form in which the wire records carry it.
  std::vector<uint8_t> bytes;
  // Where those bytes sit in the original file. The decoders offset parsed positions by its start,
  // so a test can predict the exact range of a parsed name or expression.
  hcl::Range range;
};
Frag F(std::string_view src, int64_t line, int64_t byte, std::string file = "main.tf") {
  return {Bytes(src), At(std::move(file), line, 3, byte, static_cast<int64_t>(src.size()))};
}

// Start and end share one byte offset, which is how a wire record marks a version constraint as
// not written. The offset varies between callers to show that its value does not matter.
hcl::Range Empty(int64_t byte) { return hcl::Range{"versions.tf", {1, 1, byte}, {1, 1, byte}}; }

// The only error diagnostic of a failed decoding.
template <class T>
const hcl::Diagnostic& OnlyDiag(const client::Decoded<T>& d) {
  // Fallback for a wrong diagnostic count. Being static, it keeps the returned reference valid, so
  // the caller's comparisons run and fail normally instead of indexing an empty list.
  static const hcl::Diagnostic kNone;
  EXPECT_TRUE(d.failed());
  EXPECT_FALSE(d.value.has_value());
  EXPECT_TRUE(d.error.ok()) << d.error.Text();
  EXPECT_EQ(d.diags.size(), 1u) << d.diags.Error();
  if (d.diags.size() != 1) return kNone;
  EXPECT_EQ(d.diags[0].severity, hcl::Severity::kError);
  return d.diags[0];
}

// Evaluates without supplying any variables, so it suits literals and constant arithmetic such as
// 1 + 2. Diagnostics are dropped; a failed evaluation would show up when the caller compares the
// value.
cty::Value Eval(const hcl::Expression& e) {
  hcl::Diagnostics diags;
  return e.Evaluate(diags);
}

TEST(ParseVersionConstraintTest, EmptyRangeIgnoresTheText) {
  struct Case {
    std::string text;
    hcl::Range range;
    size_t constraints;
  };
  // The two ranges with a length include the quotes around the text: ">= 1.0, < 2.0" has 13
  // characters and its range 15 bytes, from 40 to 55. The fourth row moves the end to another line
  // and column but keeps byte 10 at both ends, so it still counts as empty.
  const Case cases[] = {
      {"this is no constraint", Empty(10), 0},
      {"", Empty(0), 0},
      {">= 1.0", Empty(7), 0},
      // Only the bytes decide emptiness.
      {"!!", hcl::Range{"versions.tf", {1, 1, 10}, {2, 5, 10}}, 0},
      {">= 1.0, < 2.0", At("versions.tf", 3, 15, 40, 15), 2},
      {"~> 3.1", At("versions.tf", 3, 15, 40, 8), 1},
  };
  for (const Case& c : cases) {
    auto d = client::parseVersionConstraint(c.text, c.range);
    ASSERT_FALSE(d.failed()) << c.text << ": " << d.Err().Text();
    EXPECT_TRUE(d.diags.empty());
    EXPECT_EQ(d.value->Required.size(), c.constraints) << c.text;
    // The range is kept even when it is empty and the text was skipped, so later code can still
    // see where the constraint would have been.
    EXPECT_EQ(d.value->DeclRange, c.range);
  }
}

TEST(ParseVersionConstraintTest, MalformedTextFailsAtItsRange) {
  const hcl::Range range = At("versions.tf", 3, 15, 40, 13);
  auto d = client::parseVersionConstraint("not a version", range);
  const hcl::Diagnostic& diag = OnlyDiag(d);
  EXPECT_EQ(diag.Summary, "Failed to reparse version constraint");
  // The text appears twice because the decoder quotes it in its own message and then appends the
  // message of the constraint parser, which repeats it.
  EXPECT_EQ(diag.Detail, "Version constraint 'not a version' parse error: Malformed constraint: not a version");
  EXPECT_EQ(diag.Subject, range);
}

TEST(DecodeProviderTest, VersionThenBody) {
  // A null provider is a third outcome next to success and failure: no value, but no diagnostics
  // either. Callers must therefore test for a value separately from testing for failure. Null
  // configs and modules are treated differently and do fail.
  EXPECT_FALSE(client::decodeProvider(nullptr).failed());
  EXPECT_FALSE(client::decodeProvider(nullptr).value.has_value());
  EXPECT_TRUE(client::decodeProvider(nullptr).diags.empty());

  client::Provider wire;
  wire.Name = "vidozud";
  wire.NameRange = At("providers.tf", 1, 11, 10, 9);
  wire.Alias = "west";
  wire.AliasRange = At("providers.tf", 2, 11, 30, 6);
  // This text could not be parsed as a constraint. Decoding still succeeds because the version
  // range below is empty, which shows that the range is checked before the text is looked at.
  wire.Version = "no constraint at all";
  wire.VersionRange = Empty(50);
  Frag body = F("features {}\n", 3, 60, "providers.tf");
  wire.Config = body.bytes;
  wire.ConfigRange = body.range;
  wire.DeclRange = At("providers.tf", 1, 1, 0, 20);

  auto d = client::decodeProvider(&wire);
  ASSERT_FALSE(d.failed()) << d.Err().Text();
  const configs::Provider& p = *d.value;
  EXPECT_EQ(p.Name, "vidozud");
  EXPECT_EQ(p.NameRange, wire.NameRange);
  EXPECT_EQ(p.Alias, "west");
  EXPECT_EQ(p.AliasRange, wire.AliasRange);
  EXPECT_TRUE(p.Version.Required.empty());
  EXPECT_EQ(p.Version.DeclRange, wire.VersionRange);
  EXPECT_EQ(p.DeclRange, wire.DeclRange);
  hcl::Diagnostics diags;
  // The schema asks for no attributes and one block type, `features`, without labels. Reading the
  // body through it proves that the fragment was really parsed and not just stored.
  hcl::BodyContent content = p.Config.Content({{}, {{"features", {}}}}, diags);
  ASSERT_EQ(content.Blocks.size(), 1u) << diags.Error();
  EXPECT_EQ(content.Blocks[0].TypeRange, At("providers.tf", 3, 3, 60, 8));

  // A malformed constraint at a real range fails before the body is read.
  wire.VersionRange = At("providers.tf", 4, 13, 90, 20);
  // Now both the constraint and the body are broken. OnlyDiag accepts exactly one diagnostic, so
  // the test fails if the decoder goes on to the body after the version has failed.
  wire.Config = Bytes("= broken");
  auto failed = client::decodeProvider(&wire);
  const hcl::Diagnostic& diag = OnlyDiag(failed);
  EXPECT_EQ(diag.Summary, "Failed to reparse version constraint");
  EXPECT_EQ(diag.Subject, wire.VersionRange);
}

TEST(DecodeConfigTest, VersionAndCopiedFields) {
  client::Config wire;
  wire.Path = {"network", "subnets"};
  wire.Module.emplace();
  // The smallest module that decodes: without its provider requirements the module, and with it
  // the config, would be reported as a failure before the copied fields could be checked.
  wire.Module->ProviderRequirements.emplace();
  wire.CallRange = At("main.tf", 4, 1, 80, 10);
  wire.SourceAddr = "./modules/subnets";
  wire.SourceAddrRange = At("main.tf", 5, 12, 100, 19);

  auto d = client::decodeConfig(&wire);
  ASSERT_FALSE(d.failed()) << d.Err().Text();
  EXPECT_EQ(d.value->Path, wire.Path);
  EXPECT_EQ(d.value->CallRange, wire.CallRange);
  EXPECT_EQ(d.value->SourceAddr, wire.SourceAddr);
  EXPECT_EQ(d.value->SourceAddrRange, wire.SourceAddrRange);
  // A version that was never set decodes to an absent version, not to an error or a zero version.
  EXPECT_FALSE(d.value->Version.has_value());

  wire.Version = "v1.2.3-beta+meta";
  d = client::decodeConfig(&wire);
  ASSERT_FALSE(d.failed()) << d.Err().Text();
  ASSERT_TRUE(d.value->Version.has_value());
  // The leading "v" is dropped in the canonical form, while the prerelease "beta" and the metadata
  // "meta" are kept.
  EXPECT_EQ(d.value->Version->String(), "1.2.3-beta+meta");

  wire.Version = "1.2.x";
  auto failed = client::decodeConfig(&wire);
  const hcl::Diagnostic& diag = OnlyDiag(failed);
  EXPECT_EQ(diag.Summary, "Failed to reparse version");
  EXPECT_EQ(diag.Detail, "Malformed version: 1.2.x");
  // Unlike a bad version constraint, which points at its own range, a bad config version is
  // reported without a source position. Code that prints these diagnostics must cope with a
  // missing subject.
  EXPECT_FALSE(diag.Subject.has_value());
}

TEST(DecodeConfigTest, AbsentPartsAreReportedNotRead) {
  // A generic lambda, because the decoders return different Decoded types. It asks for diagnostics
  // as well as for failure, so that an absent part gives the user a message and is not merely
  // dropped.
  auto check = [](const char* what, const auto& d) {
    SCOPED_TRACE(what);
    EXPECT_TRUE(d.failed());
    EXPECT_FALSE(d.value.has_value());
    EXPECT_TRUE(d.diags.HasErrors());
    EXPECT_FALSE(d.Err().ok());
  };
  check("no config", client::decodeConfig(nullptr));
  client::Config no_module;
  check("config without module", client::decodeConfig(&no_module));
  check("no module", client::decodeModule(nullptr));
  check("no required providers", client::decodeRequiredProviders(nullptr));
  client::Module no_requirements;
  check("module without required providers", client::decodeModule(&no_requirements));

  client::Module fewer_ranges;
  fewer_ranges.ProviderRequirements.emplace();
  // Constraints and ranges are parallel lists matched by index. With two constraints and one
  // range, the second constraint has no partner, and reading its range would run past the end of
  // the list, so the mismatch must be a failure.
  fewer_ranges.CoreVersionConstraints = {">= 1.0", "< 2.0"};
  fewer_ranges.CoreVersionConstraintRanges = {At("versions.tf", 2, 17, 30, 8)};
  check("fewer ranges than constraints", client::decodeModule(&fewer_ranges));
  // The same check with no range at all, where even the first constraint has no partner.
  fewer_ranges.CoreVersionConstraintRanges.clear();
  check("no ranges", client::decodeModule(&fewer_ranges));
}

TEST(DecodeModuleTest, EmptyModuleHasEmptyMaps) {
  client::Module wire;
  wire.ProviderRequirements.emplace();
  auto d = client::decodeModule(&wire);
  ASSERT_FALSE(d.failed()) << d.Err().Text();
  const configs::Module& m = *d.value;
  EXPECT_TRUE(m.SourceDir.empty());
  EXPECT_TRUE(m.CoreVersionConstraints.empty());
  EXPECT_TRUE(m.ActiveExperiments.empty());
  EXPECT_FALSE(m.Backend.has_value());
  EXPECT_TRUE(m.ProviderConfigs.empty());
  // The requirements stay present although they hold no entries. Presence and emptiness are
  // separate facts here: leaving them out altogether makes the module fail.
  ASSERT_TRUE(m.ProviderRequirements.has_value());
  EXPECT_TRUE(m.ProviderRequirements->RequiredProviders.empty());
  EXPECT_TRUE(m.ProviderLocalNames.empty());
  EXPECT_TRUE(m.ProviderMetas.empty());
  EXPECT_TRUE(m.Variables.empty());
  EXPECT_TRUE(m.Locals.empty());
  EXPECT_TRUE(m.Outputs.empty());
  EXPECT_TRUE(m.ModuleCalls.empty());
  EXPECT_TRUE(m.ManagedResources.empty());
  EXPECT_TRUE(m.DataResources.empty());
}

// A module with one entry of every kind, all valid.
client::Module FullModule() {
  client::Module m;
  m.SourceDir = "modules/net";
  // The middle text is not a constraint, but its range is empty, so it must decode to an entry
  // without constraints. It sits between two real ones to show that it keeps its place in the
  // list.
  m.CoreVersionConstraints = {">= 1.0", "this range is empty", "< 2.0"};
  m.CoreVersionConstraintRanges = {At("versions.tf", 2, 17, 30, 8), Empty(60), At("versions.tf", 4, 17, 90, 7)};
  m.ActiveExperiments = {{"module_variable_optional_attrs", {}}};

  client::Backend backend;
  backend.Type = "local";
  Frag bb = F("path = \"state\"\n", 3, 40, "backend.tf");
  backend.Config = bb.bytes;
  backend.ConfigRange = bb.range;
  m.Backend = backend;

  client::Provider provider;
  provider.Name = "vidozud";
  Frag pb = F("features {}\n", 2, 20, "providers.tf");
  provider.Config = pb.bytes;
  provider.ConfigRange = pb.range;
  m.ProviderConfigs["vidozud"] = provider;

  // The two addresses agree in everything but the host name, the last field. Both are used as keys
  // below, so a comparison that ignored the host name would merge them and lose one local name.
  const addrs::Provider addr{"vidozud", "vidozud", "registry.example.org"};
  const addrs::Provider mirror{"vidozud", "vidozud", "mirror.example.org"};
  client::RequiredProviders required;
  required.RequiredProviders["vidozud"] = {"vidozud", "vidozud/vidozud", addr, "~> 3.0",
                                           At("versions.tf", 7, 19, 150, 8), At("versions.tf", 6, 5, 120, 40)};
  required.DeclRange = At("versions.tf", 5, 3, 100, 18);
  m.ProviderRequirements = required;
  m.ProviderLocalNames = {{addr, "vidozud"}, {mirror, "vidozud_mirror"}};

  client::ProviderMeta meta;
  meta.Provider = "vidozud";
  Frag mb = F("module_name = \"net\"\n", 9, 200, "versions.tf");
  meta.Config = mb.bytes;
  meta.ConfigRange = mb.range;
  m.ProviderMetas[addr] = meta;

  client::Variable variable;
  variable.Name = "location";
  // The type travels as JSON text, so the quotes belong to the bytes; a bare word would not be
  // valid.
  variable.Type = Bytes("\"string\"");
  // The default travels as MessagePack: 0xa4 announces a string of four bytes, and "west" follows.
  variable.Default = Bytes("\xa4west");
  m.Variables["location"] = variable;

  client::Local local;
  local.Name = "prefix";
  Frag lb = F("\"vz\"", 2, 30, "locals.tf");
  local.Expr = lb.bytes;
  local.ExprRange = lb.range;
  m.Locals["prefix"] = local;

  client::Output output;
  output.Name = "id";
  Frag ob = F("local.prefix", 2, 30, "outputs.tf");
  output.Expr = ob.bytes;
  output.ExprRange = ob.range;
  m.Outputs["id"] = output;

  client::ModuleCall call;
  call.Name = "subnets";
  Frag cb = F("source = \"./subnets\"\n", 2, 20, "main.tf");
  call.Config = cb.bytes;
  call.ConfigRange = cb.range;
  m.ModuleCalls["subnets"] = call;

  client::Resource managed;
  managed.Type = "vidozud_network";
  managed.Name = "main";
  Frag rb = F("name = \"net\"\n", 10, 300, "main.tf");
  managed.Config = rb.bytes;
  managed.ConfigRange = rb.range;
  // An empty managed part is enough to count as present. The resource map that holds the entry
  // does not imply it.
  managed.Managed.emplace();
  m.ManagedResources["vidozud_network.main"] = managed;

  // Same content as the managed resource, with the managed part taken away, so the two maps differ
  // in just the property that the decoding test checks.
  client::Resource data = managed;
  data.Managed.reset();
  m.DataResources["data.vidozud_network.main"] = data;
  return m;
}

TEST(DecodeModuleTest, DecodesEveryPart) {
  client::Module wire = FullModule();
  auto d = client::decodeModule(&wire);
  ASSERT_FALSE(d.failed()) << d.Err().Text();
  const configs::Module& m = *d.value;
  EXPECT_EQ(m.SourceDir, "modules/net");
  ASSERT_EQ(m.CoreVersionConstraints.size(), 3u);
  EXPECT_EQ(version::String(m.CoreVersionConstraints[0].Required), ">= 1.0");
  // The skipped constraint still takes up index 1. If it were left out, the range check on index 2
  // below would no longer compare matching entries.
  EXPECT_TRUE(m.CoreVersionConstraints[1].Required.empty());
  EXPECT_EQ(version::String(m.CoreVersionConstraints[2].Required), "< 2.0");
  EXPECT_EQ(m.CoreVersionConstraints[2].DeclRange, wire.CoreVersionConstraintRanges[2]);
  EXPECT_EQ(m.ActiveExperiments, (experiments::Set{{"module_variable_optional_attrs", {}}}));
  ASSERT_TRUE(m.Backend.has_value());
  EXPECT_EQ(m.Backend->Type, "local");
  EXPECT_EQ(m.ProviderConfigs.count("vidozud"), 1u);
  ASSERT_TRUE(m.ProviderRequirements.has_value());
  const configs::RequiredProvider& rp = m.ProviderRequirements->RequiredProviders.at("vidozud");
  EXPECT_EQ(rp.Source, "vidozud/vidozud");
  EXPECT_EQ(rp.Type.Hostname, "registry.example.org");
  EXPECT_EQ(version::String(rp.Requirement.Required), "~> 3.0");
  EXPECT_EQ(m.ProviderRequirements->DeclRange, At("versions.tf", 5, 3, 100, 18));
  // Addresses that differ only in their host name are different keys.
  EXPECT_EQ(m.ProviderLocalNames.size(), 2u);
  EXPECT_EQ(m.ProviderLocalNames.at({"vidozud", "vidozud", "mirror.example.org"}), "vidozud_mirror");
  EXPECT_EQ(m.ProviderMetas.size(), 1u);
  EXPECT_TRUE(cty::RawEquals(m.Variables.at("location").Default, cty::StringVal("west")));
  EXPECT_TRUE(cty::RawEquals(Eval(m.Locals.at("prefix").Expr), cty::StringVal("vz")));
  // "local.prefix" is 12 bytes long and starts at byte 30, so the parsed expression runs from 30
  // to 42. The reference is not evaluated here, since nothing defines it.
  EXPECT_EQ(m.Outputs.at("id").Expr.Range(), At("outputs.tf", 2, 3, 30, 12));
  EXPECT_EQ(m.ModuleCalls.count("subnets"), 1u);
  EXPECT_TRUE(m.ManagedResources.at("vidozud_network.main").Managed.has_value());
  EXPECT_FALSE(m.DataResources.at("data.vidozud_network.main").Managed.has_value());
}

// Breaks one part at a time and decodes from the config downwards, so every row also checks that
// the failure travels up from the part through the module to the config.
TEST(DecodeModuleTest, AnyFailingPartFailsTheConfig) {
  struct Case {
    const char* name;
    // Changes one part of an otherwise valid module in place. Some rows must also set a range,
    // since the baseline leaves the optional version, count and for-each unset.
    std::function<void(client::Module&)> break_it;
    std::string summary;  // of the first diagnostic; empty: the error text below
    std::string error;
  };
  const Case cases[] = {
      {"core constraint", [](client::Module& m) { m.CoreVersionConstraints[0] = "not a version"; },
       "Failed to reparse version constraint", ""},
      {"backend body", [](client::Module& m) { m.Backend->Config = Bytes("path = = 1"); }, "", ""},
      {"provider version",
       [](client::Module& m) {
         auto& p = m.ProviderConfigs["vidozud"];
         p.Version = "x";
         // The range has to span at least one byte. With an empty range the bad version would be
         // ignored and the config would decode successfully.
         p.VersionRange = At("providers.tf", 1, 1, 1, 1);
       },
       "Failed to reparse version constraint", ""},
      {"required provider", [](client::Module& m) { m.ProviderRequirements->RequiredProviders["vidozud"].Requirement = "?"; },
       "Failed to reparse version constraint", ""},
      {"provider meta body", [](client::Module& m) { m.ProviderMetas.begin()->second.Config = Bytes("{"); }, "", ""},
      {"variable type", [](client::Module& m) { m.Variables["location"].Type = Bytes("\"text\""); },
       "cannot unmarshal type for variable", ""},
      {"variable default", [](client::Module& m) { m.Variables["location"].Default = Bytes("\xc3"); },
       "cannot unmarshal variable default value", ""},
      {"local expression", [](client::Module& m) { m.Locals["prefix"].Expr = Bytes("\"vz"); }, "", ""},
      {"output expression", [](client::Module& m) { m.Outputs["id"].Expr = Bytes("local."); }, "", ""},
      {"module call count",
       [](client::Module& m) {
         // An open parenthesis is never closed. Non-empty bytes are what make the count present,
         // and so make it be parsed at all.
         m.ModuleCalls["subnets"].Count = Bytes("(1");
         m.ModuleCalls["subnets"].CountRange = At("main.tf", 3, 11, 50, 2);
       },
       "", ""},
      {"managed resource for_each",
       [](client::Module& m) {
         client::Resource& r = m.ManagedResources.begin()->second;
         r.ForEach = Bytes("{a =");
         r.ForEachRange = At("main.tf", 4, 14, 70, 4);
       },
       "", ""},
      {"data resource body", [](client::Module& m) { m.DataResources.begin()->second.Config = Bytes("a b c"); }, "",
       ""},
      {"fragment of an unknown file",
       [](client::Module& m) { m.Locals["prefix"].ExprRange.Filename = "locals.hcl"; }, "",
       "Unexpected file: locals.hcl"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    client::Config config;
    // A fresh module for each row, so that damage done by an earlier row cannot cause a later
    // failure.
    config.Module = FullModule();
    c.break_it(*config.Module);
    auto d = client::decodeConfig(&config);
    EXPECT_TRUE(d.failed());
    EXPECT_FALSE(d.value.has_value());
    // A fragment whose file name ends in neither .tf nor .tf.json has no known syntax. That is
    // reported through the plain error, with no diagnostics, so this row is checked apart from the
    // others.
    if (!c.error.empty()) {
      EXPECT_EQ(d.Err().Text(), c.error);
      EXPECT_TRUE(d.diags.empty());
      continue;
    }
    ASSERT_TRUE(d.diags.HasErrors());
    // Err() folds diagnostics into an ordinary error. A caller that holds just the error can still
    // get the full list back by asking for its diagnostics type.
    EXPECT_NE(d.Err().As<hcl::Diagnostics>(), nullptr);
    if (!c.summary.empty()) {
      // Just the first summary is compared, as a parser may add follow-up diagnostics. Rows with
      // neither summary nor error text settle for any error diagnostic, so they don't depend on
      // the parser's wording.
      EXPECT_EQ(d.diags[0].Summary, c.summary);
    }
  }
}

TEST(DecodeVariableTest, TypeAndDefaultForms) {
  struct Case {
    const char* name;
    std::string type;
    std::string def;
    cty::Type want_type;
    cty::Value want_default;
    // A non-empty summary marks the row as a failure; the wanted type and value are then not
    // looked at.
    std::string summary;  // failures
    std::string detail;
  };
  // Placeholder for the type column of the failing rows.
  const cty::Type kNil;
  // Types are JSON, defaults MessagePack. A dynamic default is an array of two, the JSON type and
  // then the value: 0x92, 0xc4 0x08 with the 8 bytes of "number" in quotes, then 5, which makes 12
  // bytes. Strings with zero bytes need an explicit length or they would be cut short. The list
  // literal is split because "\xa1a" would be read as one longer hex escape.
  const Case cases[] = {
      {"null string", "\"string\"", "\xc0", cty::Type::String(), cty::NullVal(cty::Type::String()), "", ""},
      {"dynamic number", "\"dynamic\"", std::string("\x92\xc4\x08\"number\"\x05", 12), cty::Type::Dynamic(),
       cty::NumberIntVal(5), "", ""},
      {"dynamic null", "\"dynamic\"", "\xc0", cty::Type::Dynamic(), cty::NullVal(cty::Type::Dynamic()), "", ""},
      {"unknown", " \"string\" ", std::string("\xd4\x00\x00", 3), cty::Type::String(),
       cty::UnknownVal(cty::Type::String()), "", ""},
      {"list", "[\"list\",\"string\"]", "\x92\xa1" "a\xa1" "b", cty::Type::List(cty::Type::String()),
       cty::ListVal({cty::StringVal("a"), cty::StringVal("b")}), "", ""},
      {"empty type", "", "\xc0", kNil, {}, "cannot unmarshal type for variable", "EOF"},
      {"bad type name", "\"strin\"", "\xc0", kNil, {}, "cannot unmarshal type for variable",
       "invalid primitive type name \"strin\""},
      {"empty default", "\"string\"", "", kNil, {}, "cannot unmarshal variable default value", "EOF"},
      {"default of another type", "\"number\"", "\xc3", kNil, {}, "cannot unmarshal variable default value",
       "number is required"},
      {"dynamic with three elements", "\"dynamic\"", std::string("\x93\xa8\"number\"\x05\x05", 12), kNil, {},
       "cannot unmarshal variable default value", "dynamic value array must have exactly two elements"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    client::Variable wire;
    wire.Name = "v";
    wire.Type = Bytes(c.type);
    wire.Default = Bytes(c.def);
    wire.DeclRange = At("variables.tf", 1, 1, 0, 14);
    auto d = client::decodeVariable(wire);
    if (!c.summary.empty()) {
      const hcl::Diagnostic& diag = OnlyDiag(d);
      EXPECT_EQ(diag.Summary, c.summary);
      EXPECT_EQ(diag.Detail, c.detail);
      // Neither the type nor the default bytes have a range of their own, so their failures point
      // at the declaration of the variable.
      EXPECT_EQ(diag.Subject, wire.DeclRange);
      continue;
    }
    ASSERT_FALSE(d.failed()) << d.Err().Text();
    // The declared type is compared apart from the type of the default. For the dynamic number,
    // the variable stays dynamic while its default is the number 5.
    EXPECT_EQ(d.value->Type, c.want_type);
    // RawEquals gives a plain yes or no for null and unknown values too, and it tells a null
    // string from a null of dynamic type.
    EXPECT_TRUE(cty::RawEquals(d.value->Default, c.want_default)) << d.value->Default.GoString();
  }
}

TEST(DecodeVariableTest, CopiesFieldsAndValidationsInOrder) {
  client::Variable wire;
  wire.Name = "size";
  wire.Description = "VM size";
  wire.Type = Bytes("\"string\"");
  wire.Default = Bytes("\xc0");
  wire.ParsingMode = 2;
  wire.Sensitive = true;
  wire.DescriptionSet = true;
  // Deliberately the opposite of Sensitive, so that filling one flag from the other would be
  // noticed.
  wire.SensitiveSet = false;
  wire.DeclRange = At("variables.tf", 1, 1, 0, 15);
  for (int i = 0; i < 2; ++i) {
    client::VariableValidation v;
    Frag cond = F(i == 0 ? "length(var.size) > 0" : "var.size != \"x\"", 3 + i * 4, 40 + i * 60, "variables.tf");
    v.Condition = cond.bytes;
    v.ConditionRange = cond.range;
    v.ErrorMessage = "message " + std::to_string(i);
    v.DeclRange = At("variables.tf", 2 + i * 4, 3, 30 + i * 60, 10);
    wire.Validations.push_back(v);
  }
  auto d = client::decodeVariable(wire);
  ASSERT_FALSE(d.failed()) << d.Err().Text();
  const configs::Variable& v = *d.value;
  EXPECT_EQ(v.Name, "size");
  EXPECT_EQ(v.Description, "VM size");
  EXPECT_EQ(v.ParsingMode, 2);
  EXPECT_TRUE(v.Sensitive);
  EXPECT_TRUE(v.DescriptionSet);
  EXPECT_FALSE(v.SensitiveSet);
  EXPECT_EQ(v.DeclRange, wire.DeclRange);
  ASSERT_EQ(v.Validations.size(), 2u);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(v.Validations[i].ErrorMessage, "message " + std::to_string(i));
    // The sources have no surrounding blanks or line feed, so the parsed expression covers exactly
    // the range that was sent.
    EXPECT_EQ(v.Validations[i].Condition.Range(), wire.Validations[i].ConditionRange);
    EXPECT_EQ(v.Validations[i].DeclRange, wire.Validations[i].DeclRange);
  }

  // A condition that does not parse fails the variable with its diagnostics.
  wire.Validations[1].Condition = Bytes("var.size !=");
  auto bad = client::decodeVariable(wire);
  EXPECT_TRUE(bad.failed());
  ASSERT_TRUE(bad.diags.HasErrors());
  EXPECT_EQ(bad.diags[0].Subject->Filename, "variables.tf");
}

TEST(DecodeOutputTest, FlagsComeFromTheirOwnFields) {
  struct Case {
    bool sensitive, description_set, sensitive_set;
  };
  // Read down the columns, the flags are true-false-true, false-true-true and false-true-false. No
  // two columns agree, so copying a flag from the wrong field fails in at least one row.
  for (const Case& c : {Case{true, false, false}, Case{false, true, true}, Case{true, true, false}}) {
    client::Output wire;
    wire.Name = "id";
    wire.Description = "the id";
    Frag e = F("1 + 2", 2, 20, "outputs.tf");
    wire.Expr = e.bytes;
    wire.ExprRange = e.range;
    wire.Sensitive = c.sensitive;
    wire.DescriptionSet = c.description_set;
    wire.SensitiveSet = c.sensitive_set;
    wire.DeclRange = At("outputs.tf", 1, 1, 0, 11);
    auto d = client::decodeOutput(wire);
    ASSERT_FALSE(d.failed()) << d.Err().Text();
    EXPECT_EQ(d.value->Name, "id");
    EXPECT_EQ(d.value->Description, "the id");
    EXPECT_EQ(d.value->Sensitive, c.sensitive);
    EXPECT_EQ(d.value->DescriptionSet, c.description_set);
    EXPECT_EQ(d.value->SensitiveSet, c.sensitive_set);
    EXPECT_EQ(d.value->DeclRange, wire.DeclRange);
    // 1 + 2 gives 3, which shows that the expression was parsed and not kept as text.
    EXPECT_TRUE(cty::RawEquals(Eval(d.value->Expr), cty::NumberIntVal(3)));
  }
}

// Count and for-each of module calls and resources: absent exactly when
// their bytes are empty.
struct OptionalExprCase {
  const char* name;
  std::string count;
  std::string for_each;
  bool fails;
};
// Shared by the module call and resource tests, which must treat these fields alike. The row with
// both set succeeds: decoding does not enforce that count and for-each exclude each other.
// References such as var.n are parsed but not resolved.
const OptionalExprCase kOptionalExprCases[] = {
    {"neither", "", "", false},
    {"count", "2", "", false},
    {"for_each", "", "toset([\"a\"])", false},
    {"both", "var.n", "var.m", false},
    {"unparsable count", "(2", "", true},
    {"unparsable for_each", "", "{a = ", true},
};

TEST(DecodeModuleCallTest, CountAndForEach) {
  for (const auto& c : kOptionalExprCases) {
    SCOPED_TRACE(c.name);
    client::ModuleCall wire;
    wire.Name = "net";
    Frag body = F("source = \"./net\"\n", 2, 20);
    wire.Config = body.bytes;
    wire.ConfigRange = body.range;
    wire.Count = Bytes(c.count);
    wire.CountRange = At("main.tf", 3, 11, 50, 5);  // a range even without source
    wire.ForEach = Bytes(c.for_each);
    wire.ForEachRange = At("main.tf", 4, 14, 70, 5);
    auto d = client::decodeModuleCall(wire);
    if (c.fails) {
      EXPECT_TRUE(d.failed());
      ASSERT_TRUE(d.diags.HasErrors());
      // Reported inside the failing fragment (its end lies past the
      // fragment's last byte, after the appended line feed).
      const int64_t at = d.diags[0].Subject->Start.Byte;
      // The start byte tells which fragment was blamed, because count begins at 50 and for-each at
      // 70. An empty count means that the row broke the for-each.
      if (c.count.empty()) {
        EXPECT_GE(at, 70);
      } else {
        EXPECT_GE(at, 50);
        EXPECT_LT(at, 70);
      }
      continue;
    }
    ASSERT_FALSE(d.failed()) << d.Err().Text();
    EXPECT_EQ(d.value->Count.has_value(), !c.count.empty());
    EXPECT_EQ(d.value->ForEach.has_value(), !c.for_each.empty());
    if (d.value->Count) {
      // Line, column and byte all have to come from the wire range; a parser starting afresh would
      // report 1, 1, 0.
      EXPECT_EQ(d.value->Count->Range().Start, (hcl::Pos{3, 11, 50}));
    }
    if (d.value->ForEach) {
      EXPECT_EQ(d.value->ForEach->Range().Start, (hcl::Pos{4, 14, 70}));
    }
  }
}

TEST(DecodeModuleCallTest, CopiesProvidersAndVersion) {
  client::ModuleCall wire;
  wire.Name = "net";
  wire.SourceAddr = "registry.example.org/vz/net/vidozud";
  wire.SourceAddrRange = At("main.tf", 2, 12, 30, 37);
  wire.SourceSet = true;
  wire.Version = "~> 1.2";
  wire.VersionRange = At("main.tf", 3, 13, 80, 8);
  wire.DeclRange = At("main.tf", 1, 1, 0, 14);
  // The body has no bytes, and its range is empty where the declaration ends, at byte 14. The file
  // name still matters, since it selects the native or the JSON syntax, so the range cannot simply
  // be left out.
  wire.ConfigRange = At("main.tf", 1, 15, 14, 0);
  configs::ProviderConfigRef child{"vidozud", At("main.tf", 5, 5, 100, 7), "", std::nullopt};
  configs::ProviderConfigRef parent{"vidozud", At("main.tf", 5, 15, 110, 12), "west", At("main.tf", 5, 23, 118, 4)};
  // Each pair holds the child's reference first and the parent's second. The second pair has no
  // parent, which must stay absent and not turn into an empty reference.
  wire.Providers = {{child, parent}, {child, std::nullopt}};
  auto d = client::decodeModuleCall(wire);
  ASSERT_FALSE(d.failed()) << d.Err().Text();
  const configs::ModuleCall& m = *d.value;
  EXPECT_EQ(m.Name, "net");
  EXPECT_EQ(m.SourceAddr, wire.SourceAddr);
  EXPECT_EQ(m.SourceAddrRange, wire.SourceAddrRange);
  EXPECT_TRUE(m.SourceSet);
  EXPECT_EQ(version::String(m.Version.Required), "~> 1.2");
  EXPECT_EQ(m.Version.DeclRange, wire.VersionRange);
  EXPECT_EQ(m.DeclRange, wire.DeclRange);
  ASSERT_EQ(m.Providers.size(), 2u);
  EXPECT_EQ(m.Providers[0].InParent->Alias, "west");
  EXPECT_EQ(m.Providers[0].InParent->AliasRange, parent.AliasRange);
  EXPECT_EQ(m.Providers[0].InChild->NameRange, child.NameRange);
  EXPECT_FALSE(m.Providers[1].InParent.has_value());
  EXPECT_FALSE(m.Config.IsJSON());

  wire.Version = "one point two";
  // The reference from OnlyDiag points into the temporary result, which lives until the comparison
  // has finished. Storing the reference for later use would leave it dangling.
  EXPECT_EQ(OnlyDiag(client::decodeModuleCall(wire)).Summary, "Failed to reparse version constraint");
}

TEST(DecodeResourceTest, CountAndForEach) {
  for (const auto& c : kOptionalExprCases) {
    SCOPED_TRACE(c.name);
    client::Resource wire;
    wire.Count = Bytes(c.count);
    wire.CountRange = At("main.tf", 3, 11, 50, 5);
    wire.ForEach = Bytes(c.for_each);
    wire.ForEachRange = At("main.tf", 4, 14, 70, 5);
    // No body bytes are sent, but the range still names a .tf file, which the decoder needs to
    // choose a syntax. Without it the valid rows would fail for a reason unrelated to count or
    // for-each.
    wire.ConfigRange = At("main.tf", 2, 1, 20, 0);
    auto d = client::decodeResource(wire);
    EXPECT_EQ(d.failed(), c.fails) << d.Err().Text();
    if (c.fails) continue;
    EXPECT_EQ(d.value->Count.has_value(), !c.count.empty());
    EXPECT_EQ(d.value->ForEach.has_value(), !c.for_each.empty());
  }
}

TEST(DecodeResourceTest, ManagedPartOnlyWhenSent) {
  client::Resource wire;
  // The mode is passed through as a plain number, without a check against known modes. It does not
  // decide either whether a managed part exists.
  wire.Mode = 77;
  wire.Name = "vm";
  wire.Type = "vidozud_linux_virtual_machine";
  Frag body = F("size = \"Standard_B1s\"\n", 2, 40);
  wire.Config = body.bytes;
  wire.ConfigRange = body.range;
  wire.ProviderConfigRef = configs::ProviderConfigRef{"vidozud", At("main.tf", 3, 14, 70, 7), "west",
                                                      At("main.tf", 3, 22, 78, 4)};
  wire.Provider = {"vidozud", "vidozud", "registry.example.org"};
  wire.DeclRange = At("main.tf", 1, 1, 0, 38);
  wire.TypeRange = At("main.tf", 1, 10, 9, 31);

  auto d = client::decodeResource(wire);
  ASSERT_FALSE(d.failed()) << d.Err().Text();
  const configs::Resource& r = *d.value;
  EXPECT_FALSE(r.Managed.has_value());
  EXPECT_EQ(r.Mode, 77);
  EXPECT_EQ(r.Name, "vm");
  EXPECT_EQ(r.Type, "vidozud_linux_virtual_machine");
  ASSERT_TRUE(r.ProviderConfigRef.has_value());
  EXPECT_EQ(r.ProviderConfigRef->Alias, "west");
  EXPECT_EQ(r.ProviderConfigRef->AliasRange, wire.ProviderConfigRef->AliasRange);
  EXPECT_EQ(r.Provider, wire.Provider);
  EXPECT_EQ(r.DeclRange, wire.DeclRange);
  EXPECT_EQ(r.TypeRange, wire.TypeRange);
  hcl::Diagnostics diags;
  auto attrs = r.Config.JustAttributes(diags);
  ASSERT_EQ(attrs.size(), 1u);
  EXPECT_EQ(attrs[0].NameRange, At("main.tf", 2, 3, 40, 4));

  // With a managed part: connection, provisioners in order, flags.
  client::ManagedResource managed;
  client::Connection conn;
  Frag cb = F("host = \"10.0.0.1\"\n", 5, 120);
  conn.Config = cb.bytes;
  conn.ConfigRange = cb.range;
  conn.DeclRange = At("main.tf", 4, 3, 100, 10);
  managed.Connection = conn;
  // The two provisioners differ in their type alone, which is what the order check below relies
  // on.
  for (const char* type : {"local-exec", "remote-exec"}) {
    client::Provisioner p;
    p.Type = type;
    Frag pb = F("command = \"true\"\n", 8, 200);
    p.Config = pb.bytes;
    p.ConfigRange = pb.range;
    p.When = 1;
    p.OnFailure = 2;
    p.DeclRange = At("main.tf", 7, 3, 180, 11);
    p.TypeRange = At("main.tf", 7, 15, 192, 12);
    managed.Provisioners.push_back(p);
  }
  // A connection of its own for the second provisioner only. The first must not inherit it, nor
  // the connection of the resource.
  managed.Provisioners[1].Connection = conn;
  // This sets a value without its "set" flag, and the next line sets a "set" flag without its
  // value. The decoder has to copy all of them independently and may not derive one from the
  // other.
  managed.CreateBeforeDestroy = true;
  managed.PreventDestroySet = true;
  wire.Managed = managed;
  // This replaces the value that `r` refers to, so `r` must not be read from here on.
  d = client::decodeResource(wire);
  ASSERT_FALSE(d.failed()) << d.Err().Text();
  ASSERT_TRUE(d.value->Managed.has_value());
  const configs::ManagedResource& m = *d.value->Managed;
  ASSERT_TRUE(m.Connection.has_value());
  EXPECT_EQ(m.Connection->DeclRange, conn.DeclRange);
  ASSERT_EQ(m.Provisioners.size(), 2u);
  EXPECT_EQ(m.Provisioners[0].Type, "local-exec");
  EXPECT_FALSE(m.Provisioners[0].Connection.has_value());
  EXPECT_EQ(m.Provisioners[1].Type, "remote-exec");
  EXPECT_TRUE(m.Provisioners[1].Connection.has_value());
  EXPECT_EQ(m.Provisioners[1].When, 1);
  EXPECT_EQ(m.Provisioners[1].OnFailure, 2);
  EXPECT_EQ(m.Provisioners[1].TypeRange, managed.Provisioners[1].TypeRange);
  EXPECT_TRUE(m.CreateBeforeDestroy);
  EXPECT_FALSE(m.PreventDestroy);
  EXPECT_FALSE(m.IgnoreAllChanges);
  EXPECT_FALSE(m.CreateBeforeDestroySet);
  EXPECT_TRUE(m.PreventDestroySet);

  // A broken fragment anywhere below fails the resource.
  for (auto break_it : std::vector<std::function<void(client::ManagedResource&)>>{
           [](client::ManagedResource& m) { m.Connection->Config = Bytes("host = "); },
           [](client::ManagedResource& m) { m.Provisioners[0].Config = Bytes("command = \"x"); },
           [](client::ManagedResource& m) { m.Provisioners[1].Connection->Config = Bytes("= 1"); },
       }) {
    // Works on a copy, so each round has one broken fragment and `wire` stays valid for the next.
    // The three rounds cover the resource's connection, a provisioner's body and a provisioner's
    // own connection, which lies deepest.
    client::Resource broken = wire;
    break_it(*broken.Managed);
    auto b = client::decodeResource(broken);
    EXPECT_TRUE(b.failed());
    EXPECT_TRUE(b.diags.HasErrors());
    EXPECT_FALSE(b.value.has_value());
  }
}

TEST(DecodeBackendTest, AbsentOrParsedInEitherSyntax) {
  // Like a provider, a backend may be missing: null gives no value and no failure.
  auto none = client::decodeBackend(nullptr);
  EXPECT_FALSE(none.failed());
  EXPECT_FALSE(none.value.has_value());

  client::Backend wire;
  wire.Type = "local";
  wire.Config = Bytes("{\"path\": \"state\"}");
  // The .tf.json ending selects the JSON parser for these 17 bytes, from 40 to 57. The syntax is
  // taken from the file name and not guessed from the leading brace.
  wire.ConfigRange = At("backend.tf.json", 3, 18, 40, 17);
  wire.TypeRange = At("backend.tf.json", 3, 6, 28, 7);
  wire.DeclRange = At("backend.tf.json", 3, 6, 28, 30);
  auto d = client::decodeBackend(&wire);
  ASSERT_FALSE(d.failed()) << d.Err().Text();
  EXPECT_EQ(d.value->Type, "local");
  EXPECT_TRUE(d.value->Config.IsJSON());
  EXPECT_EQ(d.value->TypeRange, wire.TypeRange);
  EXPECT_EQ(d.value->DeclRange, wire.DeclRange);
}

TEST(DecodeRequiredProvidersTest, EntriesUnderTheirKeys) {
  client::RequiredProviders wire;
  // The empty range makes this a provider without a version constraint, while "b" has one. Both
  // must appear under their own keys, so leaving out a constraint does not drop the entry.
  wire.RequiredProviders["a"] = {"a", "vz/a", {"a", "vz", "registry.example.org"}, "", Empty(5), At("v.tf", 2, 3, 5, 4)};
  wire.RequiredProviders["b"] = {"b", "vz/b", {"b", "vz", "registry.example.org"}, ">= 2", At("v.tf", 3, 20, 40, 6),
                                 At("v.tf", 3, 3, 23, 30)};
  wire.DeclRange = At("v.tf", 1, 3, 0, 18);
  auto d = client::decodeRequiredProviders(&wire);
  ASSERT_FALSE(d.failed()) << d.Err().Text();
  ASSERT_EQ(d.value->RequiredProviders.size(), 2u);
  EXPECT_TRUE(d.value->RequiredProviders.at("a").Requirement.Required.empty());
  EXPECT_EQ(d.value->RequiredProviders.at("b").Requirement.Required.size(), 1u);
  EXPECT_EQ(d.value->RequiredProviders.at("b").Name, "b");
  EXPECT_EQ(d.value->RequiredProviders.at("b").DeclRange, At("v.tf", 3, 3, 23, 30));
  EXPECT_EQ(d.value->DeclRange, wire.DeclRange);
}

}  // namespace
