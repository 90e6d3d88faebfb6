#include "host/cli/lint.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <filesystem>
#include <new>
#include <optional>
#include <system_error>
#include <thread>

#include "base/log.h"
#include "base/mutex.h"
#include "base/os.h"
#include "base/strings.h"
#include "host/cli/discovery.h"
#include "host/cli/fix.h"
#include "host/cli/module_checks.h"
#include "host/cli/options.h"
#include "host/cli/rule_list.h"
#include "host/config/ignores.h"
#include "host/config/rule_config.h"
#include "host/engine/engine.h"
#include "host/engine/plugin_process.h"
#include "host/engine/rule_info.h"
#include "host/eval/evaluator.h"
#include "host/report/baseline.h"
#include "host/report/report.h"
#include "project/project.h"
#include "rules/provider.h"

namespace host {
namespace {

namespace fs = std::filesystem;

int LevelRank(const std::string& level) {
  if (level == "trace") return 0;
  if (level == "debug") return 1;
  if (level == "info") return 2;
  if (level == "warn") return 3;
  return 4;
}

// Writes `text` whole and flushes; false, with a message on `err`, when
// the output cannot take it (a full disk, a closed pipe).
bool Emit(std::FILE* out, std::FILE* err, std::string_view text) {
  errno = 0;
  size_t n = std::fwrite(text.data(), 1, text.size(), out);
  int e = errno;
  if (std::fflush(out) != 0 && e == 0) e = errno;
  if (n == text.size() && !std::ferror(out)) return true;
  std::fprintf(err, "vidozud-lint: cannot write the output: %s\n", e != 0 ? std::strerror(e) : "write error");
  std::fflush(err);
  return false;
}

// The format asked for, read as far as the arguments allow: for arguments
// that do not parse, machine formats still get a document.
Format RequestedFormat(const std::vector<std::string>& args) {
  Format f = Format::kDefault;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--") break;
    std::optional<std::string> value;
    if ((args[i] == "-f" || args[i] == "--format") && i + 1 < args.size()) {
      value = args[++i];
    } else if (base::HasPrefix(args[i], "--format=")) {
      value = args[i].substr(9);
    }
    if (value) {
      if (auto parsed = ParseFormat(*value)) f = *parsed;
    }
  }
  return f;
}

bool UseColor(const Options& o, std::FILE* out) {
  if (o.color_mode == "always") return true;
  if (o.color_mode == "never" || o.format != Format::kDefault) return false;
  if (!base::os::LookupEnv("NO_COLOR").value_or("").empty()) return false;
  return out == stdout ? base::os::IsTerminal(base::os::StandardOutput())
                       : out == stderr && base::os::IsTerminal(base::os::StandardError());
}

class LintRun {
 public:
  LintRun(const Options& o, std::FILE* out, std::FILE* err) : o_(o), out_(out), err_(err) {
    report_.tool_version = kLintVersion;
    report_.color = UseColor(o, out);
    report_.working_directory = base::os::WorkingDirectory();
    inputs_.vars = o.vars;
  }
  ~LintRun() { StopEngine(); }

  int Run();
  // Prints the front end's version and the rule set's.
  int Version();

 private:
  base::Error LoadRuleConfiguration();
  bool ReadVariableFiles();
  base::Error StartEngine();
  bool CheckRuleNames(const std::vector<std::string>& names);
  int Workers() const;
  bool ShowProgress() const;
  void StopEngine();
  void Log(const LogLine& l);
  // Drops the issues that ignore comments silence, counts them, and logs
  // the ignores that silenced nothing.
  void ApplyIgnores(Ignores& ignores);
  // Checks the modules of `dirs` into the report; gives the exit status so far.
  int CheckModules(const std::vector<ModuleDir>& dirs);
  // --fix: applies the fixes of the findings, prints the changes, and checks
  // again when a file changed, so that the report is what is left.
  int Fix(const std::vector<ModuleDir>& dirs, int status);
  // --baseline and --write-baseline (baseline.h): reads the baseline;
  // compares the sorted issues with it, giving what --write-baseline
  // records; writes that, giving the exit status.
  base::Error LoadBaseline();
  std::vector<BaselineEntry> CompareWithBaseline();
  int WriteBaseline(const std::vector<BaselineEntry>& entries, int status);
  int Finish(int status);
  // A failure found as the run finishes, with its report still to be
  // rendered: on standard error and among the report's errors.
  void Tell(const std::string& message) {
    std::fprintf(err_, "vidozud-lint: %s\n", message.c_str());
    std::fflush(err_);
    report_.errors.push_back(LintError{message, "", {}, false});
  }
  // A failure that ends the run: the message goes to standard error, and
  // into the report when a machine reads it or other errors are to be shown.
  int Fail(const std::string& message) {
    std::fprintf(err_, "vidozud-lint: %s\n", message.c_str());
    std::fflush(err_);
    const bool machine = MachineReadable(o_.format);
    if (!machine && errors_.empty()) {
      StopEngine();
      return 1;
    }
    errors_.push_back(LintError{message, "", {}, false});
    return Finish(1);
  }

