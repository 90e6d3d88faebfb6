// The end-to-end benchmarks' set-up: a generated configuration on disk,
// loaded and served by the host library, the real plug-in started as a
// child and connected; and what /proc tells about a process.
#ifndef OSTREL_BENCH_E2E_SESSION_H_
#define OSTREL_BENCH_E2E_SESSION_H_

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "e2e_generate.h"
#include "host/engine/connection.h"
#include "host/eval/evaluator.h"
#include "host/config/module.h"
#include "host/engine/plugin_process.h"
#include "host/engine/runner_service.h"
#include "sdk/ostrel/config.h"
#include "testing/forwarding_server.h"

namespace e2e_bench {

// Counts the plug-in's calls into the host's runner.
class Counting final : public testing_support::ForwardingServer {
 public:
  explicit Counting(server::Server& inner) : ForwardingServer(inner) {}
  base::Error Attributes(const server::AttributesRequest& q, server::AttributesResponse* r) override {
    ++walks;
    return ForwardingServer::Attributes(q, r);
  }
  base::Error EmitIssue(const server::EmitIssueRequest& q, pluginserver::gob::Interface* r) override {
    ++issues;
    return ForwardingServer::EmitIssue(q, r);
  }
  base::Error EvalExpr(const server::EvalExprRequest& q, server::EvalExprResponse* r) override {
    ++evals;
    return ForwardingServer::EvalExpr(q, r);
  }
  base::Error File(const server::FileRequest& q, server::FileResponse* r) override {
    ++files;
    return ForwardingServer::File(q, r);
  }
  std::atomic<int64_t> walks{0}, evals{0}, files{0}, issues{0};
};

// How the benchmarks start the plug-in: the one built here, or the one
// OSTREL_BENCH_PLUGIN names, through VIDOZUD_PLUGIN_LAUNCHER when set (as
// vidozud-lint does; e.g. the Windows build under an emulator).
host::LaunchOptions PluginLaunch();

// What /proc tells about process `pid` (0 when it cannot tell).
double ProcessCpu(long pid);                      // user plus system seconds
double SelfCpu();                                 // this process's
int64_t ProcessThreads(long pid);                 // threads now
int64_t ProcessRssBytes(long pid);                // resident memory now
struct ContextSwitches {
  int64_t voluntary = 0;    // a thread waited
  int64_t involuntary = 0;  // a thread was preempted
};
ContextSwitches ProcessContextSwitches(long pid);  // all threads so far

// A configuration on disk, loaded and served, and the plug-in connected.
struct Session {
  std::filesystem::path dir;
  std::unique_ptr<host::Module> module;
  std::vector<host::LintError> errors;
  std::unique_ptr<host::Evaluator> evaluator;
  std::unique_ptr<host::RunnerService> service;
  std::unique_ptr<Counting> counting;
  std::unique_ptr<host::PluginProcess> process;
  std::unique_ptr<host::PluginConnection> conn;
  plugin::Client* ruleset = nullptr;
  long plugin_pid = 0;

  // Empty on success, else what failed.
  std::string Open(const GeneratedConfig& config, const ostrel::MarshalledConfig& choice);
  ~Session();
};

// Every rule enabled.
ostrel::MarshalledConfig AllRules();

}  // namespace e2e_bench

#endif  // OSTREL_BENCH_E2E_SESSION_H_
