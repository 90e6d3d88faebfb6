// The front end's command line and the environment settings it reads.
#ifndef OSTREL_HOST_CLI_OPTIONS_H_
#define OSTREL_HOST_CLI_OPTIONS_H_

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "host/config/module_manifest.h"
#include "host/report/report.h"

namespace host {

// The most modules checked at once.
inline constexpr int kMaxJobs = 256;

struct Options {
  std::vector<std::string> paths;  // files or directories; default "."
  bool recursive = false;
  int jobs = 0;                    // modules checked at once; 0: one per processor
  std::string plugin_path;          // empty: the built-in rules, checked in this process
  std::string config_file;          // empty: .ostrel.hcl in the working directory, if any
  bool config_file_given = false;
  std::vector<std::string> enable_rules;
  std::vector<std::string> disable_rules;
  std::vector<std::string> only_rules;
  std::vector<std::pair<std::string, std::string>> vars;  // --var NAME=VALUE, in order
  std::vector<std::string> var_files;
  Format format = Format::kDefault;
  std::string color_mode = "auto";  // auto, always, never
  std::string log_level;            // empty: plug-in logs are not shown
  // local: follow local module calls; all: also installed ones; none
  std::string call_module_type = "local";
  bool FollowsCalls() const { return call_module_type != "none"; }
  bool FollowsInstalledCalls() const { return call_module_type == "all"; }
  // Findings below this severity ("error", "warning", "notice") are
  // reported but do not make the run fail.
  std::string minimum_failure_severity = "notice";
  bool force = false;              // exit 0 even with findings
  bool fix = false;                // apply the suggestions' fixes, then report what is left
  std::string chdir;               // run as if started in this directory
  bool mtls = false;
  // VIDOZUD_PLUGIN_LAUNCHER: a program and its first arguments (separated
  // by blanks) that start the plug-in, given its path last; empty: none.
  std::vector<std::string> plugin_launcher;
  // VIDOZUD_LINT_PLUGIN_START_TIMEOUT_MS: how long a plug-in may take to
  // answer at start.
  int plugin_start_timeout_ms = 10000;
  // VIDOZUD_LINT_PROGRESS_DELAY_MS: when the progress line appears.
  int progress_delay_ms = 1000;
  // TF_DATA_DIR: the directory `terraform init` keeps its data in (the
  // installed modules in its "modules"), relative to each root module's
  // directory unless absolute; `--recursive` does not walk it.
  std::string data_dir = std::string(kDefaultDataDir);
  // VIDOZUD_LINT_FIX_WAIT, for tests that interrupt --fix at a known
  // point: "written:N" (once N new files are written) or "renamed:N" (once
  // they are all written and N of them renamed, N from 0); there the fixes
  // wait, at most a minute, for a termination request. Empty: never.
  std::string fix_wait_step;
  size_t fix_wait_count = 0;
  // --baseline: report only findings not in this baseline file;
  // --write-baseline: record the findings in this file (with --baseline,
  // only those of the baseline still found).
  std::string baseline;
  std::string write_baseline;
  bool list_rules = false;
  bool langserver = false;  // serve the Language Server Protocol on the standard streams
  bool show_version = false;
  bool show_help = false;
};

// Looks up an environment variable; nullopt when it is not set.
using EnvLookup = std::function<std::optional<std::string>(const std::string& name)>;

// Parses the arguments after the program name, and the environment
// settings read through `env` (the process's when empty).
base::Result<Options> ParseOptions(const std::vector<std::string>& args, const EnvLookup& env = {});

// The --help text.
std::string HelpText();

}  // namespace host

#endif  // OSTREL_HOST_CLI_OPTIONS_H_
