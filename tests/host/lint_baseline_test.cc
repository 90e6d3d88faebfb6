// Baselines from the command line: --write-baseline records the findings,
// --baseline reports only new ones, wherever the tree is and however the
// same directory is named; bad baseline files fail the run clearly.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "lint_test_util.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using lint_test::Dir;
using lint_test::Lint;
using lint_test::LintOnce;
using lint_test::Outcome;

std::string Read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

size_t Findings(const fs::path& baseline) {
  Json j = Json::parse(Read(baseline), nullptr, false);
  return j.is_object() && j["findings"].is_array() ? j["findings"].size() : 0;
}

constexpr char kNet[] = "resource \"vidozud_lb\" \"a\" {\n  sku = \"standard\"\n}\n";

// A team adopts the linter: the findings of today are recorded, edits that
// move or re-indent them do not make them new, a further copy of one is.
TEST(LintBaselineTest, OnlyNewFindingsAreReportedAndCount) {
  Dir d;
  d.Write("main.tf", lint_test::kTwoIssues);
  d.Write("net.tf", kNet);
  Outcome adopt = LintOnce(d.path(), {"--write-baseline", "base.json"});
  EXPECT_EQ(adopt.status, 0) << adopt.err;
  EXPECT_NE(adopt.out.find("3 issue(s) found"), std::string::npos) << adopt.out;
  EXPECT_NE(adopt.err.find("vidozud-lint: recorded 3 finding(s) in the baseline base.json\n"), std::string::npos)
      << adopt.err;
  EXPECT_EQ(Findings(d.path() / "base.json"), 3u);

  // Lines above, other blanks: nothing new.
  d.Write("net.tf", std::string("# the load balancer\n\n") + "resource \"vidozud_lb\" \"a\" {\n    sku   =   \"standard\"\n}\n");
  Outcome same = Lint(d.path(), {"--baseline", "base.json"});
  EXPECT_EQ(same.status, 0) << same.out << same.err;
  EXPECT_EQ(same.out, "No issues found.\n3 issue(s) in the baseline not shown.\n");

  // A second load balancer like the first: one new finding, which alone
  // is shown and counts, in every format that does not mark findings.
  d.Write("net2.tf", "resource \"vidozud_lb\" \"b\" {\n  sku = \"standard\"\n}\n");
  struct Case {
    std::vector<std::string> args;
    const char* shown;  // the new finding, as the format shows it
    const char* not_shown;
  } cases[] = {
      {{}, "on net2.tf line 2:", "on net.tf"},
      {{"-f", "compact"}, "net2.tf:2:9: Error", "net.tf:"},
      {{"-f", "github"}, "file=net2.tf,line=2", "file=net.tf,"},
      {{"-f", "checkstyle"}, "<file name=\"net2.tf\">", "<file name=\"net.tf\">"},
      {{"-f", "html"}, "data-file=\"net2.tf\"", "data-file=\"net.tf\""},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"--baseline", "base.json"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Outcome r = Lint(d.path(), args);
    EXPECT_EQ(r.status, 2) << r.out << r.err;
    EXPECT_NE(r.out.find(c.shown), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find(c.not_shown), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("main.tf"), std::string::npos) << r.out;
  }
  Outcome summary = Lint(d.path(), {"--baseline", "base.json"});
  EXPECT_NE(summary.out.find("1 issue(s) found:"), std::string::npos) << summary.out;
  EXPECT_NE(summary.out.find("3 issue(s) in the baseline not shown.\n"), std::string::npos) << summary.out;

  // JSON keeps the baselined findings, marked; only the new one counts.
  fs::remove(d.path() / "main.tf");
  Outcome json = Lint(d.path(), {"--baseline", "base.json", "-f", "json", "--minimum-failure-severity", "error"});
  EXPECT_EQ(json.status, 2) << json.err;
  Json j = Json::parse(json.out, nullptr, false);
  ASSERT_TRUE(j.is_object()) << json.out;
  ASSERT_EQ(j["issues"].size(), 2u) << json.out;
  EXPECT_EQ(j["issues"][0]["range"]["filename"], "net.tf");
  EXPECT_EQ(j["issues"][0]["baseline"], "unchanged");
  EXPECT_EQ(j["issues"][1]["baseline"], "new");
  EXPECT_EQ(j["baseline"]["new"], 1);
  EXPECT_EQ(j["baseline"]["unchanged"], 1);
  ASSERT_EQ(j["baseline"]["absent"].size(), 2u) << json.out;
  EXPECT_EQ(j["baseline"]["absent"][0]["file"], "main.tf");
  // The page tells what the baseline left out, as the default format does.
  Outcome page = Lint(d.path(), {"--baseline", "base.json", "-f", "html"});
  EXPECT_EQ(page.status, 2) << page.err;
  EXPECT_NE(page.out.find("<p id=\"baseline\">1 issue in the baseline not shown. 2 issues of the baseline no longer "
                          "found.</p>"),
            std::string::npos)
      << page.out;
  // Without --baseline nothing is marked.
  Outcome plain = Lint(d.path(), {"-f", "json"});
  EXPECT_EQ(plain.out.find("baseline"), std::string::npos) << plain.out;
}

