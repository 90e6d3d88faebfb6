// Baseline files (reading them as outside input, writing them) and the
// fingerprints they share with the SARIF report.
#include "host/report/baseline.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "host/report/fingerprint.h"

namespace {

using host::BaselineEntry;

host::Issue At(const char* rule, const char* file, const char* source, int64_t line, const char* root = "") {
  host::Issue i;
  i.RuleName = rule;
  i.Range = hcl::Range{file, {line, 9, 100}, {line, 19, 110}};
  i.Source = source;
  i.Root = root;
  return i;
}

// The value is what SARIF reports have carried so far (FNV-1a of rule,
// file and folded source, computed independently): code-scanning services
// keep their alerts by it.
TEST(FingerprintTest, ValueIsStableAndIgnoresPlaceAndBlanks) {
  std::vector<host::Issue> issues = {
      At("vidozud_lb_invalid_sku", "main.tf", "\"standard\"", 14),
      At("vidozud_lb_invalid_sku", "/work/x/main.tf", "\"standard\"", 90, "/work/x"),  // again, elsewhere
      At("vidozud_lb_invalid_sku", "a b/m.tf", "lower(\n    \"x\")\n", 3),
      At("vidozud_lb_invalid_sku", "a b/m.tf", "lower( \"x\")", 7),  // the same, re-indented
  };
  std::vector<std::string> prints = host::Fingerprints(issues, {}, "/work/x");
  ASSERT_EQ(prints.size(), 4u);
  EXPECT_EQ(prints[0], "cde18dc07aff60b9:1");
  EXPECT_EQ(prints[1], "cde18dc07aff60b9:2");
  EXPECT_EQ(prints[2], "959cf9023bb2e69f:1");
  EXPECT_EQ(prints[3], "959cf9023bb2e69f:2");
}

TEST(FingerprintTest, FileNamesAreRelativeToTheRoot) {
  struct Case {
    const char* file;
    const char* root;
    const char* working_directory;
    const char* want;
  } cases[] = {
      {"main.tf", "", "/w", "main.tf"},
      {"./a/../main.tf", ".", "/w", "main.tf"},
      {"infra/main.tf", "infra", "/w", "main.tf"},
      {"/w/infra/main.tf", "infra", "/w", "main.tf"},          // absolute file, relative root
      {"infra/main.tf", "/w/infra", "/w", "main.tf"},          // and the other way round
      {"infra/../shared/m.tf", "infra", "/w", "../shared/m.tf"},  // a called module beside it
      {"infra/sub/m.tf", "infra", "", "sub/m.tf"},             // no working directory: names as given
      {"/elsewhere/m.tf", "infra", "", "/elsewhere/m.tf"},     // unrelated: whole
  };
  for (const Case& c : cases) {
    EXPECT_EQ(host::RelativeFileName(c.file, c.root, c.working_directory), c.want) << c.file << " from " << c.root;
  }
}

// The root of a run: one directory however it is named, else the deepest
// one above all the paths, the same whichever way they are named.
TEST(FingerprintTest, RootHoldsEveryPathNamed) {
  struct Case {
    std::vector<std::string> dirs;
    const char* working_directory;
    const char* want;  // "/"-separated
  } cases[] = {
      {{"infra"}, "/w", "infra"},                          // one directory: as named, as before
      {{"infra", "./infra/", "/w/infra"}, "/w", "infra"},  // named thrice
      {{"."}, "/w", "."},
      {{"a", "b"}, "/w/md", "/w/md"},
      {{"md/a", "md/b"}, "/w", "/w/md"},
      {{"/w/md/a", "b"}, "/w/md", "/w/md"},
      {{"a/x", "./a/y/z/"}, "/w", "/w/a"},
      {{"a", "a/sub"}, "/w", "/w/a"},                       // one inside the other
      {{"a/x/..", "a/y"}, "/w", "/w/a"},
      {{".", "../shared"}, "/w/infra", "/w"},
      {{"/x", "/y"}, "/w", "/"},
      {{"md/a", "md/b"}, "", "md"},                         // no working directory: relative
      {{"a", "b"}, "", ""},
      {{"../a", "../../b"}, "", ""},                         // nothing that holds both can be named
      {{}, "/w", ""},
  };
  for (const Case& c : cases) {
    std::string got = host::CommonDirectory(c.dirs, c.working_directory);
    EXPECT_EQ(std::filesystem::path(got).generic_string(), c.want)
        << ::testing::PrintToString(c.dirs) << " in " << c.working_directory;
  }
  // Files of different directories keep different names under that root.
  const std::string root = host::CommonDirectory({"a", "b"}, "/w/md");
  EXPECT_EQ(host::RelativeFileName("a/main.tf", root, "/w/md"), "a/main.tf");
  EXPECT_EQ(host::RelativeFileName("/w/md/b/main.tf", root, "/w/md"), "b/main.tf");
}

TEST(BaselineTest, WrittenTextReadsBack) {
  std::vector<BaselineEntry> entries = {{"r2", "b.tf", "00000000000000aa:1"},
                                        {"r1", "b.tf", "00000000000000bb:1"},
                                        {"r1", "a/\xc3\xbc.tf", "00000000000000cc:1"},
                                        {"r1", "a/\xc3\xbc.tf", "00000000000000cc:1"}};
  const std::string text = host::BaselineText(entries, "1.2.3");
  EXPECT_NE(text.find("\"formatVersion\": 1"), std::string::npos) << text;
  base::Result<host::Baseline> read = host::ParseBaseline(text, "b.json");
  ASSERT_TRUE(read.ok()) << read.error().Text();
  EXPECT_EQ(read->tool_version, "1.2.3");
  // Sorted by file, then rule: a rewritten file differs only where findings do.
  std::vector<BaselineEntry> want = {entries[2], entries[3], entries[1], entries[0]};
  EXPECT_EQ(read->findings, want);
}

TEST(BaselineTest, BadFilesAreToldClearly) {
  const std::string finding = R"({"rule": "r", "file": "f.tf", "fingerprint": "x:1"})";
  struct Case {
    std::string text;
    const char* want;  // the error, after "the baseline b.json "
  } cases[] = {
      {"", "is not valid JSON (at line 1, column 1)"},
      {"{\"formatVersion\": 1,\n  \"findings\": [}", "is not valid JSON (at line 2, column 16)"},
      {"{\"formatVersion\": 1, \"findings\": []} x", "is not valid JSON"},
      {"[1]", "is not a baseline: it holds no JSON object"},
      {"{\"findings\": []}", "is not a baseline: it has no formatVersion"},
      {R"({"formatVersion": 2, "toolVersion": "9.0.0", "findings": {"whatever": 1}})",
       "has format version 2 (written by vidozud-lint 9.0.0), but this vidozud-lint reads format version 1"},
      {R"({"formatVersion": 18446744073709551615, "findings": []})", "has format version 9223372036854775807, but"},
      {R"({"formatVersion": "1", "findings": []})", "is malformed: formatVersion is not a whole number"},
      {R"({"formatVersion": 1.0, "findings": []})", "is malformed: formatVersion is not a whole number"},
      {R"({"formatVersion": 1})", "is malformed: it has no findings list"},
      {R"({"formatVersion": 1, "findings": {}})", "is malformed: findings is not a list"},
      {R"({"formatVersion": 1, "findings": [], "findings": []})", "is malformed: findings is given twice"},
      {R"({"formatVersion": 1, "findings": [)" + finding + R"(, 3]})", "is malformed: findings[1] is not an object"},
      {R"({"formatVersion": 1, "findings": [{"rule": "r", "file": "f.tf"}]})",
       "is malformed: findings[0] has no fingerprint"},
      {R"({"formatVersion": 1, "findings": [{"rule": "r", "file": ["f.tf"], "fingerprint": "x"}]})",
       "is malformed: findings[0].file is not a text"},
      {R"({"formatVersion": 1, "findings": [{"rule": ")" + std::string(5000, 'r') + R"(", "file": "f", "fingerprint": "x"}]})",
       "is malformed: findings[0].rule is longer than 4096 bytes"},
      {R"({"formatVersion": 1, "findings": [], "x": )" + std::string(20, '[') + std::string(20, ']') + "}",
       "is nested deeper than 16 levels"},
      // The parser stops at a NUL byte: none is taken, wherever it is.
      {std::string(R"({"formatVersion": 1, "tool": "vidozud-lint", "toolVersion": "9", "findings": []})") +
           '\0' + "garbage{{{",
       "is not valid JSON (a NUL byte at line 1, column 81)"},
      {std::string(1, '\0'), "is not valid JSON (a NUL byte at line 1, column 1)"},
      {std::string("{\"formatVersion\": 1,\n \"tool\": \"a") + '\0' + "b\", \"findings\": []}",
       "is not valid JSON (a NUL byte at line 2, column 12)"},
  };
  for (const Case& c : cases) {
    base::Result<host::Baseline> read = host::ParseBaseline(c.text, "b.json");
    ASSERT_FALSE(read.ok()) << c.text;
    EXPECT_EQ(read.error().Text().rfind(std::string("the baseline b.json ") + c.want, 0), 0u)
        << c.text << "\n" << read.error().Text();
  }
  // A key given twice is refused wherever it is, named (with the finding's
  // number, from 1): which of the values counts would be a guess.
  std::string many = R"({"formatVersion": 1, "findings": [], "more": {)";
  for (int k = 0; k < 20; ++k) many += "\"k" + std::to_string(k) + "\": 1, ";
  many += R"("k7": 2, "k3": 2}})";
  const std::string keys[][2] = {
      {R"({"formatVersion": 2, "formatVersion": 1, "findings": []})", "formatVersion is given twice"},
      {R"({"formatVersion": 1, "findings": [], "formatVersion": 1})", "formatVersion is given twice"},
      {R"({"formatVersion": 1, "tool": "a", "tool": "b", "findings": []})", "tool is given twice"},
      {R"({"formatVersion": 1, "toolVersion": "1", "findings": [], "toolVersion": "2"})",
       "toolVersion is given twice"},
      {R"({"formatVersion": 1, "findings": [)" + finding +
           R"(, {"rule": "r", "file": "f.tf", "rule": "s", "fingerprint": "x:2"}]})",
       "rule is given twice in finding 2"},
      {R"({"formatVersion": 1, "findings": [{"file": "a.tf", "rule": "r", "file": "b.tf", "fingerprint": "x:1"}]})",
       "file is given twice in finding 1"},
      {R"({"formatVersion": 1, "findings": [{"rule": "r", "file": "f.tf", "fingerprint": "x:1", "fingerprint": 3}]})",
       "fingerprint is given twice in finding 1"},
      {R"({"formatVersion": 1, "findings": [], "note": {"a": 1, "b": {"a": 2, "c": 3, "c": 4}}})",
       "c is given twice within note"},
      {R"({"formatVersion": 1, "findings": [)" + finding + "," + finding.substr(0, finding.size() - 1) +
           R"(, "seen": [{"x": 1, "x": 1}]}]})",
       "x is given twice within seen of finding 2"},
      {R"({"formatVersion": 1, "findings": [], "a \"b\"\n": 1, "a \"b\"\n": 1})", R"("a \"b\"\n" is given twice)"},
      {many, "k7 is given twice within more"},  // the first given again, in a large object
  };
  for (const auto& [text, want] : keys) {
    base::Result<host::Baseline> read = host::ParseBaseline(text, "b.json");
    ASSERT_FALSE(read.ok()) << text;
    EXPECT_EQ(read.error().Text(), "the baseline b.json is malformed: " + want) << text;
  }
  // What the format does not name is left alone.
  base::Result<host::Baseline> read = host::ParseBaseline(
      R"({"formatVersion": 1, "note": {"a": [1, null]}, "findings": [{"rule": "r", "file": "f.tf", "fingerprint": "x:1", "seen": true}]})",
      "b.json");
  ASSERT_TRUE(read.ok()) << read.error().Text();
  EXPECT_EQ(read->findings, (std::vector<BaselineEntry>{{"r", "f.tf", "x:1"}}));
  // The same key in different objects is no key given twice.
  many.replace(many.rfind(R"("k7": 2, "k3": 2)"), 16, R"("k20": {"k1": 1, "rule": 2}, "rule": 3)");
  many.insert(many.find(R"("findings": [])") + 13, finding + ", " + finding);
  read = host::ParseBaseline(many, "b.json");
  ASSERT_TRUE(read.ok()) << many << "\n" << read.error().Text();
  EXPECT_EQ(read->findings.size(), 2u);
}

