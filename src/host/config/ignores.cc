/*
 * Scans a .tf file's comments for ignore annotations and indexes the rules they name by line or
 * for the whole file, so that testing an issue takes a few look-ups. A file's text has to go
 * through AddFile before its issues reach Silences or Filter, since an unindexed file silences
 * nothing. Each silenced issue raises the counter of the annotation's rule that took it, and
 * Unused reads those counters, so its answer holds only once all issues have been filtered.
 */
#include "host/config/ignores.h"

#include "base/strings.h"
#include "hcl/native_scanner.h"

namespace host {
namespace {

using hcl::syntax::Token;
using hcl::syntax::TokenType;

constexpr std::string_view kLine = "ostrel-ignore:";
constexpr std::string_view kFile = "ostrel-ignore-file:";
// Both prefixes above begin with this stem, so testing it first drops ordinary comments while near
// misses such as a forgotten colon still get a message.
constexpr std::string_view kStem = "ostrel-ignore";

bool Blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool NameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// The text of a comment token without its markers and surrounding blanks.
std::string_view CommentText(std::string_view c) {
  if (base::HasPrefix(c, "#")) {
    c.remove_prefix(1);
  } else if (base::HasPrefix(c, "//")) {
    c.remove_prefix(2);
  } else if (base::HasPrefix(c, "/*")) {
    c.remove_prefix(2);
    if (base::HasSuffix(c, "*/")) c.remove_suffix(2);
  }
  while (!c.empty() && Blank(c.front())) c.remove_prefix(1);
  while (!c.empty() && Blank(c.back())) c.remove_suffix(1);
  return c;
}

// The rule names at the start of `s`: NAME, NAME ... ; the rest is a free
// reason.
std::vector<std::string> RuleNames(std::string_view s) {
  // "a, b too noisy" gives a and b: after b comes a letter, not a comma, and the list ends. A
  // trailing comma ends it too, because no name follows.
  std::vector<std::string> names;
  size_t i = 0;
  for (;;) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    size_t b = i;
    while (i < s.size() && NameChar(s[i])) ++i;
    if (i == b) break;
    names.emplace_back(s.substr(b, i - b));
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    if (i >= s.size() || s[i] != ',') break;
    ++i;
  }
  return names;
}

std::string Where(const hcl::Range& r) {
  return r.Filename + base::Sprintf(":%lld", static_cast<long long>(r.Start.Line));
}

}  // namespace

std::vector<IgnoreAnnotation> FindIgnoreAnnotations(const std::string& filename, std::string_view src,
                                                    std::vector<std::string>* problems) {
  std::vector<IgnoreAnnotation> out;
  if (src.size() >= UINT32_MAX) return out;  // beyond what the scanner reads (and what a module may hold)
  hcl::syntax::Scanner scanner(src, hcl::Pos{1, 1, 0}, hcl::syntax::ScanMode::kNormal);
  bool code_seen = false;       // a token other than comments and line breaks came before
  int64_t last_code_line = 0;    // the line where the last such token ended
  for (Token t = scanner.Next(); t.type != TokenType::kEOF; t = scanner.Next()) {
    // Line breaks do not count as code, so blank lines between the comments at the top leave a
    // file-wide annotation in place.
    if (t.type == TokenType::kNewline) continue;
    if (t.type != TokenType::kComment) {
      code_seen = true;
      last_code_line = t.finish.Line;
      continue;
    }
    std::string_view raw = src.substr(t.begin, t.end - t.begin);
    std::string_view text = CommentText(raw);
    if (!base::HasPrefix(text, kStem)) continue;
    hcl::Range range{filename, t.start, t.finish};
    // A line comment's token holds its line feed: it ends on its own line.
    const bool line_comment = !base::HasPrefix(raw, "/*");
    if (line_comment && !raw.empty() && raw.back() == '\n') range.End = hcl::Pos{t.start.Line, t.start.Column + 1, t.end - 1};
    IgnoreAnnotation a;
    a.range = range;
    std::string_view rest;
    if (base::HasPrefix(text, kFile)) {
      a.file_wide = true;
      // A misplaced annotation stays in the result: AddFile indexes none of its rules and Unused
      // reports it.
      a.misplaced = code_seen;
      rest = text.substr(kFile.size());
    } else if (base::HasPrefix(text, kLine)) {
      rest = text.substr(kLine.size());
    } else {
      // "ostrel-ignore RULE" or another word after the stem: almost an
      // annotation, and surely meant as one when followed by a blank.
      if (text.size() == kStem.size() || Blank(text[kStem.size()])) {
        if (problems) problems->push_back(Where(range) + ": \"" + std::string(kStem) + "\" needs a colon before the rule names; it silences nothing");
      }
      continue;
    }
    a.rules = RuleNames(rest);
    if (a.rules.empty()) {
      if (problems) problems->push_back(Where(range) + ": the ignore names no rule; it silences nothing");
      continue;
    }
    a.used.assign(a.rules.size(), 0);
    const int64_t comment_line = t.start.Line;
    const int64_t end_line = range.End.Line;
    if (code_seen && last_code_line == comment_line) {
      a.first_line = a.last_line = comment_line;  // at the end of a line of code
    } else {
      a.first_line = a.last_line = end_line + 1;  // on its own line(s): the line below
    }
    out.push_back(std::move(a));
  }
  return out;
}

