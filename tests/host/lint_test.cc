// The front end run as a real process, with the real plug-in beside it, over
// configurations written by the test: output formats, exit statuses, file
// discovery, rule configuration, variables, the informational options, and
// bad input, which must end with a clear message and never hang.
#include <gtest/gtest.h>
#include <sys/stat.h>
#ifndef _WIN32
#include <unistd.h>
#endif

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <algorithm>
#include <thread>

#include "base/os.h"
#include "base/strings.h"
#include "lint_test_util.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using lint_test::Dir;
using lint_test::Lint;
using lint_test::Outcome;
using lint_test::Element;
using lint_test::XmlProblem;

// Expected links are built as this prefix, the rule name and ".md". It is a char array, so the
// concatenations below need a std::string on one side of the plus sign.
constexpr char kDocs[] = "https://github.com/vidozud/ostrel-ruleset-vidozud/blob/v0.8.2/docs/rules/";

// Four issues over two files. The plug-in emits them in rule order
// (capacity, sku, key vault name, access tier); the report sorts them by
// file and position.
constexpr char kATf[] = R"(resource "vidozud_key_vault" "v" {
  name = "a<b&\"c"
}
)";

constexpr char kMainTf[] = R"(locals {
  env  = "prod"
  tier = join("", [upper(substr(local.env, 0, 1)), "remium"])
}

resource "vidozud_storage_account" "s" {
  access_tier = "Archive"
}

resource "vidozud_eventhub_namespace" "e" {
  sku      = local.tier
  capacity = 21
}
)";

// Tests that add a broken or unusable file afterwards rely on these two files still giving the
// same four issues.
void WriteRepo(const Dir& d) {
  d.Write("a.tf", kATf);
  d.Write("main.tf", kMainTf);
}

// Columns count from 1: in the line `  name = "a<b...` the opening quote is the tenth character,
// hence 2:10. The message shows the evaluated string, so the escaped quote of the source appears
// without its backslash. Several tests compare whole output with this text, including the runs
// through the plug-in and with debug logging.
constexpr char kCompact[] =
    "a.tf:2:10: Error - \"a<b&\"c\" does not match valid pattern ^[a-zA-Z0-9-]{3,24}$ (vidozud_key_vault_invalid_name)\n"
    "main.tf:7:17: Error - \"Archive\" is an invalid value as access_tier (vidozud_storage_account_invalid_access_tier)\n"
    "main.tf:11:14: Error - \"Premium\" is an invalid value as sku (vidozud_eventhub_namespace_invalid_sku)\n"
    "main.tf:12:14: Error - capacity must be 20 or less (vidozud_eventhub_namespace_invalid_capacity)\n"
    "4 issue(s) found\n";

// The whole report is compared, blank lines included, so a change in spacing fails here even when
// the findings are right.
TEST(LintFormatTest, DefaultWithAndWithoutColour) {
  Dir d;
  WriteRepo(d);
  Outcome r = Lint(d.path(), {});
  EXPECT_EQ(r.status, 2) << r.err;
  // A std::string is needed because the expected text joins literals around the prefix with plus
  // signs.
  const std::string docs = kDocs;
  // The line number is right-aligned in six columns and followed by ": ", so the source text
  // starts after eight characters and the carets are shifted by the same amount. Their count is
  // the length of the source range: the name with its quotes and backslash takes 9 characters, so
  // 9 carets, while the message above shows the value unescaped.
  EXPECT_EQ(r.out,
            "4 issue(s) found:\n"
            "\n"
            "Error: \"a<b&\"c\" does not match valid pattern ^[a-zA-Z0-9-]{3,24}$ (vidozud_key_vault_invalid_name)\n"
            "\n"
            "  on a.tf line 2:\n"
            "     2:   name = \"a<b&\\\"c\"\n"
            "                 ^^^^^^^^^\n"
            "\n"
            "Reference: " + docs + "vidozud_key_vault_invalid_name.md\n"
            "\n"
            "Error: \"Archive\" is an invalid value as access_tier (vidozud_storage_account_invalid_access_tier)\n"
            "\n"
            "  on main.tf line 7:\n"
            "     7:   access_tier = \"Archive\"\n"
            "                        ^^^^^^^^^\n"
            "\n"
            "Reference: " + docs + "vidozud_storage_account_invalid_access_tier.md\n"
            "\n"
            "Error: \"Premium\" is an invalid value as sku (vidozud_eventhub_namespace_invalid_sku)\n"
            "\n"
            "  on main.tf line 11:\n"
            "    11:   sku      = local.tier\n"
            "                     ^^^^^^^^^^\n"
            "\n"
            "Reference: " + docs + "vidozud_eventhub_namespace_invalid_sku.md\n"
            "\n"
            "Error: capacity must be 20 or less (vidozud_eventhub_namespace_invalid_capacity)\n"
            "\n"
            "  on main.tf line 12:\n"
            "    12:   capacity = 21\n"
            "                     ^^\n"
            "\n"
            "Reference: " + docs + "vidozud_eventhub_namespace_invalid_capacity.md\n"
            "\n");
  // The output is captured rather than shown on a terminal, so without a request no escape byte
  // may appear.
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos);

  // Not a terminal: colour only when asked for; NO_COLOR does not override
  // an explicit request.
  Outcome colour = Lint(d.path(), {"--color", "always"}, {{"NO_COLOR", "1"}});
  EXPECT_EQ(colour.status, 2);
  // The sequences are bold (1), red (31) and reset (0). With colour on, the offending text is
  // marked in place by bold and underline (4), which is why the caret line must be gone.
  EXPECT_NE(colour.out.find("\x1b[1m\x1b[31mError:\x1b[0m"), std::string::npos) << colour.out;
  EXPECT_NE(colour.out.find("  capacity = \x1b[1m\x1b[4m21\x1b[0m\n"), std::string::npos) << colour.out;
  EXPECT_EQ(colour.out.find("^^"), std::string::npos);
  Outcome never = Lint(d.path(), {"--no-color"});
  // Turning colour off explicitly must give byte for byte the default output of a captured run.
  EXPECT_EQ(never.out, r.out);
}

TEST(LintFormatTest, Compact) {
  Dir d;
  WriteRepo(d);
  Outcome r = Lint(d.path(), {"--format", "compact"});
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_EQ(r.out, kCompact);
}

TEST(LintFormatTest, JSON) {
  Dir d;
  WriteRepo(d);
  Outcome r = Lint(d.path(), {"--format=json"});
  EXPECT_EQ(r.status, 2) << r.err;
  // With the last argument false, the parser returns a discarded value on bad input instead of
  // throwing. is_object is false for that value, so the assertion after it stops the test and
  // prints the raw output.
  Json j = Json::parse(r.out, nullptr, false);
  ASSERT_TRUE(j.is_object()) << r.out;
  ASSERT_TRUE(j["errors"].is_array());
  EXPECT_TRUE(j["errors"].empty());
  ASSERT_TRUE(j["issues"].is_array());
  // An assertion, not an expectation: the loop below indexes four entries.
  ASSERT_EQ(j["issues"].size(), 4u);
  // End columns are exclusive: the name starts at column 10 and is 9 characters long, so it ends
  // at 19; the capacity "21" runs from 14 to 16.
  struct Want {
    const char* rule;
    const char* message;
    const char* file;
    int line, column, end_line, end_column;
  } want[] = {
      {"vidozud_key_vault_invalid_name", "\"a<b&\"c\" does not match valid pattern ^[a-zA-Z0-9-]{3,24}$", "a.tf", 2, 10,
       2, 19},
      {"vidozud_storage_account_invalid_access_tier", "\"Archive\" is an invalid value as access_tier", "main.tf", 7,
       17, 7, 26},
      {"vidozud_eventhub_namespace_invalid_sku", "\"Premium\" is an invalid value as sku", "main.tf", 11, 14, 11, 24},
      {"vidozud_eventhub_namespace_invalid_capacity", "capacity must be 20 or less", "main.tf", 12, 14, 12, 16},
  };
  for (size_t i = 0; i < 4; ++i) {
    const Json& issue = j["issues"][i];
    const Want& w = want[i];
    // Whole objects are compared here and for the range, so an added, missing or renamed key fails
    // as well as a wrong value.
    EXPECT_EQ(issue["rule"], (Json{{"name", w.rule}, {"severity", "error"}, {"link", kDocs + std::string(w.rule) + ".md"}}));
    EXPECT_EQ(issue["message"], w.message);
    EXPECT_EQ(issue["range"], (Json{{"filename", w.file},
                                    {"start", {{"line", w.line}, {"column", w.column}}},
                                    {"end", {{"line", w.end_line}, {"column", w.end_column}}}}));
    EXPECT_TRUE(issue["callers"].is_array());
  }
}