TEST(BaselineTest, MatchingCountsCopies) {
  const BaselineEntry a{"r", "f.tf", "a:1"}, b{"r", "f.tf", "b:1"}, c{"r", "g.tf", "a:1"};
  struct Case {
    const char* what;
    std::vector<BaselineEntry> baseline, current;
    std::vector<bool> unchanged;
    std::vector<BaselineEntry> absent;
  } cases[] = {
      {"all known", {a, b}, {b, a}, {true, true}, {}},
      {"one fixed", {a, b}, {a}, {true}, {b}},
      {"a third copy is new", {a, a}, {a, a, a}, {true, true, false}, {}},
      {"the same fingerprint in another file", {a}, {c}, {false}, {a}},
      {"no baseline", {}, {a}, {false}, {}},
      {"copies partly found, the rest absent in order", {c, a, b, a, c}, {b, a, b}, {true, true, false}, {a, c, c}},
  };
  for (const Case& t : cases) {
    host::BaselineMatch m = host::MatchBaseline(t.baseline, t.current);
    EXPECT_EQ(m.unchanged, t.unchanged) << t.what;
    EXPECT_EQ(m.absent, t.absent) << t.what;
  }
}

// The findings a baseline holds that are found no more are SARIF results
// after the report's own, written one by one into the document's text: the
// document is the one a whole build of it would give, whatever the texts
// of the findings hold.
TEST(BaselineTest, AbsentFindingsAreSarifResults) {
  host::ReportInput in;
  in.working_directory = "/w";
  in.baseline = true;
  // A finding whose texts are the ones the absent results are put in place of.
  in.issues.push_back(At("absent results", "main.tf", "\"absent results\"", 2));
  in.issues[0].Severity = "Error";
  in.issues[0].Message = "absent results";
  in.issues[0].BaselineState = "new";
  in.absent = {{"absent results", "main.tf", "a:1"},
               {"r", "a \"b\"\n\\.tf", "b:1"},
               {"r\xff", "c.tf", "absent results"}};
  const std::string text = host::RenderSARIF(in);
  using Ordered = nlohmann::ordered_json;
  Ordered doc = Ordered::parse(text, nullptr, false);
  ASSERT_FALSE(doc.is_discarded()) << text;
  EXPECT_EQ(doc.dump(2) + "\n", text);  // as pretty as the rest
  const Ordered& results = doc["runs"][0]["results"];
  ASSERT_EQ(results.size(), 4u) << text;
  EXPECT_EQ(results[0]["baselineState"], "new");
  EXPECT_EQ(results[0]["message"]["text"], "absent results");
  const char* files[] = {"main.tf", "a \"b\"\n\\.tf", "c.tf"};
  for (size_t k = 0; k < 3; ++k) {
    const Ordered& r = results[k + 1];
    const host::BaselineEntry& e = in.absent[k];
    EXPECT_EQ(r["ruleId"], k == 2 ? "r\xef\xbf\xbd" : e.rule) << k;
    EXPECT_EQ(r["level"], "note") << k;
    EXPECT_EQ(r["baselineState"], "absent") << k;
    EXPECT_EQ(r["partialFingerprints"]["ostrelIssue/v1"], e.fingerprint) << k;
    EXPECT_FALSE(r.contains("locations")) << k;
    EXPECT_NE(r["message"]["text"].get<std::string>().find(std::string(" in ") + files[k] + " that"), std::string::npos)
        << k;
  }
  // Only a rule of the report has an index among the report's rules.
  EXPECT_EQ(results[1]["ruleIndex"], 0);
  EXPECT_FALSE(results[2].contains("ruleIndex"));
}

}  // namespace
