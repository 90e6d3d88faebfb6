#include "host/engine/engine.h"

#include <chrono>
#include <thread>

#include "base/strings.h"
#include "base/thread.h"
#include "host/engine/module_runner.h"
#include "host/engine/runner_service.h"
#include "sdk/plugin/server.h"

namespace host {

InProcessEngine::InProcessEngine(std::string name, std::string version, ostrel::RuleList rules)
    : name_(std::move(name)),
      version_(std::move(version)),
      rules_(std::move(rules)),
      enabled_(std::make_shared<const ostrel::RuleList>()) {}

base::Result<std::vector<std::string>> InProcessEngine::RuleNames() {
  std::vector<std::string> names;
  names.reserve(rules_.size());
  for (const auto& rule : rules_) names.push_back(rule->Name());
  return names;
}

base::Error InProcessEngine::ApplyConfig(const ostrel::MarshalledConfig& marshalled) {
  base::Result<ostrel::Config> config = marshalled.Unmarshal();
  // As a plug-in's answer, the error is its text alone.
  if (!config.ok()) return base::Error::New(config.error().Text());
  auto enabled = std::make_shared<const ostrel::RuleList>(ostrel::SelectRules(rules_, *config));
  base::MutexLock lock(mu_);
  enabled_ = std::move(enabled);
  return base::Error();
}

base::Error InProcessEngine::Check(CheckScope& scope, std::vector<Issue>& issues) {
  std::shared_ptr<const ostrel::RuleList> enabled;
  {
    base::MutexLock lock(mu_);
    enabled = enabled_;
  }
  ModuleRunner runner(scope, issues);
  base::Error err = ostrel::CheckRules(*enabled, runner);
  // As a plug-in's answer, the error is its text alone.
  return err.ok() ? err : base::Error::New(err.Text());
}

base::Result<std::unique_ptr<PluginEngine>> PluginEngine::Start(PluginEngineOptions options) {
  if (base::Error e = plugin::RegisterTypes(); !e.ok()) return e;
  std::unique_ptr<PluginEngine> engine(new PluginEngine());
  engine->path_ = options.launch.path;
  options.launch.log = options.log;
  auto process = PluginProcess::Start(options.launch);
  if (!process.ok()) return process.error();
  engine->process_ = std::move(*process);
  auto stream = engine->process_->Connect();
  if (!stream.ok()) return base::Error::New("cannot connect to the plugin: " + stream.error().Text());
  if (base::Error e = engine->Open(std::move(*stream), options.log); !e.ok()) return e;
  return engine;
}

base::Result<std::unique_ptr<PluginEngine>> PluginEngine::Connect(std::unique_ptr<base::Stream> conn,
                                                                  PluginEngineOptions options) {
  if (base::Error e = plugin::RegisterTypes(); !e.ok()) return e;
  std::unique_ptr<PluginEngine> engine(new PluginEngine());
  engine->path_ = options.launch.path;
  if (base::Error e = engine->Open(std::move(conn), options.log); !e.ok()) return e;
  return engine;
}

base::Error PluginEngine::Open(std::unique_ptr<base::Stream> stream, const std::function<void(const LogLine&)>& log) {
  ConnectionOptions co;
  co.stdout_line = [log](std::string_view line) {
    if (log) log(LogLine{"info", std::string(line)});
  };
  co.stderr_line = [log](const LogLine& l) {
    if (log) log(l);
  };
  auto conn = PluginConnection::Open(std::move(stream), co);
  if (!conn.ok()) return conn.error();
  conn_ = std::move(*conn);
  auto ruleset = conn_->Dispense("ruleset");
  if (!ruleset.ok()) return base::Error::New("the plugin has no rule set: " + ruleset.error().Text());
  ruleset_ = *ruleset;
  return base::Error();
}

PluginEngine::~PluginEngine() { Stop(); }

base::Result<std::vector<std::string>> PluginEngine::RuleNames() { return ruleset_->RuleNames(); }
base::Result<std::string> PluginEngine::RuleSetName() { return ruleset_->RuleSetName(); }
base::Result<std::string> PluginEngine::RuleSetVersion() { return ruleset_->RuleSetVersion(); }
base::Error PluginEngine::ApplyConfig(const ostrel::MarshalledConfig& config) { return ruleset_->ApplyConfig(config); }

base::Error PluginEngine::Check(CheckScope& scope, std::vector<Issue>& issues) {
  RunnerService service(scope);
  base::Error err = ruleset_->Check(&service);
  for (Issue& issue : service.TakeIssues()) issues.push_back(std::move(issue));
  return err;
}

// How the plug-in ended, when it has ("exited with status N", "was killed
// by signal N", "lost its connection"); empty while it serves. A lost
// connection gives the process a moment to end; so does a call that failed
// because its stream or session ended (`transport_failed`), which a call can
// see before the connection has noticed it is closed.
std::string PluginEngine::Ended(bool transport_failed) {
  base::MutexLock lock(ended_mu_);
  if (!process_) return "";
  const bool lost = !conn_ || conn_->Closed();
  auto status = process_->WaitFor(lost || transport_failed ? 2000 : 0);
  if (status) {
    return status->exited ? base::Sprintf("exited with status %d", status->code)
                          : base::Sprintf("was killed by signal %d", status->signal);
  }
  // A plug-in that lives on after one call's stream ended still serves.
  return lost || !conn_ || conn_->Closed() ? "lost its connection" : "";
}

// Ends the plug-in: asked to quit while the session is healthy, killed
// otherwise, and killed anyway when it has not ended a few seconds after
// the request. Idempotent.
void PluginEngine::Stop() {
  if (conn_) {
    if (!conn_->Closed() && process_ && !process_->WaitFor(0)) {
      // A plug-in that does not answer must not hold the run: a watchdog
      // kills it, which ends the call.
      struct Watch {
        base::Mutex mu;
        base::CondVar cv;
        bool done GUARDED_BY(mu) = false;
      } watch;
      base::Result<std::thread> watchdog = base::StartThread([&] {
        base::MutexLock lock(watch.mu);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!watch.done && watch.cv.WaitUntil(watch.mu, deadline)) {
        }
        if (!watch.done) process_->Kill();
      });
      // Without a watchdog a plug-in that might not answer is not asked.
      if (watchdog.ok()) {
        conn_->Quit().Ignore();
      } else {
        process_->Kill();
      }
      {
        base::MutexLock lock(watch.mu);
        watch.done = true;
      }
      watch.cv.SignalAll();
      if (watchdog.ok()) watchdog->join();
    }
    conn_.reset();
  }
  ruleset_ = nullptr;
  if (process_) {
    process_->WaitOrKill(2000).error().Ignore();
    process_.reset();
  }
}

}  // namespace host
