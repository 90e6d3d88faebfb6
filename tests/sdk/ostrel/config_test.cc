#include "sdk/ostrel/config.h"

#include <gtest/gtest.h>

#include "hcl/diagnostics.h"

namespace {

ostrel::MarshalledConfig Marshalled(std::string body, std::string file = ".ostrel.hcl") {
  ostrel::MarshalledConfig m;
  m.Rules["vidozud_lb_invalid_sku"] = std::make_shared<ostrel::RuleConfig>(ostrel::RuleConfig{"x", false});
  m.DisabledByDefault = true;
  m.BodyBytes.assign(body.begin(), body.end());
  m.BodyRange = hcl::Range{std::move(file), {5, 3, 60}, {9, 1, 100}};
  return m;
}

TEST(UnmarshalTest, CopiesTheChoiceAndParsesTheBody) {
  auto c = Marshalled("rule \"a\" {\n  enabled = true\n}\n").Unmarshal();
  ASSERT_TRUE(c.ok()) << c.error().Text();
  EXPECT_TRUE(c->DisabledByDefault);
  ASSERT_EQ(c->Rules.size(), 1u);
  EXPECT_FALSE(c->Rules.at("vidozud_lb_invalid_sku")->Enabled);
  hcl::Diagnostics diags;
  // The schema takes no attributes and one block type with a single label; the keyword `rule` then
  // covers bytes 60 to 64.
  auto content = c->Body.Content({{}, {{"rule", {"name"}}}}, diags);
  ASSERT_FALSE(diags.HasErrors()) << diags.Error();
  ASSERT_EQ(content.Blocks.size(), 1u);
  // Positions count on from where the body stands in the host's file.
  EXPECT_EQ(content.Blocks[0].TypeRange, (hcl::Range{".ostrel.hcl", {5, 3, 60}, {5, 7, 64}}));
}

TEST(UnmarshalTest, SyntaxErrorsNameTheHostsFile) {
  // Even a ".tf.json" name is parsed as native syntax.
  for (const char* file : {".ostrel.hcl", "config.tf.json"}) {
    auto c = Marshalled("rule {\n  enabled = \n}\n", file).Unmarshal();
    ASSERT_FALSE(c.ok()) << file;
    const auto* diags = c.error().As<hcl::Diagnostics>();
    ASSERT_NE(diags, nullptr);
    ASSERT_TRUE((*diags)[0].Subject.has_value());
    EXPECT_EQ((*diags)[0].Subject->Filename, file);
    EXPECT_GE((*diags)[0].Subject->Start.Line, 5);
    // `rfind` from position 0 can match at the start alone, so this is a prefix test.
    EXPECT_EQ(c.error().Text().rfind(std::string(file) + ":", 0), 0u) << c.error().Text();
  }
}

}  // namespace
