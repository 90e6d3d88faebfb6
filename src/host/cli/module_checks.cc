/*
 * Checks every module directory with the rule engine and folds what was found into one report.
 * Worker threads take directories from a shared counter, each result going into the slot of its
 * directory; a module in which a rule failed waits until the threads are joined and is then
 * checked again, alone, with that rule off. The merge walks the slots in directory order and drops
 * duplicates. It needs the same directories in the same order as the run before it, and it moves
 * errors, sources and issues out of the slots, so one run can be merged once.
 */
#include "host/cli/module_checks.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <set>
#include <tuple>
#include <thread>

#include "base/log.h"
#include "base/strings.h"
#include "base/thread.h"
#include "host/cli/fix.h"
#include "host/engine/check_scope.h"
#include "host/eval/instances.h"
#include "host/report/progress.h"

namespace host {

// The text between the two markers: "Failed to check `x_y` rule: timeout" gives "x_y". A text
// without either marker gives an empty string, which CheckOne takes as having no rule to turn off.
std::string FailedRule(const std::string& text) {
  static constexpr std::string_view kPrefix = "Failed to check `";
  if (!base::HasPrefix(text, kPrefix)) return "";
  size_t end = text.find("` rule: ", kPrefix.size());
  return end == std::string::npos ? "" : text.substr(kPrefix.size(), end - kPrefix.size());
}

// A warning goes only when both hold: this check found no record for the call at that place, and
// `elsewhere` says another check did. Errors that are not warnings, or have no range, stay.
void LeaveOutInstalledElsewhere(ModuleCheck& c, const std::function<bool(const CallSite&)>& elsewhere) {
  if (c.seen.unrecorded.empty()) return;
  std::erase_if(c.errors, [&](const LintError& e) {
    if (!e.Warning || !e.Range || e.Summary != kNotInstalledSummary) return false;
    const CallSite site = SiteOf(*e.Range);
    return c.seen.unrecorded.count(site) > 0 && elsewhere(site);
  });
}

// Keeps the addresses of the engine, the rules and the inputs, so all three must outlive the
// settings. Workers, log and progress are left for the caller to fill in.
CheckSettings SettingsFor(const Options& o, Engine& engine, const RuleConfiguration& rules,
                          const VariableInputs& inputs) {
  CheckSettings s;
  s.engine = &engine;
  s.rules = &rules;
  s.inputs = &inputs;
  s.follow_calls = o.FollowsCalls();
  s.follow_installed = o.FollowsInstalledCalls();
  s.data_dir = o.data_dir;
  return s;
}

// The calls and the evaluator go first, since the evaluator was built on the module that is given
// up here. The module's own sources are put ahead of those its calls loaded.
void ModuleCheck::Release() {
  calls.reset();
  evaluator.reset();
  if (!module) return;
  std::vector<std::pair<std::string, std::string>> own = ReleaseSources(std::move(module));
  sources.insert(sources.begin(), std::make_move_iterator(own.begin()), std::make_move_iterator(own.end()));
}

// The slots are made before any thread starts, so references to them stay valid while the workers
// fill them.
void ModuleChecks::Run(const std::vector<ModuleDir>& dirs) {
  checks_.resize(dirs.size());
  Progress progress(s_.progress_out, s_.show_progress, dirs.size(), s_.progress_delay_ms);
  std::atomic<size_t> next{0};
  std::atomic<bool> stop{false};
  auto work = [&] {
    // The atomic increment gives each index to one worker: with 3 directories and 2 workers, 0, 1
    // and 2 are checked, and 3 and 4 end the two loops. After a stop, modules already begun run to
    // their end, and those not begun keep `checked` false, which Merge counts.
    for (size_t i = next++; i < dirs.size() && !stop.load(); i = next++) {
      CheckModule(dirs[i], checks_[i]);
      // A module with a failed rule is counted as done after its second check instead, so the
      // progress counts it once.
      if (checks_[i].failed_rules.empty()) progress.ModuleDone(checks_[i].issues.size());
      if (!checks_[i].plugin_ended.empty()) stop = true;
    }
  };
  // The calling thread is one of the workers: 8 jobs and 3 directories make 3 workers, of which 2
  // are helpers.
  const size_t workers = std::min<size_t>(static_cast<size_t>(std::max(1, s_.workers)), dirs.size());
  std::vector<std::thread> helpers;
  for (size_t w = 1; w < workers; ++w) {
    base::Result<std::thread> t = base::StartThread(work);
    if (!t.ok()) break;  // fewer workers do the same work
    helpers.push_back(std::move(*t));
  }
  work();
  for (std::thread& t : helpers) t.join();
  // Runs only after the join, because CheckAgain changes the configuration of the engine that all
  // modules share: a check still running beside it would lose the rules turned off.
  for (size_t i = 0; i < dirs.size() && !stop.load(); ++i) {
    if (!checks_[i].failed_rules.empty()) {
      CheckAgain(dirs[i], checks_[i]);
      progress.ModuleDone(checks_[i].issues.size());
      if (!checks_[i].plugin_ended.empty()) stop = true;
    }
  }
  progress.Stop();
}

void ModuleChecks::CheckModule(const ModuleDir& dir, ModuleCheck& c) {
  c.checked = true;
  c.module = LoadModule(dir);
  Module& m = *c.module;
  for (const auto& [name, value] : s_.inputs->vars) {
    if (m.variables.count(name)) c.declared_vars.insert(name);
  }
  c.errors = m.errors;
  if (!m.files.empty()) {
    c.evaluator = std::make_unique<Evaluator>(m, *s_.inputs, c.errors);
    auto log = [this](const std::string& level, const std::string& text) {
      if (level == "debug" && s_.log) s_.log(LogLine{level, base::LogPrefix() + "[DEBUG] " + text});
    };
    const std::string where = m.dir.empty() ? std::string(".") : m.dir;
    // The closure holds copies of `log` and `where`, as the evaluator can outlive this function
    // when a rule failed.
    c.evaluator->SetDebugLog([log, where](const std::string& text) { log("debug", where + ": " + text); });
    if (s_.follow_calls) {
      c.calls = ModuleCalls::Load(m, *c.evaluator, c.errors, c.sources, c.seen, log,
                                  CallSettings{s_.follow_installed, s_.data_dir});
    }
    CheckOnce(dir, c);
  }
  // With failed rules the module, evaluator and calls stay loaded, for CheckAgain to use and then
  // finish.
  if (c.failed_rules.empty()) Finish(c);
}

void ModuleChecks::Finish(ModuleCheck& c) {
  if (c.module) {
    std::vector<const Module*> modules{c.module.get()};
    if (c.calls) {
      for (const CalledModule& m : c.calls->modules()) modules.push_back(m.module.get());
    }
    // Needs the module and the modules it calls still loaded, to look for references in their
    // files, so it comes before Release.
    LeaveSharedDefaults(modules, c.issues.items());
  }
  c.Release();
}

// Checks the module itself (-1), then each module it calls by index. CheckOne stands before `&&
// ok`, so that an earlier failure does not skip the remaining modules; only an ended plug-in does.
bool ModuleChecks::CheckOnce(const ModuleDir& dir, ModuleCheck& c) {
  bool ok = CheckOne(dir, c, -1);
  const size_t called = c.calls ? c.calls->modules().size() : 0;
  for (size_t i = 0; i < called && c.plugin_ended.empty(); ++i) ok = CheckOne(dir, c, static_cast<int>(i)) && ok;
  return ok;
}

// Runs the passes of the plan until one fails. What a failing pass had found is still kept.
bool ModuleChecks::CheckOne(const ModuleDir& dir, ModuleCheck& c, int called) {
  const Module& module = called < 0 ? *c.module : *c.calls->modules()[called].module;
  Evaluator& evaluator = called < 0 ? *c.evaluator : *c.calls->modules()[called].evaluator;
  // A later instance of a module call, or of a resource, reports only what
  // an earlier one did not find at the same place.
  const bool later_call = called >= 0 && c.calls->modules()[called].instance > 0;
  const InstancePlan plan(module, evaluator);
  base::Error e;
  for (size_t pass = 0; pass < plan.passes() && e.ok(); ++pass) {
    CheckScope scope(module, evaluator, s_.rules->blocks, &plan, pass);
    std::vector<Issue> found;
    e = s_.engine->Check(scope, found);
    auto named = [&](const std::string& file) {
      return std::find(dir.only.begin(), dir.only.end(), file) != dir.only.end();
    };
    for (auto& issue : found) {
      if (called >= 0) c.calls->Place(static_cast<size_t>(called), issue);
      // With files named on the command line, an issue counts when it stands
      // in one of them or was reached through a module call in one.
      bool wanted = dir.only.empty() || named(issue.Range.Filename) ||
                    (!issue.Callers.empty() && named(issue.Callers.front().Filename));
      if ((pass > 0 || later_call) && c.issues.HasPlace(issue)) wanted = false;
      if (wanted) c.issues.Add(std::move(issue));
    }
  }
  if (e.ok()) return true;
  c.failed = true;
  // An ended plug-in adds no error here: Merge tells it once for the whole run.
  if (std::string how = s_.engine->Ended(base::IsTransportFailure(e)); !how.empty()) {
    c.plugin_ended = how;
    return false;
  }
  const std::string where = module.dir.empty() ? std::string(".") : module.dir;
  LintError failure{"Failed to check " + where, e.Text(), {}, false};
  // The same failure can come back from another called module or from a later round of CheckAgain;
  // it is listed once.
  const bool told = std::any_of(c.errors.begin(), c.errors.end(), [&](const LintError& k) {
    return k.Summary == failure.Summary && k.Detail == failure.Detail;
  });
  if (!told) c.errors.push_back(std::move(failure));
  std::string rule = FailedRule(e.Text());
  // Looks at the run's own configuration, not the changed copy of CheckAgain. Adding only new
  // names matters there too: a list that did not grow ends its loop.
  auto it = s_.rules->marshalled.Rules.find(rule);
  const bool disabled = it != s_.rules->marshalled.Rules.end() && it->second && !it->second->Enabled;
  const bool known = std::find(c.failed_rules.begin(), c.failed_rules.end(), rule) != c.failed_rules.end();
  if (!rule.empty() && !disabled && !known) c.failed_rules.push_back(rule);
  return false;
}

// Turns the failed rules off and checks again so that the others can complete. If `a` failed and
// the next round fails on `b`, the list grows from 1 to 2 and a further round runs without both.
// Issues of earlier rounds are kept; Merge reports repeated ones once.
void ModuleChecks::CheckAgain(const ModuleDir& dir, ModuleCheck& c) {
  ostrel::MarshalledConfig config = s_.rules->marshalled;
  for (;;) {
    const size_t left = c.failed_rules.size();
    for (const std::string& rule : c.failed_rules) {
      config.Rules[rule] = std::make_shared<ostrel::RuleConfig>(ostrel::RuleConfig{rule, false});
    }
    if (base::Error ae = s_.engine->ApplyConfig(config); !ae.ok()) {
      c.errors.push_back(LintError{"Failed to apply the rule configuration", ae.Text(), {}, false});
      break;
    }
    // Done when the check completes, or fails without naming a new rule.
    if (CheckOnce(dir, c) || !c.plugin_ended.empty() || c.failed_rules.size() == left) break;
  }
  // The next module needs the full rule set again. If it cannot be restored, the plug-in counts as
  // ended, so that Run stops instead of checking on with rules off.
  if (c.plugin_ended.empty()) {
    if (base::Error ae = s_.engine->ApplyConfig(s_.rules->marshalled); !ae.ok()) {
      c.errors.push_back(LintError{"Failed to apply the rule configuration", ae.Text(), {}, false});
      c.plugin_ended = "could not take back its configuration";
    }
  }
  Finish(c);
}

// The status is 1 when some check failed, else 0; other errors are only put in the report.
int ModuleChecks::Merge(const std::vector<ModuleDir>& dirs, const std::map<std::string, std::string>& severities,
                        const std::vector<std::pair<std::string, std::string>>& vars, ReportInput& report,
                        Ignores& ignores) {
  std::vector<ModuleCheck>& checks = checks_;
  int status = 0;
  size_t not_checked = 0;
  bool ended = false;
  for (const ModuleCheck& c : checks) not_checked += c.checked ? 0 : 1;
  // A module reached both on its own and through calls, or called from
  // several modules, finds the same things more than once: each issue at
  // one place is reported once, and each error with a place once.
  std::map<std::tuple<std::string, std::string, int64_t, int64_t, std::string>, size_t> issue_at;
  std::set<std::tuple<std::string, std::string, std::string, int64_t, int64_t>> error_at;
  std::set<std::string> declared;
  // The calls some check looked up in a record of its own, and followed or
  // told about, with how many checks did. (A check that warns for want of
  // a record has none; one that looked in a record every root shares may
  // have looked the call up itself, and another check must have too.)
  std::map<CallSite, size_t> recorded;
  for (const ModuleCheck& c : checks) {
    for (const CallSite& s : c.seen.recorded) ++recorded[s];
  }
  for (size_t i = 0; i < checks.size(); ++i) {
    ModuleCheck& c = checks[i];
    // The check's own record is subtracted: a call that it alone recorded gives 1 > 1 and the
    // warning stays, while one recorded by a single other check gives 1 > 0 and it goes.
    if (!recorded.empty()) {
      LeaveOutInstalledElsewhere(c, [&](const CallSite& s) {
        auto it = recorded.find(s);
        return it != recorded.end() && it->second > c.seen.recorded.count(s);
      });
    }
    // Must read the bytes before they are moved into the report further down.
    for (const auto& [path, bytes] : c.sources) ignores.AddFile(path, bytes);
    for (auto& e : c.errors) {
      // Errors without a range skip the test and are all reported.
      if (e.Range && !error_at.emplace(e.Summary, e.Detail, e.Range->Filename, e.Range->Start.Byte, e.Range->End.Byte)
                          .second) {
        continue;
      }
      report.errors.push_back(std::move(e));
    }
    for (auto& [path, bytes] : c.sources) report.sources[path] = std::move(bytes);
    for (auto& issue : c.issues.items()) {
      if (auto it = severities.find(issue.RuleName); it != severities.end()) issue.Severity = it->second;
      issue.Root = dirs[i].root;
      auto key = std::make_tuple(issue.RuleName, issue.Range.Filename, issue.Range.Start.Byte, issue.Range.End.Byte,
                                 issue.Message);
      // The map holds positions in the report's issues. An issue first found through 2 callers at
      // position 5 is replaced there when a later module finds it with none, so the shortest way
      // to it is shown.
      auto [at, added] = issue_at.emplace(std::move(key), report.issues.size());
      if (added) {
        report.issues.push_back(std::move(issue));
      } else if (issue.Callers.size() < report.issues[at->second].Callers.size()) {
        report.issues[at->second] = std::move(issue);
      }
    }
    for (const std::string& v : c.declared_vars) declared.insert(v);
    if (c.failed) status = 1;
    if (!c.plugin_ended.empty() && !ended) {  // told once, at the first module it hit
      ended = true;
      std::string detail = "The plugin " + c.plugin_ended + " while checking " +
                           (dirs[i].dir.empty() ? std::string(".") : dirs[i].dir) + ".";
      if (not_checked > 0) detail += base::Sprintf(" %zu more module(s) were not checked.", not_checked);
      report.errors.push_back(LintError{"The plugin ended unexpectedly", detail, {}, false});
    }
  }
  // A --var that no module declares is most likely a typo.
  for (const auto& [name, value] : vars) {
    // After an early end, a module left unchecked might declare the variable, so nothing is said.
    // The insert also makes a name given twice warn once.
    if (ended || !declared.insert(name).second) continue;
    report.errors.push_back(LintError{"Value for undeclared variable",
                                       "A variable named \"" + name +
                                           "\" was given with --var, but no module being linted declares it.",
                                       {}, true});
  }
  return status;
}

}  // namespace host