TEST(LintFormatTest, SARIF) {
  Dir d;
  WriteRepo(d);
  // The short option with a separate value; the JSON test above uses the long one with an equals
  // sign, so both spellings are exercised.
  Outcome r = Lint(d.path(), {"-f", "sarif"});
  EXPECT_EQ(r.status, 2) << r.err;
  Json j = Json::parse(r.out, nullptr, false);
  ASSERT_TRUE(j.is_object()) << r.out;
  EXPECT_EQ(j["version"], "2.1.0");
  EXPECT_TRUE(j["$schema"].is_string());
  ASSERT_TRUE(j["runs"].is_array());
  ASSERT_EQ(j["runs"].size(), 1u);
  const Json& run = j["runs"][0];
  const Json& driver = run["tool"]["driver"];
  EXPECT_EQ(driver["name"], "vidozud-lint");
  EXPECT_EQ(driver["version"], "0.8.2");
  ASSERT_TRUE(driver["rules"].is_array());
  // insert reports whether the id was new, which catches duplicates. Together with the count of 4
  // below this shows that the rules table holds the rules that fired, not the whole rule set of
  // 266.
  std::set<std::string> ids;
  for (const Json& rule : driver["rules"]) {
    ASSERT_TRUE(rule["id"].is_string());
    EXPECT_TRUE(ids.insert(rule["id"].get<std::string>()).second) << "rule listed twice: " << rule["id"];
    EXPECT_EQ(rule["helpUri"], kDocs + rule["id"].get<std::string>() + ".md");
    EXPECT_EQ(rule["defaultConfiguration"]["level"], "error");
  }
  EXPECT_EQ(ids.size(), 4u);
  ASSERT_TRUE(run["invocations"].is_array());
  // Findings alone do not make a run unsuccessful: the exit status is 2, yet this stays true. The
  // broken file further down turns it to false.
  EXPECT_EQ(run["invocations"][0]["executionSuccessful"], true);
  ASSERT_TRUE(run["results"].is_array());
  ASSERT_EQ(run["results"].size(), 4u);
  const char* order[] = {"vidozud_key_vault_invalid_name", "vidozud_storage_account_invalid_access_tier",
                         "vidozud_eventhub_namespace_invalid_sku", "vidozud_eventhub_namespace_invalid_capacity"};
  for (size_t i = 0; i < 4; ++i) {
    const Json& res = run["results"][i];
    EXPECT_EQ(res["ruleId"], order[i]);
    ASSERT_TRUE(res["ruleIndex"].is_number_unsigned());
    // Follows ruleIndex into the driver's table and compares the id found there with the result's
    // own ruleId. This keeps the two in step without fixing the order of the table; the type is
    // checked first because the value is used as an index.
    EXPECT_EQ(driver["rules"][res["ruleIndex"].get<size_t>()]["id"], res["ruleId"]);
    EXPECT_EQ(res["level"], "error");
    EXPECT_TRUE(res["message"]["text"].is_string());
    ASSERT_EQ(res["locations"].size(), 1u);
    const Json& loc = res["locations"][0]["physicalLocation"];
    EXPECT_TRUE(loc["artifactLocation"]["uri"].is_string());
    for (const char* k : {"startLine", "startColumn", "endLine", "endColumn"}) {
      EXPECT_TRUE(loc["region"][k].is_number_integer()) << k;
    }
  }
  const Json& last = run["results"][3]["locations"][0]["physicalLocation"];
  EXPECT_EQ(last["artifactLocation"]["uri"], "main.tf");
  EXPECT_EQ(last["region"], (Json{{"startLine", 12}, {"startColumn", 14}, {"endLine", 12}, {"endColumn", 16}}));
  // Parsing has undone the JSON escaping, so the text is the same message as in the compact
  // format.
  EXPECT_EQ(run["results"][0]["message"]["text"], "\"a<b&\"c\" does not match valid pattern ^[a-zA-Z0-9-]{3,24}$");

  // A problem that is not an issue makes the run unsuccessful and shows as
  // a notification with its place.
  d.Write("broken.tf", "resource \"x\" \"y\" {\n  a = \n}\n");
  Outcome bad = Lint(d.path(), {"-f", "sarif"});
  // An error outranks findings: the status is 1, not 2, although the four results are still in the
  // document, as the last check of this test confirms.
  EXPECT_EQ(bad.status, 1);
  Json b = Json::parse(bad.out, nullptr, false);
  ASSERT_TRUE(b.is_object()) << bad.out;
  const Json& inv = b["runs"][0]["invocations"][0];
  EXPECT_EQ(inv["executionSuccessful"], false);
  ASSERT_EQ(inv["toolExecutionNotifications"].size(), 1u);
  EXPECT_EQ(inv["toolExecutionNotifications"][0]["level"], "error");
  EXPECT_EQ(inv["toolExecutionNotifications"][0]["locations"][0]["physicalLocation"]["artifactLocation"]["uri"],
            "broken.tf");
  EXPECT_EQ(b["runs"][0]["results"].size(), 4u);
}

// Keeps document order, so callers can compare entries by position. No match gives an empty
// vector, which the size assertions at the call sites catch before anything is indexed.
std::vector<Element> Named(const std::vector<Element>& all, const std::string& name) {
  std::vector<Element> out;
  for (const auto& e : all) {
    if (e.name == name) out.push_back(e);
  }
  return out;
}

TEST(LintFormatTest, CheckstyleAndJUnitAreWellFormed) {
  Dir d;
  WriteRepo(d);
  {
    Outcome r = Lint(d.path(), {"--format", "checkstyle"});
    EXPECT_EQ(r.status, 2) << r.err;
    std::vector<Element> elements;
    // XmlProblem describes what is malformed, so an empty string means a well-formed document. It
    // also fills the element list in document order, which makes elements[0] the root.
    ASSERT_EQ(XmlProblem(r.out, &elements), "") << r.out;
    ASSERT_FALSE(elements.empty());
    EXPECT_EQ(elements[0].name, "checkstyle");
    auto files = Named(elements, "file");
    // Findings are grouped by file: three of the four are in main.tf, yet it has one file element.
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].attrs["name"], "a.tf");
    EXPECT_EQ(files[1].attrs["name"], "main.tf");
    auto errors = Named(elements, "error");
    ASSERT_EQ(errors.size(), 4u);
    EXPECT_EQ(errors[0].attrs["source"], "vidozud_key_vault_invalid_name");
    // The attribute is compared in its escaped form, as it stands in the document. The name in the
    // test data holds a quote, a "<" and an "&", so one value covers three characters that need
    // escaping here.
    EXPECT_EQ(errors[0].attrs["message"],
              "&quot;a&lt;b&amp;&quot;c&quot; does not match valid pattern ^[a-zA-Z0-9-]{3,24}$");
    EXPECT_EQ(errors[3].attrs["line"], "12");
    EXPECT_EQ(errors[3].attrs["column"], "14");
    EXPECT_EQ(errors[3].attrs["severity"], "error");
  }
  {
    Outcome r = Lint(d.path(), {"--format", "junit"});
    EXPECT_EQ(r.status, 2) << r.err;
    std::vector<Element> elements;
    ASSERT_EQ(XmlProblem(r.out, &elements), "") << r.out;
    ASSERT_FALSE(elements.empty());
    EXPECT_EQ(elements[0].name, "testsuites");
    // One test case and one failure stand for each issue; there are no entries for rules that
    // found nothing.
    EXPECT_EQ(elements[0].attrs["tests"], "4");
    EXPECT_EQ(elements[0].attrs["failures"], "4");
    EXPECT_EQ(Named(elements, "testcase").size(), 4u);
    EXPECT_EQ(Named(elements, "failure").size(), 4u);
  }
  // Errors beside issues keep both documents well formed.
  d.Write("broken.tf", "resource \"x\" \"y\" {\n  a = \"<&>\" +\n}\n");
  for (const char* format : {"checkstyle", "junit"}) {
    Outcome r = Lint(d.path(), {"--format", format});
    // Expectations rather than assertions, so a failure in the first format does not keep the
    // second from being tried.
    EXPECT_EQ(r.status, 1) << format;
    std::vector<Element> elements;
    EXPECT_EQ(XmlProblem(r.out, &elements), "") << format << "\n" << r.out;
  }
}

