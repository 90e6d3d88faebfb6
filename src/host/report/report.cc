#include "host/report/report.h"
#include "host/report/severity.h"

#include <algorithm>
#include <cstddef>
#include <nlohmann/json.hpp>
#include <tuple>
#include <vector>

#include "base/markup.h"
#include "base/strings.h"
#include "base/utf8.h"
#include "host/report/source_index.h"

namespace host {
namespace {

using Json = nlohmann::ordered_json;

// JSON texts must be valid UTF-8; values that are not are shown with U+FFFD.
std::string JsonText(std::string_view s) { return base::utf8::ToValid(s); }

// A document's text; any text that is still not UTF-8 is written with
// U+FFFD rather than failing.
std::string Dump(const Json& j) { return j.dump(2, ' ', false, Json::error_handler_t::replace); }

// Text as a terminal may show it: control characters (but tab, and line
// feeds when `lines`), C1 controls, direction overrides and bytes that are
// not UTF-8 are written escaped ("\x1b", "\u009b", "\xff", "\n"), so that no
// value can move the cursor, recolour the screen, or hide or cut the text
// after it.
std::string Visible(std::string_view s, bool lines = false) {
  // Eats `s` from the front; every branch must remove at least one byte or the loop would not end.
  // The escapes are themselves printable ASCII: an ESC byte comes out as the four characters \x1b.
  std::string out;
  out.reserve(s.size());
  while (!s.empty()) {
    // A run of printable ASCII goes as it is.
    size_t plain = 0;
    while (plain < s.size() && static_cast<unsigned char>(s[plain]) >= 0x20 && static_cast<unsigned char>(s[plain]) < 0x7f) {
      ++plain;
    }
    if (plain > 0) {
      out.append(s.substr(0, plain));
      s.remove_prefix(plain);
      continue;
    }
    const unsigned char c = static_cast<unsigned char>(s[0]);
    if (c < 0x80) {
      if (c == '\n') {
        out += lines ? "\n" : "\\n";
      } else if (c == '\r') {
        // Escaped even when `lines` is set, since a bare carriage return would let the text after
        // it overwrite the line.
        out += "\\r";
      } else if ((c < 0x20 && c != '\t') || c == 0x7f) {
        out += base::Sprintf("\\x%02x", c);
      } else {
        // Just tab gets here: printable ASCII went with the run above, and the other control bytes
        // were escaped.
        out.push_back(static_cast<char>(c));
      }
      s.remove_prefix(1);
      continue;
    }
    base::utf8::Decoded d = base::utf8::DecodeRune(s);
    if (d.invalid()) {
      out += base::Sprintf("\\x%02x", c);
      // One byte, not d.width, so that decoding resumes at the very next byte and each bad byte is
      // shown by itself.
      s.remove_prefix(1);
      continue;
    }
    const char32_t r = d.rune;
    if (base::utf8::IsDisplayControl(r)) {
      out += base::Sprintf("\\u%04x", static_cast<unsigned>(r));
    } else {
      out.append(s.substr(0, d.width));
    }
    s.remove_prefix(d.width);
  }
  return out;
}

Json PosJson(const hcl::Pos& p) { return Json{{"line", p.Line}, {"column", p.Column}}; }

Json RangeJson(const hcl::Range& r) {
  return Json{{"filename", JsonText(r.Filename)}, {"start", PosJson(r.Start)}, {"end", PosJson(r.End)}};
}

const char* kRed = "\x1b[31m";
const char* kYellow = "\x1b[33m";
const char* kBold = "\x1b[1m";
const char* kUnderline = "\x1b[4m";
const char* kReset = "\x1b[0m";

// A source line shows at most about this many terminal columns around a
// range (of them, at most kMarkedColumns of the range itself), counted as
// shown: escapes at their length, wide characters as two, combining marks
// as none, a tab as far as it may reach. A finding on a huge line
// (generated JSON, a minified value) shows where it is, not the line. Of
// text that takes no room (a run of zero-width characters), each side
// shows at most kMaxPartBytes.
constexpr size_t kSnippetColumns = 120;
constexpr size_t kMarkedColumns = 80;
constexpr size_t kTabColumns = 8;
constexpr size_t kMaxPartBytes = 2048;
// Three bytes but a single rune, so CharCount and Pad give it one caret or one blank.
const char* kEllipsis = "\xE2\x80\xA6";

// The columns that Visible() gives a cluster.
size_t ShownWidth(std::string_view cluster) {
  const unsigned char c = static_cast<unsigned char>(cluster[0]);
  if (c == '\t') return kTabColumns;
  if (c == '\r' || c == '\n') return 2;
  if (c < 0x20 || c == 0x7f) return 4;
  base::utf8::Decoded d = base::utf8::DecodeRune(cluster);
  if (d.invalid()) return 4;
  if (base::utf8::IsDisplayControl(d.rune)) return 6;
  return base::utf8::ClusterWidth(cluster);
}

// A line's text cut into clusters, each with its shown width; a range's
// edges cut it too.
struct Cluster {
  size_t begin, end, width;
};
Cluster ClusterAt(std::string_view text, size_t at, size_t limit) {
  const unsigned char c = static_cast<unsigned char>(text[at]);
  if (c >= 0x20 && c < 0x7f && (at + 1 >= limit || static_cast<unsigned char>(text[at + 1]) < 0x80)) {
    return Cluster{at, at + 1, 1};
  }
  const size_t end = LineClusterEnd(text, at, limit);
  return Cluster{at, end, ShownWidth(text.substr(at, end - at))};
}
struct Clusters {
  std::vector<Cluster> list;
  size_t width = 0;
  bool whole = false;  // whether the walk reached the end it was given
};

// The end of a line's text at `at`: its line feed, or a carriage return
// before one or at the end of the text.
bool LineEndAt(std::string_view text, size_t at) {
  return at == text.size() || text[at] == '\n' || (text[at] == '\r' && (at + 1 == text.size() || text[at + 1] == '\n'));
}

// The clusters from `at` to `limit` or the line's end, until they are
// wider than `columns` or longer than kMaxPartBytes.
Clusters Forward(std::string_view text, size_t at, size_t limit, size_t columns) {
  Clusters out;
  limit = std::min(limit, text.size());
  const size_t start = at;
  for (;;) {
    if (at >= limit || LineEndAt(text, at)) {
      out.whole = true;
      break;
    }
    if (out.width > columns || at - start >= kMaxPartBytes) break;
    out.list.push_back(ClusterAt(text, at, limit));
    out.width += out.list.back().width;
    at = out.list.back().end;
  }
  return out;
}

// The clusters from the line's start to `at`, found from `at` back until
// they are wider than `columns` or longer than kMaxPartBytes.
Clusters Backward(const SourceIndex& index, size_t at, size_t columns) {
  Clusters out;
  const std::string_view text = index.text();
  const size_t line = index.LineStart(at);
  size_t hi = at;
  for (;;) {
    if (hi <= line) {
      out.whole = true;
      break;
    }
    if (out.width > columns || at - hi >= kMaxPartBytes) break;
    // From a cluster's start before `hi` on, clusters are found as they are
    // in the whole line.
    const size_t lo = index.ClusterStartBefore(hi - 1);
    const size_t first = out.list.size();
    for (size_t p = lo; p < hi; p = out.list.back().end) {
      out.list.push_back(ClusterAt(text, p, hi));
      out.width += out.list.back().width;
    }
    std::reverse(out.list.begin() + static_cast<std::ptrdiff_t>(first), out.list.end());
    hi = lo;
  }
  std::reverse(out.list.begin(), out.list.end());
  return out;
}

// The first clusters of `c` that fit in `columns` (and kMaxPartBytes).
size_t HeadCount(const Clusters& c, size_t columns, size_t* width) {
  size_t n = 0, w = 0;
  for (; n < c.list.size() && w + c.list[n].width <= columns &&
         c.list[n].end - c.list.front().begin <= kMaxPartBytes;
       ++n) {
    w += c.list[n].width;
  }
  *width = w;
  return n;
}

// The part of a line before, in or after a range as shown, and what
// stands under it in the caret line: a tab as a tab, other clusters as
// many blanks or carets (`mark`) as they are wide.
struct Part {
  std::string text;
  std::string under;
};
// The clusters list[first, last).
Part Shown(std::string_view text, const std::vector<Cluster>& list, size_t first, size_t last, char mark) {
  Part out;
  if (first < last) out.text = Visible(text.substr(list[first].begin, list[last - 1].end - list[first].begin));
  for (size_t k = first; k < last; ++k) {
    const Cluster& c = list[k];
    if (text[c.begin] == '\t') {
      out.under.push_back('\t');
    } else {
      out.under.append(c.width, mark);
    }
  }
  return out;
}

// The parts of the line holding byte `from` before, in and after the
// range [from, to), cut to the window above at clusters, each as a
// terminal may show it, with an ellipsis where text was left out.
struct LineParts {
  Part before, marked, after;
};
LineParts Window(const SourceIndex& index, size_t from, size_t to) {
  const std::string_view text = index.text();
  const Clusters marked = Forward(text, from, to, kSnippetColumns);
  // The text after the range starts where the range leaves the line: at its
  // end, or at the line's end when it goes on.
  size_t after_start = marked.list.empty() ? from : marked.list.back().end;
  if (!marked.whole) {
    const size_t stop = std::min(to, text.size());
    const size_t nl = text.substr(0, stop).find('\n', after_start);
    after_start = nl == std::string_view::npos ? stop : nl;
  }
  const Clusters after = Forward(text, after_start, text.size(), kSnippetColumns);
  const Clusters before = Backward(index, from, kSnippetColumns);
  const size_t nb = before.list.size(), nm = marked.list.size(), na = after.list.size();
  LineParts out;
  if (before.whole && marked.whole && after.whole && before.width + marked.width + after.width <= kSnippetColumns) {
    out.before = Shown(text, before.list, 0, nb, ' ');
    out.marked = Shown(text, marked.list, 0, nm, '^');
    out.after = Shown(text, after.list, 0, na, ' ');
    return out;
  }
  size_t m_width = 0, b_width = 0, a_width = 0;
  const size_t m = HeadCount(marked, kMarkedColumns, &m_width);
  const size_t room = kSnippetColumns - m_width;
  // The last clusters before the range that fit in half the room.
  size_t b = nb;
  for (; b > 0 && b_width + before.list[b - 1].width <= room / 2 && from - before.list[b - 1].begin <= kMaxPartBytes;
       --b) {
    b_width += before.list[b - 1].width;
  }
  const size_t a = HeadCount(after, room - b_width, &a_width);
  out.before = Shown(text, before.list, b, nb, ' ');
  if (b > 0 || !before.whole) {
    out.before.text.insert(0, kEllipsis);
    out.before.under.insert(0, " ");
  }
  out.marked = Shown(text, marked.list, 0, m, '^');
  if (m < nm || !marked.whole) {
    out.marked.text += kEllipsis;
    out.marked.under += "^";
  }
  out.after = Shown(text, after.list, 0, a, ' ');
  if (a < na || !after.whole) out.after.text += kEllipsis;
  return out;
}

// "  on FILE line N:" and the source line with the range marked.
std::string Snippet(const hcl::Range& range, SourceIndexes& sources, bool color) {
  std::string out = "  on " + Visible(range.Filename) + base::Sprintf(" line %lld:\n", static_cast<long long>(range.Start.Line));
  const SourceIndex* index = sources.Find(range.Filename);
  if (index == nullptr || range.Start.Byte < 0 || static_cast<size_t>(range.Start.Byte) > index->text().size()) {
    return out + "\n";
  }
  const size_t from = static_cast<size_t>(range.Start.Byte);
  const size_t to = range.End.Byte < range.Start.Byte ? from : static_cast<size_t>(range.End.Byte);
  std::string number = std::to_string(range.Start.Line);
  std::string prefix = base::Sprintf("  %4s: ", number.c_str());
  const auto [before, marked, after] = Window(*index, from, to);
  if (color) {
    out += prefix + before.text + kBold + kUnderline + marked.text + kReset + after.text + "\n";
  } else {
    out += prefix + before.text + marked.text + after.text + "\n";
    if (!marked.text.empty()) {
      std::string carets = marked.under;
      if (carets.find('^') == std::string::npos) carets += "^";
      out += std::string(prefix.size(), ' ') + before.under + carets + "\n";
    }
  }
  return out + "\n";
}

size_t IgnoredCount(const ReportInput& in) {
  size_t n = 0;
  for (const auto& [rule, count] : in.ignored) n += count;
  return n;
}

// What a baseline left out of the report, and what of it was not found.
std::string BaselineLines(const ReportInput& in, const char* end) {
  std::string out;
  if (in.baseline && in.baselined > 0) out += base::Sprintf("%zu issue(s) in the baseline not shown%s\n", in.baselined, end);
  if (in.baseline && !in.absent.empty()) {
    out += base::Sprintf("%zu issue(s) of the baseline no longer found%s\n", in.absent.size(), end);
  }
  return out;
}

std::string RenderDefault(const ReportInput& in) {
  std::string out;
  SourceIndexes sources(in.sources);
  for (const LintError& e : in.errors) {
    const char* label = e.Warning ? "Warning" : "Error";
    const std::string summary = Visible(e.Summary);
    if (in.color) {
      out += std::string(kBold) + (e.Warning ? kYellow : kRed) + label + ":" + kReset + kBold + " " + summary + kReset + "\n\n";
    } else {
      out += std::string(label) + ": " + summary + "\n\n";
    }
    if (e.Range) out += Snippet(*e.Range, sources, in.color);
    if (!e.Detail.empty()) out += Visible(e.Detail, /*lines=*/true) + "\n\n";
  }
  if (!in.issues.empty()) out += base::Sprintf("%zu issue(s) found:\n\n", in.issues.size());
  for (const Issue& i : in.issues) {
    std::string head = Visible(i.Severity) + ":";
    const std::string message = Visible(i.Message);
    const std::string rule = Visible(i.RuleName);
    if (in.color) {
      std::string s = SeverityKeyword(i.Severity);
      const char* c = s == "warning" ? kYellow : (s == "notice" ? "" : kRed);
      head = std::string(kBold) + c + head + kReset;
      out += head + " " + kBold + message + kReset + " (" + rule + ")\n\n";
    } else {
      out += head + " " + message + " (" + rule + ")\n\n";
    }
    out += Snippet(i.Range, sources, in.color);
    if (!i.Suggestion.empty()) out += "did you mean \"" + Visible(i.Suggestion) + "\"?\n\n";
    for (const hcl::Range& c : i.Callers) {
      out += "  in the module called at " + Visible(c.Filename) +
             base::Sprintf(" line %lld\n", static_cast<long long>(c.Start.Line));
    }
    if (!i.Callers.empty()) out += "\n";
    if (!i.Link.empty()) out += "Reference: " + Visible(i.Link) + "\n\n";
  }
  if (in.issues.empty() && in.errors.empty()) out += "No issues found.\n";
  if (size_t n = IgnoredCount(in); n > 0) out += base::Sprintf("%zu issue(s) silenced by ignore comments.\n", n);
  out += BaselineLines(in, ".");
  return out;
}

std::string RenderJSON(const ReportInput& in) {
  Json issues = Json::array();
  for (const Issue& i : in.issues) {
    Json callers = Json::array();
    for (const hcl::Range& c : i.Callers) callers.push_back(RangeJson(c));
    Json issue{{"rule", Json{{"name", i.RuleName}, {"severity", SeverityKeyword(i.Severity)}, {"link", i.Link}}},
               {"message", JsonText(i.Message)},
               {"range", RangeJson(i.Range)},
               {"callers", callers}};
    if (!i.Suggestion.empty()) issue["suggestion"] = JsonText(i.Suggestion);
    if (!i.BaselineState.empty()) issue["baseline"] = i.BaselineState;
    issues.push_back(std::move(issue));
  }
  Json errors = Json::array();
  for (const LintError& e : in.errors) {
    Json j{{"summary", JsonText(e.Summary)},
           {"message", JsonText(e.Detail.empty() ? e.Summary : e.Summary + "; " + e.Detail)},
           {"severity", e.Warning ? "warning" : "error"}};
    if (e.Range) j["range"] = RangeJson(*e.Range);
    errors.push_back(std::move(j));
  }
  size_t ignored_total = 0;
  Json ignored_rules = Json::object();
  for (const auto& [rule, n] : in.ignored) {
    ignored_total += n;
    ignored_rules[JsonText(rule)] = n;
  }
  Json doc{{"issues", std::move(issues)},
           {"errors", std::move(errors)},
           {"ignored", Json{{"count", ignored_total}, {"rules", ignored_rules}}}};
  if (in.baseline) {
    size_t unchanged = 0;
    for (const Issue& i : in.issues) unchanged += i.BaselineState == "unchanged" ? 1 : 0;
    Json absent = Json::array();
    for (const BaselineEntry& e : in.absent) {
      absent.push_back(Json{{"rule", JsonText(e.rule)}, {"file", JsonText(e.file)}, {"fingerprint", JsonText(e.fingerprint)}});
    }
    doc["baseline"] = Json{{"new", in.issues.size() - unchanged}, {"unchanged", unchanged}, {"absent", std::move(absent)}};
  }
  return Dump(doc) + "\n";
}

// The start as "file:line:column", such as "main.tf:3:5", used by the compact and JUnit formats.
std::string RangeText(const hcl::Range& r) {
  return Visible(r.Filename) + base::Sprintf(":%lld:%lld", static_cast<long long>(r.Start.Line),
                                             static_cast<long long>(r.Start.Column));
}

// Visible without `lines` writes a line feed as \n, which keeps each compact entry on a single
// line.
std::string OneLine(std::string_view s) { return Visible(s); }

std::string RenderCompact(const ReportInput& in) {
  std::string out;
  for (const LintError& e : in.errors) {
    std::string where = e.Range ? RangeText(*e.Range) + ": " : "";
    out += where + (e.Warning ? "Warning" : "Error") + " - " + OneLine(e.Summary) +
           (e.Detail.empty() ? "" : ": " + OneLine(e.Detail)) + "\n";
  }
  for (const Issue& i : in.issues) {
    out += RangeText(i.Range) + ": " + OneLine(i.Severity) + " - " + OneLine(i.Message) + " (" + OneLine(i.RuleName) + ")\n";
  }
  if (!in.issues.empty()) out += base::Sprintf("%zu issue(s) found\n", in.issues.size());
  if (size_t n = IgnoredCount(in); n > 0) out += base::Sprintf("%zu issue(s) silenced by ignore comments\n", n);
  out += BaselineLines(in, "");
  return out;
}

// GitHub Actions workflow commands: a message escapes %, CR and LF; a
// property also ':' and ','. Other control characters are shown escaped,
// as in the default format.
std::string GitHubEscape(std::string_view s, bool property) {
  std::string out;
  // Visible runs first and keeps line feeds, which then become %0A here. Escaping % as well keeps
  // a literal "%0A" in a message from being read as a line break: it goes out as "%250A".
  for (char c : Visible(s, /*lines=*/true)) {
    switch (c) {
      case '%': out += "%25"; break;
      case '\r': out += "%0D"; break;
      case '\n': out += "%0A"; break;
      case ':': out += property ? "%3A" : ":"; break;
      case ',': out += property ? "%2C" : ","; break;
      default: out.push_back(c);
    }
  }
  return out;
}
std::string GitHubData(std::string_view s) { return GitHubEscape(s, false); }
std::string GitHubProperty(std::string_view s) { return GitHubEscape(s, true); }

// "file=F,line=L,col=C,endLine=L2,endColumn=C2," for a range; the columns
// only for a range on one line (GitHub places columns on a single line).
std::string GitHubPlace(const hcl::Range& r) {
  // For main.tf from 3:5 to 3:12 the result is
  // "file=main.tf,line=3,col=5,endLine=3,endColumn=12,". The trailing comma lets the caller append
  // a title directly.
  std::string out = "file=" + GitHubProperty(r.Filename) + base::Sprintf(",line=%lld", static_cast<long long>(r.Start.Line));
  const bool one_line = r.End.Line == r.Start.Line;
  if (one_line) out += base::Sprintf(",col=%lld", static_cast<long long>(r.Start.Column));
  // An end before the start is raised to the start, so the range never runs backwards.
  out += base::Sprintf(",endLine=%lld", static_cast<long long>(std::max(r.End.Line, r.Start.Line)));
  if (one_line) out += base::Sprintf(",endColumn=%lld", static_cast<long long>(std::max(r.End.Column, r.Start.Column)));
  return out + ",";
}

std::string RenderGitHub(const ReportInput& in) {
  std::string out;
  for (const LintError& e : in.errors) {
    // The summary is the title when a detail follows, else the message.
    std::string properties = e.Range ? GitHubPlace(*e.Range) : "";
    if (!e.Detail.empty()) properties += "title=" + GitHubProperty(e.Summary) + ",";
    // Swaps the trailing comma for a leading space. With neither range nor detail the list is
    // empty and the command is plain "::error::" and the message.
    if (!properties.empty()) properties = " " + properties.substr(0, properties.size() - 1);
    out += std::string("::") + (e.Warning ? "warning" : "error") + properties + "::" +
           GitHubData(e.Detail.empty() ? e.Summary : e.Detail) + "\n";
  }
  static const char* const kLevels[] = {"notice", "warning", "error"};
  for (const Issue& i : in.issues) {
    // The clamp keeps a rank outside 0 to 2 within kLevels. No comma needs trimming here, since
    // the title always closes the list.
    out += std::string("::") + kLevels[std::clamp(SeverityRank(i.Severity), 0, 2)] + " " + GitHubPlace(i.Range) +
           "title=" + GitHubProperty(i.RuleName) + "::" + GitHubData(i.Message) + "\n";
  }
  return out;
}

// Elements are gathered per file first, because each file gets one enclosing element. The map puts
// files in name order whatever the order of the issues; within a file, issues come before errors.
std::string RenderCheckstyle(const ReportInput& in) {
  std::map<std::string, std::string> files;  // file name -> <error> elements
  for (const Issue& i : in.issues) {
    // The escaped temporaries live until the whole statement ends, so their c_str() pointers hold
    // during the call. The same goes for the other Sprintf calls below.
    files[i.Range.Filename] += base::Sprintf(
        "    <error source=\"%s\" line=\"%lld\" column=\"%lld\" severity=\"%s\" message=\"%s\" link=\"%s\" />\n",
        base::XmlEscape(i.RuleName).c_str(), static_cast<long long>(i.Range.Start.Line),
        static_cast<long long>(i.Range.Start.Column), SeverityLevel(i.Severity).c_str(), base::XmlEscape(i.Message).c_str(),
        base::XmlEscape(i.Link).c_str());
  }
  // Errors without a range are kept apart and written last, under an empty file name.
  std::string unplaced;
  for (const LintError& e : in.errors) {
    std::string msg = base::XmlEscape(e.Detail.empty() ? e.Summary : e.Summary + ": " + e.Detail);
    const char* sev = e.Warning ? "warning" : "error";
    if (e.Range) {
      files[e.Range->Filename] += base::Sprintf(
          "    <error source=\"hcl\" line=\"%lld\" column=\"%lld\" severity=\"%s\" message=\"%s\" />\n",
          static_cast<long long>(e.Range->Start.Line), static_cast<long long>(e.Range->Start.Column), sev, msg.c_str());
    } else {
      unplaced += base::Sprintf("    <error source=\"%s\" severity=\"%s\" message=\"%s\" />\n",
                                base::XmlEscape(in.tool_name).c_str(), sev, msg.c_str());
    }
  }
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<checkstyle>\n";
  for (const auto& [name, errors] : files) {
    out += "  <file name=\"" + base::XmlEscape(name) + "\">\n" + errors + "  </file>\n";
  }
  if (!unplaced.empty()) out += "  <file name=\"\">\n" + unplaced + "  </file>\n";
  return out + "</checkstyle>\n";
}

// An issue becomes a failed test case and an error a broken one. The cases are built first because
// the totals stand in the opening tags before them.
std::string RenderJUnit(const ReportInput& in) {
  std::string cases;
  size_t failures = 0;
  for (const Issue& i : in.issues) {
    ++failures;
    cases += base::Sprintf(
        "    <testcase classname=\"%s\" name=\"%s\">\n"
        "      <failure message=\"%s\" type=\"%s\">%s: %s&#10;Rule: %s&#10;Reference: %s</failure>\n"
        "    </testcase>\n",
        base::XmlEscape(i.Range.Filename).c_str(), base::XmlEscape(i.RuleName).c_str(), base::XmlEscape(i.Message).c_str(),
        base::XmlEscape(i.Severity).c_str(), base::XmlEscape(RangeText(i.Range)).c_str(), base::XmlEscape(i.Message).c_str(),
        base::XmlEscape(i.RuleName).c_str(), base::XmlEscape(i.Link).c_str());
  }
  size_t errors = 0;
  for (const LintError& e : in.errors) {
    // Warnings are neither written nor counted: two issues, one error and one warning give tests
    // 3, failures 2 and errors 1.
    if (e.Warning) continue;
    ++errors;
    // The tool's name stands in for the place when an error has no range.
    std::string where = e.Range ? RangeText(*e.Range) : in.tool_name;
    cases += base::Sprintf(
        "    <testcase classname=\"%s\" name=\"%s\">\n"
        "      <error message=\"%s\" type=\"Error\">%s: %s</error>\n"
        "    </testcase>\n",
        base::XmlEscape(e.Range ? e.Range->Filename : in.tool_name).c_str(), base::XmlEscape(e.Summary).c_str(),
        base::XmlEscape(e.Summary).c_str(), base::XmlEscape(where).c_str(), base::XmlEscape(e.Detail).c_str());
  }
  size_t tests = failures + errors;
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  out += base::Sprintf("<testsuites tests=\"%zu\" failures=\"%zu\" errors=\"%zu\">\n", tests, failures, errors);
  out += base::Sprintf("  <testsuite name=\"%s\" tests=\"%zu\" failures=\"%zu\" errors=\"%zu\">\n",
                       base::XmlEscape(in.tool_name).c_str(), tests, failures, errors);
  out += cases;
  out += "  </testsuite>\n</testsuites>\n";
  return out;
}

}  // namespace


namespace {

// Every format: its names (the first is the one shown), whether a machine
// reads it (then standard output always holds a document, errors
// included), and how it is written.
struct FormatEntry {
  Format format;
  // Must not be empty, as FormatNames takes the front one. Further names are accepted by
  // ParseFormat but not listed.
  std::vector<const char*> names;
  bool machine_readable;
  std::string (*render)(const ReportInput&);
};

// Built on first use and deliberately never deleted, so the table stays usable while other statics
// are destroyed at exit. Order matters: FormatNames lists it as it stands, and EntryOf falls back
// to the first row.
const std::vector<FormatEntry>& Formats() {
  static const std::vector<FormatEntry>* formats = new std::vector<FormatEntry>{
      {Format::kDefault, {"default", "text"}, false, RenderDefault},
      {Format::kJSON, {"json"}, true, RenderJSON},
      {Format::kSARIF, {"sarif"}, true, RenderSARIF},
      {Format::kCompact, {"compact"}, false, RenderCompact},
      {Format::kCheckstyle, {"checkstyle"}, true, RenderCheckstyle},
      {Format::kJUnit, {"junit"}, true, RenderJUnit},
      {Format::kHTML, {"html"}, true, RenderHTML},
      {Format::kGitHub, {"github"}, true, RenderGitHub},
  };
  return *formats;
}

const FormatEntry& EntryOf(Format format) {
  for (const FormatEntry& e : Formats()) {
    if (e.format == format) return e;
  }
  // A value without a row is treated as the default format, so callers always get a usable entry.
  return Formats().front();
}

}  // namespace

// Names must match exactly, case included: "text" gives kDefault, "JSON" gives nothing.
std::optional<Format> ParseFormat(std::string_view name) {
  for (const FormatEntry& e : Formats()) {
    for (const char* n : e.names) {
      if (name == n) return e.format;
    }
  }
  return std::nullopt;
}

std::string FormatNames() {
  std::string out;
  for (const FormatEntry& e : Formats()) out += std::string(out.empty() ? "" : ", ") + e.names.front();
  return out;
}

bool MachineReadable(Format format) { return EntryOf(format).machine_readable; }

// Orders by file name, then position, then rule. The sort is stable, so issues equal in all of
// these, such as two messages of one rule at one place, keep the order they came in.
void SortIssues(std::vector<Issue>& issues) {
  std::stable_sort(issues.begin(), issues.end(), [](const Issue& a, const Issue& b) {
    return std::tie(a.Range.Filename, a.Range.Start.Byte, a.Range.Start.Line, a.Range.Start.Column, a.RuleName) <
           std::tie(b.Range.Filename, b.Range.Start.Byte, b.Range.Start.Line, b.Range.Start.Column, b.RuleName);
  });
}

std::string RenderReport(Format format, const ReportInput& input) { return EntryOf(format).render(input); }

std::vector<LintError> FromDiagnostics(const hcl::Diagnostics& diags) {
  std::vector<LintError> out;
  for (const hcl::Diagnostic& d : diags) {
    // Filled by position, so the arguments must follow the order of LintError's fields. A severity
    // other than kWarning counts as an error.
    out.push_back(LintError{d.Summary, d.Detail, d.Subject, d.severity == hcl::Severity::kWarning});
  }
  return out;
}

}  // namespace host