void Ignores::AddFile(const std::string& filename, std::string_view src) {
  if (!base::HasSuffix(filename, ".tf") || by_file_.count(filename)) return;
  std::vector<IgnoreAnnotation> found = FindIgnoreAnnotations(filename, src, &problems_);
  if (found.empty()) return;
  File& f = by_file_[filename];
  f.annotations = std::move(found);
  for (size_t a = 0; a < f.annotations.size(); ++a) {
    const IgnoreAnnotation& an = f.annotations[a];
    if (an.misplaced) continue;
    for (size_t k = 0; k < an.rules.size(); ++k) {
      if (an.file_wide) {
        f.whole_file.emplace(an.rules[k], Slot{a, k});
      } else {
        for (int64_t line = an.first_line; line <= an.last_line; ++line) f.lines[line].emplace(an.rules[k], Slot{a, k});
      }
    }
  }
}

bool Ignores::Take(File& f, const Slots& slots, const Issue& issue) {
  auto it = slots.find(issue.RuleName);
  // The issue's own rule is tried before "all", so the more exact entry gets the credit; silenced_
  // counts under the issue's rule in both cases.
  if (it == slots.end()) it = slots.find("all");
  if (it == slots.end()) return false;
  ++f.annotations[it->second.annotation].used[it->second.rule];
  ++silenced_[issue.RuleName];
  return true;
}

bool Ignores::Silences(const Issue& issue) {
  auto it = by_file_.find(issue.Range.Filename);
  if (it == by_file_.end()) return false;
  File& f = it->second;
  // Just the issue's start line is looked up. A line annotation goes first, so a file-wide one is
  // credited only with what no line annotation took.
  if (auto line = f.lines.find(issue.Range.Start.Line); line != f.lines.end() && Take(f, line->second, issue)) {
    return true;
  }
  return Take(f, f.whole_file, issue);
}

void Ignores::Filter(std::vector<Issue>& issues, std::vector<Issue>* silenced) {
  std::vector<Issue> kept;
  kept.reserve(issues.size());
  for (Issue& i : issues) {
    // Silences counts each time it is asked, so passing the same issue twice counts it twice.
    if (!Silences(i)) {
      kept.push_back(std::move(i));
    } else if (silenced) {
      silenced->push_back(std::move(i));
    }
  }
  issues = std::move(kept);
}

std::vector<std::string> Ignores::Unused() const {
  std::vector<std::string> out;
  for (const auto& [file, f] : by_file_) {
    for (const IgnoreAnnotation& a : f.annotations) {
      if (a.misplaced) {
        out.push_back(Where(a.range) + ": \"ostrel-ignore-file\" must be in the comments at the top of the file; it silences nothing");
        continue;
      }
      for (size_t k = 0; k < a.rules.size(); ++k) {
        if (a.used[k] == 0) out.push_back(Where(a.range) + ": the ignore of " + a.rules[k] + " silences nothing");
      }
    }
  }
  return out;
}

}  // namespace host
