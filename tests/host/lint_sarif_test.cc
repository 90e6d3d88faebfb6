// The SARIF report as code-scanning services read it, checked with the
// format authors' validator (installed by scripts/deps.sh): relative,
// percent-encoded file URIs under %SRCROOT%, columns in code points,
// described rules, stable fingerprints, and a valid document when the run
// fails.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/os.h"
#include "lint_test_util.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using lint_test::Dir;
using lint_test::Lint;
using lint_test::Outcome;

std::string Validator() {
#ifdef _WIN32
  return "";
#else
  std::string cache;
  if (auto c = base::os::LookupEnv("OSTREL_NPM_CACHE"); c && !c->empty()) {
    cache = *c;
  } else if (auto h = base::os::LookupEnv("HOME"); h && !h->empty()) {
    cache = *h + "/.cache/ostrel-npm";
  }
  std::string path = cache + "/node_modules/@microsoft/sarif-multitool-linux/Sarif.Multitool";
  return ::access(path.c_str(), X_OK) == 0 ? path : "";
#endif
}

// Without the validator the tests are skipped; where the suite must
// validate (scripts/test.sh sets OSTREL_REQUIRE_SARIF_VALIDATOR=1) they fail
// instead. The Windows suite never validates: the validator is a Linux
// program, and the Linux suite validates the same reports.
#ifdef _WIN32
#define SKIP_WITHOUT_VALIDATOR() \
  GTEST_SKIP() << "the SARIF validator scripts/deps.sh installs is a Linux program; the Linux suite validates the same reports"
#else
#define SKIP_WITHOUT_VALIDATOR()                                                                  \
  do {                                                                                            \
    if (!Validator().empty()) break;                                                              \
    if (base::os::LookupEnv("OSTREL_REQUIRE_SARIF_VALIDATOR").value_or("") == "1") {             \
      FAIL() << "the SARIF validator is not installed (run scripts/deps.sh), and this run needs it"; \
    }                                                                                             \
    GTEST_SKIP() << "the SARIF validator is not installed (run scripts/deps.sh)";                \
  } while (false)
#endif

// The validator's findings at level warning or error ("warning" when no
// level is given), one per line; empty when the document passes.
std::string Complaints(const Dir& d, const std::string& sarif) {
  const std::string in = d.Write("report.sarif", sarif);
  const std::string out = (d.path() / "validation.sarif").string();
  base::os::ChildOptions o;
  o.path = Validator();
  o.args = {"validate", in, "-o", out};
  // The validator keeps its own files under the real home directory.
  if (auto h = base::os::LookupEnv("HOME"); h && !h->empty()) o.set_env.emplace_back("HOME", *h);
  Outcome r = lint_test::RunToEnd(std::move(o));
  std::ifstream f(out);
  Json v = Json::parse(f, nullptr, false);
  if (!v.is_object()) return "no validation report: " + r.out + r.err;
  std::string complaints;
  for (const Json& res : v["runs"][0]["results"]) {
    std::string level = res.value("level", "warning");
    if (level == "error" || level == "warning") {
      complaints += res.value("ruleId", "?") + ": " + res["message"].dump() + "\n";
    }
  }
  return complaints;
}

constexpr char kVault[] = "resource \"vidozud_key_vault\" \"e\xcc\x81\" { name = \"a_b\" }\n";

