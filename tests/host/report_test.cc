#include "host/report.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace {

hcl::Range R(const char* file, int64_t line, int64_t col, int64_t byte, int64_t endCol, int64_t endByte) {
  return hcl::Range{file, {line, col, byte}, {line, endCol, endByte}};
}

host::ReportInput Sample() {
  host::ReportInput in;
  in.toolVersion = "0.8.2";
  in.sources["main.tf"] = "resource \"x\" \"y\" {\n\tsize = \"B<&>\"\n}\n";
  in.issues.push_back(host::Issue{"vidozud_x_invalid_size", true, "Error", "https://example/doc.md",
                                  "\"B<&>\" is an invalid value as size", R("main.tf", 2, 9, 27, 15, 33), "\"B<&>\""});
  in.errors.push_back(host::LintError{"Invalid expression", "Expected the start of an expression.",
                                      R("other.tf", 4, 3, 40, 4, 41), false});
  return in;
}

TEST(ReportTest, DefaultFormatMarksTheRange) {
  std::string out = host::RenderReport(host::Format::kDefault, Sample());
  EXPECT_NE(out.find("Error: Invalid expression\n\n  on other.tf line 4:\n\nExpected the start of an expression.\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("1 issue(s) found:\n\nError: \"B<&>\" is an invalid value as size (vidozud_x_invalid_size)\n\n"
                     "  on main.tf line 2:\n"
                     "     2: \tsize = \"B<&>\"\n"
                     "        \t       ^^^^^^\n\n"
                     "Reference: https://example/doc.md\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find('\x1b'), std::string::npos);

  host::ReportInput colored = Sample();
  colored.color = true;
  std::string c = host::RenderReport(host::Format::kDefault, colored);
  EXPECT_NE(c.find("\tsize = \x1b[1m\x1b[4m\"B<&>\"\x1b[0m"), std::string::npos) << c;

  EXPECT_EQ(host::RenderReport(host::Format::kDefault, host::ReportInput{}), "No issues found.\n");
}

TEST(ReportTest, JsonStructure) {
  auto j = nlohmann::json::parse(host::RenderReport(host::Format::kJSON, Sample()));
  ASSERT_EQ(j["issues"].size(), 1u);
  const auto& i = j["issues"][0];
  EXPECT_EQ(i["rule"]["name"], "vidozud_x_invalid_size");
  EXPECT_EQ(i["rule"]["severity"], "error");
  EXPECT_EQ(i["rule"]["link"], "https://example/doc.md");
  EXPECT_EQ(i["message"], "\"B<&>\" is an invalid value as size");
  EXPECT_EQ(i["range"]["filename"], "main.tf");
  EXPECT_EQ(i["range"]["start"]["line"], 2);
  EXPECT_EQ(i["range"]["start"]["column"], 9);
  EXPECT_EQ(i["range"]["end"]["column"], 15);
  ASSERT_EQ(j["errors"].size(), 1u);
  EXPECT_EQ(j["errors"][0]["severity"], "error");
  EXPECT_EQ(j["errors"][0]["range"]["filename"], "other.tf");

  // Invalid UTF-8 in a message still gives valid JSON.
  host::ReportInput bad = Sample();
  bad.issues[0].Message = "bad \xFF byte";
  auto jb = nlohmann::json::parse(host::RenderReport(host::Format::kJSON, bad));
  EXPECT_EQ(jb["issues"][0]["message"], "bad \xEF\xBF\xBD byte");
}

TEST(ReportTest, SarifStructure) {
  auto j = nlohmann::json::parse(host::RenderReport(host::Format::kSARIF, Sample()));
  EXPECT_EQ(j["version"], "2.1.0");
  EXPECT_TRUE(j["$schema"].is_string());
  ASSERT_EQ(j["runs"].size(), 1u);
  const auto& run = j["runs"][0];
  EXPECT_EQ(run["tool"]["driver"]["name"], "vidozud-lint");
  EXPECT_EQ(run["tool"]["driver"]["version"], "0.8.2");
  ASSERT_EQ(run["tool"]["driver"]["rules"].size(), 1u);
  EXPECT_EQ(run["tool"]["driver"]["rules"][0]["id"], "vidozud_x_invalid_size");
  EXPECT_EQ(run["tool"]["driver"]["rules"][0]["helpUri"], "https://example/doc.md");
  const auto& r = run["results"][0];
  EXPECT_EQ(r["ruleId"], "vidozud_x_invalid_size");
  EXPECT_EQ(r["ruleIndex"], 0);
  EXPECT_EQ(r["level"], "error");
  EXPECT_EQ(r["message"]["text"], "\"B<&>\" is an invalid value as size");
  const auto& loc = r["locations"][0]["physicalLocation"];
  EXPECT_EQ(loc["artifactLocation"]["uri"], "main.tf");
  EXPECT_EQ(loc["region"]["startLine"], 2);
  EXPECT_EQ(loc["region"]["startColumn"], 9);
  EXPECT_EQ(loc["region"]["endColumn"], 15);
  const auto& inv = run["invocations"][0];
  EXPECT_EQ(inv["executionSuccessful"], false);
  EXPECT_EQ(inv["toolExecutionNotifications"][0]["level"], "error");
}

TEST(ReportTest, LineFormatsEscapeTheirSyntax) {
  host::ReportInput in = Sample();
  EXPECT_EQ(host::RenderReport(host::Format::kCompact, in),
            "other.tf:4:3: Error - Invalid expression: Expected the start of an expression.\n"
            "main.tf:2:9: Error - \"B<&>\" is an invalid value as size (vidozud_x_invalid_size)\n"
            "1 issue(s) found\n");

  std::string cs = host::RenderReport(host::Format::kCheckstyle, in);
  EXPECT_NE(cs.find("<file name=\"main.tf\">\n    <error source=\"vidozud_x_invalid_size\" line=\"2\" column=\"9\" "
                    "severity=\"error\" message=\"&quot;B&lt;&amp;&gt;&quot; is an invalid value as size\" "
                    "link=\"https://example/doc.md\" />"),
            std::string::npos)
      << cs;
  EXPECT_NE(cs.find("<file name=\"other.tf\">"), std::string::npos);

  std::string ju = host::RenderReport(host::Format::kJUnit, in);
  EXPECT_NE(ju.find("<testsuites tests=\"2\" failures=\"1\" errors=\"1\">"), std::string::npos) << ju;
  EXPECT_NE(ju.find("<testcase classname=\"main.tf\" name=\"vidozud_x_invalid_size\">"), std::string::npos);
  EXPECT_EQ(ju.find("B<&>"), std::string::npos);
}

// Values and file names may hold anything: a NUL cuts nothing, control
// sequences reach no terminal, and documents stay valid whatever the text.
TEST(ReportTest, HostileTextIsShownNotObeyed) {
  using namespace std::string_literals;
  host::ReportInput in;
  const std::string file = "we\x1b[2Jird\n.tf";
  in.sources[file] = "name = \"a\x00"s "b\x1b]0;title\x07\xff\"\n";
  in.issues.push_back(host::Issue{"rule\xff\x9b", true, "Error", "https://x/\xfe", "a\x00"s "b\x1b[31m\xe2\x80\xaeZ\xc2\x9b",
                                  hcl::Range{file, {1, 8, 7}, {1, 20, 19}}, ""});
  in.issues.push_back(host::Issue{"later", true, "Warning", "", "still here", hcl::Range{"z.tf", {1, 1, 0}, {1, 2, 1}}, ""});
  in.errors.push_back(host::LintError{"sum\x00mary"s, "line one\nline\x1b two", std::nullopt, false});
  const std::string message = "a\\x00b\\x1b[31m\\u202eZ\\u009b";
  std::string def = host::RenderReport(host::Format::kDefault, in);
  EXPECT_EQ(def.find('\x1b'), std::string::npos) << def;
  EXPECT_EQ(def.find('\0'), std::string::npos);
  EXPECT_NE(def.find("Error: sum\\x00mary\n\nline one\nline\\x1b two\n"), std::string::npos) << def;
  EXPECT_NE(def.find("Error: " + message + " (rule\\xff\\x9b)\n\n  on we\\x1b[2Jird\\n.tf line 1:\n"
                     "     1: name = \"a\\x00b\\x1b]0;title\\x07\\xff\"\n"),
            std::string::npos)
      << def;
  EXPECT_NE(def.find("Reference: https://x/\\xfe\n"), std::string::npos) << def;
  EXPECT_NE(def.find("Warning: still here (later)"), std::string::npos) << def;
  std::string compact = host::RenderReport(host::Format::kCompact, in);
  EXPECT_NE(compact.find("we\\x1b[2Jird\\n.tf:1:8: Error - " + message + " (rule\\xff\\x9b)\n"), std::string::npos) << compact;
  EXPECT_NE(compact.find("z.tf:1:1: Warning - still here (later)\n2 issue(s) found\n"), std::string::npos) << compact;
  for (host::Format f : {host::Format::kJSON, host::Format::kSARIF}) {
    nlohmann::json j = nlohmann::json::parse(host::RenderReport(f, in), nullptr, false);
    EXPECT_FALSE(j.is_discarded());
  }
}

TEST(ReportTest, SortsByFileThenPosition) {
  std::vector<host::Issue> issues = {
      {"b", true, "Error", "", "m", R("b.tf", 1, 1, 0, 2, 1), ""},
      {"z", true, "Error", "", "m", R("a.tf", 9, 1, 90, 2, 91), ""},
      {"y", true, "Error", "", "m", R("a.tf", 2, 1, 20, 2, 21), ""},
      {"a", true, "Error", "", "m", R("a.tf", 2, 1, 20, 2, 21), ""},
  };
  host::SortIssues(issues);
  std::string order;
  for (const auto& i : issues) order += i.RuleName;
  EXPECT_EQ(order, "ayzb");
  EXPECT_EQ(host::ParseFormat("sarif"), host::Format::kSARIF);
  EXPECT_FALSE(host::ParseFormat("xml").has_value());
}

}  // namespace

namespace {

// SARIF file locations: relative and percent-encoded below the working
// directory, absolute file URIs elsewhere.
TEST(ReportTest, SarifArtifactLocations) {
  struct Case {
    const char* filename;
    nlohmann::json want;
  } cases[] = {
      {"main.tf", {{"uri", "main.tf"}, {"uriBaseId", "%SRCROOT%"}}},
      {"a b/100%#?.tf", {{"uri", "a%20b/100%25%23%3F.tf"}, {"uriBaseId", "%SRCROOT%"}}},
#ifdef _WIN32
      {"C:\\w\\d\\sub\\x.tf", {{"uri", "sub/x.tf"}, {"uriBaseId", "%SRCROOT%"}}},
      {"\\w\\d\\sub\\x.tf", {{"uri", "sub/x.tf"}, {"uriBaseId", "%SRCROOT%"}}},
      {"..\\y.tf", {{"uri", "file:///C:/w/y.tf"}}},
      {"C:\\other\\z.tf", {{"uri", "file:///C:/other/z.tf"}}},
      {"\\other\\z.tf", {{"uri", "file:///C:/other/z.tf"}}},
      {"D:\\a b.tf", {{"uri", "file:///D:/a%20b.tf"}}},
#else
      {"/w/d/sub/x.tf", {{"uri", "sub/x.tf"}, {"uriBaseId", "%SRCROOT%"}}},
      {"../y.tf", {{"uri", "file:///w/y.tf"}}},
      {"/other/z.tf", {{"uri", "file:///other/z.tf"}}},
      {"/C:/z.tf", {{"uri", "file:///C%3A/z.tf"}}},  // a directory named "C:", not a drive
#endif
  };
#ifdef _WIN32
  const char* const kRoot = "C:\\w\\d";
  const char* const kRootUri = "file:///C:/w/d/";
#else
  const char* const kRoot = "/w/d";
  const char* const kRootUri = "file:///w/d/";
#endif
  for (const Case& c : cases) {
    host::ReportInput in;
    in.workingDirectory = kRoot;
    in.issues.push_back(host::Issue{"r_x", true, "Warning", "", "m", hcl::Range{c.filename, {1, 1, 0}, {1, 2, 1}}, "x"});
    auto doc = nlohmann::json::parse(host::RenderReport(host::Format::kSARIF, in), nullptr, false);
    ASSERT_TRUE(doc.is_object());
    const auto& run = doc["runs"][0];
    EXPECT_EQ(run["results"][0]["locations"][0]["physicalLocation"]["artifactLocation"], c.want) << c.filename;
    EXPECT_EQ(run["originalUriBaseIds"]["%SRCROOT%"]["uri"], kRootUri);
    EXPECT_EQ(run["tool"]["driver"]["rules"][0]["name"], "RX");
    EXPECT_EQ(run["results"][0]["level"], "warning");
  }
}

}  // namespace
