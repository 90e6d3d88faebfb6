#include "host/cli/lint.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <new>
#include <system_error>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <nlohmann/json.hpp>
#include <tuple>

#include "base/log.h"
#include "base/mutex.h"
#include "base/os.h"
#include "base/strings.h"
#include "base/thread.h"
#include "host/engine/engine.h"
#include "host/eval/evaluator.h"
#include "host/eval/instances.h"
#include "host/config/ignores.h"
#include "host/config/module.h"
#include "host/eval/module_calls.h"
#include "host/cli/discovery.h"
#include "host/cli/options.h"
#include "host/engine/plugin_process.h"
#include "host/report/progress.h"
#include "host/engine/rule_info.h"
#include "host/report/report.h"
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

// VIDOZUD_PLUGIN_LAUNCHER: a program path and arguments, separated by
// blanks, that start the plug-in (an emulator, say).
std::vector<std::string> PluginLauncher() {
  std::vector<std::string> words;
  std::string value = base::os::LookupEnv("VIDOZUD_PLUGIN_LAUNCHER").value_or("");
  size_t i = 0;
  while (i < value.size()) {
    size_t start = value.find_first_not_of(" \t", i);
    if (start == std::string::npos) break;
    size_t end = value.find_first_of(" \t", start);
    if (end == std::string::npos) end = value.size();
    words.push_back(value.substr(start, end - start));
    i = end;
  }
  return words;
}

// The rule that a check failed in, from the plug-in's "Failed to check
// `NAME` rule: ..." error; empty for other failures.
std::string FailedRule(const std::string& text) {
  static constexpr std::string_view kPrefix = "Failed to check `";
  if (!base::HasPrefix(text, kPrefix)) return "";
  size_t end = text.find("` rule: ", kPrefix.size());
  return end == std::string::npos ? "" : text.substr(kPrefix.size(), end - kPrefix.size());
}

// The user's rule configuration: the file's body for the plug-in, and the
// rule blocks for the runner service.
struct RuleConfiguration {
  ostrel::MarshalledConfig marshalled;
  RuleBlocks blocks;
  std::map<std::string, std::string> severities;  // rule name to the severity to report ("Error", ...)
};

// "Error", "Warning" or "Notice" for a severity written in any letter
// case; empty for anything else.
std::string SeverityName(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (s == "error") return "Error";
  if (s == "warning") return "Warning";
  if (s == "notice") return "Notice";
  return "";
}

int SeverityRank(const std::string& severity) {
  std::string s = SeverityName(severity);
  if (s == "Notice") return 0;
  if (s == "Warning") return 1;
  return 2;  // errors, and severities this front end does not know
}

// One module's check: its own objects, kept only while the module is
// checked (or waits to be checked again without a failed rule), and its
// results. A module's check touches nothing else of the run, so several
// run at once.
struct ModuleCheck {
  std::unique_ptr<Module> module;
  std::unique_ptr<Evaluator> evaluator;
  std::unique_ptr<ModuleCalls> calls;  // the local modules it calls, with their evaluators
  std::vector<std::pair<std::string, std::string>> sources;  // path, bytes: for the report
  std::vector<Issue> issues;
  std::vector<LintError> errors;
  std::vector<std::string> failed_rules;  // to leave out when it is checked again
  std::set<std::string> declared_vars;     // of the --var names
  bool checked = false;
  bool failed = false;
  std::string plugin_ended;  // set when the plug-in is gone: no further check can run

  void Release() {
    calls.reset();
    evaluator.reset();
    module.reset();
  }
};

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
  void CheckModules(const std::vector<ModuleDir>& dirs);
  bool ShowProgress() const;
  int ProgressDelayMs() const;
  void CheckModule(const ModuleDir& dir, ModuleCheck& c);
  void CheckAgain(const ModuleDir& dir, ModuleCheck& c);
  // One check of the module, and of each module it calls, with the rule
  // set's current configuration: collects their issues (each once) and,
  // when a check fails, the failure. False when a check failed.
  bool CheckOnce(const ModuleDir& dir, ModuleCheck& c);
  // The check of the module itself (`called` < 0) or of called module `called`.
  bool CheckOne(const ModuleDir& dir, ModuleCheck& c, int called);
  void StopEngine();
  void Log(const LogLine& l);
  // Drops the issues that ignore comments silence, counts them, and logs
  // the ignores that silenced nothing.
  void ApplyIgnores(Ignores& ignores);
  // The --list-rules text, sorted by name; a JSON document with -f json.
  std::string ListRules(std::vector<std::string> names);
  int Finish(int status);
  // A failure that ends the run: the message goes to standard error, and
  // into the report when a machine reads it or other errors are to be shown.
  int Fail(const std::string& message) {
    std::fprintf(err_, "vidozud-lint: %s\n", message.c_str());
    std::fflush(err_);
    bool machine = o_.format != Format::kDefault && o_.format != Format::kCompact;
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
  std::mutex logMu_;

  // Stopped before the modules' objects are destroyed: a plug-in
  // connection's tasks use them.
  std::vector<ModuleCheck> checks_;
  std::unique_ptr<Engine> engine_;
  bool log_hooked_ = false;  // the plain log writer's lines come to Log
};

