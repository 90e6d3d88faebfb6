// Rendering of lint results: issues emitted by the plug-in's rules and
// errors met while linting (files that do not parse, a failed check).
#ifndef OSTREL_HOST_REPORT_REPORT_H_
#define OSTREL_HOST_REPORT_REPORT_H_

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "hcl/diagnostics.h"
#include "hcl/pos.h"
#include "host/report/severity.h"

namespace host {

// One issue as the plug-in reports it.
struct Issue {
  std::string RuleName;
  bool RuleEnabled = true;
  std::string Severity;  // "Error", "Warning" or "Notice"
  std::string Link;
  std::string Message;
  hcl::Range Range;
  std::string Source;  // the expression's source text; empty for plain ranges
  // For an issue found in a called module: the `module` blocks that led
  // to it, from the root module down.
  std::vector<hcl::Range> Callers = {};
  // The allowed value nearest to the one found, when one is clearly meant
  // (built-in rules only); and, when the range holds that value written as
  // a string literal, the text to put there instead.
  std::string Suggestion = {};
  std::string SuggestionFix = {};
  // What --fix changes for the suggestion: a plain string literal in the
  // module's own files (the finding's own value, or the default of the
  // variable the finding's expression is exactly, that variable named),
  // its text as read and the text to put there. Shown in no report.
  struct Edit {
    hcl::Range Range;
    std::string Old;
    std::string New;
    std::string Variable = {};  // empty: the finding's own value
  };
  std::optional<Edit> Fix = {};
  // With a suggestion but no fix: why --fix leaves it ("the value comes
  // from a local value"). Shown in no report.
  std::string NotFixed = {};
  // The deepest directory that holds every path named on the command line
  // (for a file named, its directory; ModuleDir::root): fingerprints name
  // the file relative to it. Empty: the working directory.
  std::string Root = {};
  // Against a baseline: "new" or "unchanged"; empty without one.
  std::string BaselineState = {};
};

// A finding as a baseline records it: its rule, its file relative to its
// root, and its fingerprint (fingerprint.h).
struct BaselineEntry {
  std::string rule;
  std::string file;
  std::string fingerprint;
  friend bool operator<(const BaselineEntry& a, const BaselineEntry& b) {
    return std::tie(a.file, a.rule, a.fingerprint) < std::tie(b.file, b.rule, b.fingerprint);
  }
  friend bool operator==(const BaselineEntry& a, const BaselineEntry& b) = default;
};

// A problem that is not an issue: a file that does not parse, a check that
// failed. Diagnostics keep their ranges; other errors have none.
struct LintError {
  std::string Summary;
  std::string Detail;
  std::optional<hcl::Range> Range;
  bool Warning = false;
};

enum class Format { kDefault, kJSON, kSARIF, kCompact, kCheckstyle, kJUnit, kHTML, kGitHub };

// Parses a --format value; nullopt for an unknown name.
std::optional<Format> ParseFormat(std::string_view name);
// The formats' names, for messages: "default, json, ...".
std::string FormatNames();
// Whether a machine reads the format: then standard output always holds a
// document, with the run's errors in it (bad arguments too).
bool MachineReadable(Format format);

struct ReportInput {
  std::vector<Issue> issues;
  std::vector<LintError> errors;
  // File name to its bytes, for showing source lines.
  std::map<std::string, std::string> sources;
  std::string tool_name = "vidozud-lint";
  std::string tool_version;
  bool color = false;  // only for the default format
  // Issues silenced by ignore comments, per rule.
  std::map<std::string, size_t> ignored;
  // For SARIF: the directory relative file names start from (absolute;
  // empty when unknown), and what is known of the rules, by name.
  std::string working_directory;
  struct RuleDoc {
    std::string summary;      // one sentence
    std::string description;  // a paragraph
  };
  std::map<std::string, RuleDoc> rule_docs;
  // With a baseline (`baseline` set): how many of its findings were left
  // out of the report (formats other than JSON and SARIF, which keep and
  // mark them), and its entries that were found no more.
  bool baseline = false;
  size_t baselined = 0;
  std::vector<BaselineEntry> absent;
};


// The SARIF 2.1.0 document of a report (sarif.cc).
std::string RenderSARIF(const ReportInput& input);

// A self-contained HTML page of a report (html.cc).
std::string RenderHTML(const ReportInput& input);

// Issues sorted by file, then start position, then rule name.
void SortIssues(std::vector<Issue>& issues);

// The whole report in the chosen format, ending with a line feed.
std::string RenderReport(Format format, const ReportInput& input);

// Converts HCL diagnostics into lint errors.
std::vector<LintError> FromDiagnostics(const hcl::Diagnostics& diags);

}  // namespace host

#endif  // OSTREL_HOST_REPORT_REPORT_H_