  const Options& o_;
  std::FILE* out_;
  std::FILE* err_;
  ReportInput report_;
  std::vector<LintError> errors_;  // shown before those of the modules
  RuleConfiguration rc_;
  VariableInputs inputs_;
  base::Mutex log_mu_;  // one log line at a time

  // Stopped before the modules' objects are destroyed: a plug-in
  // connection's tasks use them.
  std::unique_ptr<ModuleChecks> checks_;
  std::unique_ptr<Engine> engine_;
  bool log_hooked_ = false;  // the plain log writer's lines come to Log
  std::optional<Baseline> baseline_;
  bool checked_ = false;  // the modules were checked: the issues are the run's
};

void LintRun::Log(const LogLine& l) {
  const int threshold = o_.log_level.empty() ? 99 : LevelRank(o_.log_level);
  if (LevelRank(l.level) < threshold) return;
  base::MutexLock lock(log_mu_);
  // A standard error that cannot be written (a closed pipe) loses the
  // log; the run goes on.
  std::fwrite(l.text.data(), 1, l.text.size(), err_);
  std::fputc('\n', err_);
}

int LintRun::Finish(int status) {
  StopEngine();
  report_.errors.insert(report_.errors.begin(), errors_.begin(), errors_.end());
  errors_.clear();
  SortIssues(report_.issues);
  const std::vector<BaselineEntry> recorded = checked_ ? CompareWithBaseline() : std::vector<BaselineEntry>{};
  for (const Issue& i : report_.issues) {
    if (report_.rule_docs.count(i.RuleName)) continue;
    if (std::optional<RuleInfo> info = BuiltinRuleInfo(i.RuleName)) {
      report_.rule_docs[i.RuleName] = ReportInput::RuleDoc{info->summary, info->description};
    }
  }
  if (status == 0) {
    for (const auto& e : report_.errors) {
      if (!e.Warning) status = 1;
    }
  }
  if (status == 0 && !o_.force) {
    const int least = SeverityRank(o_.minimum_failure_severity);
    for (const Issue& i : report_.issues) {
      if (SeverityRank(i.Severity) >= least && i.BaselineState != "unchanged") status = 2;
    }
  }
  // Written before the report is rendered, so that a failure to write it
  // is one of the report's errors.
  if (!o_.write_baseline.empty()) status = WriteBaseline(recorded, status);
  if (!Emit(out_, err_, RenderReport(o_.format, report_))) return 1;
  return status;
}

base::Error LintRun::LoadBaseline() {
  auto bytes = base::os::ReadFile(o_.baseline, kMaxBaselineBytes, /*regular_only=*/false);
  if (!bytes.ok()) return base::Error::New("cannot read the baseline " + o_.baseline + ": " + bytes.error().Text());
  base::Result<Baseline> parsed = ParseBaseline(*bytes, o_.baseline);
  if (!parsed.ok()) return parsed.error();
  baseline_ = std::move(*parsed);
  return base::Error();
}

std::vector<BaselineEntry> LintRun::CompareWithBaseline() {
  if (!baseline_) return BaselineEntries(report_.issues, report_.sources, report_.working_directory);
  const bool keep = o_.format == Format::kJSON || o_.format == Format::kSARIF;
  return ApplyBaseline(*baseline_, report_, keep);
}

// A run with errors records nothing: its findings may be incomplete. Else
// the run succeeds (findings are what a baseline is for), unless it also
// compared with a baseline: then its status is that comparison's. Either
// failure is one of the report's errors.
int LintRun::WriteBaseline(const std::vector<BaselineEntry>& entries, int status) {
  const std::string& path = o_.write_baseline;
  if (!checked_ || (status != 0 && status != 2)) {
    Tell("the baseline " + path + " was not written: the run had errors");
    return status == 0 ? 1 : status;
  }
  // An interrupt waits for the file to be in place or gone.
  base::os::HoldTerminationRequests();
  base::Error e = base::os::WriteFileAtomically(path, BaselineText(entries, kLintVersion));
  base::os::ReleaseTerminationRequests();
  if (!e.ok()) {
    Tell("cannot write the baseline " + path + ": " + e.Text());
    return 1;
  }
  std::fprintf(err_, "vidozud-lint: recorded %zu finding(s) in the baseline %s\n", entries.size(), path.c_str());
  return baseline_ ? status : 0;
}

base::Error LintRun::LoadRuleConfiguration() {
  RuleChoice choice{o_.config_file_given, o_.config_file, base::os::LookupEnv("HOME").value_or(""),
                    o_.only_rules, o_.enable_rules, o_.disable_rules};
  base::Result<LoadedRuleConfiguration> loaded = host::LoadRuleConfiguration(choice);
  if (!loaded.ok()) return loaded.error();
  for (LintError& e : loaded->errors) errors_.push_back(std::move(e));
  if (!loaded->path.empty()) report_.sources[loaded->path] = std::move(loaded->bytes);
  if (!loaded->failure.empty()) return base::Error::New(loaded->failure);
  rc_ = std::move(loaded->config);
  return base::Error();
}

// Reads and evaluates every --var-file once, before anything starts.
bool LintRun::ReadVariableFiles() {
  bool ok = true;
  for (const std::string& path : o_.var_files) {
    auto bytes = base::os::ReadFile(path, kMaxFileBytes, /*regular_only=*/false);
    if (!bytes.ok()) {
      errors_.push_back(LintError{"Failed to read variables file",
                                  "The file \"" + path + "\" could not be read: " + bytes.error().Text() + ".", {}, false});
      ok = false;
      continue;
    }
    report_.sources[path] = *bytes;
    std::vector<LintError> problems;
    inputs_.var_files.push_back(ParseVariablesFile(path, *bytes, problems));
    for (auto& e : problems) {
      ok = ok && e.Warning;
      errors_.push_back(std::move(e));
    }
  }
  return ok;
}

base::Error LintRun::StartEngine() {
  // The plain log lines of this process (the rules' in-process, the
  // connection's to a plug-in) join the run's, as a plug-in's own do: the
  // log level decides, and those it leaves out are not even formatted. A
  // plug-in that dies mid-run thus stays one error of the report, not a
  // line from every check that was waiting on it.
  const bool logging = !o_.log_level.empty();
  const int threshold = logging ? LevelRank(o_.log_level) : 0;
  base::SetLogFilter([logging, threshold](std::string_view message) {
    return logging && LevelRank(LogLevelOf(message)) >= threshold;
  });
  base::SetLogSink([this](std::string_view line) {
    if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    Log(ClassifyLogLine(line));
  });
  log_hooked_ = true;
  if (o_.plugin_path.empty()) {
    engine_ = std::make_unique<InProcessEngine>("vidozud", std::string(project::Version), rules::Rules());
    return base::Error();
  }
  PluginEngineOptions options;
  options.launch.path = o_.plugin_path;
  options.launch.launcher = o_.plugin_launcher;
  options.launch.mtls = o_.mtls;
  options.launch.start_timeout_ms = o_.plugin_start_timeout_ms;
  options.log = [this](const LogLine& l) { Log(l); };
  auto engine = PluginEngine::Start(std::move(options));
  if (!engine.ok()) return engine.error();
  engine_ = std::move(*engine);
  return base::Error();
}

// Rules named on the command line must exist; rule blocks of the file that
// name no rule of this plug-in are only warned about (the file may be
// shared with other rule sets).
bool LintRun::CheckRuleNames(const std::vector<std::string>& names) {
  std::set<std::string> known(names.begin(), names.end());
  std::set<std::string> from_options;
  bool ok = true;
  for (const auto& [option, list] : {std::pair<const char*, const std::vector<std::string>*>{"--only", &o_.only_rules},
                                     {"--enable-rule", &o_.enable_rules},
                                     {"--disable-rule", &o_.disable_rules}}) {
    for (const std::string& r : *list) {
      from_options.insert(r);
      if (known.count(r)) continue;
      errors_.push_back(LintError{"Unknown rule",
                                  "The rule \"" + r + "\" given with " + option + " is not in the rule set (see --list-rules).",
                                  {}, false});
      ok = false;
    }
  }
  for (const auto& [name, cfg] : rc_.marshalled.Rules) {
    if (!known.count(name) && !from_options.count(name)) {
      std::fprintf(err_, "Warning: the rule \"%s\" is not in the rule set; it is ignored.\n", name.c_str());
    }
  }
  return ok;
}

int LintRun::Workers() const {
  if (o_.jobs > 0) return o_.jobs;
  unsigned cores = std::thread::hardware_concurrency();
  return cores == 0 ? 1 : static_cast<int>(std::min<unsigned>(cores, kMaxJobs));
}

// Only for a person at a terminal, and never among log lines.
bool LintRun::ShowProgress() const {
  if (err_ != stderr || !o_.log_level.empty() || !base::os::IsTerminal(base::os::StandardError())) return false;
  std::optional<std::string> term = base::os::LookupEnv("TERM");
  return !(term && *term == "dumb");
}


// Ends the engine's process, if any, before the modules' objects go.
// Idempotent.
void LintRun::StopEngine() {
  if (engine_) engine_->Stop();
  if (checks_) checks_->Clear();
  if (log_hooked_) {
    base::SetLogSink({});
    base::SetLogFilter({});
    log_hooked_ = false;
  }
}

int LintRun::Run() {
  if (base::Error e = LoadRuleConfiguration(); !e.ok()) {
    if (errors_.empty()) errors_.push_back(LintError{e.Text(), "", {}, false});
    return Finish(1);
  }
  if (!ReadVariableFiles()) return Finish(1);
  if (!o_.baseline.empty() && !o_.list_rules) {
    if (base::Error e = LoadBaseline(); !e.ok()) return Fail(e.Text());
  }

  std::vector<ModuleDir> dirs;
  if (!o_.list_rules) {
    Discovery found = DiscoverModules(o_.paths, o_.recursive, o_.data_dir);
    for (const std::string& e : found.errors) errors_.push_back(LintError{"Failed to find configuration files", e, {}, false});
    for (const std::string& d : found.nested_only) {
      std::fprintf(err_, "Hint: %s has no configuration files of its own, but its subdirectories have some; "
                         "use --recursive to lint them.\n", d.c_str());
    }
    dirs = std::move(found.modules);
  }

  if (base::Error e = StartEngine(); !e.ok()) return Fail(e.Text());
  auto names = engine_->RuleNames();
  if (!names.ok()) return Fail(names.error().Text());
  if (!CheckRuleNames(*names)) return Finish(1);

  if (o_.list_rules) {
    std::string text = RenderRuleList(*names, rc_, o_.format == Format::kJSON, *engine_);
    StopEngine();
    return Emit(out_, err_, text) ? 0 : 1;
  }

  if (base::Error e = engine_->ApplyConfig(rc_.marshalled); !e.ok()) {
    errors_.push_back(LintError{"Failed to apply the rule configuration", e.Text(), {}, false});
    return Finish(1);
  }

  CheckSettings settings = SettingsFor(o_, *engine_, rc_, inputs_);
  settings.workers = Workers();
  settings.log = [this](const LogLine& l) { Log(l); };
  settings.progress_out = err_;
  settings.show_progress = ShowProgress();
  settings.progress_delay_ms = o_.progress_delay_ms;
  checks_ = std::make_unique<ModuleChecks>(std::move(settings));
  int status = CheckModules(dirs);
  if (o_.fix) status = Fix(dirs, status);
  checked_ = true;
  return Finish(status);
}

int LintRun::CheckModules(const std::vector<ModuleDir>& dirs) {
  checks_->Run(dirs);
  Ignores ignores;
  const int status = checks_->Merge(dirs, rc_.severities, o_.vars, report_, ignores);
  ApplyIgnores(ignores);
  return status;
}

int LintRun::Fix(const std::vector<ModuleDir>& dirs, int status) {
  FixHooks hooks;
  hooks.stop = [] { return base::os::HeldTerminationRequest() != nullptr; };
  // The point a test asks the fixes to wait at, for a request it sends.
  auto wait_at = [this](size_t n) {
    if (n != o_.fix_wait_count) return;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!base::os::HeldTerminationRequest() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  };
  if (o_.fix_wait_step == "written") hooks.written = wait_at;
  if (o_.fix_wait_step == "renamed") hooks.pause = wait_at;
  // An interrupt or a termination request stops the fixes between two
  // files, so that no new file stays behind, and the changes made so far
  // are told; the run then ends as the request would have ended it.
  base::os::HoldTerminationRequests();
  FixOutcome fixed = ApplyFixes(report_.issues, report_.sources, dirs, hooks, o_.data_dir);
  std::string lines;
  if (!fixed.leftovers_removed.empty()) {
    lines += "vidozud-lint: removed " + std::to_string(fixed.leftovers_removed.size()) +
             " temporary file(s) left beside these files by a fix that was killed midway\n";
  }
  for (const auto* list : {&fixed.changes, &fixed.left}) {
    for (const std::string& l : *list) lines += l + "\n";
  }
  // A failure ends the fixes: said on standard error, beside the changes,
  // as other failures that end something are; in a document too, which
  // must hold every error.
  for (const LintError& e : fixed.errors) {
    lines += "vidozud-lint: " + base::LowerFirst(e.Summary) + ": " + e.Detail + "\n";
  }
  if (const char* request = base::os::HeldTerminationRequest()) {
    const std::string by = std::string("vidozud-lint: the fixes were stopped by ") + request;
    if (fixed.files_written == 0) {
      lines += by + ": no file was changed\n";
    } else if (fixed.files_written < fixed.files_to_write) {
      lines += by + " after " + std::to_string(fixed.files_written) + " of " + std::to_string(fixed.files_to_write) +
               " files (their changes are above); the other files were not changed\n";
    } else {
      lines += std::string("vidozud-lint: the run was stopped by ") + request + " once every fix was made\n";
    }
  }
  std::fwrite(lines.data(), 1, lines.size(), err_);
  std::fflush(err_);
  base::os::ReleaseTerminationRequests();
  if (MachineReadable(o_.format)) {
    for (LintError& e : fixed.errors) errors_.push_back(std::move(e));
  }
  if (fixed.files_written > 0) {
    // What is left: the modules checked again as they are now.
    report_.issues.clear();
    report_.errors.clear();
    report_.ignored.clear();
    checks_->Clear();
    status = CheckModules(dirs);
  }
  return fixed.errors.empty() ? status : 1;
}

int LintRun::Version() {
  std::string text = std::string("vidozud-lint ") + kLintVersion + "\n";
  base::Error e = StartEngine();
  base::Result<std::string> name = e.ok() ? engine_->RuleSetName() : base::Result<std::string>(e);
  base::Result<std::string> version = name.ok() ? engine_->RuleSetVersion() : base::Result<std::string>(name.error());
  if (version.ok()) text += "+ ruleset." + *name + " (" + *version + "), " + engine_->Describe() + "\n";
  StopEngine();
  if (!Emit(out_, err_, text)) return 1;
  if (version.ok()) return 0;
  std::fprintf(err_, "vidozud-lint: cannot tell the plugin's version: %s\n", version.error().Text().c_str());
  return 1;
}

void LintRun::ApplyIgnores(Ignores& ignores) {
  std::vector<Issue> silenced;
  ignores.Filter(report_.issues, o_.fix ? &silenced : nullptr);
  if (o_.fix) LeaveSilencedDefaults(silenced, report_.issues);
  report_.ignored = ignores.Silenced();
  for (const std::string& p : ignores.Problems()) Log(LogLine{"warn", "[WARN]  " + p});
  for (const std::string& u : ignores.Unused()) Log(LogLine{"info", "[INFO]  " + u});
}

}  // namespace

