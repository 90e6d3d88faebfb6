// The record of installed modules, read as the outside input it is.
#include "host/config/module_manifest.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(ModuleManifestTest, ReadsTheEntries) {
  auto m = host::ParseModuleManifest(R"({"Modules":[
    {"Key":"","Source":"","Dir":"."},
    {"Key":"vpc","Source":"registry.example/acme/vpc/cloud","Version":"5.1.0","Dir":".terraform/modules/vpc",
     "Extra":{"nested":[1,2,{"x":null}]}},
    {"Key":"vpc.subnets","Source":"./modules/subnets","Dir":".terraform/modules/vpc/modules/subnets"}
  ], "Other": true})");
  ASSERT_TRUE(m.ok()) << m.error().Text();
  ASSERT_EQ(m->modules.size(), 3u);
  const host::InstalledModule& vpc = m->modules.at("vpc");
  EXPECT_EQ(vpc.source, "registry.example/acme/vpc/cloud");
  EXPECT_EQ(vpc.version, "5.1.0");
  EXPECT_EQ(vpc.dir, ".terraform/modules/vpc");
  EXPECT_EQ(m->modules.at("vpc.subnets").version, "");
  EXPECT_EQ(m->modules.at("").dir, ".");
  ASSERT_TRUE(host::ParseModuleManifest(R"({"Modules":[]})").ok());
}

TEST(ModuleManifestTest, SaysWhatIsWrong) {
  const std::string deep = "{\"x\":" + std::string(100, '[') + std::string(100, ']') + ",\"Modules\":[]}";
  struct Case {
    std::string input;
    std::string error;
  } cases[] = {
      {"", "not valid JSON at byte 0"},
      {"{\"Modules\":[", "not valid JSON at byte 12"},
      {"{\"Modules\":[]} x", "not valid JSON at byte 15"},
      {"\"Modules\"", "it is not a JSON object"},
      {"[]", "it is not a JSON object"},
      {"{}", "it has no \"Modules\" list"},
      {R"({"Modules":{}})", "\"Modules\" is not a list"},
      {R"({"Modules":"x"})", "\"Modules\" is not a list"},
      {R"({"Modules":[],"Modules":[]})", "it has two \"Modules\" lists"},
      {R"({"Modules":[1]})", "entry 0 of \"Modules\" is not an object"},
      {R"({"Modules":[{"Key":"a","Dir":"d"},[]]})", "entry 1 of \"Modules\" is not an object"},
      {R"({"Modules":[{"Key":"a"}]})", "entry 1 of \"Modules\" has no \"Dir\""},
      {R"({"Modules":[{"Dir":"d"}]})", "entry 1 of \"Modules\" has no \"Key\""},
      {R"({"Modules":[{"Key":7,"Dir":"d"}]})", "\"Key\" of entry 1 of \"Modules\" is not a string"},
      {R"({"Modules":[{"Key":"a","Dir":{"x":1}}]})", "\"Dir\" of entry 1 of \"Modules\" is not a string"},
      {R"({"Modules":[{"Key":"a","Dir":"d"},{"Key":"a","Dir":"e"}]})",
       "entry 2 of \"Modules\" repeats the key \"a\""},
      {deep, "it is nested deeper than 64 levels"},
      {"{\"Modules\":[{\"Key\":\"\xff\",\"Dir\":\"d\"}]}", "not valid JSON at byte 20"},
  };
  for (const Case& c : cases) {
    auto m = host::ParseModuleManifest(c.input);
    ASSERT_FALSE(m.ok()) << c.input;
    EXPECT_EQ(m.error().Text(), c.error) << c.input;
  }
}

}  // namespace
