// Baselines: the findings a team has accepted, recorded in a file so that
// later runs report only the findings that are new.
//
// The file is JSON:
//
//   {"formatVersion": 1, "tool": "vidozud-lint", "toolVersion": "0.8.2",
//    "findings": [{"rule": "...", "file": "main.tf", "fingerprint": "...:1"}, ...]}
//
// A finding is its rule, its file relative to the deepest directory that
// holds the paths named on the command line (one directory named: that
// directory) and its fingerprint (fingerprint.h: no line numbers), so a
// baseline holds across edits above a finding, in another checkout and
// from another working directory. Two identical findings are two entries
// (their fingerprints count them), so a third copy is new.
#ifndef OSTREL_HOST_REPORT_BASELINE_H_
#define OSTREL_HOST_REPORT_BASELINE_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "host/report/report.h"

namespace host {

// The format this build writes, and the only one it reads.
inline constexpr int64_t kBaselineFormatVersion = 1;
// Bounds of what a baseline file may hold: its size, its nesting, its
// findings, and the length of each text in a finding.
inline constexpr std::size_t kMaxBaselineBytes = std::size_t{64} << 20;
inline constexpr std::size_t kMaxBaselineDepth = 16;
inline constexpr std::size_t kMaxBaselineFindings = std::size_t{1} << 20;
inline constexpr std::size_t kMaxBaselineText = 4096;

struct Baseline {
  std::string tool_version;  // of the tool that wrote it: only to be told
  std::vector<BaselineEntry> findings;
};

// The entry of each issue, in the order given (the report's, which the
// fingerprints' occurrence numbers follow).
std::vector<BaselineEntry> BaselineEntries(const std::vector<Issue>& issues,
                                           const std::map<std::string, std::string>& sources,
                                           const std::string& working_directory);

// The text of a baseline file holding `entries`, sorted by file, rule and
// fingerprint so that a file rewritten after a change differs only there.
std::string BaselineText(std::vector<BaselineEntry> entries, std::string_view tool_version);

// Reads a baseline file's text; `name` names the file in the errors, which
// say what is wrong (not JSON, another format version, a finding without
// its fingerprint, ...).
base::Result<Baseline> ParseBaseline(std::string_view text, const std::string& name);

// A report's entries against a baseline's: which are in it (each entry of
// the baseline matches one finding at most), and the baseline's entries
// that matched none.
struct BaselineMatch {
  std::vector<bool> unchanged;  // per current entry
  std::vector<BaselineEntry> absent;
};
BaselineMatch MatchBaseline(const std::vector<BaselineEntry>& baseline, const std::vector<BaselineEntry>& current);

// Compares `report`'s issues (sorted as reported) with `baseline`: marks
// each "new" or "unchanged", keeps the unchanged ones only when
// `keep_unchanged` (JSON and SARIF) and else counts them, and lists the
// baseline's entries found no more. Gives the entries of the unchanged
// issues: what the baseline still holds.
std::vector<BaselineEntry> ApplyBaseline(const Baseline& baseline, ReportInput& report, bool keep_unchanged);

}  // namespace host

#endif  // OSTREL_HOST_REPORT_BASELINE_H_
