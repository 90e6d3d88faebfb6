// The HTML report: one page that needs nothing else. A summary (findings
// per severity and per rule, drawn as inline SVG bar charts), the errors of
// the run, then the findings grouped by file, each with its source lines,
// the range marked, and a link to its rule's documentation.
//
// The page holds no script, and its Content-Security-Policy forbids every
// script and every load, so that a value that slipped through escaping
// could still not run or fetch anything. Every text from outside (file
// names, messages, rule names, links, source lines) goes through base::HtmlEscape(),
// which escapes markup and shows controls and invalid bytes as the other
// formats do. Same input, same bytes: nothing depends on time or place.
#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/markup.h"
#include "base/strings.h"
#include "base/utf8.h"
#include "host/report/report.h"
#include "host/report/source_index.h"

namespace host {
namespace {

// The page's style sheet. The policy below admits it by its SHA-256 hash
// (base64 of the digest of exactly these bytes): a change here needs a new
// hash, or the browser refuses the style and the browser test fails.
constexpr char kStyle[] =
    "body{font:14px/1.45 system-ui,sans-serif;margin:0 auto;max-width:72rem;padding:1rem 1.5rem;color:#1b1f24;"
    "background:#fff}"
    "h1{font-size:1.5rem;margin:.2rem 0}h2{font-size:1.15rem;margin:1.6rem 0 .6rem}"
    "code,pre,.file-name,.rule{font-family:ui-monospace,monospace}"
    ".status{font-size:1.05rem;font-weight:600}.status.failed{color:#b3261e}.status.clean{color:#1e7d32}"
    ".charts{display:flex;flex-wrap:wrap;gap:1rem 3rem}.chart text{font:12px ui-monospace,monospace;fill:#1b1f24}"
    ".sev-error{fill:#c62828}.sev-warning{fill:#e08600}.sev-notice{fill:#1565c0}"
    ".badge{display:inline-block;border-radius:3px;padding:0 .45em;color:#fff;font-size:.8rem;font-weight:600}"
    ".badge.sev-error{background:#c62828}.badge.sev-warning{background:#b86e00}.badge.sev-notice{background:#1565c0}"
    ".file{border-top:1px solid #d0d7de;margin-top:1rem}"
    ".finding,.error{border:1px solid #d0d7de;border-radius:6px;margin:.7rem 0;padding:.5rem .8rem}"
    ".finding.sev-error,.error.sev-error{border-left:4px solid #c62828}"
    ".finding.sev-warning,.error.sev-warning{border-left:4px solid #e08600}"
    ".finding.sev-notice{border-left:4px solid #1565c0}"
    ".message{font-weight:600}.meta{color:#57606a;margin:.2rem 0}"
    "pre{background:#f6f8fa;border-radius:4px;padding:.5rem;overflow-x:auto;tab-size:4;margin:.4rem 0}"
    ".ln{display:inline-block;min-width:3em;color:#8c959f;text-align:right;margin-right:1em;user-select:none}"
    "mark{background:#ffd33d66;color:inherit;text-decoration:underline wavy #c62828}"
    ".detail{white-space:pre-wrap;background:none;padding:0}"
    "ul.files,ul.callers{margin:.3rem 0;padding-left:1.2rem}footer{color:#57606a;margin-top:2rem;font-size:.85rem}";
constexpr char kStyleHash[] = "sha256-P9I/0u5TiAPBJ1uDUlOmo+RnbkqPRw0zPBTz2AfAEjw=";

// A snippet shows at most this many lines, and of a long line (minified
// JSON, say) only so much around the range, so that a page stays in
// proportion to its findings, not to the size of their files.
constexpr size_t kMaxSnippetLines = 12;
constexpr size_t kMaxContextBytes = 200;
constexpr size_t kMaxMarkedBytes = 2000;
constexpr size_t kMaxLabelChars = 48;


// The severity's class: "error", "warning" or "notice".
std::string SeverityClass(const std::string& severity) {
  const std::string level = SeverityLevel(severity);
  return level == "note" ? "notice" : level;
}

const char* SeverityLabel(const std::string& cls) {
  if (cls == "warning") return "Warning";
  if (cls == "notice") return "Notice";
  return "Error";
}

// Only web links become links: anything else (a "javascript:" URL, say)
// is shown as text.
bool WebLink(std::string_view link) {
  return base::HasPrefix(link, "https://") || base::HasPrefix(link, "http://");
}

std::string Plural(size_t n, const char* one, const char* many) {
  return base::Sprintf("%zu %s", n, n == 1 ? one : many);
}

size_t Chars(std::string_view s) {
  size_t n = 0;
  for (; !s.empty(); ++n) s.remove_prefix(std::max<size_t>(1, base::utf8::DecodeRune(s).width));
  return n;
}

// The label shown in a chart, cut to a width the chart has room for.
std::string Label(std::string_view s) {
  std::string out;
  size_t chars = 0;
  while (!s.empty()) {
    const size_t w = std::max<size_t>(1, base::utf8::DecodeRune(s).width);
    if (++chars > kMaxLabelChars) return out + "\xE2\x80\xA6";  // an ellipsis
    out.append(s.substr(0, w));
    s.remove_prefix(w);
  }
  return out;
}

struct Bar {
  std::string label;   // raw; escaped when written
  std::string cls;     // the severity class that colours the bar
  size_t count = 0;
};

// A horizontal bar chart: one row per bar, label, bar and count.
std::string Chart(const std::string& id, const std::string& title, const std::vector<Bar>& bars) {
  constexpr int kRow = 22, kBarMax = 320, kCharWidth = 8;
  size_t longest = 4, most = 0;
  for (const Bar& b : bars) {
    longest = std::max(longest, std::min(kMaxLabelChars + 1, Chars(b.label)));
    most = std::max(most, b.count);
  }
  const int label_width = static_cast<int>(longest) * kCharWidth + 12;
  const int width = label_width + kBarMax + 60;
  const int height = static_cast<int>(bars.size()) * kRow + 4;
  std::string out = base::Sprintf(
      "<svg class=\"chart\" id=\"%s\" xmlns=\"http://www.w3.org/2000/svg\" role=\"img\" aria-labelledby=\"%s-title\" "
      "width=\"%d\" height=\"%d\" viewBox=\"0 0 %d %d\">\n<title id=\"%s-title\">%s</title>\n",
      id.c_str(), id.c_str(), width, height, width, height, id.c_str(), base::HtmlEscape(title).c_str());
  int y = 2;
  for (const Bar& b : bars) {
    const int w = most == 0 ? 0 : static_cast<int>((b.count * kBarMax + most - 1) / most);
    out += base::Sprintf("<g class=\"bar\" data-label=\"%s\" data-count=\"%zu\">", base::HtmlEscape(b.label).c_str(), b.count);
    out += "<title>" + base::HtmlEscape(b.label) + base::Sprintf(": %zu</title>", b.count);
    out += base::Sprintf("<text x=\"0\" y=\"%d\">%s</text>", y + 14, base::HtmlEscape(Label(b.label)).c_str());
    out += base::Sprintf("<rect class=\"sev-%s\" x=\"%d\" y=\"%d\" width=\"%d\" height=\"16\" rx=\"2\"/>",
                         b.cls.c_str(), label_width, y, w);
    out += base::Sprintf("<text x=\"%d\" y=\"%d\">%zu</text></g>\n", label_width + w + 6, y + 14, b.count);
    y += kRow;
  }
  return out + "</svg>\n";
}

// At most `max` bytes of the start / end of `s`, cut between characters,
// with an ellipsis where text was left out.
std::string Head(std::string_view s, size_t max) {
  if (s.size() <= max) return std::string(s);
  size_t cut = max;
  while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
  return std::string(s.substr(0, cut)) + "\xE2\x80\xA6";
}
std::string Tail(std::string_view s, size_t max) {
  if (s.size() <= max) return std::string(s);
  size_t cut = s.size() - max;
  while (cut < s.size() && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) ++cut;
  return "\xE2\x80\xA6" + std::string(s.substr(cut));
}

// The source lines a range covers (at most kMaxSnippetLines), numbered,
// with the range inside <mark>; empty when the file's text is not at hand
// or the range does not fit it.
std::string Snippet(const hcl::Range& range, SourceIndexes& sources) {
  const SourceIndex* index = sources.Find(range.Filename);
  if (index == nullptr) return "";
  const std::string_view src = index->text();
  if (range.Start.Byte < 0 || static_cast<size_t>(range.Start.Byte) > src.size()) return "";
  const size_t from = static_cast<size_t>(range.Start.Byte);
  const size_t to = range.End.Byte < range.Start.Byte
                        ? from
                        : std::min(src.size(), static_cast<size_t>(range.End.Byte));
  size_t pos = index->LineStart(from);
  int64_t line = std::max<int64_t>(1, range.Start.Line);
  std::string out = "<pre class=\"snippet\"><code>";
  for (size_t shown = 0;; ++shown, ++line) {
    if (shown == kMaxSnippetLines) {
      out += "<span class=\"ln\">\xE2\x80\xA6</span>\n";
      break;
    }
    // The line's end, looked for only as far as it is shown: within the
    // range, else within the context after it (a line that goes on past
    // that is cut there all the same).
    const size_t start = std::max(from, pos);
    size_t end = start < to ? src.substr(0, to).find('\n', start) : std::string_view::npos;
    bool known = true;
    if (end == std::string_view::npos) {
      const size_t after = std::max(to, start);
      const size_t window = std::min(src.size(), after + kMaxContextBytes + 1);
      end = src.substr(0, window).find('\n', after);
      if (end == std::string_view::npos) {
        end = window;
        known = window == src.size();
      }
    }
    size_t text_end = end;
    if (known && text_end > pos && src[text_end - 1] == '\r') --text_end;
    const size_t a = std::clamp(from, pos, text_end), b = std::clamp(to, pos, text_end);
    out += base::Sprintf("<span class=\"ln\">%lld</span>", static_cast<long long>(line));
    out += base::HtmlEscape(Tail(src.substr(pos, a - pos), kMaxContextBytes));
    if (b > a) out += "<mark>" + base::HtmlEscape(Head(src.substr(a, b - a), kMaxMarkedBytes)) + "</mark>";
    out += base::HtmlEscape(Head(src.substr(b, text_end - b), kMaxContextBytes)) + "\n";
    if (end >= src.size() || end + 1 >= to) break;
    pos = end + 1;
  }
  return out + "</code></pre>\n";
}

std::string Where(const hcl::Range& r) {
  return base::Sprintf("line %lld, column %lld", static_cast<long long>(r.Start.Line),
                       static_cast<long long>(r.Start.Column));
}

std::string RuleRef(const Issue& i) {
  if (WebLink(i.Link)) {
    return "<a class=\"rule\" href=\"" + base::HtmlEscape(i.Link) + "\" rel=\"noopener noreferrer\">" + base::HtmlEscape(i.RuleName) + "</a>";
  }
  return "<span class=\"rule\">" + base::HtmlEscape(i.RuleName) + "</span>";
}

std::string Finding(const Issue& i, size_t n, SourceIndexes& sources) {
  const std::string cls = SeverityClass(i.Severity);
  std::string out = base::Sprintf("<article class=\"finding sev-%s\" id=\"finding-%zu\" data-rule=\"%s\">\n",
                                  cls.c_str(), n, base::HtmlEscape(i.RuleName).c_str());
  out += base::Sprintf("<p><span class=\"badge sev-%s\">%s</span> <span class=\"message\">%s</span></p>\n", cls.c_str(),
                       SeverityLabel(cls), base::HtmlEscape(i.Message).c_str());
  out += "<p class=\"meta\">" + RuleRef(i) + " \xC2\xB7 " + Where(i.Range) + "</p>\n";
  out += Snippet(i.Range, sources);
  if (!i.Suggestion.empty()) out += "<p class=\"hint\">did you mean \"" + base::HtmlEscape(i.Suggestion) + "\"?</p>\n";
  if (!i.Callers.empty()) {
    out += "<ul class=\"callers\">\n";
    for (const hcl::Range& c : i.Callers) {
      out += "<li>in the module called at <span class=\"file-name\">" + base::HtmlEscape(c.Filename) +
             base::Sprintf("</span> line %lld</li>\n", static_cast<long long>(c.Start.Line));
    }
    out += "</ul>\n";
  }
  return out + "</article>\n";
}

std::string ErrorEntry(const LintError& e, SourceIndexes& sources) {
  const char* cls = e.Warning ? "warning" : "error";
  std::string out = base::Sprintf("<article class=\"error sev-%s\">\n<p><span class=\"badge sev-%s\">%s</span> "
                                  "<span class=\"message\">%s</span></p>\n",
                                  cls, cls, e.Warning ? "Warning" : "Error", base::HtmlEscape(e.Summary).c_str());
  if (e.Range) {
    out += "<p class=\"meta\"><span class=\"file-name\">" + base::HtmlEscape(e.Range->Filename) + "</span> \xC2\xB7 " +
           Where(*e.Range) + "</p>\n";
    out += Snippet(*e.Range, sources);
  }
  if (!e.Detail.empty()) out += "<pre class=\"detail\">" + base::HtmlEscape(e.Detail, /*lines=*/true) + "</pre>\n";
  return out + "</article>\n";
}

}  // namespace

std::string RenderHTML(const ReportInput& in) {
  SourceIndexes sources(in.sources);
  std::vector<Issue> issues = in.issues;
  SortIssues(issues);
  // Files in name order, each with its findings in position order.
  std::map<std::string, std::vector<const Issue*>> by_file;
  std::map<std::string, size_t> severities{{"error", 0}, {"warning", 0}, {"notice", 0}};
  std::map<std::string, Bar> rules;
  for (const Issue& i : issues) {
    by_file[i.Range.Filename].push_back(&i);
    const std::string cls = SeverityClass(i.Severity);
    ++severities[cls];
    Bar& b = rules[i.RuleName];
    if (b.count++ == 0) b = Bar{i.RuleName, cls, 1};
  }
  size_t failures = 0, ignored = 0;
  for (const LintError& e : in.errors) failures += e.Warning ? 0 : 1;
  for (const auto& [rule, n] : in.ignored) ignored += n;

  const std::string tool = base::HtmlEscape(in.tool_name);
  std::string out = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
  out += std::string("<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; script-src 'none'; "
                     "style-src '") + kStyleHash + "'; base-uri 'none'; form-action 'none'\">\n";
  out += "<meta name=\"referrer\" content=\"no-referrer\">\n";
  out += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
  out += "<title>" + tool + " report</title>\n<style>" + kStyle + "</style>\n</head>\n<body>\n";
  out += "<header>\n<h1>" + tool + " report</h1>\n";
  std::string status;
  if (failures > 0) {
    status = "<p class=\"status failed\" id=\"status\">The run failed: " + Plural(failures, "error", "errors");
    if (!issues.empty()) status += ", and " + Plural(issues.size(), "issue", "issues") + " found";
    status += ".</p>\n";
  } else if (!issues.empty()) {
    status = "<p class=\"status\" id=\"status\">" + Plural(issues.size(), "issue", "issues") + " found in " +
             Plural(by_file.size(), "file", "files") + ".</p>\n";
  } else {
    status = "<p class=\"status clean\" id=\"status\">No issues found.</p>\n";
  }
  out += status;
  if (ignored > 0) {
    out += "<p id=\"ignored\">" + Plural(ignored, "issue", "issues") + " silenced by ignore comments (";
    bool first = true;
    for (const auto& [rule, n] : in.ignored) {
      out += (first ? "" : ", ") + ("<span class=\"rule\">" + base::HtmlEscape(rule) + "</span>") + base::Sprintf(": %zu", n);
      first = false;
    }
    out += ").</p>\n";
  }
  // What a baseline left out, as the default format tells it.
  if (in.baseline && (in.baselined > 0 || !in.absent.empty())) {
    std::string said;
    if (in.baselined > 0) said = Plural(in.baselined, "issue", "issues") + " in the baseline not shown.";
    if (!in.absent.empty()) {
      said += std::string(said.empty() ? "" : " ") + Plural(in.absent.size(), "issue", "issues") +
              " of the baseline no longer found.";
    }
    out += "<p id=\"baseline\">" + said + "</p>\n";
  }
  out += "</header>\n<main>\n";

  out += "<section id=\"summary\">\n<h2>Summary</h2>\n<div class=\"charts\">\n";
  std::vector<Bar> sev_bars;
  for (const char* cls : {"error", "warning", "notice"}) {
    sev_bars.push_back(Bar{SeverityLabel(cls), cls, severities[cls]});
  }
  out += "<figure>\n<figcaption>Per severity</figcaption>\n" +
         Chart("chart-severity", "Findings per severity", sev_bars) + "</figure>\n";
  if (!rules.empty()) {
    std::vector<Bar> rule_bars;
    for (const auto& [name, b] : rules) rule_bars.push_back(b);
    // Most findings first; equal counts in name order.
    std::stable_sort(rule_bars.begin(), rule_bars.end(), [](const Bar& a, const Bar& b) { return a.count > b.count; });
    out += "<figure>\n<figcaption>Per rule</figcaption>\n" + Chart("chart-rule", "Findings per rule", rule_bars) +
           "</figure>\n";
  }
  out += "</div>\n";
  if (!by_file.empty()) {
    out += "<ul class=\"files\">\n";
    size_t n = 0;
    for (const auto& [file, list] : by_file) {
      out += base::Sprintf("<li><a href=\"#file-%zu\" class=\"file-name\">", ++n) + base::HtmlEscape(file) + "</a>: " +
             Plural(list.size(), "issue", "issues") + "</li>\n";
    }
    out += "</ul>\n";
  }
  out += "</section>\n";

  if (!in.errors.empty()) {
    out += "<section id=\"errors\">\n<h2>Errors</h2>\n";
    for (const LintError& e : in.errors) out += ErrorEntry(e, sources);
    out += "</section>\n";
  }

  if (!by_file.empty()) {
    out += "<section id=\"findings\">\n<h2>Findings</h2>\n";
    size_t file_no = 0, finding_no = 0;
    for (const auto& [file, list] : by_file) {
      out += base::Sprintf("<section class=\"file\" id=\"file-%zu\" data-file=\"", ++file_no) + base::HtmlEscape(file) + "\">\n";
      out += "<h3 class=\"file-name\">" + base::HtmlEscape(file) + "</h3>\n";
      for (const Issue* i : list) out += Finding(*i, ++finding_no, sources);
      out += "</section>\n";
    }
    out += "</section>\n";
  }
  out += "</main>\n<footer>" + tool;
  if (!in.tool_version.empty()) out += " " + base::HtmlEscape(in.tool_version);
  out += "</footer>\n</body>\n</html>\n";
  return out;
}

}  // namespace host
