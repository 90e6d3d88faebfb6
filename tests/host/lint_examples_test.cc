// The bundled examples: what vidozud-lint prints inside examples/ is kept
// in examples/expected.txt, so that a change in what the front end finds or
// how it shows it is seen (and the file updated with it).
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "lint_test_util.h"

namespace {

TEST(LintExamplesTest, OutputIsTheExpectedOne) {
  const std::string dir = std::string(OSTREL_SOURCE_DIR) + "/examples";
  std::ifstream in(dir + "/expected.txt", std::ios::binary);
  ASSERT_TRUE(in) << "cannot read " << dir << "/expected.txt";
  std::stringstream expected;
  expected << in.rdbuf();
  lint_test::Outcome r = lint_test::Lint(dir, {"--no-color"});
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_EQ(r.out, expected.str()) << "update examples/expected.txt when the change is meant:\n"
                                   << "  (cd examples && vidozud-lint --no-color > expected.txt)";
}

}  // namespace
