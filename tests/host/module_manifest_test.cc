// The record of installed modules, read as the outside input it is.
#include "host/config/module_manifest.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The first entry has the empty key and is found under it like the others. "Extra" inside an entry
// and "Other" beside the list are read by nothing here; they are passed over, nested lists and
// null included, and must not fail the parse.
TEST(ModuleManifestTest, ReadsTheEntries) {
  auto m = host::ParseModuleManifest(R"({"Modules":[
    {"Key":"","Source":"","Dir":"."},
    {"Key":"vpc","Source":"registry.example/acme/vpc/cloud","Version":"5.1.0","Dir":".terraform/modules/vpc",
     "Extra":{"nested":[1,2,{"x":null}]}},
    {"Key":"vpc.subnets","Source":"./modules/subnets","Dir":".terraform/modules/vpc/modules/subnets"}
  ], "Other": true})");
  // The result is asserted before it is used, because the accesses below reach into a value that
  // exists only on success.
  ASSERT_TRUE(m.ok()) << m.error().Text();
  ASSERT_EQ(m->modules.size(), 3u);
  const host::InstalledModule& vpc = m->modules.at("vpc");
  EXPECT_EQ(vpc.source, "registry.example/acme/vpc/cloud");
  EXPECT_EQ(vpc.version, "5.1.0");
  EXPECT_EQ(vpc.dir, ".terraform/modules/vpc");
  // This entry has no "Version", which reads as an empty string and not as an error; a missing
  // "Key" or "Dir" does fail, as the next test shows.
  EXPECT_EQ(m->modules.at("vpc.subnets").version, "");
  EXPECT_EQ(m->modules.at("").dir, ".");
  ASSERT_TRUE(host::ParseModuleManifest(R"({"Modules":[]})").ok());
}

TEST(ModuleManifestTest, SaysWhatIsWrong) {
  // One object and 100 lists make 101 levels, past the limit of 64. The nesting sits under "x",
  // which nothing reads, and a proper "Modules" list follows it, so the limit has to hold for
  // values that are passed over too.
  const std::string deep = "{\"x\":" + std::string(100, '[') + std::string(100, ']') + ",\"Modules\":[]}";
  // Inputs are std::string because one holds a NUL. Its explicit length of 18 is a complete object
  // of 14 bytes, the NUL and 3 bytes more; without the length the text would end at the NUL and
  // parse. Positions in the messages count from 0: in {"Modules":[]} x the object fills bytes 0 to
  // 13, the space is 14 and the stray x is 15. A text that stops early is reported at its length.
  struct Case {
    std::string input;
    std::string error;
  } cases[] = {
      {"", "not valid JSON at byte 0"},
      {"{\"Modules\":[", "not valid JSON at byte 12"},
      {"{\"Modules\":[]} x", "not valid JSON at byte 15"},
      {std::string("{\"Modules\":[]}\0{\"x", 18), "it is not valid JSON (it holds a NUL byte)"},
      {"\"Modules\"", "it is not a JSON object"},
      {"[]", "it is not a JSON object"},
      {"{}", "it has no \"Modules\" list"},
      {R"({"Modules":{}})", "\"Modules\" is not a list"},
      {R"({"Modules":"x"})", "\"Modules\" is not a list"},
      {R"({"Modules":[],"Modules":[]})", "it has two \"Modules\" lists"},
      {R"({"Modules":[1]})", "entry 1 of \"Modules\" is not an object"},
      {R"({"Modules":[{"Key":"a","Dir":"d"},[]]})", "entry 2 of \"Modules\" is not an object"},
      {R"({"Modules":[{"Key":"a"}]})", "entry 1 of \"Modules\" has no \"Dir\""},
      {R"({"Modules":[{"Dir":"d"}]})", "entry 1 of \"Modules\" has no \"Key\""},
      {R"({"Modules":[{"Key":7,"Dir":"d"}]})", "\"Key\" of entry 1 of \"Modules\" is not a string"},
      {R"({"Modules":[{"Key":"a","Dir":{"x":1}}]})", "\"Dir\" of entry 1 of \"Modules\" is not a string"},
      {R"({"Modules":[{"Key":"a","Dir":"d"},{"Key":"a","Dir":"e"}]})",
       "entry 2 of \"Modules\" repeats the key \"a\""},
      // Every fault of an entry names it as a person counts: the second is 2.
      {R"({"Modules":[{"Key":"a","Dir":"d"},7]})", "entry 2 of \"Modules\" is not an object"},
      {R"({"Modules":[{"Key":"a","Dir":"d"},{"Key":"b"}]})", "entry 2 of \"Modules\" has no \"Dir\""},
      {R"({"Modules":[{"Key":"a","Dir":"d"},{"Key":"b","Dir":[]}]})",
       "\"Dir\" of entry 2 of \"Modules\" is not a string"},
      {R"({"Modules":[{"Key":"a","Dir":"d"},{"Key":"b","Version":1,"Dir":"e"}]})",
       "\"Version\" of entry 2 of \"Modules\" is not a string"},
      {deep, "it is nested deeper than 64 levels"},
      {"{\"Modules\":[{\"Key\":\"\xff\",\"Dir\":\"d\"}]}", "not valid JSON at byte 20"},
  };
  for (const Case& c : cases) {
    auto m = host::ParseModuleManifest(c.input);
    // An input that parses has no error to read, so the test stops here instead of going on to
    // error().
    ASSERT_FALSE(m.ok()) << c.input;
    EXPECT_EQ(m.error().Text(), c.error) << c.input;
  }
}