TEST(LintSarifTest, CodeScanningReadsIt) {
  SKIP_WITHOUT_VALIDATOR();
  Dir d;
  d.Write("a b/ü.tf", kVault);
  d.Write("main.tf", "resource \"vidozud_eventhub_namespace\" \"e\" {\n  capacity = 21\n  sku = \"Premiumx\"\n}\n");
  Outcome r = Lint(d.path(), {"-f", "sarif", "--recursive"});
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_EQ(Complaints(d, r.out), "");
  Json j = Json::parse(r.out, nullptr, false);
  ASSERT_TRUE(j.is_object()) << r.out;
  const Json& run = j["runs"][0];
  EXPECT_EQ(run["columnKind"], "unicodeCodePoints");
  std::error_code ec;
  std::string root = fs::canonical(d.path(), ec).string();
  EXPECT_EQ(run["originalUriBaseIds"]["%SRCROOT%"]["uri"], "file://" + root + "/");
  ASSERT_EQ(run["results"].size(), 3u) << r.out;
  const Json& vault = run["results"][0];
  const Json& loc = vault["locations"][0]["physicalLocation"];
  EXPECT_EQ(loc["artifactLocation"], (Json{{"uri", "a%20b/%C3%BC.tf"}, {"uriBaseId", "%SRCROOT%"}}));
  // Two code points for the accented letter, which is one column of text.
  EXPECT_EQ(loc["region"], (Json{{"startLine", 1}, {"startColumn", 44}, {"endLine", 1}, {"endColumn", 49}}));
  for (const Json& rule : run["tool"]["driver"]["rules"]) {
    EXPECT_NE(rule["name"], rule["id"]);
    EXPECT_NE(rule["shortDescription"]["text"].get<std::string>().find("against what the service API accepts."),
              std::string::npos);
    EXPECT_TRUE(rule["fullDescription"]["text"].is_string());
    EXPECT_TRUE(rule["help"]["markdown"].is_string());
  }
  EXPECT_EQ(run["tool"]["driver"]["rules"][0]["name"], "VidozudKeyVaultInvalidName");

  // Fingerprints hold across runs and across moves of the finding; a
  // changed expression changes its own fingerprint only.
  auto prints = [&](const std::string& sarif) {
    std::map<std::string, std::string> by_rule;
    Json doc = Json::parse(sarif, nullptr, false);
    for (const Json& res : doc["runs"][0]["results"]) {
      by_rule[res["ruleId"].get<std::string>()] = res["partialFingerprints"]["ostrelIssue/v1"].get<std::string>();
    }
    return by_rule;
  };
  auto first = prints(r.out);
  ASSERT_EQ(first.size(), 3u);
  d.Write("main.tf", "# moved down\n\nresource \"vidozud_eventhub_namespace\" \"e\" {\n  sku   =   \"Premiumx\"\n"
                     "  capacity = 22\n}\n");
  auto moved = prints(Lint(d.path(), {"-f", "sarif", "--recursive"}).out);
  EXPECT_EQ(moved["vidozud_key_vault_invalid_name"], first["vidozud_key_vault_invalid_name"]);
  EXPECT_EQ(moved["vidozud_eventhub_namespace_invalid_sku"], first["vidozud_eventhub_namespace_invalid_sku"]);
  EXPECT_NE(moved["vidozud_eventhub_namespace_invalid_capacity"], first["vidozud_eventhub_namespace_invalid_capacity"]);
}

// The value a finding suggests is a fix of the literal that holds the
// wrong one (and only of a literal: not through a variable).
TEST(LintSarifTest, SuggestionsAreFixes) {
  SKIP_WITHOUT_VALIDATOR();
  Dir d;
  d.Write("main.tf", "variable \"tier\" {\n  default = \"basic\"\n}\n"
                     "resource \"vidozud_eventhub_namespace\" \"e\" {\n  sku = \"standard\"\n}\n"
                     "resource \"vidozud_eventhub_namespace\" \"f\" {\n  sku = var.tier\n}\n");
  Outcome r = Lint(d.path(), {"-f", "sarif"});
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_EQ(Complaints(d, r.out), "");
  Json j = Json::parse(r.out, nullptr, false);
  ASSERT_TRUE(j.is_object()) << r.out;
  const Json& results = j["runs"][0]["results"];
  ASSERT_EQ(results.size(), 2u) << r.out;
  ASSERT_TRUE(results[0].contains("fixes")) << r.out;
  const Json& fix = results[0]["fixes"][0];
  EXPECT_EQ(fix["description"]["text"], "did you mean \"Standard\"?");
  const Json& change = fix["artifactChanges"][0];
  EXPECT_EQ(change["artifactLocation"], (Json{{"uri", "main.tf"}, {"uriBaseId", "%SRCROOT%"}}));
  EXPECT_EQ(change["replacements"][0]["deletedRegion"],
            (Json{{"startLine", 5}, {"startColumn", 9}, {"endLine", 5}, {"endColumn", 19}}));
  EXPECT_EQ(change["replacements"][0]["insertedContent"]["text"], "\"Standard\"");
  EXPECT_FALSE(results[1].contains("fixes")) << r.out;
}

