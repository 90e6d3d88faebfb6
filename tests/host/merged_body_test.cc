// What the whole-resource walks hand out for a block that override files
// change: the merged body, whose ranges lead back to where each item was
// written.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>

#include "host/eval/evaluator.h"
#include "host/config/module.h"
#include "host/engine/runner_service.h"
#include "sdk/ostrel/client/decode.h"

namespace {

constexpr char kMain[] = R"(resource "vidozud_x" "a" {
  count = 2
  sku   = "Basic"
  size  = 1
  tag {
    k = 1
  }
  net {
    n = 1
  }
}

resource "vidozud_x" "plain" {
  sku = "Basic"
}
)";

constexpr char kOverride[] = R"(resource "vidozud_x" "a" {
  for_each = { one = 1 }
  sku      = "Bad"
  zone     = var.missing
  net {
    n = 2
  }
}
)";

std::string Text(const std::vector<uint8_t>& b) { return std::string(b.begin(), b.end()); }

TEST(MergedBodyTest, WholeResourceWalksSeeOverrides) {
  std::unique_ptr<host::Module> m =
      host::ParseModule("d", {{"d/main.tf", kMain}, {"d/override.tf", kOverride}});
  ASSERT_TRUE(m->errors.empty()) << m->errors[0].Summary;
  host::Evaluator evaluator(*m, std::map<std::string, cty::Value>{}, "d");
  host::RunnerService service(*m, evaluator, {});

  server::ResourcesResponse walked;
  ASSERT_TRUE(service.Resources(server::ResourcesRequest{"vidozud_x"}, &walked).ok());
  ASSERT_EQ(walked.Resources.size(), 2u);
  // The resource without overrides is handed out as written.
  const hcl::Range& plain = walked.Resources[1].ConfigRange;
  EXPECT_EQ(plain.Filename, "d/main.tf");
  EXPECT_EQ(Text(walked.Resources[1].Config),
            std::string(kMain).substr(plain.Start.Byte, plain.End.Byte - plain.Start.Byte));

  // Config() hands out the same merged view.
  server::ConfigResponse config;
  ASSERT_TRUE(service.Config(server::ConfigRequest{}, &config).ok());
  EXPECT_EQ(Text(config.Config->Module->ManagedResources.at("vidozud_x.a").Config), Text(walked.Resources[0].Config));

  auto decoded = client::decodeResource(walked.Resources[0]);
  ASSERT_FALSE(decoded.failed()) << decoded.Err().Text();
  hcl::Diagnostics diags;
  hcl::BodyContent c = decoded.value->Config.Content(
      hcl::BodySchema{{{"count"}, {"for_each"}, {"sku"}, {"size"}, {"zone"}}, {{"tag", {}}, {"net", {}}}}, diags);
  ASSERT_FALSE(diags.HasErrors()) << diags.ToError().Text();
  EXPECT_EQ(c.Attr("count"), nullptr);  // for_each of the override drops it
  ASSERT_NE(c.Attr("for_each"), nullptr);
  ASSERT_NE(c.Attr("sku"), nullptr);
  ASSERT_NE(c.Attr("size"), nullptr);
  ASSERT_EQ(c.Blocks.size(), 2u);
  EXPECT_EQ(c.Blocks[0].Type, "tag");
  hcl::BodyContent net = c.Blocks[1].Body.Content(hcl::BodySchema{{{"n"}}, {}}, diags);
  ASSERT_NE(net.Attr("n"), nullptr);
  EXPECT_EQ(net.Attr("n")->Expr.SourceText(), "2");

  // An issue on an expression of either file is placed where it was written.
  struct Case {
    const char* attribute;
    const char* file;
    int64_t line, column;
  } cases[] = {{"sku", "d/override.tf", 3, 14}, {"size", "d/main.tf", 4, 11}, {"for_each", "d/override.tf", 2, 14}};
  for (const Case& k : cases) {
    const hcl::Expression& e = c.Attr(k.attribute)->Expr;
    server::EmitIssueRequest issue;
    issue.Message = "m";
    issue.Location = e.Range();
    issue.Expr = std::vector<uint8_t>(e.SourceText().begin(), e.SourceText().end());
    ASSERT_TRUE(service.EmitIssue(issue, nullptr).ok());
    std::vector<host::Issue> got = service.TakeIssues();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].Range.Filename, k.file) << k.attribute;
    EXPECT_EQ(got[0].Range.Start.Line, k.line) << k.attribute;
    EXPECT_EQ(got[0].Range.Start.Column, k.column) << k.attribute;
    const hcl::Range& at = got[0].Range;
    EXPECT_EQ(m->FindFile(k.file)->bytes().substr(at.Start.Byte, at.End.Byte - at.Start.Byte), e.SourceText())
        << k.attribute;
  }

  // Lines and columns that cannot be in the text are not trusted; a range
  // across items is the whole block.
  {
    const hcl::Range sku = c.Attr("sku")->Expr.Range();
    server::EmitIssueRequest issue;
    issue.Location = sku;
    issue.Location.Start.Line = INT64_MAX;
    issue.Location.Start.Column = INT64_MIN;
    issue.Location.End.Line = INT64_MIN;
    ASSERT_TRUE(service.EmitIssue(issue, nullptr).ok());
    issue.Location = hcl::Range{sku.Filename, sku.Start, c.Attr("size")->Expr.Range().End};
    ASSERT_TRUE(service.EmitIssue(issue, nullptr).ok());
    std::vector<host::Issue> got = service.TakeIssues();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].Range.Filename, "d/override.tf");
    EXPECT_EQ(got[0].Range.Start.Line, 3);  // the item's line and first column
    EXPECT_EQ(got[0].Range.Start.Column, 3);
    EXPECT_EQ(got[1].Range.Filename, "d/main.tf");
    EXPECT_EQ(got[1].Range.Start.Byte, m->resources[0].body().SrcRange().Start.Byte);
    EXPECT_EQ(got[1].Range.End.Byte, m->resources[0].body().SrcRange().End.Byte);
  }

  // Evaluation reads the merged value, and names the place it was written.
  auto eval = [&](const char* attribute) {
    const hcl::Expression& e = c.Attr(attribute)->Expr;
    server::EvalExprRequest req;
    req.Expr = std::vector<uint8_t>(e.SourceText().begin(), e.SourceText().end());
    req.ExprRange = e.Range();
    req.Type.type = cty::Type::String();
    server::EvalExprResponse resp;
    EXPECT_TRUE(service.EvalExpr(req, &resp).ok());
    return resp;
  };
  server::EvalExprResponse sku = eval("sku");
  ASSERT_TRUE(sku.Err.ok()) << sku.Err.Text();
  EXPECT_EQ(sku.Val.value.AsString(), "Bad");
  server::EvalExprResponse zone = eval("zone");
  EXPECT_NE(zone.Err.Text().find("d/override.tf:4"), std::string::npos) << zone.Err.Text();
}

}  // namespace