// Whether an entry was installed for the call as it is written now.
TEST(ModuleManifestTest, SourcesMatchAsTheInstallerRecordsThem) {
  // In the GitHub rows the first two path parts name the repository. It gains .git unless it has
  // it, and //sub and ?ref=v1 stay behind that; a third path part after a single slash is read as
  // the subdirectory. In the git@ rows the colon after the host becomes a slash and the ssh scheme
  // goes in front.
  struct Case {
    const char* call;
    const char* recorded;
    bool same;
  } cases[] = {
      // Registry addresses: the host the installer adds, or another one,
      // and case do not count; the rest of the address does.
      {"acme/storage/vidozud", "registry.example/acme/storage/vidozud", true},
      {"acme/storage/vidozud", "acme/storage/vidozud", true},
      {"Acme/Storage/vidozud", "registry.example:8443/acme/storage/VIDOZUD", true},
      {"registry.example/acme/storage/vidozud", "registry.example/acme/storage/vidozud", true},
      {"private.example/acme/storage/vidozud", "registry.example/acme/storage/vidozud", true},
      {"acme/storage/vidozud//modules/blob", "registry.example/acme/storage/vidozud//modules/blob", true},
      {"acme/storage/vidozud", "registry.example/acme/storage/vidozud//modules/blob", false},
      {"acme/storage/vidozud", "registry.example/acme/network/vidozud", false},
      {"acme/storage/vidozud", "registry.example/other/storage/vidozud", false},
      {"acme/storage/vidozud", "git::https://example.com/acme/storage/vidozud", false},
      {"acme/storage/vidozud", "", false},
      // Other sources compare as written.
      {"git::https://example.com/m.git?ref=v1", "git::https://example.com/m.git?ref=v1", true},
      {"git::https://example.com/m.git?ref=v1", "git::https://example.com/m.git?ref=v2", false},
      {"git::https://example.com/M.git", "git::https://example.com/m.git", false},
      {"https://example.com/m.zip", "https://example.com/m.zip", true},
      {"s3::https://s3.amazonaws.com/b/m.zip", "s3::https://s3.amazonaws.com/b/m.zip", true},
      {"s3::https://s3.amazonaws.com/b/m.zip", "s3::https://s3.amazonaws.com/b/n.zip", false},
      {"example.com/acme/m", "example.com/acme/m", true},  // three parts and a host: not a registry address
      {"example.com/acme/m", "other.example/acme/m", false},
      // The shorthands the installer writes as URLs.
      {"github.com/acme/m", "git::https://github.com/acme/m.git", true},
      {"github.com/acme/m.git", "git::https://github.com/acme/m.git", true},
      {"github.com/acme/m?ref=v1", "git::https://github.com/acme/m.git?ref=v1", true},
      {"github.com/acme/m//sub?ref=v1", "git::https://github.com/acme/m.git//sub?ref=v1", true},
      {"github.com/acme/m/sub", "git::https://github.com/acme/m.git//sub", true},
      {"github.com/acme/m/x", "git::https://github.com/acme/m.git//sub", false},
      {"github.com/acme/m/x", "registry.example/acme/m/x", false},  // a repository, not a registry address
      {"github.com/acme/m", "git::https://github.com/acme/other.git", false},
      {"git@example.com:acme/m.git", "git::ssh://git@example.com/acme/m.git", true},
      {"git::git@example.com:acme/m.git?ref=v1", "git::ssh://git@example.com/acme/m.git?ref=v1", true},
      {"git@example.com:acme/m.git", "git::ssh://git@example.com/acme/n.git", false},
  };
  for (const Case& c : cases) {
    // The call's source comes first and the recorded one second; no row shows that the two may be
    // swapped.
    EXPECT_EQ(host::SameSource(c.call, c.recorded), c.same) << c.call << " / " << c.recorded;
  }
}

TEST(ModuleManifestTest, VersionsSatisfyTheCallsConstraint) {
  // With ~> 2.1 the version 2.4.0 fits and 3.0.0 does not. ~> 2.0 refuses 2.1.0-beta1 although its
  // numbers are in range, because of the pre-release suffix. Unreadable text counts differently on
  // each side: as a constraint it passes, as a recorded version it fails against a readable
  // constraint, and so does an empty one.
  struct Case {
    const char* constraint;
    const char* recorded;
    bool ok;
  } cases[] = {
      {"", "", true},  // a source without versions, called without one
      {"", "3.0.0", true},
      {"2.1.0", "2.1.0", true},
      {"~> 2.1", "2.4.0", true},
      {">= 1.0, < 2.0", "1.9.9", true},
      {"~> 2.1", "3.0.0", false},
      {"2.1.0", "2.1.1", false},
      {"2.1.0", "", false},  // installed without a version
      {"2.1.0", "not a version", false},
      {"~> 2.0", "2.1.0-beta1", false},
      {"what", "1.0.0", true},  // not a constraint: not compared
  };
  for (const Case& c : cases) {
    EXPECT_EQ(host::SatisfiesVersion(c.constraint, c.recorded), c.ok) << c.constraint << " / " << c.recorded;
  }
}

}  // namespace