// Against a baseline every result has its state, and the baseline's
// findings found no more are notes without a location; the fingerprints
// are the ones the baseline holds.
TEST(LintSarifTest, BaselineStates) {
  SKIP_WITHOUT_VALIDATOR();
  Dir d;
  d.Write("main.tf", lint_test::kTwoIssues);
  ASSERT_EQ(lint_test::LintOnce(d.path(), {"--write-baseline", "b.json"}).status, 0);
  // The key vault fixed, a load balancer added.
  d.Write("main.tf", "resource \"vidozud_eventhub_namespace\" \"e\" {\n  capacity = 21\n}\n"
                     "resource \"vidozud_lb\" \"a\" {\n  sku = \"basic\"\n}\n");
  Outcome r = Lint(d.path(), {"-f", "sarif", "--baseline", "b.json"});
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_EQ(Complaints(d, r.out), "");
  Json j = Json::parse(r.out, nullptr, false);
  ASSERT_TRUE(j.is_object()) << r.out;
  Json baseline = Json::parse(std::ifstream(d.path() / "b.json"), nullptr, false);
  std::map<std::string, std::string> recorded;  // rule to fingerprint
  for (const Json& f : baseline["findings"]) recorded[f["rule"]] = f["fingerprint"];
  std::map<std::string, std::string> states;  // rule to state
  for (const Json& res : j["runs"][0]["results"]) {
    const std::string rule = res["ruleId"];
    states[rule] = res["baselineState"];
    if (states[rule] != "new") {
      EXPECT_EQ(res["partialFingerprints"]["ostrelIssue/v1"], recorded[rule]) << rule;
    }
    if (states[rule] == "absent") {
      EXPECT_EQ(res["level"], "note");
      EXPECT_FALSE(res.contains("locations"));
      EXPECT_EQ(res["message"]["text"],
                "A finding of vidozud_key_vault_invalid_name in main.tf that the baseline holds was not found.");
    }
  }
  EXPECT_EQ(states, (std::map<std::string, std::string>{{"vidozud_eventhub_namespace_invalid_capacity", "unchanged"},
                                                        {"vidozud_key_vault_invalid_name", "absent"},
                                                        {"vidozud_lb_invalid_sku", "new"}}));
}

// Failed runs still give a valid document, with the failure told in the
// invocation's notifications.
TEST(LintSarifTest, FailedRunsAreValidDocuments) {
  SKIP_WITHOUT_VALIDATOR();
  Dir d;
  d.Write("main.tf", "resource \"vidozud_eventhub_namespace\" \"e\" {\n  capacity = 21\n}\n");
  d.Write("broken.tf", "resource \"x\" \"y\" {\n  a = \n}\n");
  struct Case {
    const char* what;
    std::vector<std::string> args;
  } cases[] = {
      {"a file that does not parse", {}},
      {"no plug-in", {"--plugin", "/nonexistent/plugin"}},
      {"bad arguments", {"--jobs", "0"}},
      {"a path outside the working directory", {"../" + d.path().filename().string(), "/nonexistent"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"-f", "sarif"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Outcome r = Lint(d.path(), args);
    EXPECT_EQ(r.status, 1) << c.what;
    EXPECT_EQ(Complaints(d, r.out), "") << c.what << "\n" << r.out;
    Json j = Json::parse(r.out, nullptr, false);
    ASSERT_TRUE(j.is_object()) << c.what;
    const Json& inv = j["runs"][0]["invocations"][0];
    EXPECT_EQ(inv["executionSuccessful"], false) << c.what;
    EXPECT_FALSE(inv["toolExecutionNotifications"].empty()) << c.what;
  }
}

}  // namespace