// Status 0 means nothing found, 2 means issues, and 1 means an error, even when issues are
// reported beside it. The first case sits on the limit: a capacity of 20 passes, where 21 in the
// shared data fails. In the case with 1.5 the capacity rule cannot read its value, while the
// finding of another rule at 5:31 must survive. Naming main.tf before a.tf must not change the
// order of the report.
TEST(LintExitTest, StatusesAndSorting) {
  struct Case {
    const char* what;
    std::map<std::string, std::string> files;
    std::vector<std::string> args;
    int status;
    std::string out;  // compact output, when not empty
  } cases[] = {
      {"no issues", {{"main.tf", "resource \"vidozud_eventhub_namespace\" \"e\" {\n  capacity = 20\n}\n"}}, {}, 0,
       "No issues found.\n"},
      {"no configuration files", {{"notes.txt", "x"}}, {}, 0, "No issues found.\n"},
      {"issues", {{"a.tf", kATf}, {"main.tf", kMainTf}}, {"-f", "compact"}, 2, kCompact},
      {"issues across files named directly, sorted by file",
       {{"a.tf", kATf}, {"main.tf", kMainTf}},
       {"-f", "compact", "main.tf", "a.tf"},
       2,
       kCompact},
      {"a check that fails keeps the issues found before",
       {{"main.tf",
         "resource \"vidozud_eventhub_namespace\" \"e\" {\n  capacity = 1.5\n}\n"
         "resource \"vidozud_analysis_services_server\" \"s\" {\n  querypool_connection_mode = \"Some\"\n}\n"}},
       {"-f", "compact"},
       1,
       "Error - Failed to check .: Failed to check `vidozud_eventhub_namespace_invalid_capacity` rule: Invalid type "
       "expression in main.tf:2; value must be a whole number, between -9223372036854775808 and 9223372036854775807\n"
       "main.tf:5:31: Error - \"Some\" is an invalid value as querypool_connection_mode "
       "(vidozud_analysis_services_server_invalid_querypool_connection_mode)\n"
       "1 issue(s) found\n"},
      {"annotations for GitHub Actions",
       {{"main.tf", kMainTf}},
       {"-f", "github"},
       2,
       "::error file=main.tf,line=7,col=17,endLine=7,endColumn=26,title=vidozud_storage_account_invalid_access_tier::"
       "\"Archive\" is an invalid value as access_tier\n"
       "::error file=main.tf,line=11,col=14,endLine=11,endColumn=24,title=vidozud_eventhub_namespace_invalid_sku::"
       "\"Premium\" is an invalid value as sku\n"
       "::error file=main.tf,line=12,col=14,endLine=12,endColumn=16,title=vidozud_eventhub_namespace_invalid_capacity::"
       "capacity must be 20 or less\n"},
      {"bad arguments as an annotation", {}, {"-f", "github", "--bogus"}, 1,
       "::error::unknown option --bogus (see --help)\n"},
      {"an unknown option", {}, {"--bogus"}, 1, ""},
      {"an unknown format", {}, {"-f", "yaml"}, 1, ""},
      {"a path that does not exist", {}, {"nowhere"}, 1, ""},
  };
  for (const auto& c : cases) {
    // A new directory per case keeps the files of one case from being linted in the next.
    Dir d;
    for (const auto& [name, text] : c.files) d.Write(name, text);
    Outcome r = Lint(d.path(), c.args);
    EXPECT_EQ(r.status, c.status) << c.what << "\n" << r.out << r.err;
    // The last three cases leave the text empty, so for them the exit status alone is checked.
    if (!c.out.empty()) {
      EXPECT_EQ(r.out, c.out) << c.what;
    }
  }
}

// A value that is not allowed gets the allowed one clearly meant: in the
// default format as a line of its own, in JSON as "suggestion" (through
// the built-in rules only; the plug-in engine offers none); none when no
// value is clearly meant.
TEST(LintSuggestionTest, TheValueMeant) {
  // Three resources, in order: "standard" differs from an allowed value in letter case only,
  // "basic" reaches the sku through a variable's default, and "Ultra" resembles none closely.
  // Expected are "Standard", "Basic" and no suggestion.
  Dir d;
  d.Write("main.tf",
          "variable \"tier\" {\n  default = \"basic\"\n}\n"
          "resource \"vidozud_eventhub_namespace\" \"a\" {\n  sku = \"standard\"\n}\n"
          "resource \"vidozud_eventhub_namespace\" \"b\" {\n  sku = var.tier\n}\n"
          "resource \"vidozud_eventhub_namespace\" \"c\" {\n  sku = \"Ultra\"\n}\n");
  Outcome text = Lint(d.path(), {"--no-color"});
  EXPECT_EQ(text.status, 2) << text.err;
  EXPECT_NE(text.out.find("     5:   sku = \"standard\"\n"
                          "                ^^^^^^^^^^\n\n"
                          "did you mean \"Standard\"?\n\n"),
            std::string::npos)
      << text.out;
  EXPECT_NE(text.out.find("did you mean \"Basic\"?"), std::string::npos) << text.out;
  // Counting the hints proves the negative case: exactly two for three findings means that "Ultra"
  // got none. The search resumes one character after each hit, so it moves forward and ends at
  // npos.
  size_t hints = 0;
  for (size_t at = text.out.find("did you mean"); at != std::string::npos; at = text.out.find("did you mean", at + 1)) {
    ++hints;
  }
  EXPECT_EQ(hints, 2u) << text.out;

  auto suggestions = [](const Outcome& r) {
    std::vector<std::string> out;
    Json j = Json::parse(r.out, nullptr, false);
    // A missing key becomes "-", so the list keeps one entry per issue and shows which issue had
    // no suggestion.
    for (const Json& i : j["issues"]) out.push_back(i.value("suggestion", "-"));
    return out;
  };
  EXPECT_EQ(suggestions(Lint(d.path(), {"-f", "json"})), (std::vector<std::string>{"Standard", "Basic", "-"}));
  EXPECT_EQ(suggestions(Lint(d.path(), {"-f", "json", "--plugin", PLUGIN_PATH})),
            (std::vector<std::string>{"-", "-", "-"}));
  // Compact and the annotations keep the rule's message alone.
  EXPECT_EQ(Lint(d.path(), {"-f", "compact"}).out.find("did you mean"), std::string::npos);
}

