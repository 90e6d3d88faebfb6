// The checks of a run's modules: each module loaded, evaluated and checked
// with the engine, with the local modules it calls, several modules at
// once. A rule that fails ends a module's check; the module is checked
// again without it afterwards, one module at a time (a plug-in's rule
// configuration belongs to the whole plug-in), so that the other rules'
// issues are all reported, each once.
//
// Thread safety: Run uses several threads of its own; the object belongs to
// the run's thread.
#ifndef OSTREL_HOST_CLI_MODULE_CHECKS_H_
#define OSTREL_HOST_CLI_MODULE_CHECKS_H_

#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "host/cli/options.h"
#include "host/config/ignores.h"
#include "host/config/module.h"
#include "host/config/rule_config.h"
#include "host/engine/engine.h"
#include "host/eval/evaluator.h"
#include "host/eval/module_calls.h"
#include "host/report/issue_set.h"
#include "host/report/report.h"

namespace host {

// One module's check: its own objects, kept only while the module is
// checked (or waits to be checked again without a failed rule), and its
// results. A module's check touches nothing else of the run, so several
// run at once.
struct ModuleCheck {
  std::unique_ptr<Module> module;
  std::unique_ptr<Evaluator> evaluator;
  std::unique_ptr<ModuleCalls> calls;  // the local modules it calls, with their evaluators
  CallsSeen seen;                      // what following them looked at
  std::vector<std::pair<std::string, std::string>> sources;  // path, bytes: for the report
  IssueSet issues;
  std::vector<LintError> errors;
  std::vector<std::string> failed_rules;  // to leave out when it is checked again
  std::set<std::string> declared_vars;     // of the --var names
  bool checked = false;
  bool failed = false;
  std::string plugin_ended;  // set when the plug-in is gone: no further check can run

  // Drops the module's objects, keeping its files' bytes for the report
  // (before those of the modules it calls, as they were read).
  void Release();
};

struct CheckSettings {
  Engine* engine = nullptr;
  const RuleConfiguration* rules = nullptr;
  const VariableInputs* inputs = nullptr;
  bool follow_calls = true;       // local module calls
  bool follow_installed = false;  // and calls of modules `terraform init` installed
  std::string data_dir = std::string(kDefaultDataDir);  // where it keeps them (TF_DATA_DIR)
  int workers = 1;           // modules checked at once
  // Debug lines of evaluation and of module calls.
  std::function<void(const LogLine&)> log;
  // The progress line: where, whether, and after how long.
  std::FILE* progress_out = nullptr;
  bool show_progress = false;
  int progress_delay_ms = 1000;
};

// What every check of a run shares, from its options: the engine, the rule
// configuration, the variables and which calls are followed; one module at
// a time, with no log and no progress line until the caller sets them.
CheckSettings SettingsFor(const Options& o, Engine& engine, const RuleConfiguration& rules,
                          const VariableInputs& inputs);

class ModuleChecks {
 public:
  explicit ModuleChecks(CheckSettings settings) : s_(std::move(settings)) {}

  // Checks every directory; the results are in checks(), one per directory
  // in the same order. Stops early when the plug-in is gone.
  void Run(const std::vector<ModuleDir>& dirs);
  std::vector<ModuleCheck>& checks() { return checks_; }
  // Drops every module's objects and results.
  void Clear() { checks_.clear(); }
  // Puts the checks' results into `report`, in the order of `dirs`: each
  // issue at one place once (the one reached through the fewest calls),
  // with the severities the configuration sets; each error with a place
  // once; how the plug-in ended, if it did; the --var values (`vars`) that
  // no module declares. A module that another one calls, and looks up the
  // module's calls in a record of its own for, is not told that they are
  // not installed for want of a record of its own (LeaveOutInstalledElsewhere):
  // that module tells what it found. The files go to `ignores` and the report.
  // Gives the exit status so far: 1 when a check failed, else 0.
  int Merge(const std::vector<ModuleDir>& dirs, const std::map<std::string, std::string>& severities,
            const std::vector<std::pair<std::string, std::string>>& vars, ReportInput& report, Ignores& ignores);

 private:
  void CheckModule(const ModuleDir& dir, ModuleCheck& c);
  void CheckAgain(const ModuleDir& dir, ModuleCheck& c);
  // One check of the module, and of each module it calls, with the rule
  // set's current configuration: collects their issues (each once) and,
  // when a check fails, the failure. False when a check failed.
  bool CheckOnce(const ModuleDir& dir, ModuleCheck& c);
  // The check of the module itself (`called` < 0) or of called module `called`.
  bool CheckOne(const ModuleDir& dir, ModuleCheck& c, int called);
  // Once the module's issues are all in: the fixes of defaults that other
  // references need left out (LeaveSharedDefaults), then the objects released.
  void Finish(ModuleCheck& c);

  const CheckSettings s_;
  std::vector<ModuleCheck> checks_;
};

// Leaves out of `c`'s errors the warnings that a call is not installed
// that it gave for want of a data directory of its own (CallsSeen::
// unrecorded) at the calls that `elsewhere` says another module's check
// took care of (looked up in its own record, or followed into the module
// installed): `c`'s module is one that module calls, and its record is
// the one that tells what is installed for the call.
void LeaveOutInstalledElsewhere(ModuleCheck& c, const std::function<bool(const CallSite&)>& elsewhere);

// The rule that a check failed in, from the rule set's "Failed to check
// `NAME` rule: ..." error; empty for other failures.
std::string FailedRule(const std::string& text);

}  // namespace host

#endif  // OSTREL_HOST_CLI_MODULE_CHECKS_H_
