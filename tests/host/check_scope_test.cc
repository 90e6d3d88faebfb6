// What a check hands a rule, so that the two engines cannot be told apart:
// bodies travel as fragments that parse again where they were written (the
// rules of a plug-in re-parse them; the built-in runner decodes the same
// records), and a wanted type that the plug-in protocol cannot carry fails
// in this process as its request would.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "cty/type.h"
#include "host/config/module.h"
#include "host/engine/check_scope.h"
#include "host/engine/module_runner.h"
#include "host/engine/runner_service.h"
#include "host/eval/evaluator.h"
#include "sdk/ostrel/client/decode.h"
#include "sdk/terraform/configs/configs.h"

namespace {

constexpr char kMain[] = R"(terraform {
  backend "local" {
    path = "state"
  }
}
provider "vidozud" {
  region = "west"
  features {}
}
resource "vidozud_key_vault" "v" {
  name = "a<b"
  network_acls {
    bypass = "None"
  }
  tag { k = "one-line" }
  empty {}
}
module "m" {
  source = "./m"
  sku    = "Basic"
}
)";

constexpr char kJSON[] = R"({"resource": {"vidozud_lb": {"l": {"sku": "Huge", "frontend": {"name": "f"}}}}})";

// The attribute `name` of `body`, as written; "" when it has none.
std::string Written(const hcl::Body& body, const std::string& name) {
  hcl::Diagnostics diags;
  hcl::Body remain;
  hcl::BodyContent c = body.PartialContent(hcl::BodySchema{{{name, false}}, {}}, &remain, diags);
  return c.Attr(name) ? std::string(c.Attr(name)->Expr.SourceText()) : "";
}

TEST(CheckScopeTest, BodiesTravelAsFragmentsThatParseAgain) {
  std::unique_ptr<host::Module> m = host::ParseModule("d", {{"d/main.tf", kMain}, {"d/lb.tf.json", kJSON}});
  ASSERT_TRUE(m->errors.empty()) << m->errors[0].Summary << ": " << m->errors[0].Detail;
  std::vector<host::LintError> errors;
  host::Evaluator evaluator(*m, host::VariableInputs{}, errors);
  const host::RuleBlocks blocks;
  host::CheckScope scope(*m, evaluator, blocks);

  auto resource = client::decodeResource(scope.WireResource(0));
  ASSERT_FALSE(resource.failed()) << resource.Err().Text();
  EXPECT_EQ(Written(resource.value->Config, "name"), "\"a<b\"");
  EXPECT_EQ(resource.value->Config.SrcRange().Start.Line, 10);
  auto json = client::decodeResource(scope.WireResource(1));
  ASSERT_FALSE(json.failed()) << json.Err().Text();
  EXPECT_EQ(Written(json.value->Config, "sku"), "\"Huge\"");
  auto call = client::decodeModuleCall(scope.WireModuleCall("m"));
  ASSERT_FALSE(call.failed()) << call.Err().Text();
  EXPECT_EQ(Written(call.value->Config, "sku"), "\"Basic\"");
  std::optional<client::Backend> backend = scope.WireBackend();
  ASSERT_TRUE(backend);
  auto decoded_backend = client::decodeBackend(&*backend);
  ASSERT_FALSE(decoded_backend.failed()) << decoded_backend.Err().Text();
  EXPECT_EQ(Written(decoded_backend.value->Config, "path"), "\"state\"");
  std::optional<client::Provider> provider = scope.WireRootProvider("vidozud");
  ASSERT_TRUE(provider);
  auto decoded_provider = client::decodeProvider(&*provider);
  ASSERT_FALSE(decoded_provider.failed()) << decoded_provider.Err().Text();
  EXPECT_EQ(Written(decoded_provider.value->Config, "region"), "\"west\"");
  client::Config config = scope.WireConfig();
  auto decoded_config = client::decodeConfig(&config);
  ASSERT_FALSE(decoded_config.failed()) << decoded_config.Err().Text();

  // Nested blocks, in every form a body takes: several lines, one line, none.
  host::RunnerService service(scope);
  for (const auto& [type, attribute, want] :
       std::vector<std::tuple<std::string, std::string, std::string>>{
           {"network_acls", "bypass", "\"None\""}, {"tag", "k", "\"one-line\""}, {"empty", "x", ""}}) {
    server::BlocksResponse blocks;
    ASSERT_TRUE(service.Blocks(server::BlocksRequest{"vidozud_key_vault", type}, &blocks).ok());
    ASSERT_EQ(blocks.Blocks.size(), 1u) << type;
    auto block = client::decodeBlock(blocks.Blocks[0]);
    ASSERT_FALSE(block.failed()) << type << ": " << block.Err().Text();
    EXPECT_EQ(Written(block.value->Body, attribute), want) << type;
  }
  server::BlocksResponse frontends;
  ASSERT_TRUE(service.Blocks(server::BlocksRequest{"vidozud_lb", "frontend"}, &frontends).ok());
  ASSERT_EQ(frontends.Blocks.size(), 1u);
  auto frontend = client::decodeBlock(frontends.Blocks[0]);
  ASSERT_FALSE(frontend.failed()) << frontend.Err().Text();
  EXPECT_EQ(Written(frontend.value->Body, "name"), "\"f\"");

  // The built-in runner hands out the bodies a plug-in would parse: the
  // same ranges, also where a missing attribute is reported.
  std::vector<host::Issue> issues;
  host::ModuleRunner runner(scope, issues);
  for (const std::string type : {"network_acls", "tag", "empty"}) {
    server::BlocksResponse blocks;
    ASSERT_TRUE(service.Blocks(server::BlocksRequest{"vidozud_key_vault", type}, &blocks).ok());
    auto wire = client::decodeBlock(blocks.Blocks[0]);
    ASSERT_FALSE(wire.failed());
    int walked = 0;
    base::Error err = runner.WalkResourceBlocks("vidozud_key_vault", type, [&](const ostrel::ConfigBlock& b) {
      ++walked;
      EXPECT_EQ(b.Body.SrcRange(), wire.value->Body.SrcRange()) << type;
      EXPECT_EQ(b.Body.MissingItemRange(), wire.value->Body.MissingItemRange()) << type;
      EXPECT_EQ(b.DefRange, wire.value->DefRange) << type;
      return base::Error();
    });
    ASSERT_TRUE(err.ok()) << err.Text();
    EXPECT_EQ(walked, 1) << type;
  }

  // The fragment of a block body stands where its text is, inside the braces.
  const hcl::Body body = m->resources[0].body();
  host::Fragment f = host::FragmentOf(body);
  EXPECT_EQ(f.text, m->FindFile("d/main.tf")->bytes().substr(f.range.Start.Byte, f.range.End.Byte - f.range.Start.Byte));
  EXPECT_EQ(f.text.front(), '\n');
  EXPECT_EQ(f.text.back(), '\n');
  EXPECT_EQ(f.range.Start.Column, 35);
  EXPECT_EQ(f.range.End.Column, 1);
}