TEST(LintDiscoveryTest, RecursiveSkipsTerraformAndHiddenDirectories) {
  Dir d;
  const std::string bad = "resource \"vidozud_eventhub_namespace\" \"e\" {\n  capacity = 21\n}\n";
  // Of these names, top.tf and the two reached through sub without a hidden directory should be
  // found. The others lie under directories that start with a dot, one of them nested below a
  // visible directory, so the skipping must work at each depth.
  for (const char* name : {"top.tf", "sub/x.tf", "sub/deeper/y.tf.json", ".terraform/modules/m/z.tf", ".hidden/h.tf",
                           "sub/.git/g.tf"}) {
    // Files in the JSON syntax need different text for the same resource; its capacity of 22
    // breaks the same limit.
    if (std::string(name).ends_with(".json")) {
      d.Write(name, R"({"resource": {"vidozud_eventhub_namespace": {"e": {"capacity": 22}}}})");
    } else {
      d.Write(name, bad);
    }
  }
  // A hidden file beside top.tf, which the run without --recursive must leave out too.
  d.Write(".dotfile.tf", bad);
  // Returns the file of each finding in report order, taking what stands before the first colon.
  // The closing count of issues lacks ": Error - " and is passed over. The scan steps from newline
  // to newline, so it relies on the output ending with one.
  auto files = [](const Outcome& r) {
    std::vector<std::string> out;
    for (size_t at = 0; at < r.out.size();) {
      size_t nl = r.out.find('\n', at);
      std::string line = r.out.substr(at, nl - at);
      // Found files are named with the system's separator.
      if (line.find(": Error - ") != std::string::npos) {
        // generic_string turns the separators into forward slashes, so the same expected lists
        // hold on Windows.
        out.push_back(fs::path(line.substr(0, line.find(':'))).generic_string());
      }
      at = nl + 1;
    }
    return out;
  };
  Outcome flat = Lint(d.path(), {"-f", "compact"});
  EXPECT_EQ(flat.status, 2);
  // Without --recursive the subdirectories are not entered, although sub/x.tf holds the same bad
  // resource.
  EXPECT_EQ(files(flat), std::vector<std::string>{"top.tf"});
  Outcome deep = Lint(d.path(), {"-f", "compact", "--recursive"});
  EXPECT_EQ(deep.status, 2) << deep.out << deep.err;
  // Sorted by path, not by depth: "sub/deeper/..." comes before "sub/x.tf", and both before
  // "top.tf".
  EXPECT_EQ(files(deep), (std::vector<std::string>{"sub/deeper/y.tf.json", "sub/x.tf", "top.tf"}));
  Outcome named = Lint(d.path(), {"-f", "compact", "--recursive", "sub"});
  // Naming a directory narrows the search but not the names: the paths still start with "sub/",
  // relative to the working directory.
  EXPECT_EQ(files(named), (std::vector<std::string>{"sub/deeper/y.tf.json", "sub/x.tf"}));
}

// Both eventhub rules fire on this file; the choices pick among them.
constexpr char kTwoRules[] = "resource \"vidozud_eventhub_namespace\" \"e\" {\n  sku      = \"Premium\"\n  capacity = 21\n}\n";

