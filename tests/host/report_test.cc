/*
 * Renders small report inputs in each output format and compares the text, or the parsed JSON,
 * with what is expected. An input holds source texts by file name, issues and errors with their
 * ranges, and settings such as colour or a baseline; RenderReport turns it into one string, so the
 * tests share no state and read no files. Ranges carry lines and columns beside byte offsets, and
 * several tests leave the columns at 1, so that marks and computed columns can come only from the
 * bytes. The source index is also checked on its own against a plain count from each line's start.
 */
#include "host/report/report.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "base/utf8.h"
#include "host/report/source_index.h"

namespace {

// The end is exclusive and lies on the start's line; ranges over several lines are built in full
// where they are needed.
hcl::Range R(const char* file, int64_t line, int64_t col, int64_t byte, int64_t end_col, int64_t end_byte) {
  return hcl::Range{file, {line, col, byte}, {line, end_col, end_byte}};
}

host::ReportInput Sample() {
  host::ReportInput in;
  in.tool_version = "0.8.2";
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
  // The prefix of 8 columns is matched by 8 spaces. The tab is copied into the line of carets, so
  // that both lines reach the same tab stop whatever the terminal's setting; then come 7 spaces
  // for the text up to the value, and 6 carets.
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
  // With colour the range is set bold and underlined and then reset; the tab and the text before
  // the range stay outside the sequences.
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
  // A lone FF byte is not UTF-8. It has to come out as U+FFFD, whose bytes are EF BF BD, or the
  // parse on the next line would throw.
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
  // The index points into the driver's list of rules, where the one rule is at 0.
  EXPECT_EQ(r["ruleIndex"], 0);
  EXPECT_EQ(r["level"], "error");
  EXPECT_EQ(r["message"]["text"], "\"B<&>\" is an invalid value as size");
  const auto& loc = r["locations"][0]["physicalLocation"];
  EXPECT_EQ(loc["artifactLocation"]["uri"], "main.tf");
  EXPECT_EQ(loc["region"]["startLine"], 2);
  EXPECT_EQ(loc["region"]["startColumn"], 9);
  EXPECT_EQ(loc["region"]["endColumn"], 15);
  const auto& inv = run["invocations"][0];
  // The sample's error is told as a notification of the invocation, apart from the issue in the
  // results.
  EXPECT_EQ(inv["executionSuccessful"], false);
  EXPECT_EQ(inv["toolExecutionNotifications"][0]["level"], "error");
}

TEST(ReportTest, LineFormatsEscapeTheirSyntax) {
  host::ReportInput in = Sample();
  // The error comes before the issue, and the closing count covers issues alone: 1, though two
  // lines are listed.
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
  // Both findings are test cases: the issue counts as a failure, the error as an error, and the
  // total is 2.
  EXPECT_NE(ju.find("<testsuites tests=\"2\" failures=\"1\" errors=\"1\">"), std::string::npos) << ju;
  EXPECT_NE(ju.find("<testcase classname=\"main.tf\" name=\"vidozud_x_invalid_size\">"), std::string::npos);
  EXPECT_EQ(ju.find("B<&>"), std::string::npos);
}

// GitHub annotations: a place per finding (columns only on one line), the
// level from the severity, and the format's escapes: %, CR and LF in
// messages, also ':' and ',' in properties, so that no value can end a
// command early or start another.
TEST(ReportTest, GitHubAnnotationsEscapeTheirSyntax) {
  host::ReportInput in;
  // The message would begin a second command on a new line. The carriage return comes out as the
  // two characters \r and the line feed as %0A, so the forged text stays within its line. Colons
  // in the message need no escape, but in file and title a colon or comma could end the value:
  // dir,x/a:b.tf becomes dir%2Cx/a%3Ab.tf.
  in.issues.push_back(host::Issue{"r:1,2", true, "Warning", "", "50% done\r\n::error::forged",
                                  hcl::Range{"dir,x/a:b.tf", {3, 5, 20}, {3, 9, 24}}, ""});
  in.issues.push_back(host::Issue{"multi", true, "Notice", "", "spans", hcl::Range{"m.tf", {1, 7, 6}, {4, 2, 40}}, ""});
  // A severity other than Error, Warning and Notice is reported at the level error, and the escape
  // byte is written out as \x1b.
  in.issues.push_back(host::Issue{"odd", true, "CRITICAL", "", "esc\x1b[2J", hcl::Range{"m.tf", {9, 1, 90}, {9, 2, 91}}, ""});
  in.errors.push_back(host::LintError{"Invalid expression", "Expected 1, got 2: here", R("p.tf", 4, 3, 40, 4, 41), false});
  // The last member makes this a warning. Without a range there are no properties, and without a
  // detail the summary moves into the message.
  in.errors.push_back(host::LintError{"no place", "", std::nullopt, true});
  EXPECT_EQ(host::RenderReport(host::Format::kGitHub, in),
            "::error file=p.tf,line=4,col=3,endLine=4,endColumn=4,title=Invalid expression::Expected 1, got 2: here\n"
            "::warning::no place\n"
            "::warning file=dir%2Cx/a%3Ab.tf,line=3,col=5,endLine=3,endColumn=9,title=r%3A1%2C2::"
            "50%25 done\\r%0A::error::forged\n"
            "::notice file=m.tf,line=1,endLine=4,title=multi::spans\n"
            "::error file=m.tf,line=9,col=1,endLine=9,endColumn=2,title=odd::esc\\x1b[2J\n");
  EXPECT_EQ(host::RenderReport(host::Format::kGitHub, host::ReportInput{}), "");
  EXPECT_TRUE(host::MachineReadable(host::Format::kGitHub));
}

// The default format shows about 120 characters of a long line around the
// range (at most 80 of the range), with an ellipsis where it cuts, and the
// marks still under the range; short lines are whole.
TEST(ReportTest, DefaultFormatCutsLongLines) {
  auto euros = [](size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += "\xE2\x82\xAC";
    return s;
  };
  const std::string ellipsis = "\xE2\x80\xA6";
  // A range of 5 characters leaves 115 of 120: 57 before and 58 after; the 58 spaces below are
  // those 57 and the ellipsis. Near the start, 4 characters before the range leave 111 after it. A
  // range of 300 is cut to 80, with 20 of the remaining 40 before it, and its 81 carets include
  // one under the ellipsis. 200 euro signs are 600 bytes but count as 200.
  struct Case {
    const char* what;
    std::string line;
    int64_t from, to;  // bytes of the range
    std::string shown, marks;
  } cases[] = {
      {"a range deep in a huge line", std::string(10'000'000, 'a') + "\"bad\"" + std::string(1000, 'b'), 10'000'000,
       10'000'005, ellipsis + std::string(57, 'a') + "\"bad\"" + std::string(58, 'b') + ellipsis,
       std::string(58, ' ') + "^^^^^"},
      {"near the start", "x = \"bad\"" + std::string(500, 'b'), 4, 9, "x = \"bad\"" + std::string(111, 'b') + ellipsis,
       "    ^^^^^"},
      {"a long range", std::string(30, 'a') + std::string(300, 'm') + "z", 30, 330,
       ellipsis + std::string(20, 'a') + std::string(80, 'm') + ellipsis + "z", std::string(21, ' ') + std::string(81, '^')},
      {"characters, not bytes", euros(200) + "\"x\"" + euros(200), 600, 603,
       ellipsis + euros(58) + "\"x\"" + euros(59) + ellipsis, std::string(59, ' ') + "^^^"},
      {"a short line", "k = \"v\"", 4, 7, "k = \"v\"", "    ^^^"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    host::ReportInput in;
    in.sources["f.tf"] = c.line + "\n";
    in.issues.push_back(host::Issue{"r", true, "Error", "", "m", hcl::Range{"f.tf", {1, 1, c.from}, {1, 1, c.to}}, ""});
    const std::string out = host::RenderReport(host::Format::kDefault, in);
    EXPECT_NE(out.find("     1: " + c.shown + "\n        " + c.marks + "\n"), std::string::npos) << out.substr(0, 2000);
    // Finding the right part is not enough: the bound shows that the rest of a huge line is not
    // printed somewhere else.
    EXPECT_LT(out.size(), 2000u);
  }
}

std::string Repeat(const std::string& s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

// The default format's source line and its carets, for one range on one
// line of `f.tf`.
std::string ShownLines(const std::string& text, int64_t from, int64_t to) {
  host::ReportInput in;
  in.sources["f.tf"] = text;
  in.issues.push_back(host::Issue{"r", true, "Error", "", "m", hcl::Range{"f.tf", {1, 1, from}, {1, 1, to}}, ""});
  const std::string out = host::RenderReport(host::Format::kDefault, in);
  const size_t at = out.find("     1: ");
  // Without a source line the whole report is returned, so that the failed comparison shows it.
  if (at == std::string::npos) return out;
  // The two lines end before the first blank line. find gives a position and substr wants a
  // length, hence the subtraction.
  return out.substr(at, out.find("\n\n", at) - at);
}

// Carets stand under the range as a terminal shows the line: a wide
// character (CJK, emoji, a flag) takes two columns, a combining mark none,
// an escape its length; tabs are copied.
TEST(ReportTest, DefaultFormatCaretsFollowDisplayWidth) {
  const std::string cjk = "\xE5\x90\x8D\xE5\x89\x8D";  // two wide characters
  const std::string accent = "cafe\xCC\x81";          // e and a combining acute
  struct Case {
    const char* what;
    std::string before, marked;
    std::string carets;  // under the line, after the prefix
  } cases[] = {
      {"wide characters", cjk + " = ", "\"x\"", std::string(7, ' ') + "^^^"},
      {"a combining mark", accent + " = ", "\"x\"", std::string(7, ' ') + "^^^"},
      {"an emoji", "\xF0\x9F\x99\x82 = ", "\"x\"", std::string(5, ' ') + "^^^"},
      {"a flag", "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA = ", "\"x\"", std::string(5, ' ') + "^^^"},
      {"an emoji sequence", "\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x94\xAC = ", "\"x\"", std::string(5, ' ') + "^^^"},
      {"emoji presentation", "\xE2\x9D\xA4\xEF\xB8\x8F = ", "\"x\"", std::string(5, ' ') + "^^^"},
      {"escapes", "\x1b\xff\xE2\x80\xAE = ", "\"x\"", std::string(17, ' ') + "^^^"},
      {"tabs kept", "\t" + cjk + "\t", "\"x\"", "\t    \t^^^"},
      {"wide characters marked", "k = ", "\"" + cjk + "\"", "    ^^^^^^"},
      {"a combining mark marked", "k = ", "\"" + accent + "\"", "    ^^^^^^"},
      {"only a combining mark marked", "e", "\xCC\x81", " ^"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string text = c.before + c.marked + " # end\n";
    const int64_t from = static_cast<int64_t>(c.before.size());
    const std::string shown = ShownLines(text, from, from + static_cast<int64_t>(c.marked.size()));
    // What stands before the first line feed is the source line and is dropped; only the carets
    // are compared.
    EXPECT_EQ(shown.substr(shown.find('\n') + 1), "        " + c.carets) << shown;
  }
}

// A long line is cut to about 120 columns as shown, whatever it holds:
// wide characters count two, escapes their length, and a cut never parts
// a combining mark from its character.
TEST(ReportTest, DefaultFormatCutsByShownWidth) {
  const std::string ellipsis = "\xE2\x80\xA6";
  const std::string wide = "\xE4\xB8\xAD", combined = "e\xCC\x81", rlo = "\xE2\x80\xAE";
  // Columns left over before the range go to the text after it. 58 columns hold 29 wide
  // characters; with an a next to the range, 28 and the a take 57, since one more would make 59,
  // and the 60 left hold 30. Escapes of 4 columns fit 14 times before, making 56, and 15 times in
  // the 61 after. In the long range the quote and 39 wide characters take 79 columns, and the 80th
  // caret is under the ellipsis. Tabs count 8 each, so 7 make 56.
  struct Case {
    const char* what;
    std::string before, marked, after;
    std::string shown, carets;
  } cases[] = {
      // Room for 117 columns beside the range: 58 before, 59 after.
      {"wide characters", Repeat(wide, 200), "\"x\"", Repeat(wide, 200),
       ellipsis + Repeat(wide, 29) + "\"x\"" + Repeat(wide, 29) + ellipsis, std::string(59, ' ') + "^^^"},
      {"a wide character that does not fit", Repeat(wide, 200) + "a", "\"x\"", Repeat(wide, 200),
       ellipsis + Repeat(wide, 28) + "a\"x\"" + Repeat(wide, 30) + ellipsis, std::string(58, ' ') + "^^^"},
      {"wide characters over 120 columns", Repeat(wide, 50), "\"x\"", Repeat(wide, 20),
       ellipsis + Repeat(wide, 29) + "\"x\"" + Repeat(wide, 20), std::string(59, ' ') + "^^^"},
      {"controls", Repeat("\x01", 300), "\"x\"", Repeat("\x02", 300),
       ellipsis + Repeat("\\x01", 14) + "\"x\"" + Repeat("\\x02", 15) + ellipsis, std::string(57, ' ') + "^^^"},
      {"direction overrides", Repeat(rlo, 100), "\"x\"", Repeat(rlo, 100),
       ellipsis + Repeat("\\u202e", 9) + "\"x\"" + Repeat("\\u202e", 10) + ellipsis, std::string(55, ' ') + "^^^"},
      {"invalid bytes", Repeat("\xff", 300), "\"x\"", Repeat("\xfe", 300),
       ellipsis + Repeat("\\xff", 14) + "\"x\"" + Repeat("\\xfe", 15) + ellipsis, std::string(57, ' ') + "^^^"},
      {"combining marks", Repeat(combined, 200), "\"x\"", Repeat(combined, 200),
       ellipsis + Repeat(combined, 58) + "\"x\"" + Repeat(combined, 59) + ellipsis, std::string(59, ' ') + "^^^"},
      {"a long range of wide characters", "k = ", "\"" + Repeat(wide, 100) + "\"", " # end",
       "k = \"" + Repeat(wide, 39) + ellipsis + " # end", "    " + std::string(80, '^')},
      {"a multi-line range", Repeat(wide, 10) + " = ", "[\n  1,\n]", "",
       Repeat(wide, 10) + " = [", std::string(23, ' ') + "^"},
      {"tabs count to their farthest stop", Repeat("\t", 20), "\"x\"", "",
       ellipsis + Repeat("\t", 7) + "\"x\"", " " + Repeat("\t", 7) + "^^^"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string text = c.before + c.marked + c.after + "\n";
    const int64_t from = static_cast<int64_t>(c.before.size());
    const std::string shown = ShownLines(text, from, from + static_cast<int64_t>(c.marked.size()));
    EXPECT_EQ(shown, "     1: " + c.shown + "\n        " + c.carets) << shown;
    // A cut inside a character would leave bytes that are not valid UTF-8.
    EXPECT_TRUE(base::utf8::Valid(shown));
  }
}

// The index answers what reading each line from its start gives, at every
// byte, across its blocks' edges: texts that are long lines of several
// byte widths, invalid and stray bytes, CR LF, marks stacked past a
// cluster's length, and flags whose pairs depend on what came before.
TEST(SourceIndexTest, AgreesWithReadingFromTheLineStart) {
  const std::string texts[] = {
      "",
      "a\nb\r\nc\r",
      Repeat("\xC3\xA9", 700) + "\n" + Repeat("\xE4\xB8\xAD", 500) + "\r\n\n" + Repeat("x", 600),
      Repeat("\x80", 300) + Repeat("\xE4\xB8", 200) + "\xF0\x9F" + Repeat("\xFF\xC3", 150) + "\n\xED\xA0\x80",
      "a" + Repeat("\xCC\x81", 400) + "b" + Repeat("\r", 300) + "\r\n",
      "\xF0\x9F\x87\xA9" + Repeat("\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA", 150) + "|" + Repeat("\xF0\x9F\x91\xA9\xE2\x80\x8D", 80),
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text.size());
    const host::SourceIndex index(text);
    // The clusters of each line as found from its start.
    std::set<size_t> starts;
    // The loop moves only by what LineClusterEnd returns, so that has to lie past at. The end of
    // the text is entered too, because the index is also asked about the offset there.
    for (size_t at = 0; at <= text.size();) {
      starts.insert(at);
      if (at == text.size()) break;
      at = host::LineClusterEnd(text, at, text.size());
    }
    for (size_t off = 0; off <= text.size(); ++off) {
      // A line feed at off still belongs to the line it ends, so the search starts one byte
      // earlier: with a line feed at byte 1, offset 1 has the line start 0 and offset 2 has 2.
      // Offset 0 is kept apart because off - 1 would wrap round to the largest value and search
      // the whole text.
      const size_t nl = off == 0 ? std::string::npos : text.rfind('\n', off - 1);
      const size_t line = nl == std::string::npos ? 0 : nl + 1;
      size_t chars = 0;
      // The count covers the bytes up to off only, so an offset inside a character sees it cut
      // short: after the first byte of C3 A9 the count is 1, and after both it is 1 again. The
      // minimum of 1 keeps the loop moving whatever width is returned.
      for (std::string_view rest(text.data() + line, off - line); !rest.empty(); ++chars) {
        rest.remove_prefix(std::max<size_t>(1, base::utf8::DecodeRune(rest).width));
      }
      ASSERT_EQ(index.LineStart(off), line) << off;
      ASSERT_EQ(index.CodePointsBefore(off), chars) << off;
      const size_t cluster = index.ClusterStartBefore(off);
      ASSERT_TRUE(starts.count(cluster)) << off;
      ASSERT_LE(cluster, off);
      ASSERT_GE(cluster, line);
      // The answer need not be the nearest cluster start, but it has to lie within a block and a
      // margin of 4 bytes for each code point of longest clusters. This bounds how far a caller
      // has to read on from it.
      ASSERT_LE(off - cluster, host::SourceIndex::kBlock + 4 * base::utf8::kMaxClusterRunes) << off;
    }
  }
}

// Many findings on one long line, in any order, show what each shows
// alone, in the default format, SARIF and the page.
TEST(ReportTest, FindingsOnOneLineShowWhatEachShowsAlone) {
  std::string text;
  std::vector<host::Issue> issues;
  for (int i = 0; i < 60; ++i) {
    text += "\"k" + std::to_string(i) + "\": ";
    const int64_t from = static_cast<int64_t>(text.size());
    text += "\"v\xC3\xA9\"";
    issues.push_back(host::Issue{"r" + std::to_string(i), true, "Error", "", "m",
                                 hcl::Range{"f.tf.json", {1, 1, from}, {1, 1, static_cast<int64_t>(text.size())}}, ""});
    text += ", \"t\": \"" + Repeat(i % 2 ? "\xE4\xB8\xAD" : "e\xCC\x81", 40) + "\", ";
  }
  // The findings no longer follow the line, so rendering that only moved forward through it would
  // show wrong places.
  std::reverse(issues.begin(), issues.end());
  std::swap(issues[5], issues[40]);
  host::ReportInput all;
  all.sources["f.tf.json"] = text;
  all.issues = issues;
  const std::string def = host::RenderReport(host::Format::kDefault, all);
  const std::string page = host::RenderReport(host::Format::kHTML, all);
  const nlohmann::json sarif = nlohmann::json::parse(host::RenderReport(host::Format::kSARIF, all));
  for (size_t n = 0; n < issues.size(); ++n) {
    host::ReportInput one;
    one.sources = all.sources;
    one.issues = {issues[n]};
    std::string alone = host::RenderReport(host::Format::kDefault, one);
    // The head with the number of issues differs between one finding and 60, so it is cut off.
    // What is compared runs from the severity to the blank line after the carets.
    alone = alone.substr(alone.find("Error: "));
    EXPECT_NE(def.find(alone.substr(0, alone.find("\n\n", alone.find("  on ")) + 2)), std::string::npos) << n;
    std::string html = host::RenderReport(host::Format::kHTML, one);
    const size_t at = html.find("<pre class=\"snippet\">");
    EXPECT_NE(page.find(html.substr(at, html.find("</pre>", at) - at)), std::string::npos) << n;
    const nlohmann::json single = nlohmann::json::parse(host::RenderReport(host::Format::kSARIF, one));
    // Result n is compared with issue n, so SARIF has to keep the order of the input.
    EXPECT_EQ(sarif["runs"][0]["results"][n]["locations"], single["runs"][0]["results"][0]["locations"]) << n;
  }
}

// SARIF columns count code points from the line's start, however long the
// line and whatever bytes are before the finding.
TEST(ReportTest, SarifColumnsOnLongLines) {
  struct Case {
    const char* what;
    std::string before, marked;
    int64_t line, start, end;
  } cases[] = {
      {"deep in a line of two-byte characters", Repeat("\xC3\xA9", 5000), "\"x\"", 1, 5001, 5004},
      {"after invalid and stray bytes", Repeat("\xFF\x80", 700) + "\xE4\xB8", "\"x\"", 1, 1403, 1406},
      {"on a later line", Repeat("\xE4\xB8\xAD", 900) + "\r\n" + Repeat("\xF0\x9F\x99\x82", 300), "\"x\"", 2, 301, 304},
      {"combining marks count", Repeat("e\xCC\x81", 600), "\"\xCC\x81\"", 1, 1201, 1204},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    host::ReportInput in;
    in.sources["f.tf"] = c.before + c.marked + "\n";
    const int64_t from = static_cast<int64_t>(c.before.size()), to = from + static_cast<int64_t>(c.marked.size());
    in.issues.push_back(host::Issue{"r", true, "Error", "", "m", hcl::Range{"f.tf", {c.line, 1, from}, {c.line, 1, to}}, ""});
    const nlohmann::json doc = nlohmann::json::parse(host::RenderReport(host::Format::kSARIF, in));
    const nlohmann::json& region = doc["runs"][0]["results"][0]["locations"][0]["physicalLocation"]["region"];
    EXPECT_EQ(region["startColumn"], c.start);
    EXPECT_EQ(region["endColumn"], c.end);
  }
}

// A suggestion shows in the default format, JSON, SARIF (as a fix, when
// there is one) and the page, as text; compact and the annotations keep
// the rule's message alone.
TEST(ReportTest, SuggestionsInEachFormat) {
  host::ReportInput in = Sample();
  in.errors.clear();
  in.issues[0].Suggestion = "B<i>";
  const std::string def = host::RenderReport(host::Format::kDefault, in);
  EXPECT_NE(def.find("^^^^^^\n\ndid you mean \"B<i>\"?\n\nReference:"), std::string::npos) << def;
  nlohmann::json j = nlohmann::json::parse(host::RenderReport(host::Format::kJSON, in));
  EXPECT_EQ(j["issues"][0]["suggestion"], "B<i>");
  nlohmann::json sarif = nlohmann::json::parse(host::RenderReport(host::Format::kSARIF, in));
  EXPECT_FALSE(sarif["runs"][0]["results"][0].contains("fixes"));  // no literal to replace
  // The replacement is a member of its own and carries its quotes, because it takes the place of
  // the whole literal, while the suggestion is the bare value for a reader.
  in.issues[0].SuggestionFix = "\"B<i>\"";
  sarif = nlohmann::json::parse(host::RenderReport(host::Format::kSARIF, in));
  EXPECT_EQ(sarif["runs"][0]["results"][0]["fixes"][0]["artifactChanges"][0]["replacements"][0]["insertedContent"]["text"],
            "\"B<i>\"");
  const std::string page = host::RenderReport(host::Format::kHTML, in);
  EXPECT_NE(page.find("did you mean \"B&lt;i&gt;\"?"), std::string::npos);
  EXPECT_EQ(page.find("B<i>"), std::string::npos);
  for (host::Format f : {host::Format::kCompact, host::Format::kGitHub, host::Format::kCheckstyle}) {
    EXPECT_EQ(host::RenderReport(f, in).find("did you mean"), std::string::npos);
  }
}

// Values and file names may hold anything: a NUL cuts nothing, control
// sequences reach no terminal, and documents stay valid whatever the text.
TEST(ReportTest, HostileTextIsShownNotObeyed) {
  using namespace std::string_literals;
  host::ReportInput in;
  const std::string file = "we\x1b[2Jird\n.tf";
  // The s suffix keeps the length, so the NUL is part of the text. The literal is split after \x00
  // because a hex escape takes in the digits that follow, and b is one: unsplit, it would be the
  // single byte 0B.
  in.sources[file] = "name = \"a\x00"s "b\x1b]0;title\x07\xff\"\n";
  in.issues.push_back(host::Issue{"rule\xff\x9b", true, "Error", "https://x/\xfe", "a\x00"s "b\x1b[31m\xe2\x80\xaeZ\xc2\x9b",
                                  hcl::Range{file, {1, 8, 7}, {1, 20, 19}}, ""});
  // This finding is rendered after the others, so it goes missing if a NUL ends the output early.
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
    // With these arguments parse returns a discarded value instead of throwing, so a bad document
    // fails its check and the loop goes on to the next format.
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
  // y and a start at the same place, so the rule name decides between them. Lines compare as
  // numbers within a.tf, 2 before 9, and b.tf comes last although it was first in the input.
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
  // The whole location object is compared, so the rows for files outside the root also show that
  // no uriBaseId is given. Slashes stay as separators, while a space, %, # and ? become %20, %25,
  // %23 and %3F; a bare # or ? would end the path of the URI.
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
  // The root's URI ends in a slash; without it, resolving sub/x.tf against the root would replace
  // the last directory, d.
  const char* const kRootUri = "file:///w/d/";
#endif
  for (const Case& c : cases) {
    host::ReportInput in;
    in.working_directory = kRoot;
    in.issues.push_back(host::Issue{"r_x", true, "Warning", "", "m", hcl::Range{c.filename, {1, 1, 0}, {1, 2, 1}}, "x"});
    auto doc = nlohmann::json::parse(host::RenderReport(host::Format::kSARIF, in), nullptr, false);
    ASSERT_TRUE(doc.is_object());
    const auto& run = doc["runs"][0];
    EXPECT_EQ(run["results"][0]["locations"][0]["physicalLocation"]["artifactLocation"], c.want) << c.filename;
    EXPECT_EQ(run["originalUriBaseIds"]["%SRCROOT%"]["uri"], kRootUri);
    // r_x becomes RX: the parts around the underscore are capitalised and joined.
    EXPECT_EQ(run["tool"]["driver"]["rules"][0]["name"], "RX");
    EXPECT_EQ(run["results"][0]["level"], "warning");
  }
}

}  // namespace

namespace {

size_t Count(const std::string& s, const std::string& what) {
  size_t n = 0;
  for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
  return n;
}

// The names of the elements that the page's markup opens, in order.
std::vector<std::string> Tags(const std::string& page) {
  std::vector<std::string> tags;
  for (size_t at = page.find('<'); at != std::string::npos; at = page.find('<', at + 1)) {
    // In an end tag the slash right after < is the first stop, so the name would be empty. Each
    // raw < is looked at, while escaped text holds &lt; and adds nothing; a name that is not the
    // writer's own therefore shows an escape that did not happen.
    size_t end = page.find_first_of(" >/\n", at + 1);
    if (end == at + 1 && page[end] == '/') continue;  // an end tag
    tags.push_back(page.substr(at + 1, end - at - 1));
  }
  return tags;
}

// Whatever a file name, a message, a rule name, a link or a source line
// holds, the page shows it as text: only the writer's own elements exist,
// links are web links only, and the text is valid UTF-8 with controls shown.
TEST(ReportHtmlTest, EveryValueIsText) {
  using namespace std::string_literals;
  host::ReportInput in;
  const std::string file = "\"><img src=x onerror=alert(1)>.tf";
  in.sources[file] = "name = \"</code><script>alert(2)</script>\xff\x1b[2J\xe2\x80\xae\"\n"s;
  // The javascript link is dropped and this rule's name stays in a plain span, so only one of the
  // two rules adds an a element to the count below.
  in.issues.push_back(host::Issue{"rule<b>x</b>", true, "Error", "javascript:alert(3)",
                                  "<script>alert(1)</script> 'q' & \x00"s, hcl::Range{file, {1, 8, 7}, {1, 50, 49}},
                                  ""});
  // A web link is kept, but its quote has to be escaped, or it would close href and begin a new
  // attribute.
  in.issues.push_back(host::Issue{"r2", true, "Notice", "https://x/\"onmouseover=\"alert(4)", "m",
                                  hcl::Range{file, {1, 1, 0}, {1, 5, 4}}, ""});
  in.errors.push_back(host::LintError{"<iframe>", "detail <svg onload=alert(5)>", std::nullopt, false});
  in.ignored["<style>"] = 1;
  in.tool_version = "<b>1</b>";
  const std::string page = host::RenderReport(host::Format::kHTML, in);

  // svg is among the page's own elements, so this list would let the one in the error's detail
  // through; that one is checked by its escaped text further down.
  const std::set<std::string> allowed = {"!DOCTYPE", "html", "head", "meta", "title", "style", "body", "header",
                                         "h1", "h2", "h3", "p", "span", "main", "section", "div", "figure",
                                         "figcaption", "svg", "g", "text", "rect", "ul", "li", "a", "article", "pre",
                                         "code", "mark", "footer"};
  std::vector<std::string> tags = Tags(page);
  for (const std::string& t : tags) EXPECT_TRUE(allowed.count(t)) << "element <" << t << "> in\n" << page;
  EXPECT_EQ(std::count(tags.begin(), tags.end(), "style"), 1);
  EXPECT_EQ(std::count(tags.begin(), tags.end(), "a"), 2) << page;  // the file list's link and one rule's
  EXPECT_NE(page.find("script-src 'none'"), std::string::npos);
  EXPECT_NE(page.find("&lt;script&gt;alert(1)&lt;/script&gt; &#39;q&#39; &amp; \\x00"), std::string::npos) << page;
  EXPECT_NE(page.find("&quot;&gt;&lt;img src=x onerror=alert(1)&gt;.tf"), std::string::npos);
  EXPECT_NE(page.find("<span class=\"rule\">rule&lt;b&gt;x&lt;/b&gt;</span>"), std::string::npos) << page;
  EXPECT_NE(page.find("href=\"https://x/&quot;onmouseover=&quot;alert(4)\""), std::string::npos);
  // The page differs from the terminal formats here: an invalid byte becomes U+FFFD and not \xff,
  // while controls are written out in the same way.
  EXPECT_NE(page.find("&lt;/code&gt;&lt;script&gt;alert(2)&lt;/script&gt;\xEF\xBF\xBD\\x1b[2J\\u202e"),
            std::string::npos)
      << page;
  EXPECT_NE(page.find("detail &lt;svg onload=alert(5)&gt;"), std::string::npos);
  EXPECT_EQ(page.find('\x1b'), std::string::npos);
  EXPECT_EQ(page.find('\0'), std::string::npos);
  EXPECT_TRUE(base::utf8::Valid(page));
  EXPECT_EQ(page, host::RenderReport(host::Format::kHTML, in));  // same input, same bytes
}

// Findings are grouped by file (in name order, positions in order), with
// their lines numbered and their ranges marked; the charts count them per
// severity and per rule.
TEST(ReportHtmlTest, GroupsByFileAndMarksRanges) {
  host::ReportInput in = Sample();
  in.errors.clear();
  in.sources["a.tf"] = "x {\n  tags = {\n    k = 1\n  }\n}\n";
  in.issues.push_back(host::Issue{"vidozud_x_invalid_size", true, "Error", "https://example/doc.md", "again",
                                  hcl::Range{"main.tf", {1, 10, 9}, {1, 13, 12}}, ""});
  in.issues.push_back(host::Issue{"vidozud_tags", true, "Warning", "https://example/tags.md", "tags",
                                  hcl::Range{"a.tf", {2, 10, 13}, {4, 4, 28}}, ""});
  const std::string page = host::RenderReport(host::Format::kHTML, in);
  const size_t a = page.find("<section class=\"file\" id=\"file-1\" data-file=\"a.tf\">");
  const size_t m = page.find("<section class=\"file\" id=\"file-2\" data-file=\"main.tf\">");
  ASSERT_NE(a, std::string::npos) << page;
  ASSERT_NE(m, std::string::npos) << page;
  EXPECT_LT(a, m);
  // The range over three lines is marked on each.
  EXPECT_NE(page.find("<span class=\"ln\">2</span>  tags = <mark>{</mark>\n"
                      "<span class=\"ln\">3</span><mark>    k = 1</mark>\n"
                      "<span class=\"ln\">4</span><mark>  }</mark>\n</code></pre>"),
            std::string::npos)
      << page;
  // main.tf: line 1 before line 2.
  const size_t first = page.find("<span class=\"ln\">1</span>resource <mark>&quot;x&quot;</mark> &quot;y&quot; {\n", m);
  const size_t second = page.find("<span class=\"ln\">2</span>\tsize = <mark>&quot;B&lt;&amp;&gt;&quot;</mark>\n", m);
  EXPECT_NE(first, std::string::npos) << page;
  EXPECT_LT(first, second);
  EXPECT_EQ(Count(page, "<article class=\"finding"), 3u);
  EXPECT_EQ(Count(page, "href=\"https://example/doc.md\""), 2u);
  // A severity without findings still has its bar, with the count 0.
  for (const char* bar : {"data-label=\"Error\" data-count=\"2\"", "data-label=\"Warning\" data-count=\"1\"",
                          "data-label=\"Notice\" data-count=\"0\"",
                          "data-label=\"vidozud_x_invalid_size\" data-count=\"2\"",
                          "data-label=\"vidozud_tags\" data-count=\"1\""}) {
    EXPECT_NE(page.find(bar), std::string::npos) << bar;
  }
  EXPECT_NE(page.find("3 issues found in 2 files."), std::string::npos);
}

// A run with nothing to report, and one that failed, still make a page
// that says so.
TEST(ReportHtmlTest, CleanAndFailedRuns) {
  const std::string clean = host::RenderReport(host::Format::kHTML, host::ReportInput{});
  EXPECT_NE(clean.find("<p class=\"status clean\" id=\"status\">No issues found.</p>"), std::string::npos) << clean;
  // These are the bars of the three severities; with no issues there is none for a rule.
  EXPECT_EQ(Count(clean, "data-count=\"0\""), 3u);
  EXPECT_EQ(clean.find("id=\"findings\""), std::string::npos);
  EXPECT_EQ(clean.find("id=\"errors\""), std::string::npos);

  host::ReportInput failed = Sample();
  failed.issues.clear();
  failed.sources["other.tf"] = "a\nb\nc\n  ]=\n";
  failed.errors[0].Range = R("other.tf", 4, 3, 8, 4, 9);
  failed.errors.push_back(host::LintError{"Failed to check", "the plug-in ended\nwith signal 9", std::nullopt, false});
  const std::string page = host::RenderReport(host::Format::kHTML, failed);
  EXPECT_NE(page.find("The run failed: 2 errors."), std::string::npos) << page;
  EXPECT_NE(page.find("<span class=\"message\">Invalid expression</span>"), std::string::npos);
  EXPECT_NE(page.find("<span class=\"ln\">4</span>  <mark>]</mark>=\n"), std::string::npos) << page;
  EXPECT_NE(page.find("<pre class=\"detail\">the plug-in ended\nwith signal 9</pre>"), std::string::npos);
}

// Of a long line only the range and some text around it is shown, cut
// between characters.
TEST(ReportHtmlTest, LongLinesAreCut) {
  auto euros = [](size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += "\xE2\x82\xAC";
    return s;
  };
  host::ReportInput in;
  in.sources["big.tf.json"] = euros(100000) + "\n";
  in.issues.push_back(host::Issue{"r", true, "Error", "", "m", R("big.tf.json", 1, 1001, 3000, 1011, 3030), ""});
  const std::string page = host::RenderReport(host::Format::kHTML, in);
  // The context is at most 200 bytes on each side: 66 euro signs take 198, and a 67th would make
  // 201, so it is left out whole.
  EXPECT_NE(page.find("<span class=\"ln\">1</span>\xE2\x80\xA6" + euros(66) + "<mark>" + euros(10) + "</mark>" +
                      euros(66) + "\xE2\x80\xA6\n"),
            std::string::npos);
  EXPECT_LT(page.size(), 20000u);
  EXPECT_TRUE(base::utf8::Valid(page));
}

// The text around a range and the line's end are found as far as they
// are shown: context of up to 200 bytes is whole, more is cut, and a line
// feed (or CR LF) ends the line wherever it is.
TEST(ReportHtmlTest, LineEndsAndCuts) {
  const std::string e = "\xE2\x80\xA6";
  // Within a range a line is shown for 2000 bytes: the bracket and 1999 b. The rows that end in
  // </code> show that a following z is not drawn in and that the CR is dropped. The empty range
  // from 5 to 5 leaves no mark element.
  struct Case {
    const char* what;
    std::string text;
    int64_t from, to;
    int64_t end_line;
    std::string want;
  } cases[] = {
      {"200 bytes after", "k = 1" + std::string(200, 'a') + "\nz", 4, 5, 1,
       "<span class=\"ln\">1</span>k = <mark>1</mark>" + std::string(200, 'a') + "\n"},
      {"201 bytes after", "k = 1" + std::string(201, 'a') + "\nz", 4, 5, 1,
       "<span class=\"ln\">1</span>k = <mark>1</mark>" + std::string(200, 'a') + e + "\n"},
      {"a line that goes on", "k = 1" + std::string(100000, 'a'), 4, 5, 1,
       "<span class=\"ln\">1</span>k = <mark>1</mark>" + std::string(200, 'a') + e + "\n"},
      {"CR LF", "k = 1\r\nz\r\n", 4, 5, 1, "<span class=\"ln\">1</span>k = <mark>1</mark>\n</code>"},
      {"a CR at the end of the text", "k = 1\r", 4, 5, 1, "<span class=\"ln\">1</span>k = <mark>1</mark>\n</code>"},
      {"at a CR LF", "k = 1\r\nz\r\n", 5, 5, 1, "<span class=\"ln\">1</span>k = 1\n</code>"},
      {"a long range over lines", "k = [" + std::string(3000, 'b') + "\r\n  ]\nz", 4, 3011, 2,
       "<span class=\"ln\">1</span>k = <mark>[" + std::string(1999, 'b') + e + "</mark>\n<span class=\"ln\">2</span><mark>  ]</mark>\n</code>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    host::ReportInput in;
    in.sources["f.tf"] = c.text;
    in.issues.push_back(host::Issue{"r", true, "Error", "", "m", hcl::Range{"f.tf", {1, 1, c.from}, {c.end_line, 1, c.to}}, ""});
    const std::string page = host::RenderReport(host::Format::kHTML, in);
    EXPECT_NE(page.find("<pre class=\"snippet\"><code>" + c.want), std::string::npos) << page.substr(page.find("<pre"), 600);
  }
}

// What a baseline left out is told as the default format tells it.
TEST(ReportHtmlTest, TellsWhatTheBaselineLeftOut) {
  // A part whose count is 0 is left out, and 1 takes the singular. With a baseline that changed
  // nothing, no element is written.
  struct Case {
    bool baseline;
    size_t baselined, absent;
    const char* want;  // nullptr: nothing said
  } cases[] = {
      {false, 0, 0, nullptr},
      {true, 0, 0, nullptr},
      {true, 3, 0, "<p id=\"baseline\">3 issues in the baseline not shown.</p>"},
      {true, 1, 2, "<p id=\"baseline\">1 issue in the baseline not shown. 2 issues of the baseline no longer found.</p>"},
      {true, 0, 1, "<p id=\"baseline\">1 issue of the baseline no longer found.</p>"},
  };
  for (const Case& c : cases) {
    host::ReportInput in;
    in.baseline = c.baseline;
    in.baselined = c.baselined;
    for (size_t n = 0; n < c.absent; ++n) in.absent.push_back(host::BaselineEntry{"r", "main.tf", "f:" + std::to_string(n)});
    const std::string page = host::RenderReport(host::Format::kHTML, in);
    if (c.want == nullptr) {
      EXPECT_EQ(page.find("id=\"baseline\""), std::string::npos) << page;
    } else {
      EXPECT_NE(page.find(c.want), std::string::npos) << page;
      // Issues held back by the baseline do not count as found, so even 3 of them leave the page
      // saying that there are none.
      EXPECT_NE(page.find("No issues found."), std::string::npos);
    }
  }
}

}  // namespace
