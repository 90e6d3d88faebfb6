/*
 * Pins down how versions are parsed, ordered and matched against constraints, using tables of
 * inputs with exact expected results, error text included. The later tests build on the earlier
 * ones: comparing and checking both start from parsed versions, so a parsing fault can show up in
 * several tests at once.
 */
#include "version/version.h"

#include <gtest/gtest.h>

namespace version {
namespace {

// The canonical form pads to three segments and drops leading zeros, so "007.1" becomes "7.1.0",
// while a fourth segment is kept.
TEST(VersionTest, Parse) {
  struct Case {
    const char* in;
    const char* canonical;  // String(), or "error: ..."
    const char* pre;
    const char* meta;
  };
  const Case cases[] = {
      {"1.2.3", "1.2.3", "", ""},
      {"v1.2", "1.2.0", "", ""},
      {"1", "1.0.0", "", ""},
      {"1.2.3.4", "1.2.3.4", "", ""},
      {"1.0.0-beta.1", "1.0.0-beta.1", "beta.1", ""},
      {"1.0.0-1a", "1.0.0-1a", "1a", ""},
      {"1.0beta", "1.0.0-beta", "beta", ""},
      {"1.2.3+build.5", "1.2.3+build.5", "", "build.5"},
      {"1.2.3-rc1+meta", "1.2.3-rc1+meta", "rc1", "meta"},
      {"007.1", "7.1.0", "", ""},
      {"", "error: Malformed version: ", "", ""},
      {"1.", "error: Malformed version: 1.", "", ""},
      {"a.b", "error: Malformed version: a.b", "", ""},
      {" 1.0", "error: Malformed version:  1.0", "", ""},
      {"1.0-", "1.0.0--", "-", ""},  // '-' is a pre-release character
      {"1.0.0-~", "1.0.0-~", "~", ""},
      {"1.0+", "error: Malformed version: 1.0+", "", ""},
      {"99999999999999999999.0",
       "error: Error parsing version: strconv.ParseInt: parsing \"99999999999999999999\": value out of range", "", ""},
  };
  for (const auto& c : cases) {
    auto v = NewVersion(c.in);
    // A row that should fail but parses is caught too, because its String() can't equal the
    // "error: ..." text below.
    if (!v.ok()) {
      EXPECT_EQ("error: " + v.error().Text(), c.canonical) << c.in;
      continue;
    }
    EXPECT_EQ(v->String(), c.canonical) << c.in;
    EXPECT_EQ(v->Prerelease(), c.pre) << c.in;
    EXPECT_EQ(v->Metadata(), c.meta) << c.in;
    // Original() keeps the input as typed: "v1.2" stays "v1.2" although String() gives "1.2.0".
    EXPECT_EQ(v->Original(), c.in);
  }
}

// Numeric pre-release parts compare as numbers, so 2 sorts before 10, and they rank below letters.
// Metadata is ignored, and missing segments count as zero.
TEST(VersionTest, Compare) {
  struct Case {
    const char* a;
    const char* b;
    int want;
  };
  const Case cases[] = {
      {"1.2.3", "1.2.3", 0},     {"1.2", "1.2.0", 0},           {"1.2.3", "1.2.4", -1},
      {"2.0", "1.9.9", 1},       {"1.0.0-beta", "1.0.0", -1},   {"1.0.0-alpha", "1.0.0-beta", -1},
      {"1.0.0-2", "1.0.0-10", -1}, {"1.0.0-1", "1.0.0-a", -1},   {"1.0.0-a.1", "1.0.0-a", 1},
      {"1.0.0+x", "1.0.0+y", 0}, {"1.2.3.4", "1.2.3", 1},       {"1.2.3.0", "1.2.3", 0},
  };
  for (const auto& c : cases) {
    // Both results are dereferenced unchecked, so rows here must hold parsable versions.
    EXPECT_EQ(NewVersion(c.a)->Compare(*NewVersion(c.b)), c.want) << c.a << " vs " << c.b;
  }
}

// With "~>" the last segment given may grow: "~> 1.2" takes 1.9 but not 2.0, "~> 1.2.3" takes
// 1.2.9 but not 1.3.0. A pre-release matches ">=" only if the constraint names one on the same
// segments, so ">= 1.0.0-beta" takes 1.0.0-rc and refuses 1.1.0-rc.
TEST(ConstraintTest, ParseAndCheck) {
  struct Case {
    const char* constraint;
    const char* version;
    bool want;
  };
  const Case cases[] = {
      {"1.0.0", "1.0.0", true},
      {"= 1.0", "1.0.0", true},
      {"!= 1.0", "1.0.1", true},
      {">= 1.0, < 2.0", "1.5", true},
      {">= 1.0, < 2.0", "2.0", false},
      {" > 1.0 ", "1.0.1", true},
      {"<=1.0", "1.0", true},
      {"~> 1.2", "1.9", true},
      {"~> 1.2", "2.0", false},
      {"~> 1.2.3", "1.2.9", true},
      {"~> 1.2.3", "1.3.0", false},
      {"~> 1.2.3", "1.2.2", false},
      {">= 1.0", "2.0.0-beta", false},
      {">= 1.0.0-beta", "1.0.0-rc", true},
      {">= 1.0.0-beta", "1.1.0-rc", false},
      {"~> 1.0.0-beta", "1.0.0", false},
  };
  for (const auto& c : cases) {
    auto cs = NewConstraint(c.constraint);
    ASSERT_TRUE(cs.ok()) << c.constraint << ": " << cs.error().Text();
    EXPECT_EQ(Check(*cs, *NewVersion(c.version)), c.want) << c.constraint << " / " << c.version;
  }
  // The parsed list keeps the written order, which the indexing and the round trip through
  // String() rely on.
  auto cs = NewConstraint(">= 1.0, < 2.0");
  ASSERT_TRUE(cs.ok());
  ASSERT_EQ(cs->size(), 2u);
  EXPECT_EQ((*cs)[0].op(), Operator::kGreaterThanOrEqual);
  EXPECT_EQ((*cs)[1].op(), Operator::kLessThan);
  EXPECT_EQ(String(*cs), ">= 1.0, < 2.0");
}

// The message quotes the piece between commas that failed, spaces included, hence " ~ 2"; a
// trailing comma leaves an empty piece and nothing after the colon.
TEST(ConstraintTest, Errors) {
  struct Case {
    const char* in;
    const char* want;
  };
  const Case cases[] = {
      {"", "Malformed constraint: "},
      {">= 1.0,", "Malformed constraint: "},
      {"=> 1.0", "Malformed constraint: => 1.0"},
      {">= 1.0, ~ 2", "Malformed constraint:  ~ 2"},
      {"latest", "Malformed constraint: latest"},
      {">= 1.x", "Malformed constraint: >= 1.x"},
      {"1.0 || 2.0", "Malformed constraint: 1.0 || 2.0"},
      {"~> 99999999999999999999",
       "Error parsing version: strconv.ParseInt: parsing \"99999999999999999999\": value out of range"},
  };
  for (const auto& c : cases) {
    auto cs = NewConstraint(c.in);
    // Stops the test here, since error() is read next.
    ASSERT_FALSE(cs.ok()) << c.in;
    EXPECT_EQ(cs.error().Text(), c.want) << c.in;
  }
}

}  // namespace
}  // namespace version