TEST(LintConfigTest, RuleChoices) {
  const std::string cap = "vidozud_eventhub_namespace_invalid_capacity";
  const std::string sku = "vidozud_eventhub_namespace_invalid_sku";
  struct Case {
    const char* what;
    // An empty string here, or in the next field, means that the file is not written at all.
    std::string dot_config;  // .ostrel.hcl in the working directory
    std::string other;      // other.hcl, for --config
    std::vector<std::string> args;
    std::vector<std::string> rules;  // rules of the issues, in output order
    std::string warning;             // on standard error
  } cases[] = {
      {"defaults", "", "", {}, {sku, cap}, ""},
      {".ostrel.hcl: disabled by default, one rule enabled",
       "config {\n  disabled_by_default = true\n}\nrule \"" + cap + "\" {\n  enabled = true\n}\n", "", {}, {cap}, ""},
      {".ostrel.hcl: one rule disabled", "rule \"" + sku + "\" {\n  enabled = false\n}\n", "", {}, {cap}, ""},
      {"--config replaces .ostrel.hcl",
       "rule \"" + sku + "\" {\n  enabled = false\n}\n",
       "config {\n  disabled_by_default = true\n}\nrule \"" + sku + "\" {\n  enabled = true\n}\n",
       {"--config", "other.hcl"},
       {sku},
       ""},
      {"--enable-rule over disabled_by_default", "config {\n  disabled_by_default = true\n}\n", "",
       {"--enable-rule", sku}, {sku}, ""},
      {"--disable-rule over the file", "rule \"" + sku + "\" {\n  enabled = true\n}\n", "", {"--disable-rule", sku},
       {cap}, ""},
      {"--only", "", "", {"--only", cap}, {cap}, ""},
      {"--only twice", "", "", {"--only", cap, "--only", sku}, {sku, cap}, ""},
      {"a rule block the plug-in does not have", "rule \"vidozud_typo\" {\n  enabled = false\n}\n", "", {}, {sku, cap},
       "Warning: the rule \"vidozud_typo\" is not in the rule set; it is ignored.\n"},
  };
  for (const auto& c : cases) {
    Dir d;
    d.Write("main.tf", kTwoRules);
    if (!c.dot_config.empty()) d.Write(".ostrel.hcl", c.dot_config);
    if (!c.other.empty()) d.Write("other.hcl", c.other);
    // The format comes first and the arguments of the case follow, so the cases hold just the
    // options they are about.
    std::vector<std::string> args = {"--format", "json"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Outcome r = Lint(d.path(), args);
    EXPECT_EQ(r.status, c.rules.empty() ? 0 : 2) << c.what << "\n" << r.out << r.err;
    Json j = Json::parse(r.out, nullptr, false);
    ASSERT_TRUE(j.is_object()) << c.what << "\n" << r.out;
    std::vector<std::string> rules;
    for (const Json& i : j["issues"]) rules.push_back(i["rule"]["name"]);
    EXPECT_EQ(rules, c.rules) << c.what;
    // Compared exactly, so the cases without a warning also check that standard error stays empty.
    EXPECT_EQ(r.err, c.warning) << c.what;
  }
}

// A rule named on the command line that the plug-in does not have is a
// mistake: nothing is checked, and the report says why.
TEST(LintConfigTest, UnknownRulesOnTheCommandLine) {
  // The loop variable is a std::string, not a char pointer, because the expected message is put
  // together with plus signs.
  for (const std::string option : {"--only", "--enable-rule", "--disable-rule"}) {
    Dir d;
    d.Write("main.tf", kTwoRules);
    Outcome r = Lint(d.path(), {"-f", "json", option, "vidozud_no_such_rule"});
    EXPECT_EQ(r.status, 1) << option << "\n" << r.out << r.err;
    Json j = Json::parse(r.out, nullptr, false);
    ASSERT_TRUE(j.is_object()) << option << "\n" << r.out;
    // The file would give two issues if it were checked, so the empty array shows that the run
    // stopped first.
    EXPECT_EQ(j["issues"], Json::array()) << option;
    ASSERT_EQ(j["errors"].size(), 1u) << option << "\n" << r.out;
    EXPECT_EQ(j["errors"][0]["message"], "Unknown rule; The rule \"vidozud_no_such_rule\" given with " + option +
                                             " is not in the rule set (see --list-rules).");
  }
}

// A configuration that cannot be read or understood ends the run with status 1 before linting.
// Problems inside the file are shown with the source line and carets like a finding; a file that
// cannot be read gets a single line with the cause.
TEST(LintConfigTest, BadConfigurationFiles) {
  struct Case {
    const char* what;
    // The value "/" stands for a directory of that name in place of a file; empty means that there
    // is no such file.
    std::string dot_config;
    std::vector<std::string> args;
    std::string part;  // of the output
  } cases[] = {
      {"a syntax error, with its line", "config {\n  disabled_by_default = \n}\n", {},
       "Error: Invalid expression\n\n  on .ostrel.hcl line 2:\n     2:   disabled_by_default = \n"},
      {"a value of the wrong type", "config {\n  disabled_by_default = \"yes\"\n}\n", {},
       "  on .ostrel.hcl line 2:\n     2:   disabled_by_default = \"yes\"\n"
       "                                ^^^^^\n\ndisabled_by_default must be a bool."},
      {"enabled of the wrong type", "rule \"vidozud_eventhub_namespace_invalid_sku\" {\n  enabled = \"no\"\n}\n", {},
       "  on .ostrel.hcl line 2:\n     2:   enabled = \"no\"\n                    ^^^^\n\nenabled must be a bool."},
      {"a --config file that does not exist", "", {"--config", "missing.hcl"},
       "Error: cannot read the configuration file missing.hcl: no such file or directory\n"},
      {"a --config that is a directory", "", {"--config", "sub"},
       "Error: cannot read the configuration file sub: is a directory\n"},
      {"a .ostrel.hcl that is a directory", "/", {},
       "Error: cannot read the configuration file .ostrel.hcl: is a directory\n"},
  };
  for (const auto& c : cases) {
    Dir d;
    d.Write("main.tf", kTwoRules);
    // Written for its directory: it makes "sub" exist, so that --config can be pointed at it.
    d.Write("sub/x.txt", "");
    if (c.dot_config == "/") {
      fs::create_directory(d.path() / ".ostrel.hcl");
    } else if (!c.dot_config.empty()) {
      d.Write(".ostrel.hcl", c.dot_config);
    }
    Outcome r = Lint(d.path(), c.args);
    EXPECT_EQ(r.status, 1) << c.what;
    EXPECT_NE(r.out.find(c.part), std::string::npos) << c.what << "\n" << r.out << r.err;
    // In the default format an issue's heading ends with the rule name in parentheses, so this
    // text would be present if a rule had reported one of the two issues in main.tf.
    EXPECT_EQ(r.out.find("(vidozud_"), std::string::npos) << c.what << ": no check runs";
  }
}

// Each source gives the sku a different invalid value, so the rule fires whichever wins and its
// message names the winner. The default capacity gives 1 + 1 = 2 and stays silent; 20 from --var
// gives 21 and 30 from the file gives 31, both over the limit. In the --var case the option stands
// before --var-file and still wins, so the kind of source decides there, not the order of the
// arguments.
TEST(LintVariablesTest, Precedence) {
  // The value that reaches the rule is shown in the issue's message.
  const std::string tf =
      "variable \"sku\" {\n  type    = string\n  default = \"from-default\"\n}\n"
      "variable \"capacity\" {\n  type    = number\n  default = 1\n}\n"
      "resource \"vidozud_eventhub_namespace\" \"e\" {\n  sku      = var.sku\n  capacity = var.capacity + 1\n}\n";
  struct Case {
    const char* what;
    std::map<std::string, std::string> files;
    std::vector<std::string> args;
    std::string compact;
  } cases[] = {
      {"the default", {}, {}, "\"from-default\" is an invalid value as sku"},
      {"terraform.tfvars over the default", {{"terraform.tfvars", "sku = \"from-tfvars\"\n"}}, {},
       "\"from-tfvars\" is an invalid value as sku"},
      {"*.auto.tfvars over terraform.tfvars, later names winning",
       {{"terraform.tfvars", "sku = \"from-tfvars\"\n"},
        {"b.auto.tfvars", "sku = \"from-auto-b\"\n"},
        {"a.auto.tfvars", "sku = \"from-auto-a\"\n"}},
       {},
       "\"from-auto-b\" is an invalid value as sku"},
      {"--var-file over *.auto.tfvars, in order",
       {{"b.auto.tfvars", "sku = \"from-auto-b\"\n"}, {"x.tfvars", "sku = \"from-x\"\n"}, {"y.tfvars", "sku = \"from-y\"\n"}},
       {"--var-file", "x.tfvars", "--var-file", "y.tfvars"},
       "\"from-y\" is an invalid value as sku"},
      {"--var over everything",
       {{"terraform.tfvars", "sku = \"from-tfvars\"\n"}, {"x.tfvars", "sku = \"from-x\"\n"}},
       {"--var", "sku=from-var", "--var-file", "x.tfvars"},
       "\"from-var\" is an invalid value as sku"},
      {"a number from --var feeds arithmetic", {}, {"--var", "capacity=20"}, "capacity must be 20 or less"},
      {"a number from terraform.tfvars", {{"terraform.tfvars", "capacity = 30\n"}}, {}, "capacity must be 20 or less"},
  };
  for (const auto& c : cases) {
    Dir d;
    d.Write("main.tf", tf);
    for (const auto& [name, text] : c.files) d.Write(name, text);
    std::vector<std::string> args = {"-f", "compact"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Outcome r = Lint(d.path(), args);
    EXPECT_EQ(r.status, 2) << c.what << "\n" << r.out << r.err;
    EXPECT_NE(r.out.find(c.compact), std::string::npos) << c.what << "\n" << r.out;
  }
  // A --var-file that cannot be read is an error.
  Dir d;
  // The whole output is compared: the error stands alone, without the issue that the sku's default
  // would cause. A terraform.tfvars that cannot be used is treated differently, as the tests of
  // bad input show: there the findings are still reported.
  d.Write("main.tf", tf);
  Outcome r = Lint(d.path(), {"-f", "compact", "--var-file", "missing.tfvars"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Error - Failed to read variables file: The file \"missing.tfvars\" could not be read: no such file or directory.\n");
}

TEST(LintVariablesTest, LocalsAndFunctionsFeedTheCheckedValue) {
  Dir d;
  // Worked through: lower("Stage") and the joined names give the prefix "stage-alphabeta", 15
  // characters. The key vault name becomes "stage-alphabeta-2-X_Y", whose 21 characters fit the
  // length but whose underscore breaks the pattern. The capacity is min(15 * 2, 100) = 30, over
  // the limit of 20, and lookup finds "Cold", which is not allowed.
  d.Write("main.tf", R"(variable "env" {
  default = "Stage"
}
locals {
  names  = ["alpha", "beta"]
  prefix = format("%s-%s", lower(var.env), join("", local.names))
  tiers  = { hot = "Hot", cold = "Cold" }
}
resource "vidozud_storage_account" "a" {
  access_tier = lookup(local.tiers, "cold", "Hot")
}
resource "vidozud_key_vault" "k" {
  name = "${local.prefix}-${length(local.names)}-${replace(title("x y"), " ", "_")}"
}
resource "vidozud_eventhub_namespace" "e" {
  capacity = min(length(local.prefix) * 2, 100)
}
)");
  Outcome r = Lint(d.path(), {"-f", "compact"});
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_EQ(r.out,
            "main.tf:10:17: Error - \"Cold\" is an invalid value as access_tier (vidozud_storage_account_invalid_access_tier)\n"
            "main.tf:13:10: Error - \"stage-alphabeta-2-X_Y\" does not match valid pattern ^[a-zA-Z0-9-]{3,24}$ "
            "(vidozud_key_vault_invalid_name)\n"
            "main.tf:16:14: Error - capacity must be 20 or less (vidozud_eventhub_namespace_invalid_capacity)\n"
            "3 issue(s) found\n");
}

TEST(LintInfoTest, ListRulesVersionHelp) {
  Dir d;
  // Disabling one rule gives the list a line without a star, so both states can be checked.
  Outcome list = Lint(d.path(), {"--list-rules", "--disable-rule", "vidozud_eventhub_namespace_invalid_sku"});
  EXPECT_EQ(list.status, 0) << list.err;
  std::vector<std::string> lines;
  for (size_t at = 0; at < list.out.size();) {
    size_t nl = list.out.find('\n', at);
    lines.push_back(list.out.substr(at, nl - at));
    at = nl + 1;
  }
  // One heading and 266 rules. An assertion, since the lines are indexed below.
  ASSERT_EQ(lines.size(), 267u);
  EXPECT_EQ(lines[0], "vidozud 0.8.2 (built in): 266 rules (* enabled)");
  EXPECT_EQ(lines[1], "* vidozud_analysis_services_server_invalid_querypool_connection_mode");
  // The comparison starts at the third character. The first two hold the star or blanks, and with
  // them included the disabled rule would sort apart from the rest. The heading is left out by
  // starting at the second line.
  EXPECT_TRUE(std::is_sorted(lines.begin() + 1, lines.end(),
                             [](const std::string& a, const std::string& b) { return a.substr(2) < b.substr(2); }));
  int enabled = 0;
  // rfind with position 0 tests for a prefix, and its result adds 0 or 1. The heading has a star
  // too, but not at its start, so it does not count: 266 less the disabled one gives 265.
  for (const auto& l : lines) enabled += l.rfind("* ", 0) == 0;
  EXPECT_EQ(enabled, 265);
  EXPECT_NE(list.out.find("\n  vidozud_eventhub_namespace_invalid_sku\n"), std::string::npos);

  Outcome only = Lint(d.path(), {"--list-rules", "--only", "vidozud_eventhub_namespace_invalid_sku"});
  EXPECT_EQ(only.status, 0);
  // The newline before the marker ties the match to the start of a line, so the state belongs to
  // this very rule. The next check shows that a rule not named with --only is listed as off.
  EXPECT_NE(only.out.find("\n* vidozud_eventhub_namespace_invalid_sku\n"), std::string::npos);
  EXPECT_NE(only.out.find("\n  vidozud_linux_virtual_machine_invalid_size\n"), std::string::npos);

  Outcome version = Lint(d.path(), {"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "vidozud-lint 0.8.2\n+ ruleset.vidozud (0.8.2), built in\n");
  // Which engine answered: the plug-in's list and version say it is one.
  Outcome plugin_version = Lint(d.path(), {"--version", "--plugin", PLUGIN_PATH});
  EXPECT_EQ(plugin_version.status, 0) << plugin_version.err;
  EXPECT_EQ(plugin_version.out,
            std::string("vidozud-lint 0.8.2\n+ ruleset.vidozud (0.8.2), plug-in ") + PLUGIN_PATH + "\n");
  Outcome plugin_list = Lint(d.path(), {"--list-rules", "--disable-rule", "vidozud_eventhub_namespace_invalid_sku",
                                         "--plugin", PLUGIN_PATH});
  EXPECT_EQ(plugin_list.out.substr(0, plugin_list.out.find('\n')),
            std::string("vidozud 0.8.2 (plug-in ") + PLUGIN_PATH + "): 266 rules (* enabled)");
  // Past the heading both engines must list the same rules in the same states. A plain comparison
  // inside EXPECT_TRUE keeps a failure from printing both lists in full.
  EXPECT_TRUE(plugin_list.out.substr(plugin_list.out.find('\n')) == list.out.substr(list.out.find('\n')));
  Outcome no_plugin = Lint(d.path(), {"--version", "--plugin", "/nonexistent/plugin"});
  // When the plug-in cannot be asked, the front end still prints its own version; the exit status
  // and standard error tell that the rest is missing.
  EXPECT_EQ(no_plugin.status, 1);
  EXPECT_EQ(no_plugin.out, "vidozud-lint 0.8.2\n");
  EXPECT_NE(no_plugin.err.find("cannot tell the plugin's version"), std::string::npos) << no_plugin.err;

  // As JSON: every rule with its state, severity (as configured) and page.
  d.Write(".ostrel.hcl", "rule \"vidozud_lb_invalid_sku\" {\n  severity = \"Notice\"\n}\n");
  Outcome json = Lint(d.path(), {"--list-rules", "-f", "json", "--disable-rule", "vidozud_eventhub_namespace_invalid_sku"});
  EXPECT_EQ(json.status, 0) << json.err;
  EXPECT_EQ(Json::parse(json.out, nullptr, false)["engine"], "built in");
  Json rules = Json::parse(json.out, nullptr, false)["rules"];
  ASSERT_EQ(rules.size(), 266u) << json.out;
  std::map<std::string, Json> by_name;
  for (const Json& r : rules) by_name[r["name"].get<std::string>()] = r;
  // The map is ordered by name, so its first key is the smallest one; the list has to start with
  // it.
  EXPECT_EQ(by_name.begin()->first, rules[0]["name"]);
  EXPECT_EQ(by_name["vidozud_lb_invalid_sku"], (Json{{"name", "vidozud_lb_invalid_sku"}, {"enabled", true},
                                                     {"severity", "notice"},
                                                     {"link", kDocs + std::string("vidozud_lb_invalid_sku.md")}}));
  EXPECT_EQ(by_name["vidozud_eventhub_namespace_invalid_sku"]["enabled"], false);
  // A rule without a configured severity keeps the one from the rule set.
  EXPECT_EQ(by_name["vidozud_eventhub_namespace_invalid_capacity"]["severity"], "error");

  Outcome help = Lint(d.path(), {"--help"});
  EXPECT_EQ(help.status, 0);
  // A few fragments stand for the help text, so its wording can change around them.
  for (const char* part : {"Usage: vidozud-lint [options] [PATH ...]", "Exit status:", "Examples:", "--format",
                           "--recursive", "--mtls", "--list-rules"}) {
    EXPECT_NE(help.out.find(part), std::string::npos) << part;
  }
}

TEST(LintSessionTest, PluginLogsAndMutualTLS) {
  Dir d;
  WriteRepo(d);
  Outcome quiet = Lint(d.path(), {"-f", "compact"});
  // At the default log level a run with findings writes nothing to standard error.
  EXPECT_EQ(quiet.err, "");
  Outcome debug = Lint(d.path(), {"-f", "compact", "--log-level", "debug"});
  EXPECT_EQ(debug.status, 2);
  // Log lines go to standard error, so the report on standard output does not change with the log
  // level.
  EXPECT_EQ(debug.out, kCompact);
  EXPECT_NE(debug.err.find("[DEBUG] Walk `vidozud_eventhub_namespace.*.capacity` attribute\n"), std::string::npos)
      << debug.err;
  Outcome warn = Lint(d.path(), {"-f", "compact", "--log-level", "warn"});
  // Findings alone must not bring debug lines out at the higher level.
  EXPECT_EQ(warn.err.find("[DEBUG]"), std::string::npos);

  // A plug-in's lines come the same way, its server's structured lines too.
  Outcome plugin = Lint(d.path(), {"-f", "compact", "--log-level", "debug", "--plugin", PLUGIN_PATH});
  EXPECT_EQ(plugin.status, 2);
  EXPECT_EQ(plugin.out, kCompact);
  EXPECT_NE(plugin.err.find("[DEBUG] Walk `vidozud_eventhub_namespace.*.capacity` attribute\n"), std::string::npos)
      << plugin.err;
  // The doubled quotes belong to a JSON key: these lines come from the server inside the plug-in
  // and are passed on as they are, beside the plain "[DEBUG]" ones.
  EXPECT_NE(plugin.err.find("\"@level\":\"debug\""), std::string::npos) << "the plug-in server's structured lines";
  Outcome plugin_quiet = Lint(d.path(), {"-f", "compact", "--plugin", PLUGIN_PATH});
  EXPECT_EQ(plugin_quiet.err, "");

  Outcome tls = Lint(d.path(), {"-f", "compact", "--mtls", "--plugin", PLUGIN_PATH, "--log-level", "debug"});
  EXPECT_EQ(tls.status, 2) << tls.err;
  // Mutual TLS changes the connection to the plug-in and must leave the report as it is. The debug
  // log is asked for so that a failed status can print it.
  EXPECT_EQ(tls.out, kCompact);
}

// Each case adds one unusable entry to the usual two files. The named pipes matter most for the
// promise not to hang: opening a pipe for reading can wait for a writer that does not exist, so it
// has to be recognised by its type and refused.
TEST(LintBadInputTest, FilesThatCannotBeUsed) {
  struct Case {
    const char* what;
    // Called after the usual files are written, with the directory of that case.
    std::function<void(const Dir&)> make;
    std::vector<std::string> parts;  // of the default output
  } cases[] = {
#ifndef _WIN32  // links and named pipes in a directory are POSIX things
      {"a dangling link",
       [](const Dir& d) { fs::create_symlink(d.path() / "gone", d.path() / "broken.tf"); },
       {"Error: Failed to read file\n", "The file \"broken.tf\" could not be read: no such file or directory."}},
      {"a named pipe",
       [](const Dir& d) { ::mkfifo((d.path() / "pipe.tf").c_str(), 0644); },
       {"Error: Failed to read file\n", "The file \"pipe.tf\" could not be read: not a regular file."}},
#endif
      {"a sparse file of 3 GB",
       [](const Dir& d) {
         // The temporary stream creates an empty file and closes it at the end of the statement;
         // resize_file then sets its length. The size needs the 64-bit suffix, since 3 << 30 does
         // not fit an int. At 3221225472 bytes it is far above the limit of 67108864 and is
         // refused by size.
         std::ofstream(d.path() / "huge.tf");
         fs::resize_file(d.path() / "huge.tf", 3ull << 30);
       },
       {"Error: Failed to read file\n", "The file \"huge.tf\" could not be read: larger than 67108864 bytes."}},
#ifndef _WIN32
      {"a named pipe as terraform.tfvars",
       [](const Dir& d) { ::mkfifo((d.path() / "terraform.tfvars").c_str(), 0644); },
       {"Error: Failed to read variables file\n",
        "The file \"./terraform.tfvars\" could not be read: not a regular file."}},
#endif
      {"a directory as terraform.tfvars",
       [](const Dir& d) { fs::create_directory(d.path() / "terraform.tfvars"); },
       {"Error: Failed to read variables file\n",
        "The file \"" + (fs::path(".") / "terraform.tfvars").string() + "\" could not be read: is a directory."}},
      {"a syntax error",
       [](const Dir& d) { d.Write("broken.tf", "resource \"x\" \"y\" {\n  a = \n}\n"); },
       {"Error: Invalid expression\n\n  on broken.tf line 2:\n     2:   a = \n",
        "Expected the start of an expression, but found an invalid expression token."}},
  };
  for (const auto& c : cases) {
    Dir d;
    WriteRepo(d);
    c.make(d);
    Outcome r = Lint(d.path(), {});
    // The error decides the status even though four issues are reported beside it.
    EXPECT_EQ(r.status, 1) << c.what << "\n" << r.out << r.err;
    for (const auto& part : c.parts) EXPECT_NE(r.out.find(part), std::string::npos) << c.what << "\n" << r.out;
    // The other files are still linted.
    EXPECT_NE(r.out.find("4 issue(s) found:"), std::string::npos) << c.what << "\n" << r.out;
  }
}

TEST(LintBadInputTest, PluginsThatCannotServe) {
  Dir d;
  WriteRepo(d);
  // Each script fails at a different point of the start: this one exits with status 3 before
  // saying anything on standard output, silent.sh keeps running without a word, garbled.sh prints
  // a line that is no handshake, and plain.sh prints a handshake with an empty last field, which
  // is not acceptable under --mtls.
  const std::string early = d.Write("early.sh", "#!/bin/sh\necho 'no way' >&2\nexit 3\n", true);
  // With exec the sleep takes over the shell's process, so stopping the plug-in stops the sleep
  // too and leaves no child behind.
  const std::string silent = d.Write("silent.sh", "#!/bin/sh\nexec sleep 60\n", true);
  const std::string garbled = d.Write("garbled.sh", "#!/bin/sh\necho 'hello there'\nexec sleep 60\n", true);
  const std::string plain = d.Write("plain.sh", "#!/bin/sh\necho '1|8|tcp|127.0.0.1:1|netrpc|'\nexec sleep 60\n", true);
  struct Case {
    std::string plugin;
    std::vector<std::string> extra;
    std::string message;  // part of standard error
  } cases[] = {
      {"/nonexistent/plugin", {}, "vidozud-lint: cannot start plugin /nonexistent/plugin"},
#ifndef _WIN32  // stand-ins written as shell scripts
      {early, {}, "vidozud-lint: plugin " + early + " exited before its handshake (exit status 3)"},
      {garbled, {}, "vidozud-lint: unrecognized remote plugin message: hello there"},
      {plain, {"--mtls"}, "vidozud-lint: plugin did not enable TLS although the host asked for it"},
      {silent, {}, "vidozud-lint: plugin " + silent + " did not start: no handshake within 1000 ms"},
#endif
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"--plugin", c.plugin};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    // The start-up limit, 10 s, shortened for the test.
    Outcome r = Lint(d.path(), args, {{"VIDOZUD_LINT_PLUGIN_START_TIMEOUT_MS", "1000"}});
    EXPECT_EQ(r.status, 1) << c.plugin;
    // These messages are looked for on standard error, unlike problems with the linted files,
    // which appear in the report.
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.plugin << "\n" << r.err;
  }
#ifdef _WIN32
  // Reached after the loop, so the case of the missing plug-in has been checked even though the
  // test is then shown as skipped.
  GTEST_SKIP() << "only a missing plug-in was tried: the other stand-ins are POSIX shell scripts";
#endif
}

}  // namespace

namespace {

// Ignore comments silence findings end to end: the report leaves them out
// and counts them, the exit status follows what is left, and ignores that
// silence nothing are told at --log-level info.
TEST(LintIgnoreTest, CommentsSilenceAndAreCounted) {
  Dir d;
  d.Write("a.tf", std::string("# ostrel-ignore-file: vidozud_key_vault_invalid_name\n") + kATf);
  d.Write("main.tf", R"(resource "vidozud_storage_account" "s" {
  # ostrel-ignore: vidozud_storage_account_invalid_access_tier archived on purpose
  access_tier = "Archive"
}

resource "vidozud_eventhub_namespace" "e" {
  sku      = "Premium" // ostrel-ignore: all
  capacity = 21
  # ostrel-ignore: vidozud_lb_invalid_sku
}
)");
  Outcome r = Lint(d.path(), {"-f", "json", "--log-level", "info"});
  EXPECT_EQ(r.status, 2) << r.err;
  Json j = Json::parse(r.out, nullptr, false);
  ASSERT_TRUE(j.is_object()) << r.out;
  ASSERT_EQ(j["issues"].size(), 1u) << r.out;
  EXPECT_EQ(j["issues"][0]["rule"]["name"], "vidozud_eventhub_namespace_invalid_capacity");
  // Three of the four findings are silenced, one per rule; the capacity is the one left, so the
  // run still ends with 2.
  EXPECT_EQ(j["ignored"], (Json{{"count", 3},
                                {"rules",
                                 {{"vidozud_eventhub_namespace_invalid_sku", 1},
                                  {"vidozud_key_vault_invalid_name", 1},
                                  {"vidozud_storage_account_invalid_access_tier", 1}}}}));
  EXPECT_NE(r.err.find("main.tf:9: the ignore of vidozud_lb_invalid_sku silences nothing"), std::string::npos) << r.err;

  // Without the log level nothing is told; with every finding silenced
  // the run passes.
  d.Write("main.tf", "resource \"vidozud_eventhub_namespace\" \"e\" {\n  capacity = 21 # ostrel-ignore: all\n}\n");
  Outcome clean = Lint(d.path(), {});
  EXPECT_EQ(clean.status, 0) << clean.out << clean.err;
  EXPECT_EQ(clean.out, "No issues found.\n2 issue(s) silenced by ignore comments.\n");
  EXPECT_EQ(clean.err, "");
}

}  // namespace

namespace {

// The bundled examples give exactly the output recorded beside them.
TEST(LintExamplesTest, OutputMatchesTheRecordedOne) {
  // Read in binary so that line endings are compared as they are recorded.
  std::ifstream in(std::string(EXAMPLES_DIR) + "/expected-compact.txt", std::ios::binary);
  // The extra parentheses around the first iterator keep the line from being parsed as a function
  // declaration.
  std::string want((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A file that cannot be opened reads as empty, so this also catches a wrong directory.
  ASSERT_FALSE(want.empty());
  // The front end runs in the directory of the examples itself, so the recorded paths are relative
  // to it.
  Outcome r = Lint(EXAMPLES_DIR, {"-f", "compact"});
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_EQ(r.out, want);
}

}  // namespace

namespace {

// What makes a run fail: a severity set per rule in the configuration (as
// reported), --minimum-failure-severity and --force; errors still fail.
TEST(LintCiTest, FailureThresholds) {
  Dir d;
  WriteRepo(d);  // four findings, all errors as the plug-in reports them
  // This leaves one warning and three notices out of four errors. One severity is in capitals on
  // purpose; the report must show it in lower case.
  d.Write(".ostrel.hcl", R"(rule "vidozud_key_vault_invalid_name" {
  severity = "warning"
}
rule "vidozud_storage_account_invalid_access_tier" {
  severity = "NOTICE"
}
rule "vidozud_eventhub_namespace_invalid_sku" {
  severity = "notice"
}
rule "vidozud_eventhub_namespace_invalid_capacity" {
  severity = "notice"
}
)");
  // A run fails when a finding reaches the minimum. The key vault warning does so for "notice" and
  // "warning" but not for "error", so that case passes; with its rule disabled, the three notices
  // stay below "warning" and the run passes too. --force forgives findings, not errors: the
  // variables file that does not exist still gives 1, as does an unknown severity name.
  struct Case {
    std::vector<std::string> args;
    int status;
  } cases[] = {
      {{}, 2},
      {{"--minimum-failure-severity", "notice"}, 2},
      {{"--minimum-failure-severity", "warning"}, 2},
      {{"--minimum-failure-severity=error"}, 0},
      {{"--force"}, 0},
      {{"--minimum-failure-severity", "warning", "--disable-rule", "vidozud_key_vault_invalid_name"}, 0},
      {{"--force", "--var-file", "missing.tfvars"}, 1},
      {{"--minimum-failure-severity", "fatal"}, 1},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"-f", "json"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Outcome r = Lint(d.path(), args);
    EXPECT_EQ(r.status, c.status) << ::testing::PrintToString(c.args) << "\n" << r.err;
  }
  // The report shows the configured severities, and still every finding.
  Outcome r = Lint(d.path(), {"-f", "json", "--force"});
  Json j = Json::parse(r.out, nullptr, false);
  ASSERT_EQ(j["issues"].size(), 4u) << r.out;
  // Issue 0 is the key vault name in a.tf and issue 1 the access tier, the first finding in
  // main.tf.
  EXPECT_EQ(j["issues"][0]["rule"]["severity"], "warning");
  EXPECT_EQ(j["issues"][1]["rule"]["severity"], "notice");

  // The rule has nothing to check in these files, yet the bad severity is refused, so the
  // configuration is validated as a whole and not when a rule fires.
  d.Write(".ostrel.hcl", "rule \"vidozud_lb_invalid_sku\" {\n  severity = \"fatal\"\n}\n");
  Outcome bad = Lint(d.path(), {});
  EXPECT_EQ(bad.status, 1);
  EXPECT_NE(bad.out.find("severity must be \"error\", \"warning\" or \"notice\"."), std::string::npos) << bad.out;
}

// --chdir runs as if started there; the configuration comes from the
// working directory, else from the home directory; a directory whose
// configuration files are all in subdirectories gets a hint.
TEST(LintCiTest, DirectoriesAndTheConfigurationFile) {
  // A second temporary directory plays the home directory, passed through HOME, so the two places
  // for a configuration file can be filled separately.
  Dir home;
  Dir d;
  d.Write("infra/live/main.tf", kMainTf);
  home.Write(".ostrel.hcl", "rule \"vidozud_storage_account_invalid_access_tier\" {\n  enabled = false\n}\n");
  std::vector<std::pair<std::string, std::string>> env = {{"HOME", home.path().string()}};

  Outcome from_home = Lint(d.path(), {"--chdir", "infra/live", "-f", "compact"}, env);
  EXPECT_EQ(from_home.status, 2) << from_home.err;
  // The rule disabled in the home file is silent, while the capacity finding shows that the file
  // was linted after all.
  EXPECT_EQ(from_home.out.find("access_tier"), std::string::npos) << from_home.out;
  EXPECT_NE(from_home.out.find("main.tf:12:14:"), std::string::npos) << from_home.out;

  // The working directory's file wins over the home directory's.
  d.Write("infra/live/.ostrel.hcl", "config {\n  disabled_by_default = false\n}\n");
  Outcome local = Lint(d.path(), {"--chdir=infra/live", "-f", "compact"}, env);
  EXPECT_NE(local.out.find("access_tier"), std::string::npos) << local.out;

  Outcome hint = Lint(d.path(), {"infra"}, env);
  // Nothing was linted, and that is no failure: the hint goes to standard error and the status
  // stays 0.
  EXPECT_EQ(hint.status, 0) << hint.err;
  EXPECT_NE(hint.err.find("Hint: infra has no configuration files of its own, but its subdirectories have some; "
                          "use --recursive to lint them."),
            std::string::npos)
      << hint.err;
  Outcome recursive = Lint(d.path(), {"--recursive", "infra"}, env);
  // With --recursive the subdirectories are searched, so the advice would be pointless.
  EXPECT_EQ(recursive.err.find("Hint:"), std::string::npos) << recursive.err;

  Outcome missing = Lint(d.path(), {"--chdir", "nowhere"}, env);
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("cannot change to the directory nowhere"), std::string::npos) << missing.err;
}

}  // namespace

namespace {

// Runs the front end with standard error on a pseudo-terminal (standard
// output stays a pipe); prints what the terminal got, as hexadecimal, on
// standard error, and the standard output as is.
constexpr char kOnTerminal[] = R"(import os, pty, subprocess, sys
master, slave = pty.openpty()
p = subprocess.Popen(sys.argv[1:], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=slave)
os.close(slave)
err = b""
while True:
    try:
        chunk = os.read(master, 4096)
    except OSError:
        break
    if not chunk:
        break
    err += chunk
sys.stdout.write(p.stdout.read().decode())
sys.stderr.write(err.hex())
sys.exit(p.wait())
)";

// Hexadecimal digits back to bytes; anything else is kept as "?".
std::string Unhex(const std::string& hex) {
  // Takes digits and lower-case letters, which is what Python's hex() writes; -1 marks anything
  // else.
  auto digit = [](char c) {
    return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
  };
  std::string out;
  // Works on pairs, so a single digit left at the end is dropped and empty input gives an empty
  // string. For example, "1b" is 1 * 16 + 11 = 27, the escape byte.
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    int hi = digit(hex[i]), lo = digit(hex[i + 1]);
    out.push_back(hi < 0 || lo < 0 ? '?' : static_cast<char>(hi * 16 + lo));
  }
  return out;
}