int RunLint(const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
  auto parsed = ParseOptions(args);
  if (!parsed.ok()) {
    std::fprintf(err, "vidozud-lint: %s\n", parsed.error().Text().c_str());
    Format format = RequestedFormat(args);
    if (MachineReadable(format)) {
      ReportInput report;
      report.tool_version = kLintVersion;
      report.errors.push_back(LintError{parsed.error().Text(), "", {}, false});
      Emit(out, err, RenderReport(format, report));
    }
    return 1;
  }
  const Options& o = *parsed;
  if (o.show_help) return Emit(out, err, HelpText()) ? 0 : 1;
  // Nothing may escape: a failure of the system (memory, tasks) ends the
  // run with a message, the plug-in stopped as the run unwinds.
  try {
    if (!o.chdir.empty()) {
      std::error_code ec;
      fs::current_path(o.chdir, ec);
      if (ec) {
        std::fprintf(err, "vidozud-lint: cannot change to the directory %s: %s\n", o.chdir.c_str(), ec.message().c_str());
        return 1;
      }
    }
    LintRun run(o, out, err);
    if (o.show_version) return run.Version();
    return run.Run();
  } catch (const std::bad_alloc&) {
    std::fprintf(err, "vidozud-lint: out of memory\n");
  } catch (const std::system_error& e) {
    std::fprintf(err, "vidozud-lint: the system refused a resource (a task, a file): %s\n", e.what());
  } catch (const std::exception& e) {
    std::fprintf(err, "vidozud-lint: internal error: %s\n", e.what());
  } catch (...) {
    std::fprintf(err, "vidozud-lint: internal error\n");
  }
  return 1;
}

}  // namespace host
