// The HTML report as a browser shows it: the page the front end writes is
// loaded from a file into headless Chromium, which gives back the document
// as it built it, a screenshot and its console. Skipped where Chromium is
// not installed (scripts/deps.sh installs it).
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "lint_test_util.h"

namespace {

namespace fs = std::filesystem;
using lint_test::Dir;
using lint_test::Lint;
using lint_test::Outcome;

constexpr char kChromium[] = "/usr/bin/chromium";

struct Page {
  std::string dom;      // the document after loading, serialised
  std::string console;  // the console's lines, if it had any
  std::string png;      // the screenshot's bytes
};

std::string Slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// The processes whose command line mentions `marker`.
std::vector<std::int64_t> ProcessesWith(const std::string& marker) {
  std::vector<std::int64_t> pids;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc", ec)) {
    const std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    if (Slurp(e.path() / "cmdline").find(marker) != std::string::npos) pids.push_back(std::stoll(name));
  }
  return pids;
}

// Loads `page` in a browser of its own (a fresh profile in a temporary
// directory, its own process group, ended with the test), with the window
// `width` x `height`.
Page Load(const fs::path& page, int width, int height) {
  Dir profile;
  const std::string png = (profile.path() / "shot.png").string();
  base::os::ChildOptions o;
  o.path = kChromium;
  o.args = {"--headless",
            "--no-sandbox",
            "--disable-gpu",
            "--disable-dev-shm-usage",
            "--no-first-run",
            "--disable-extensions",
            "--disable-background-networking",
            "--user-data-dir=" + (profile.path() / "profile").string(),
            "--enable-logging=stderr",
            "--v=0",
            "--hide-scrollbars",
            "--window-size=" + std::to_string(width) + "," + std::to_string(height),
            "--screenshot=" + png,
            "--dump-dom",
            "file://" + page.string()};
  o.set_env = {{"HOME", profile.path().string()}};
  o.new_process_group = true;
  o.die_with_parent = true;
  // A loaded machine may take long to start a browser: three minutes.
  Outcome r = lint_test::RunToEnd(std::move(o), {}, 180000);
  EXPECT_EQ(r.status, 0) << r.err;
  Page p;
  p.dom = r.out;
  std::istringstream lines(r.err);
  for (std::string line; std::getline(lines, line);) {
    if (line.find(":CONSOLE") != std::string::npos) p.console += line + "\n";
  }
  p.png = Slurp(png);
  // Nothing of the browser is left behind.
  const std::string marker = profile.path().string();
  std::vector<std::int64_t> left = ProcessesWith(marker);
  for (int waited = 0; !left.empty() && waited < 10000; waited += 100) {
    ::usleep(100000);
    left = ProcessesWith(marker);
  }
  EXPECT_TRUE(left.empty()) << left.size() << " browser processes left, the first " << left.front();
  for (std::int64_t pid : left) ::kill(static_cast<pid_t>(pid), SIGKILL);  // ours: started by this test
  return p;
}