// On a terminal, the progress line is drawn on standard error and erased
// at the end; it never reaches standard output, and never shows when
// standard error is not a terminal or log lines are asked for.
TEST(LintProgressTest, OnlyOnATerminalAndErased) {
  Dir d;
  WriteRepo(d);
  // A second directory with a configuration, so that --recursive has two modules to count.
  d.Write("more/main.tf", kMainTf);
  // The script closes its own copy of the terminal's slave end after starting the child; while
  // that copy stayed open, the read loop would not see the end when the child exits. It passes the
  // child's exit status on, so the status can be checked below as in a direct run.
  d.Write("on_terminal.py", kOnTerminal);
  // A delay of zero makes the progress line appear at once; otherwise a run this short could
  // finish before it is due.
  std::vector<std::pair<std::string, std::string>> env = {{"VIDOZUD_LINT_PROGRESS_DELAY_MS", "0"}, {"TERM", "xterm"}};
  Outcome pipe = Lint(d.path(), {"--recursive"}, env);
  // The delay is zero here too, so the silence is due to standard error not being a terminal.
  EXPECT_EQ(pipe.err, "");
#ifdef _WIN32
  // The macro returns from the test, so what follows does not run on Windows.
  GTEST_SKIP() << "only the run on a pipe was tried: the terminal is a POSIX pseudo-terminal made by a Python script";
#endif
  Outcome r = lint_test::Shell(d.path(), "python3 on_terminal.py \"$LINT\" --recursive -f json", env);
  EXPECT_EQ(r.status, 2) << r.err;
  std::string term = Unhex(r.err);
  // The first drawing has to be the very start of what the terminal received. The carriage return
  // goes back to the start of the line, and "\x1b[K" clears what an earlier, longer text may have
  // left to its right.
  EXPECT_EQ(term.rfind("\rchecked 0/2 modules, 0 findings\x1b[K", 0), 0u) << term;
  // The last bytes clear the line, so the terminal is left without a trace of the progress.
  EXPECT_TRUE(base::HasSuffix(term, "\r\x1b[K")) << term;
  // Had any part of the progress line reached standard output, it would no longer parse as JSON.
  EXPECT_TRUE(Json::parse(r.out, nullptr, false).is_object()) << r.out;

  Outcome logs = lint_test::Shell(d.path(), "python3 on_terminal.py \"$LINT\" --recursive --log-level error", env);
  // Asking for a log level is enough to turn the progress line off, even at "error", where a
  // normal run has little to log.
  EXPECT_EQ(Unhex(logs.err).find("checked"), std::string::npos) << logs.err;
}

// The front end never sees the developer's home directory (and so no
// ~/.ostrel.hcl of theirs): each run gets the tests' own, empty one.
TEST(LintCiTest, RunsWithAPrivateHome) {
#ifdef _WIN32
  GTEST_SKIP() << "looks at the environment through a POSIX shell";
#endif
  Dir d;
  // The path is printed without a newline and the listing follows directly, so equality with the
  // path alone also proves that the directory is empty. ls -A includes names that start with a
  // dot, such as a configuration file.
  Outcome r = lint_test::Shell(d.path(), "printf '%s' \"$HOME\"; ls -A \"$HOME\"");
  EXPECT_EQ(r.out, lint_test::PrivateHome());
  // Compares with the home directory of the test process itself; if HOME is not set there, an
  // empty string stands in for it.
  EXPECT_NE(lint_test::PrivateHome(), base::os::LookupEnv("HOME").value_or(""));
}

}  // namespace
