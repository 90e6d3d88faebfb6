// The bundled examples: what vidozud-lint prints inside examples/ is kept
// in examples/expected.txt, so that a change in what the front end finds or
// how it shows it is seen (and the file updated with it).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "lint_test_util.h"

namespace {

TEST(LintExamplesTest, OutputIsTheExpectedOne) {
  const std::string dir = std::string(OSTREL_SOURCE_DIR) + "/examples";
  struct Case {
    const char* folder;  // under examples/
    const char* file;
    std::vector<std::string> args;
  } cases[] = {
      {"", "expected.txt", {"--no-color"}},
      {"", "expected-github.txt", {"-f", "github"}},
      {"/installed", "expected.txt", {"--no-color", "--call-module-type", "all"}},
      {"", "expected-baseline.txt", {"--no-color", "--baseline", "baseline.json"}},
  };
  for (const Case& c : cases) {
    const std::string folder = dir + c.folder;
    std::ifstream in(folder + "/" + c.file, std::ios::binary);
    ASSERT_TRUE(in) << "cannot read " << folder << "/" << c.file;
    std::stringstream expected;
    expected << in.rdbuf();
    lint_test::Outcome r = lint_test::Lint(folder, c.args);
    EXPECT_EQ(r.status, 2) << r.err;
    std::string command = "vidozud-lint";
    for (const std::string& a : c.args) command += " " + a;
    EXPECT_EQ(r.out, expected.str()) << "update examples" << c.folder << "/" << c.file
                                     << " when the change is meant:\n"
                                     << "  (cd examples" << c.folder << " && " << command << " > " << c.file << ")";
  }
}

// --fix on a copy of the examples (the bundled files are never changed):
// the changes it prints are kept in examples/expected-fix.txt, and what it
// leaves is the slip it cannot fix (a module's argument) and the findings
// without a suggestion.
TEST(LintExamplesTest, FixChangesACopy) {
  const std::filesystem::path dir = std::filesystem::path(OSTREL_SOURCE_DIR) / "examples";
  std::ifstream in(dir / "expected-fix.txt", std::ios::binary);
  ASSERT_TRUE(in) << "cannot read examples/expected-fix.txt";
  std::stringstream expected;
  expected << in.rdbuf();
  lint_test::Dir copy;
  std::filesystem::copy(dir, copy.path(), std::filesystem::copy_options::recursive);
  lint_test::Outcome r = lint_test::LintOnce(copy.path(), {"--fix", "--no-color"});
  EXPECT_EQ(r.status, 2) << r.out << r.err;
  EXPECT_EQ(r.err, expected.str()) << "update examples/expected-fix.txt when the change is meant:\n"
                                   << "  (cp -r examples /tmp/ex && cd /tmp/ex && vidozud-lint --fix > /dev/null "
                                      "2> expected-fix.txt)";
  EXPECT_EQ(r.out.substr(0, r.out.find('\n')), "12 issue(s) found:");
  size_t hints = 0;
  for (size_t at = r.out.find("did you mean"); at != std::string::npos; at = r.out.find("did you mean", at + 1)) {
    ++hints;
  }
  EXPECT_EQ(hints, 1u) << r.out;
}

}  // namespace