// The file names of a baseline are relative to the directory named, so the
// baseline holds from another working directory, through --chdir, with an
// absolute path and in a copy of the tree elsewhere; findings in a called
// module outside that directory too.
TEST(LintBaselineTest, HoldsWhereverTheSameDirectoryIsNamed) {
  Dir d;
  d.Write("repo/infra/main.tf", std::string(kNet) + "module \"m\" {\n  source = \"../shared\"\n}\n");
  d.Write("repo/shared/main.tf", "resource \"vidozud_lb\" \"s\" {\n  sku = \"basic\"\n}\n");
  Outcome adopt = LintOnce(d.path(), {"--write-baseline", "b.json", "repo/infra"});
  ASSERT_EQ(adopt.status, 0) << adopt.err;
  ASSERT_EQ(Findings(d.path() / "b.json"), 2u) << Read(d.path() / "b.json");
  EXPECT_NE(Read(d.path() / "b.json").find("\"file\": \"../shared/main.tf\""), std::string::npos)
      << Read(d.path() / "b.json");

  fs::create_directories(d.path() / "elsewhere");
  fs::copy(d.path() / "repo", d.path() / "elsewhere/repo", fs::copy_options::recursive);
  const std::string baseline = (d.path() / "b.json").string();
  struct Case {
    const char* what;
    fs::path dir;
    std::vector<std::string> args;
  } cases[] = {
      {"the same command", d.path(), {"repo/infra"}},
      {"in the directory", d.path() / "repo/infra", {}},
      {"through --chdir", d.path(), {"--chdir", "repo/infra"}},
      {"by an absolute path", d.path() / "repo/shared", {(d.path() / "repo/infra").string()}},
      {"in another checkout", d.path() / "elsewhere/repo/infra", {"."}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"--baseline", baseline, "-f", "compact"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Outcome r = Lint(c.dir, args);
    EXPECT_EQ(r.status, 0) << c.what << "\n" << r.out << r.err;
    EXPECT_EQ(r.out, "2 issue(s) in the baseline not shown\n") << c.what;
  }
}

// Several directories named together: files are named from the deepest
// directory above them all, so two "main.tf" of different directories
// stay apart, however the same paths are named; SARIF's fingerprints are
// the baseline's.
TEST(LintBaselineTest, SeveralDirectoriesKeepTheirFilesApart) {
  Dir d;
  const std::string lb = "resource \"vidozud_lb\" \"x\" {\n  name = \"a\"\n  sku = \"standard\"\n}\n";
  d.Write("md/a/main.tf", lb);
  d.Write("md/b/main.tf", lb);
  Outcome adopt = LintOnce(d.path() / "md", {"--write-baseline", "mb.json", "a", "b"});
  ASSERT_EQ(adopt.status, 0) << adopt.err;
  Json recorded = Json::parse(Read(d.path() / "md/mb.json"), nullptr, false);
  ASSERT_TRUE(recorded.is_object());
  ASSERT_EQ(recorded["findings"].size(), 2u) << recorded.dump();
  EXPECT_EQ(recorded["findings"][0]["file"], "a/main.tf");
  EXPECT_EQ(recorded["findings"][1]["file"], "b/main.tf");
  EXPECT_NE(recorded["findings"][0]["fingerprint"], recorded["findings"][1]["fingerprint"]);

  // The SARIF report of the same run carries the same fingerprints (and
  // the two engines agree on them).
  Outcome sarif = Lint(d.path() / "md", {"-f", "sarif", "a", "b"});
  Json doc = Json::parse(sarif.out, nullptr, false);
  ASSERT_TRUE(doc.is_object()) << sarif.out;
  std::vector<std::string> prints;
  for (const Json& r : doc["runs"][0]["results"]) prints.push_back(r["partialFingerprints"]["ostrelIssue/v1"]);
  EXPECT_EQ(prints, (std::vector<std::string>{recorded["findings"][0]["fingerprint"],
                                              recorded["findings"][1]["fingerprint"]}));

  // a's value fixed, a second load balancer in b: b's new finding shows,
  // a's fixed one is absent, whichever way the two directories are named.
  d.Write("md/a/main.tf", lb.substr(0, lb.find("standard")) + "Standard\"\n}\n");
  d.Write("md/b/main.tf", lb + "resource \"vidozud_lb\" \"y\" {\n  name = \"a\"\n  sku = \"standard\"\n}\n");
  const std::string baseline = (d.path() / "md/mb.json").string();
  struct Case {
    const char* what;
    fs::path dir;
    std::vector<std::string> args;
  } cases[] = {
      {"inside", d.path() / "md", {"a", "b"}},
      {"in the other order", d.path() / "md", {"b", "a"}},
      {"from above", d.path(), {"md/a", "md/b"}},
      {"through --chdir", d.path(), {"--chdir", "md", "a", "b"}},
      {"by absolute paths", d.path() / "md/a", {(d.path() / "md/a").string(), (d.path() / "md/b").string()}},
      {"by their files", d.path(), {"md/a/main.tf", "md/b/main.tf"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"--baseline", baseline, "-f", "compact"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Outcome r = Lint(c.dir, args);
    EXPECT_EQ(r.status, 2) << c.what << "\n" << r.out << r.err;
    EXPECT_NE(r.out.find(lint_test::Native("b/main.tf") + ":7:9: Error"), std::string::npos) << c.what << "\n" << r.out;
    EXPECT_EQ(r.out.find(":3:9:"), std::string::npos) << c.what << "\n" << r.out;
    EXPECT_NE(r.out.find("1 issue(s) found\n1 issue(s) in the baseline not shown\n"
                         "1 issue(s) of the baseline no longer found\n"),
              std::string::npos)
        << c.what << "\n" << r.out;
  }
}

// A baseline that cannot be used fails the run before anything is checked,
// with the file named and what is wrong; machine formats still get their
// document.
TEST(LintBaselineTest, BadBaselinesFailClearly) {
  Dir d;
  d.Write("main.tf", kNet);
  d.Write("broken.json", "{\"formatVersion\": 1, \"findings\": [");
  d.Write("future.json", "{\"formatVersion\": 2, \"toolVersion\": \"1.0.0\", \"entries\": []}");
  d.Write("list.json", "{\"formatVersion\": 1, \"findings\": [{\"rule\": \"r\", \"file\": \"main.tf\"}]}");
  d.Write("twice.json", "{\"formatVersion\": 2, \"formatVersion\": 1, \"findings\": []}");
  d.Write("zero-byte.json", std::string("{\"formatVersion\": 1, \"findings\": []}") + '\0' + "{{{");
  fs::create_directories(d.path() / "dir.json");
  struct Case {
    const char* file;
    const char* want;
  } cases[] = {
      {"twice.json", "the baseline twice.json is malformed: formatVersion is given twice"},
      {"zero-byte.json", "the baseline zero-byte.json is not valid JSON (a NUL byte at line 1, column 37)"},
      {"missing.json", "cannot read the baseline missing.json: no such file or directory"},
      {"dir.json", "cannot read the baseline dir.json: "},
      {"broken.json", "the baseline broken.json is not valid JSON (at line 1, column 35)"},
      {"future.json",
       "the baseline future.json has format version 2 (written by vidozud-lint 1.0.0), but this vidozud-lint reads "
       "format version 1"},
      {"list.json", "the baseline list.json is malformed: findings[0] has no fingerprint"},
  };
  for (const Case& c : cases) {
    Outcome r = Lint(d.path(), {"--baseline", c.file});
    EXPECT_EQ(r.status, 1) << c.file;
    EXPECT_EQ(r.out, "") << c.file;
    EXPECT_EQ(r.err.rfind(std::string("vidozud-lint: ") + c.want, 0), 0u) << r.err;
    Outcome json = Lint(d.path(), {"--baseline", c.file, "-f", "json"});
    EXPECT_EQ(json.status, 1) << c.file;
    Json j = Json::parse(json.out, nullptr, false);
    ASSERT_TRUE(j.is_object()) << json.out;
    EXPECT_EQ(j["issues"].size(), 0u);
    ASSERT_EQ(j["errors"].size(), 1u) << json.out;
    EXPECT_EQ(j["errors"][0]["summary"].get<std::string>().rfind(c.want, 0), 0u) << json.out;
  }
}

// A run with errors records nothing (its findings may be incomplete), and
// a baseline that cannot be written fails the run. Either is told on
// standard error and is an error of the report, in every document format.
TEST(LintBaselineTest, WritingNeedsACompleteRun) {
  Dir d;
  d.Write("main.tf", kNet);
  d.Write("broken.tf", "resource \"x\" \"y\" {\n  a = \n}\n");
  Outcome broken = LintOnce(d.path(), {"--write-baseline", "b.json"});
  EXPECT_EQ(broken.status, 1);
  EXPECT_NE(broken.err.find("vidozud-lint: the baseline b.json was not written: the run had errors\n"),
            std::string::npos)
      << broken.err;
  EXPECT_FALSE(fs::exists(d.path() / "b.json"));

  fs::remove(d.path() / "broken.tf");
  Outcome nowhere = LintOnce(d.path(), {"--write-baseline", "no/such/dir/b.json"});
  EXPECT_EQ(nowhere.status, 1);
  EXPECT_NE(nowhere.err.find("vidozud-lint: cannot write the baseline no/such/dir/b.json: "), std::string::npos)
      << nowhere.err;

  const fs::path t = d.path() / "t";
  d.Write("t/main.tf", kNet);
  d.Write("t/broken/main.tf", "resource \"x\" \"y\" {\n  a = \n}\n");
  fs::create_directories(t / "dir.json");
  struct Case {
    const char* what;
    std::vector<std::string> args;
    const char* told;
  } cases[] = {
      {"the run had errors", {"--write-baseline", "b.json", ".", "broken"},
       "the baseline b.json was not written: the run had errors"},
      {"no such directory", {"--write-baseline", "no/such/dir/b.json"}, "cannot write the baseline no/such/dir/b.json: "},
      {"a directory", {"--write-baseline", "dir.json"}, "cannot write the baseline dir.json: "},
      {"with --baseline too", {"--write-baseline", "dir.json", "--baseline", "../good.json"},
       "cannot write the baseline dir.json: "},
  };
  ASSERT_EQ(LintOnce(t, {"--write-baseline", "../good.json"}).status, 0);
  for (const Case& c : cases) {
    auto run = [&](std::vector<std::string> format) {
      format.insert(format.end(), c.args.begin(), c.args.end());
      Outcome r = LintOnce(t, format);
      EXPECT_EQ(r.status, 1) << c.what << "\n" << r.out << r.err;
      EXPECT_NE(r.err.find(std::string("vidozud-lint: ") + c.told), std::string::npos) << c.what << "\n" << r.err;
      return r;
    };
    Outcome compact = run({"-f", "compact"});
    EXPECT_NE(compact.out.find(std::string("Error - ") + c.told), std::string::npos) << c.what << "\n" << compact.out;
    Outcome github = run({"-f", "github"});
    EXPECT_NE(github.out.find(std::string("::error::") + c.told), std::string::npos) << c.what << "\n" << github.out;
    Json json = Json::parse(run({"-f", "json"}).out, nullptr, false);
    ASSERT_TRUE(json.is_object()) << c.what;
    ASSERT_FALSE(json["errors"].empty()) << c.what;
    EXPECT_EQ(json["errors"].back()["summary"].get<std::string>().rfind(c.told, 0), 0u) << json.dump(1);
    Json sarif = Json::parse(run({"-f", "sarif"}).out, nullptr, false);
    ASSERT_TRUE(sarif.is_object()) << c.what;
    const Json& invocation = sarif["runs"][0]["invocations"][0];
    EXPECT_EQ(invocation["executionSuccessful"], false) << c.what;
    ASSERT_FALSE(invocation["toolExecutionNotifications"].empty()) << c.what;
    EXPECT_EQ(invocation["toolExecutionNotifications"].back()["message"]["text"].get<std::string>().rfind(c.told, 0),
              0u)
        << c.what;
  }
  EXPECT_FALSE(fs::exists(t / "b.json"));
}

// Both options: the report is the one against the baseline, and the
// baseline keeps only its findings still found, so it only ever shrinks.
TEST(LintBaselineTest, BothOptionsShrinkTheBaseline) {
  Dir d;
  d.Write("main.tf", lint_test::kTwoIssues);
  ASSERT_EQ(LintOnce(d.path(), {"--write-baseline", "b.json"}).status, 0);
  ASSERT_EQ(Findings(d.path() / "b.json"), 2u);
  // One fixed, one new.
  std::string fixed = lint_test::kTwoIssues;
  fixed.replace(fixed.find("a<b"), 3, "abc");
  d.Write("main.tf", fixed + kNet);
  const std::string shown = "main.tf:9:9: Error - \"standard\" is an invalid value as sku (vidozud_lb_invalid_sku)\n"
                            "1 issue(s) found\n1 issue(s) in the baseline not shown\n";
  Outcome r = LintOnce(d.path(), {"--baseline", "b.json", "--write-baseline", "b.json", "-f", "compact"});
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_EQ(r.out, shown + "1 issue(s) of the baseline no longer found\n");
  EXPECT_NE(r.err.find("recorded 1 finding(s) in the baseline b.json"), std::string::npos) << r.err;
  ASSERT_EQ(Findings(d.path() / "b.json"), 1u);
  Outcome again = Lint(d.path(), {"--baseline", "b.json", "-f", "compact"});
  EXPECT_EQ(again.status, 2);
  EXPECT_EQ(again.out, shown);
}

}  // namespace
