#include "host/options.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

TEST(OptionsTest, ParsesFlagsAndValues) {
  auto o = host::ParseOptions({"--recursive", "--format", "sarif", "--var", "a=b=c", "--var=x=1", "--only",
                               "r1", "--only=r2", "--disable-rule", "d", "dir1", "--", "--weird-dir"});
  ASSERT_TRUE(o.ok()) << o.error().Text();
  EXPECT_TRUE(o->recursive);
  EXPECT_EQ(o->format, host::Format::kSARIF);
  ASSERT_EQ(o->vars.size(), 2u);
  EXPECT_EQ(o->vars[0], (std::pair<std::string, std::string>{"a", "b=c"}));
  EXPECT_EQ(o->vars[1], (std::pair<std::string, std::string>{"x", "1"}));
  EXPECT_EQ(o->onlyRules, (std::vector<std::string>{"r1", "r2"}));
  EXPECT_EQ(o->disableRules, std::vector<std::string>{"d"});
  EXPECT_EQ(o->paths, (std::vector<std::string>{"dir1", "--weird-dir"}));

  auto d = host::ParseOptions({});
  ASSERT_TRUE(d.ok());
  EXPECT_EQ(d->paths, std::vector<std::string>{"."});
}

TEST(OptionsTest, RejectsBadArguments) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{"--format", "xml"}, "unknown format \"xml\" (default, json, sarif, compact, checkstyle, junit)"},
      {{"--var", "novalue"}, "--var needs NAME=VALUE, got \"novalue\""},
      {{"--plugin"}, "option --plugin needs a value"},
      {{"--bogus"}, "unknown option --bogus (see --help)"},
      {{"--recursive=yes"}, "option --recursive takes no value"},
      {{"--color", "pink"}, "--color takes auto, always or never"},
  };
  for (const auto& c : cases) {
    auto o = host::ParseOptions(c.args);
    ASSERT_FALSE(o.ok());
    EXPECT_EQ(o.error().Text(), c.error);
  }
}

TEST(DiscoverTest, FindsConfigurationFiles) {
  namespace fs = std::filesystem;
  fs::path root = fs::temp_directory_path() / ("discover-" + std::to_string(::getpid()));
  fs::remove_all(root);
  for (const char* f : {"a/main.tf", "a/b.tf.json", "a/notes.txt", "a/.hidden.tf", "a/sub/x.tf", "a/.terraform/m/y.tf",
                        "a/.git/z.tf", "a/empty/readme.md"}) {
    fs::create_directories((root / f).parent_path());
    std::ofstream(root / f) << "";
  }
  std::string a = (root / "a").string();

  auto flat = host::DiscoverModules({a}, false);
  ASSERT_TRUE(flat.ok());
  ASSERT_EQ(flat->size(), 1u);
  EXPECT_EQ((*flat)[0].files, (std::vector<std::string>{a + "/b.tf.json", a + "/main.tf"}));

  auto deep = host::DiscoverModules({a}, true);
  ASSERT_TRUE(deep.ok());
  ASSERT_EQ(deep->size(), 2u);
  EXPECT_EQ((*deep)[1].files, std::vector<std::string>{a + "/sub/x.tf"});

  auto file = host::DiscoverModules({a + "/sub/x.tf"}, false);
  ASSERT_TRUE(file.ok());
  EXPECT_EQ((*file)[0].dir, a + "/sub");

  // A named file loads its whole directory (one module) but limits the report to it.
  auto named = host::DiscoverModules({a + "/main.tf"}, false);
  ASSERT_TRUE(named.ok());
  ASSERT_EQ(named->size(), 1u);
  EXPECT_EQ((*named)[0].files, (std::vector<std::string>{a + "/b.tf.json", a + "/main.tf"}));
  EXPECT_EQ((*named)[0].only, std::vector<std::string>{a + "/main.tf"});
  auto whole = host::DiscoverModules({a}, false);
  ASSERT_TRUE(whole.ok());
  EXPECT_TRUE((*whole)[0].only.empty());

  EXPECT_FALSE(host::DiscoverModules({a + "/missing"}, false).ok());
  EXPECT_FALSE(host::DiscoverModules({a + "/notes.txt"}, false).ok());
  fs::remove_all(root);
}

}  // namespace