TEST(CheckScopeTest, WantedTypesThePluginProtocolCannotCarryFailAlike) {
  std::unique_ptr<host::Module> m = host::ParseModule("d", {{"d/main.tf", kMain}});
  std::vector<host::LintError> errors;
  host::Evaluator evaluator(*m, host::VariableInputs{}, errors);
  const host::RuleBlocks blocks;
  host::CheckScope scope(*m, evaluator, blocks);
  std::vector<host::Issue> issues;
  host::ModuleRunner runner(scope, issues);
  std::optional<hcl::Attribute> name = host::AttributeOf(m->resources[0].body(), {}, "name");
  ASSERT_TRUE(name);

  std::string value;
  const cty::Type string = cty::Type::String();
  ASSERT_TRUE(runner.EvaluateExpr(name->Expr, &value, &string).ok());
  EXPECT_EQ(value, "a<b");
  // The texts of the request's encoding, which nests for a nested type.
  const std::string refused = "gob: type not registered for interface: cty.pseudoTypeDynamic";
  for (const auto& [want, text] : std::vector<std::pair<cty::Type, std::string>>{
           {cty::Type::Dynamic(), "error encoding cty.Type: " + refused},
           {cty::Type::List(cty::Type::Dynamic()), "error encoding cty.Type: error encoding cty.Type: " + refused}}) {
    value = "kept";
    EXPECT_EQ(runner.EvaluateExpr(name->Expr, &value, &want).Text(), text);
    EXPECT_EQ(value, "kept");
  }
}

// A whole-resource walk hands out the body merged with its override files,
// said to stand past the end of the base file: a plug-in cuts no source
// text there, so the host evaluates such an expression where it was written,
// and so does the built-in runner.
TEST(CheckScopeTest, ExpressionsOfMergedBodiesEvaluateWhereTheyWereWritten) {
  std::unique_ptr<host::Module> m = host::ParseModule(
      "d", {{"d/main.tf", "resource \"vidozud_x\" \"a\" {\n  sku  = \"Basic\"\n  size = 1\n}\n"},
            {"d/override.tf", "resource \"vidozud_x\" \"a\" {\n  sku  = \"Bad\"\n  zone = var.missing\n}\n"}});
  ASSERT_TRUE(m->errors.empty());
  std::vector<host::LintError> errors;
  host::Evaluator evaluator(*m, host::VariableInputs{}, errors);
  const host::RuleBlocks blocks;
  host::CheckScope scope(*m, evaluator, blocks);
  host::RunnerService service(scope);
  std::vector<host::Issue> issues;
  host::ModuleRunner runner(scope, issues);

  std::map<std::string, std::string> built_in, plugin;
  base::Error err = runner.WalkResources("vidozud_x", [&](const configs::Resource& r) {
    hcl::Diagnostics diags;
    for (const hcl::Attribute& a : r.Config.JustAttributes(diags)) {
      std::string value;
      base::Error e = runner.EvaluateExpr(a.Expr, &value, nullptr);
      built_in[a.Name] = e.ok() ? value : "!" + e.Text();
      // What the plug-in sends: the text it cuts from the file, none here.
      server::EvalExprRequest req;
      req.ExprRange = a.Expr.Range();
      req.Type.type = cty::Type::String();
      server::EvalExprResponse resp;
      EXPECT_TRUE(service.EvalExpr(req, &resp).ok()) << a.Name;
      plugin[a.Name] = resp.Err.ok() ? resp.Val.value.AsString() : "!" + resp.Err.Text();
    }
    return base::Error();
  });
  ASSERT_TRUE(err.ok()) << err.Text();
  const std::map<std::string, std::string> want = {
      {"sku", "Bad"},
      {"size", "1"},
      {"zone", "!Failed to evaluate d/override.tf:3; d/override.tf:3,13-21: Unsupported attribute; This object does "
               "not have an attribute named \"missing\"."}};
  EXPECT_EQ(built_in, want);
  EXPECT_EQ(plugin, want);
}

}  // namespace