// A PNG of the window's size: the signature, then the IHDR chunk's width
// and height.
void ExpectScreenshot(const std::string& png, uint32_t width, uint32_t height) {
  ASSERT_GT(png.size(), 24u);
  EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");
  auto be32 = [&](size_t at) {
    uint32_t v = 0;
    for (size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(png[at + i]);
    return v;
  };
  EXPECT_EQ(be32(16), width);
  EXPECT_EQ(be32(20), height);
}

// A run with findings in a file whose name is markup, values that are
// markup, and a file that does not parse: the page shows all of it as
// text, counts and links the findings, renders, and logs nothing.
TEST(LintHtmlBrowserTest, HostileValuesStayText) {
  if (::access(kChromium, X_OK) != 0) GTEST_SKIP() << "Chromium is not installed";
  Dir d;
  const std::string hostile_file = "\"><img src=x onerror=alert(1)>.tf";
  d.Write(hostile_file, R"(variable "n" {
  default = "\"><img src=x onerror=document.title='img'>"
}

resource "vidozud_key_vault" "a" {
  name = "<script>document.title='script'</script>"
}

resource "vidozud_key_vault" "b" {
  name = var.n
}
)");
  d.Write("main.tf", "resource \"vidozud_eventhub_namespace\" \"e\" {\n  capacity = 21\n}\n");
  d.Write("broken.tf", "resource \"x\" \"y\" {\n  a = ]\n}\n");

  Outcome html = Lint(d.path(), {"-f", "html"});
  EXPECT_EQ(html.status, 1) << html.err;
  EXPECT_EQ(Lint(d.path(), {"-f", "html"}).out, html.out);  // the same bytes every time
  Outcome json = Lint(d.path(), {"-f", "json"});
  nlohmann::json doc = nlohmann::json::parse(json.out, nullptr, false);
  ASSERT_TRUE(doc.is_object()) << json.out;
  ASSERT_EQ(doc["issues"].size(), 3u) << json.out;
  const std::string page_path = d.Write("report.html", html.out);

  Page page = Load(page_path, 1200, 1600);
  EXPECT_EQ(page.console, "");
  ExpectScreenshot(page.png, 1200, 1600);
  const std::string& dom = page.dom;
  ASSERT_NE(dom.find("</html>"), std::string::npos) << dom;
  // No element but the report's own, and the title no script could change.
  for (const char* element : {"<img", "<script", "<iframe"}) EXPECT_EQ(dom.find(element), std::string::npos) << element;
  EXPECT_NE(dom.find("<title>vidozud-lint report</title>"), std::string::npos);
  // The values are there, as text.
  EXPECT_NE(dom.find("&lt;script&gt;document.title='script'&lt;/script&gt;"), std::string::npos) << dom;
  EXPECT_NE(dom.find("\"&gt;&lt;img src=x onerror=document.title='img'&gt;"), std::string::npos) << dom;
  EXPECT_NE(dom.find("<h3 class=\"file-name\">\"&gt;&lt;img src=x onerror=alert(1)&gt;.tf</h3>"), std::string::npos)
      << dom;
  // The counts, the failure, and each finding's link to its rule's page.
  EXPECT_NE(dom.find("The run failed: 1 error, and 3 issues found."), std::string::npos) << dom;
  EXPECT_NE(dom.find("data-label=\"Error\" data-count=\"3\""), std::string::npos) << dom;
  EXPECT_NE(dom.find("data-label=\"vidozud_key_vault_invalid_name\" data-count=\"2\""), std::string::npos) << dom;
  EXPECT_NE(dom.find("data-label=\"vidozud_eventhub_namespace_invalid_capacity\" data-count=\"1\""), std::string::npos);
  EXPECT_NE(dom.find("broken.tf"), std::string::npos);
  for (const auto& issue : doc["issues"]) {
    const std::string link = issue["rule"]["link"];
    ASSERT_EQ(link.rfind("https://", 0), 0u) << link;
    EXPECT_NE(dom.find("href=\"" + link + "\""), std::string::npos) << link;
  }
}

// A clean run's page says so, and renders without a word on the console.
TEST(LintHtmlBrowserTest, CleanRun) {
  if (::access(kChromium, X_OK) != 0) GTEST_SKIP() << "Chromium is not installed";
  Dir d;
  d.Write("main.tf", "resource \"vidozud_eventhub_namespace\" \"e\" {\n  capacity = 2\n}\n");
  Outcome html = Lint(d.path(), {"--format=html"});
  EXPECT_EQ(html.status, 0) << html.err;
  Page page = Load(d.Write("report.html", html.out), 800, 600);
  EXPECT_EQ(page.console, "");
  ExpectScreenshot(page.png, 800, 600);
  EXPECT_NE(page.dom.find("No issues found."), std::string::npos) << page.dom;
  EXPECT_EQ(page.dom.find("id=\"findings\""), std::string::npos);
}

}  // namespace
