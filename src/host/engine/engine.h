// The engine seam: how the front end has a module checked by a rule set.
// Two engines answer alike, so that no rule and no report can tell them
// apart:
// - the in-process engine runs the rule set linked into the front end, its
//   runner served straight from the host's records (ModuleRunner);
// - the plug-in engine starts a plug-in executable of the protocol, talks
//   to it over its connection and serves its runner (RunnerService).
//
// Thread safety: Check may run on several threads at once; ApplyConfig must
// not overlap a Check (the plug-in's configuration belongs to the whole
// process); Stop runs once the checks are over, or from the run's task
// while checks wait on a plug-in that has gone.
#ifndef OSTREL_HOST_ENGINE_ENGINE_H_
#define OSTREL_HOST_ENGINE_ENGINE_H_

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/mutex.h"
#include "host/engine/check_scope.h"
#include "host/engine/connection.h"
#include "host/engine/plugin_process.h"
#include "host/report/report.h"
#include "sdk/ostrel/config.h"
#include "sdk/ostrel/ruleset.h"

namespace host {

class Engine {
 public:
  virtual ~Engine() = default;

  // Which engine answers, for --version and --list-rules: "built in", or
  // "plug-in PATH".
  virtual std::string Describe() const = 0;
  virtual base::Result<std::vector<std::string>> RuleNames() = 0;
  virtual base::Result<std::string> RuleSetName() = 0;
  virtual base::Result<std::string> RuleSetVersion() = 0;
  // The user's rule configuration for the checks that follow.
  virtual base::Error ApplyConfig(const ostrel::MarshalledConfig& config) = 0;
  // Runs the enabled rules over one pass of a module; the issues they emit
  // are appended to `issues`, also when the check fails.
  virtual base::Error Check(CheckScope& scope, std::vector<Issue>& issues) = 0;
  // How the rule set's process ended ("exited with status N", ...), when it
  // has; empty while it serves, and always for the in-process engine. A
  // check that failed because its transport ended (`transport_failed`)
  // gives the process a moment to end.
  virtual std::string Ended(bool transport_failed) = 0;
  // Ends the engine's process, if it has one. Idempotent.
  virtual void Stop() = 0;
};

// The rule set built into this program.
class InProcessEngine final : public Engine {
 public:
  // `rules` in catalogue order; `name` and `version` those of the set.
  InProcessEngine(std::string name, std::string version, ostrel::RuleList rules);

  std::string Describe() const override { return "built in"; }
  base::Result<std::vector<std::string>> RuleNames() override;
  base::Result<std::string> RuleSetName() override { return name_; }
  base::Result<std::string> RuleSetVersion() override { return version_; }
  base::Error ApplyConfig(const ostrel::MarshalledConfig& config) override;
  base::Error Check(CheckScope& scope, std::vector<Issue>& issues) override;
  std::string Ended(bool) override { return ""; }
  void Stop() override {}

 private:
  const std::string name_;
  const std::string version_;
  const ostrel::RuleList rules_;  // shared, immutable rule records
  base::Mutex mu_;
  // The enabled rules: replaced whole by ApplyConfig, never changed, so
  // that a check keeps the list it started with.
  std::shared_ptr<const ostrel::RuleList> enabled_ GUARDED_BY(mu_);
};

struct PluginEngineOptions {
  LaunchOptions launch;
  // Log lines of the plug-in (standard error, diverted output).
  std::function<void(const LogLine&)> log;
};

// A plug-in executable of the protocol.
class PluginEngine final : public Engine {
 public:
  static base::Result<std::unique_ptr<PluginEngine>> Start(PluginEngineOptions options);
  // A rule set already served on the other end of `conn` (a plug-in server
  // of this process, say): no process is started, and Stop only closes the
  // connection. `options.launch.path` names it for Describe.
  static base::Result<std::unique_ptr<PluginEngine>> Connect(std::unique_ptr<base::Stream> conn,
                                                             PluginEngineOptions options);
  ~PluginEngine() override;

  std::string Describe() const override { return "plug-in " + path_; }
  base::Result<std::vector<std::string>> RuleNames() override;
  base::Result<std::string> RuleSetName() override;
  base::Result<std::string> RuleSetVersion() override;
  base::Error ApplyConfig(const ostrel::MarshalledConfig& config) override;
  base::Error Check(CheckScope& scope, std::vector<Issue>& issues) override;
  std::string Ended(bool transport_failed) override;
  void Stop() override;

 private:
  PluginEngine() = default;
  // Opens the connection over `stream` and dispenses the rule set.
  base::Error Open(std::unique_ptr<base::Stream> stream, const std::function<void(const LogLine&)>& log);

  std::string path_;
  // Destroyed in this order by Stop: the connection, then the process.
  std::unique_ptr<PluginProcess> process_;
  std::unique_ptr<PluginConnection> conn_;
  plugin::Client* ruleset_ = nullptr;
  base::Mutex ended_mu_;  // Ended runs on any worker
};

}  // namespace host

#endif  // OSTREL_HOST_ENGINE_ENGINE_H_
