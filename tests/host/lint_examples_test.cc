// The bundled examples: what vidozud-lint prints inside examples/ is kept
// in examples/expected.txt, so that a change in what the front end finds or
// how it shows it is seen (and the file updated with it).
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "lint_test_util.h"

namespace {

TEST(LintExamplesTest, OutputIsTheExpectedOne) {
  const std::string dir = std::string(OSTREL_SOURCE_DIR) + "/examples";
  struct Case {
    const char* file;
    std::vector<std::string> args;
  } cases[] = {
      {"expected.txt", {"--no-color"}},
      {"expected-github.txt", {"-f", "github"}},
      {"expected-baseline.txt", {"--no-color", "--baseline", "baseline.json"}},
  };
  for (const Case& c : cases) {
    std::ifstream in(dir + "/" + c.file, std::ios::binary);
    ASSERT_TRUE(in) << "cannot read " << dir << "/" << c.file;
    std::stringstream expected;
    expected << in.rdbuf();
    lint_test::Outcome r = lint_test::Lint(dir, c.args);
    EXPECT_EQ(r.status, 2) << r.err;
    std::string command = "vidozud-lint";
    for (const std::string& a : c.args) command += " " + a;
    EXPECT_EQ(r.out, expected.str()) << "update examples/" << c.file << " when the change is meant:\n"
                                     << "  (cd examples && " << command << " > " << c.file << ")";
  }
}

}  // namespace