void LintRun::Log(const LogLine& l) {
  const int threshold = o_.log_level.empty() ? 99 : LevelRank(o_.log_level);
  if (LevelRank(l.level) < threshold) return;
  std::lock_guard<std::mutex> lock(logMu_);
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
  for (const Issue& i : report_.issues) {
    if (report_.rule_docs.count(i.RuleName)) continue;
    if (std::optional<RuleInfo> info = BuiltinRuleInfo(i.RuleName)) {
      report_.rule_docs[i.RuleName] = ReportInput::RuleDoc{info->summary, info->description};
    }
  }
  if (!Emit(out_, err_, RenderReport(o_.format, report_))) return 1;
  if (status != 0) return status;
  for (const auto& e : report_.errors) {
    if (!e.Warning) return 1;
  }
  if (o_.force) return 0;
  const int least = SeverityRank(o_.minimum_failure_severity);
  for (const Issue& i : report_.issues) {
    if (SeverityRank(i.Severity) >= least) return 2;
  }
  return 0;
}

base::Error LintRun::LoadRuleConfiguration() {
  RuleConfiguration& rc = rc_;
  std::string path = o_.config_file_given ? o_.config_file : ".ostrel.hcl";
  bool missing = false;
  // The default file must be a regular file; one named on the command line
  // may be anything readable (a pipe from a shell's process substitution).
  auto bytes = base::os::ReadFile(path, kMaxFileBytes, /*regular_only=*/!o_.config_file_given, &missing);
  if (!bytes.ok() && missing && !o_.config_file_given) {
    // Not in the working directory: the user's own, in the home directory.
    std::optional<std::string> home = base::os::LookupEnv("HOME");
    if (home && !home->empty()) {
      std::string in_home = (fs::path(*home) / ".ostrel.hcl").string();
      bool home_missing = false;
      auto home_bytes = base::os::ReadFile(in_home, kMaxFileBytes, /*regular_only=*/true, &home_missing);
      // A home directory that cannot even be looked into (the run drops
      // privileges, say) has no file for this run; a file there that
      // cannot be read is an error, as in the working directory.
      std::error_code ec;
      const bool visible = home_bytes.ok() || (fs::exists(fs::status(in_home, ec)) && !ec);
      if (visible && (home_bytes.ok() || !home_missing)) {
        path = in_home;
        bytes = std::move(home_bytes);
        missing = home_missing;
      }
    }
  }
  if (!bytes.ok() && (o_.config_file_given || !missing)) {
    return base::Error::New("cannot read the configuration file " + path + ": " + bytes.error().Text());
  }
  if (bytes.ok()) {
    report_.sources[path] = *bytes;
    hcl::ParsedFile parsed = hcl::ParseConfig(*bytes, path, hcl::Pos{1, 1, 0});
    hcl::Diagnostics diags = parsed.diags;
    auto bool_attr = [&](const hcl::Attribute& a, bool& dst) {
      hcl::Diagnostics vd;
      cty::Value v = a.Expr.Evaluate(vd);
      diags.Extend(vd);
      if (vd.HasErrors()) return;
      if (v.IsKnown() && !v.IsNull() && v.type() == cty::Type::Bool()) {
        dst = v.AsBool();
      } else {
        diags.Append(hcl::Diagnostic{hcl::Severity::kError, "Incorrect attribute value type",
                                     a.Name + " must be a bool.", a.Expr.Range(), std::nullopt});
      }
    };
    if (!diags.HasErrors()) {
      hcl::BodyContent content = parsed.file.Body.PartialContent(
          hcl::BodySchema{{}, {{"config", {}}, {"rule", {"name"}}, {"plugin", {"name"}}}}, nullptr, diags);
      for (const hcl::Block& b : content.Blocks) {
        if (b.Type == "config") {
          hcl::Body remain;
          hcl::BodyContent c = b.Body.PartialContent(hcl::BodySchema{{{"disabled_by_default", false}}, {}}, &remain, diags);
          if (const hcl::Attribute* a = c.Attr("disabled_by_default")) bool_attr(*a, rc.marshalled.DisabledByDefault);
        } else if (b.Type == "rule") {
          const std::string& name = b.Labels[0];
          hcl::Body remain;
          hcl::BodyContent c =
              b.Body.PartialContent(hcl::BodySchema{{{"enabled", false}, {"severity", false}}, {}}, &remain, diags);
          bool enabled = true;
          if (const hcl::Attribute* a = c.Attr("enabled")) bool_attr(*a, enabled);
          if (const hcl::Attribute* a = c.Attr("severity")) {
            hcl::Diagnostics vd;
            cty::Value v = a->Expr.Evaluate(vd);
            diags.Extend(vd);
            std::string severity;
            if (!vd.HasErrors() && v.IsKnown() && !v.IsNull() && v.type() == cty::Type::String()) {
              severity = SeverityName(v.AsString());
            }
            if (severity.empty()) {
              if (!vd.HasErrors()) {
                diags.Append(hcl::Diagnostic{hcl::Severity::kError, "Invalid severity",
                                             "severity must be \"error\", \"warning\" or \"notice\".", a->Expr.Range(),
                                             std::nullopt});
              }
            } else {
              rc.severities[name] = severity;
            }
          }
          rc.marshalled.Rules[name] = std::make_shared<ostrel::RuleConfig>(ostrel::RuleConfig{name, enabled});
          Fragment f = FragmentOf(b.Body);
          rc.blocks[name] = RuleBlock{std::move(f.text), f.range};
        }
      }
    }
    if (diags.HasErrors()) {
      for (auto& e : FromDiagnostics(diags)) errors_.push_back(std::move(e));
      return base::Error::New("the configuration file " + path + " is not valid");
    }
    rc.marshalled.BodyBytes.assign(bytes->begin(), bytes->end());
    rc.marshalled.BodyRange = hcl::Range{path, hcl::Pos{1, 1, 0}, hcl::Pos{1, 1, 0}};
  }
  if (rc.marshalled.BodyRange.Filename.empty()) rc.marshalled.BodyRange.Filename = path;
  if (!o_.only_rules.empty()) {
    rc.marshalled.DisabledByDefault = true;
    for (const auto& r : o_.only_rules) {
      rc.marshalled.Rules[r] = std::make_shared<ostrel::RuleConfig>(ostrel::RuleConfig{r, true});
    }
  }
  for (const auto& r : o_.enable_rules) {
    rc.marshalled.Rules[r] = std::make_shared<ostrel::RuleConfig>(ostrel::RuleConfig{r, true});
  }
  for (const auto& r : o_.disable_rules) {
    rc.marshalled.Rules[r] = std::make_shared<ostrel::RuleConfig>(ostrel::RuleConfig{r, false});
  }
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
  if (o_.plugin_path.empty()) {
    // The rules' log lines join the run's, as a plug-in's would; those the
    // log level leaves out are not even formatted.
    const int threshold = o_.log_level.empty() ? 99 : LevelRank(o_.log_level);
    base::SetLogFilter([threshold](std::string_view message) {
      return LevelRank(ClassifyLogLine(message).level) >= threshold;
    });
    base::SetLogSink([this](std::string_view line) {
      if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
      Log(ClassifyLogLine(line));
    });
    log_hooked_ = true;
    engine_ = std::make_unique<InProcessEngine>("vidozud", std::string(project::Version), rules::Rules());
    return base::Error();
  }
  PluginEngineOptions options;
  options.launch.path = o_.plugin_path;
  options.launch.launcher = PluginLauncher();
  options.launch.mtls = o_.mtls;
  // The start-up limit in milliseconds; anything but a positive number
  // that fits leaves the default.
  if (auto ms = base::os::LookupEnv("VIDOZUD_LINT_PLUGIN_START_TIMEOUT_MS")) {
    int v = 0;
    auto [end, ec] = std::from_chars(ms->data(), ms->data() + ms->size(), v);
    if (ec == std::errc() && end == ms->data() + ms->size() && v > 0) options.launch.start_timeout_ms = v;
  }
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

// Checks the modules, several at once, each with its own runner service.
// A rule that fails ends the plug-in's check of a module; such modules are
// checked again afterwards, one at a time, without the failed rules (the
// rule configuration belongs to the whole plug-in), so that the other
// rules' issues are all reported, each once.
void LintRun::CheckModules(const std::vector<ModuleDir>& dirs) {
  checks_.resize(dirs.size());
  Progress progress(err_, ShowProgress(), dirs.size(), ProgressDelayMs());
  std::atomic<size_t> next{0};
  std::atomic<bool> stop{false};
  auto work = [&] {
    for (size_t i = next++; i < dirs.size() && !stop.load(); i = next++) {
      CheckModule(dirs[i], checks_[i]);
      if (checks_[i].failed_rules.empty()) progress.ModuleDone(checks_[i].issues.size());
      if (!checks_[i].plugin_ended.empty()) stop = true;
    }
  };
  const size_t workers = std::min<size_t>(static_cast<size_t>(Workers()), dirs.size());
  std::vector<std::thread> helpers;
  for (size_t w = 1; w < workers; ++w) {
    base::Result<std::thread> t = base::StartThread(work);
    if (!t.ok()) break;  // fewer workers do the same work
    helpers.push_back(std::move(*t));
  }
  work();
  for (std::thread& t : helpers) t.join();
  for (size_t i = 0; i < dirs.size() && !stop.load(); ++i) {
    if (!checks_[i].failed_rules.empty()) {
      CheckAgain(dirs[i], checks_[i]);
      progress.ModuleDone(checks_[i].issues.size());
      if (!checks_[i].plugin_ended.empty()) stop = true;
    }
  }
  progress.Stop();
}

// Only for a person at a terminal, and never among log lines.
bool LintRun::ShowProgress() const {
  if (err_ != stderr || !o_.log_level.empty() || !base::os::IsTerminal(base::os::StandardError())) return false;
  std::optional<std::string> term = base::os::LookupEnv("TERM");
  return !(term && *term == "dumb");
}

int LintRun::ProgressDelayMs() const {
  if (auto ms = base::os::LookupEnv("VIDOZUD_LINT_PROGRESS_DELAY_MS")) {
    char* end = nullptr;
    long v = std::strtol(ms->c_str(), &end, 10);
    if (!ms->empty() && *end == '\0' && v >= 0 && v <= 60000) return static_cast<int>(v);
  }
  return 1000;
}

void LintRun::CheckModule(const ModuleDir& dir, ModuleCheck& c) {
  c.checked = true;
  c.module = LoadModule(dir);
  Module& m = *c.module;
  for (const auto& [name, value] : o_.vars) {
    if (m.variables.count(name)) c.declared_vars.insert(name);
  }
  c.errors = m.errors;
  for (const auto* files : {&m.files, &m.rejected}) {
    for (const auto& f : *files) c.sources.emplace_back(f->path, f->bytes);
  }
  if (!m.files.empty()) {
    c.evaluator = std::make_unique<Evaluator>(m, inputs_, c.errors);
    auto log = [this](const std::string& level, const std::string& text) {
      if (level == "debug") Log(LogLine{level, base::LogPrefix() + "[DEBUG] " + text});
    };
    const std::string where = m.dir.empty() ? std::string(".") : m.dir;
    c.evaluator->SetDebugLog([log, where](const std::string& text) { log("debug", where + ": " + text); });
    if (o_.call_module_type == "local") c.calls = ModuleCalls::Load(m, *c.evaluator, c.errors, c.sources, log);
    CheckOnce(dir, c);
  }
  if (c.failed_rules.empty()) c.Release();
}

bool LintRun::CheckOnce(const ModuleDir& dir, ModuleCheck& c) {
  bool ok = CheckOne(dir, c, -1);
  const size_t called = c.calls ? c.calls->modules().size() : 0;
  for (size_t i = 0; i < called && c.plugin_ended.empty(); ++i) ok = CheckOne(dir, c, static_cast<int>(i)) && ok;
  return ok;
}

bool LintRun::CheckOne(const ModuleDir& dir, ModuleCheck& c, int called) {
  const Module& module = called < 0 ? *c.module : *c.calls->modules()[called].module;
  Evaluator& evaluator = called < 0 ? *c.evaluator : *c.calls->modules()[called].evaluator;
  // A later instance of a module call, or of a resource, reports only what
  // an earlier one did not find at the same place.
  const bool later_call = called >= 0 && c.calls->modules()[called].instance > 0;
  const InstancePlan plan(module, evaluator);
  base::Error e;
  for (size_t pass = 0; pass < plan.passes() && e.ok(); ++pass) {
    CheckScope scope(module, evaluator, rc_.blocks, &plan, pass);
    std::vector<Issue> found;
    e = engine_->Check(scope, found);
    auto named = [&](const std::string& file) {
      return std::find(dir.only.begin(), dir.only.end(), file) != dir.only.end();
    };
    for (auto& issue : found) {
      if (called >= 0) c.calls->Place(static_cast<size_t>(called), issue);
      // With files named on the command line, an issue counts when it stands
      // in one of them or was reached through a module call in one.
      bool wanted = dir.only.empty() || named(issue.Range.Filename) ||
                    (!issue.Callers.empty() && named(issue.Callers.front().Filename));
      if ((pass > 0 || later_call) && std::any_of(c.issues.begin(), c.issues.end(), [&](const Issue& k) {
            return k.RuleName == issue.RuleName && k.Range.Filename == issue.Range.Filename &&
                   k.Range.Start.Byte == issue.Range.Start.Byte && k.Range.End.Byte == issue.Range.End.Byte;
          })) {
        wanted = false;
      }
      if (wanted) AddIssueOnce(c.issues, std::move(issue));
    }
  }
  if (e.ok()) return true;
  c.failed = true;
  const bool transport_failed = e.Is(base::ErrorKind::kEndOfStream) || e.Is(base::ErrorKind::kUnexpectedEnd) ||
                               e.Is(base::ErrorKind::kReset) || e.Is(base::ErrorKind::kSessionShutdown) ||
                               e.Is(base::ErrorKind::kConnectionShutdown);
  if (std::string how = engine_->Ended(transport_failed); !how.empty()) {
    c.plugin_ended = how;
    return false;
  }
  const std::string where = module.dir.empty() ? std::string(".") : module.dir;
  LintError failure{"Failed to check " + where, e.Text(), {}, false};
  const bool told = std::any_of(c.errors.begin(), c.errors.end(), [&](const LintError& k) {
    return k.Summary == failure.Summary && k.Detail == failure.Detail;
  });
  if (!told) c.errors.push_back(std::move(failure));
  std::string rule = FailedRule(e.Text());
  auto it = rc_.marshalled.Rules.find(rule);
  const bool disabled = it != rc_.marshalled.Rules.end() && it->second && !it->second->Enabled;
  const bool known = std::find(c.failed_rules.begin(), c.failed_rules.end(), rule) != c.failed_rules.end();
  if (!rule.empty() && !disabled && !known) c.failed_rules.push_back(rule);
  return false;
}

void LintRun::CheckAgain(const ModuleDir& dir, ModuleCheck& c) {
  ostrel::MarshalledConfig config = rc_.marshalled;
  for (;;) {
    const size_t left = c.failed_rules.size();
    for (const std::string& rule : c.failed_rules) {
      config.Rules[rule] = std::make_shared<ostrel::RuleConfig>(ostrel::RuleConfig{rule, false});
    }
    if (base::Error ae = engine_->ApplyConfig(config); !ae.ok()) {
      c.errors.push_back(LintError{"Failed to apply the rule configuration", ae.Text(), {}, false});
      break;
    }
    // Done when the check completes, or fails without naming a new rule.
    if (CheckOnce(dir, c) || !c.plugin_ended.empty() || c.failed_rules.size() == left) break;
  }
  if (c.plugin_ended.empty()) {
    if (base::Error ae = engine_->ApplyConfig(rc_.marshalled); !ae.ok()) {
      c.errors.push_back(LintError{"Failed to apply the rule configuration", ae.Text(), {}, false});
      c.plugin_ended = "could not take back its configuration";
    }
  }
  c.Release();
}

// Ends the engine's process, if any, before the modules' objects go.
// Idempotent.
void LintRun::StopEngine() {
  if (engine_) engine_->Stop();
  checks_.clear();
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

  std::vector<ModuleDir> dirs;
  if (!o_.list_rules) {
    Discovery found = DiscoverModules(o_.paths, o_.recursive);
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
    std::string text = ListRules(*names);
    StopEngine();
    return Emit(out_, err_, text) ? 0 : 1;
  }

  if (base::Error e = engine_->ApplyConfig(rc_.marshalled); !e.ok()) {
    errors_.push_back(LintError{"Failed to apply the rule configuration", e.Text(), {}, false});
    return Finish(1);
  }

  CheckModules(dirs);
  int status = 0;
  size_t not_checked = 0;
  bool ended = false;
  Ignores ignores;
  for (const ModuleCheck& c : checks_) not_checked += c.checked ? 0 : 1;
  // A module reached both on its own and through calls, or called from
  // several modules, finds the same things more than once: each issue at
  // one place is reported once, and each error with a place once.
  std::map<std::tuple<std::string, std::string, int64_t, int64_t, std::string>, size_t> issue_at;
  std::set<std::tuple<std::string, std::string, std::string, int64_t, int64_t>> error_at;
  std::set<std::string> declared;
  for (size_t i = 0; i < checks_.size(); ++i) {
    ModuleCheck& c = checks_[i];
    for (const auto& [path, bytes] : c.sources) ignores.AddFile(path, bytes);
    for (auto& e : c.errors) {
      if (e.Range && !error_at.emplace(e.Summary, e.Detail, e.Range->Filename, e.Range->Start.Byte, e.Range->End.Byte)
                          .second) {
        continue;
      }
      report_.errors.push_back(std::move(e));
    }
    for (auto& [path, bytes] : c.sources) report_.sources[path] = std::move(bytes);
    for (auto& issue : c.issues) {
      if (auto it = rc_.severities.find(issue.RuleName); it != rc_.severities.end()) issue.Severity = it->second;
      auto key = std::make_tuple(issue.RuleName, issue.Range.Filename, issue.Range.Start.Byte, issue.Range.End.Byte,
                                 issue.Message);
      auto [at, added] = issue_at.emplace(std::move(key), report_.issues.size());
      if (added) {
        report_.issues.push_back(std::move(issue));
      } else if (issue.Callers.size() < report_.issues[at->second].Callers.size()) {
        report_.issues[at->second] = std::move(issue);
      }
    }
    for (const std::string& v : c.declared_vars) declared.insert(v);
    if (c.failed) status = 1;
    if (!c.plugin_ended.empty() && !ended) {  // told once, at the first module it hit
      ended = true;
      std::string detail = "The plugin " + c.plugin_ended + " while checking " +
                           (dirs[i].dir.empty() ? std::string(".") : dirs[i].dir) + ".";
      if (not_checked > 0) detail += base::Sprintf(" %zu more module(s) were not checked.", not_checked);
      report_.errors.push_back(LintError{"The plugin ended unexpectedly", detail, {}, false});
    }
  }
  // A --var that no module declares is most likely a typo.
  for (const auto& [name, value] : o_.vars) {
    if (ended || !declared.insert(name).second) continue;
    report_.errors.push_back(LintError{"Value for undeclared variable",
                                       "A variable named \"" + name +
                                           "\" was given with --var, but no module being linted declares it.",
                                       {}, true});
  }
  ApplyIgnores(ignores);
  return Finish(status);
}

std::string LintRun::ListRules(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  auto enabled = [&](const std::string& n) {
    bool on = !rc_.marshalled.DisabledByDefault;
    auto it = rc_.marshalled.Rules.find(n);
    if (it != rc_.marshalled.Rules.end() && it->second) on = it->second->Enabled;
    return on;
  };
  if (o_.format == Format::kJSON) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const std::string& n : names) {
      std::optional<RuleInfo> info = BuiltinRuleInfo(n);
      std::string severity = info ? info->severity : "";
      if (auto it = rc_.severities.find(n); it != rc_.severities.end()) severity = it->second;
      for (char& ch : severity) ch = static_cast<char>(ch >= 'A' && ch <= 'Z' ? ch - 'A' + 'a' : ch);
      nlohmann::ordered_json rule{{"name", n}, {"enabled", enabled(n)}};
      rule["severity"] = severity.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(severity);
      rule["link"] = info ? nlohmann::ordered_json(info->link) : nlohmann::ordered_json();
      list.push_back(std::move(rule));
    }
    return nlohmann::ordered_json{{"engine", engine_->Describe()}, {"rules", list}}.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) +
           "\n";
  }
  auto name = engine_->RuleSetName();
  auto version = engine_->RuleSetVersion();
  std::string text = base::Sprintf("%s %s (%s): %zu rules (* enabled)\n", name.ok() ? name->c_str() : "?",
                                   version.ok() ? version->c_str() : "?", engine_->Describe().c_str(), names.size());
  for (const std::string& n : names) text += std::string(enabled(n) ? "* " : "  ") + n + "\n";
  return text;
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
  ignores.Filter(report_.issues);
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
    if (format != Format::kDefault && format != Format::kCompact) {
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
