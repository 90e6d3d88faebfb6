#include "host/config/ignores.h"

#include <gtest/gtest.h>

namespace {

host::Issue At(const char* file, const char* rule, int64_t line) {
  host::Issue i;
  i.RuleName = rule;
  i.Range = hcl::Range{file, {line, 3, 0}, {line, 9, 0}};
  return i;
}

// One file with annotations of every form, and issues placed around them.
constexpr char kSource[] = R"(# A header.
// ostrel-ignore-file: rule_file  kept for the old pipeline

resource "r" "a" {
  # ostrel-ignore: rule_a, rule_b some reason, with a comma
  x = 1
  y = 2 # ostrel-ignore: rule_c
  z = 3 // ostrel-ignore: all
  s = "# ostrel-ignore: rule_d"
  h = <<EOT
# ostrel-ignore: rule_e
EOT
  w = 5
  v = 6 /* ostrel-ignore: rule_f */
  # ostrel-ignore: rule_g

  u = 7
}
# ostrel-ignore-file: rule_late
# ostrel-ignore rule_h
# ostrel-ignore:
)";

TEST(IgnoresTest, WhereAnnotationsReach) {
  host::Ignores ig;
  ig.AddFile("main.tf", kSource);
  ig.AddFile("other.tf.json", "{\"//\": \"# ostrel-ignore-file: all\"}");
  struct Case {
    const char* file;
    const char* rule;
    int64_t line;
    bool silenced;
  } cases[] = {
      {"main.tf", "rule_file", 40, true},      // file-wide, anywhere
      {"main.tf", "rule_a", 6, true},          // the line below
      {"main.tf", "rule_b", 6, true},          // second name of the list
      {"main.tf", "rule_a", 7, false},         // only the line below
      {"main.tf", "some", 6, false},           // the reason names no rule
      {"main.tf", "rule_c", 7, true},          // end of the issue's first line
      {"main.tf", "anything", 9, false},       // not the line after a trailing comment
      {"main.tf", "anything", 8, true},        // all
      {"main.tf", "rule_d", 9, false},         // inside a string: no comment
      {"main.tf", "rule_e", 12, false},        // inside a heredoc: no comment
      {"main.tf", "rule_f", 14, true},         // block comment on the same line as code
      {"main.tf", "rule_g", 17, false},        // a blank line between
      {"main.tf", "rule_late", 4, false},      // file-wide after code: misplaced
      {"other.tf.json", "anything", 1, false}, // JSON carries no ignores
      {"else.tf", "rule_file", 1, false},      // other files unaffected
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ig.Silences(At(c.file, c.rule, c.line)), c.silenced) << c.file << " " << c.rule << " " << c.line;
  }
  EXPECT_EQ(ig.Silenced().at("rule_a"), 1u);
  EXPECT_EQ(ig.Silenced().at("anything"), 1u);
  EXPECT_EQ(ig.Silenced().count("rule_d"), 0u);

  // Every annotation or rule that silenced nothing is told, once.
  std::vector<std::string> unused = ig.Unused();
  std::vector<std::string> want = {
      "main.tf:15: the ignore of rule_g silences nothing",
      "main.tf:19: \"ostrel-ignore-file\" must be in the comments at the top of the file; it silences nothing",
  };
  EXPECT_EQ(unused, want);
  std::vector<std::string> problems = {
      "main.tf:20: \"ostrel-ignore\" needs a colon before the rule names; it silences nothing",
      "main.tf:21: the ignore names no rule; it silences nothing",
  };
  EXPECT_EQ(ig.Problems(), problems);
}

TEST(IgnoresTest, FilterKeepsTheRestInOrder) {
  host::Ignores ig;
  ig.AddFile("a.tf", "x = 1 # ostrel-ignore: r1\ny = 2\n");
  std::vector<host::Issue> issues = {At("a.tf", "r1", 1), At("a.tf", "r2", 1), At("a.tf", "r1", 2), At("a.tf", "r1", 1)};
  ig.Filter(issues);
  ASSERT_EQ(issues.size(), 2u);
  EXPECT_EQ(issues[0].RuleName, "r2");
  EXPECT_EQ(issues[1].Range.Start.Line, 2);
  EXPECT_EQ(ig.Silenced().at("r1"), 2u);
  EXPECT_TRUE(ig.Unused().empty());
}

}  // namespace
