// A whole check through the real protocol: the plug-in started as a child,
// the host library serving its runner over loopback TCP, a generated
// configuration. Reports checks per second, time per checked attribute, the
// plug-in's CPU share beside the host's, and how the time grows with the
// size of one file (every evaluation and every issue makes the plug-in fetch
// and re-parse the attribute's whole file).
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "e2e_generate.h"
#include "host/connection.h"
#include "host/evaluator.h"
#include "host/module.h"
#include "host/plugin_process.h"
#include "host/runner_service.h"
#include "sdk/plugin/server.h"

namespace {

namespace fs = std::filesystem;

// Counts the plug-in's calls into the host's runner.
class Counting final : public server::Server {
 public:
  explicit Counting(server::Server& inner) : inner_(inner) {}
  base::Error Attributes(const server::AttributesRequest& q, server::AttributesResponse* r) override {
    ++walks;
    return inner_.Attributes(q, r);
  }
  base::Error Backend(const server::BackendRequest& q, server::BackendResponse* r) override { return inner_.Backend(q, r); }
  base::Error Blocks(const server::BlocksRequest& q, server::BlocksResponse* r) override { return inner_.Blocks(q, r); }
  base::Error EmitIssue(const server::EmitIssueRequest& q, pluginserver::gob::Interface* r) override {
    ++issues;
    return inner_.EmitIssue(q, r);
  }
  base::Error EvalExpr(const server::EvalExprRequest& q, server::EvalExprResponse* r) override {
    ++evals;
    return inner_.EvalExpr(q, r);
  }
  base::Error ModuleCalls(const server::ModuleCallsRequest& q, server::ModuleCallsResponse* r) override {
    return inner_.ModuleCalls(q, r);
  }
  base::Error Resources(const server::ResourcesRequest& q, server::ResourcesResponse* r) override {
    return inner_.Resources(q, r);
  }
  base::Error File(const server::FileRequest& q, server::FileResponse* r) override {
    ++files;
    return inner_.File(q, r);
  }
  std::atomic<int64_t> walks{0}, evals{0}, files{0}, issues{0};

 private:
  server::Server& inner_;
};

// The ids of this process's children.
std::set<long> Children() {
  std::set<long> out;
  std::error_code ec;
  for (const auto& task : fs::directory_iterator("/proc/self/task", ec)) {
    std::ifstream in(task.path() / "children");
    long pid;
    while (in >> pid) out.insert(pid);
  }
  return out;
}

// User plus system CPU seconds of process `pid`.
double ProcessCpu(long pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(text.substr(close + 2));
  std::string field;
  double ticks = 0;
  for (int i = 3; rest >> field; ++i) {  // field 3 is the state; 14 utime, 15 stime
    if (i == 14 || i == 15) ticks += std::stod(field);
    if (i == 15) break;
  }
  return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

double SelfCpu() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// A configuration on disk, loaded and served, and the plug-in connected.
struct Session {
  fs::path dir;
  std::unique_ptr<host::Module> module;
  std::vector<host::LintError> errors;
  std::unique_ptr<host::Evaluator> evaluator;
  std::unique_ptr<host::RunnerService> service;
  std::unique_ptr<Counting> counting;
  std::unique_ptr<host::PluginProcess> process;
  std::unique_ptr<host::PluginConnection> conn;
  plugin::Client* ruleset = nullptr;
  long pluginPid = 0;

  std::string Open(const e2e_bench::GeneratedConfig& config, const ostrel::MarshalledConfig& choice) {
    dir = fs::temp_directory_path() / ("e2e-bench-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    e2e_bench::WriteConfig(config, dir);
    host::ModuleDir md{dir.string(), {}, {}};
    for (const auto& [name, text] : config.files) md.files.push_back((dir / name).string());
    module = host::LoadModule(md);
    if (!module->errors.empty()) return "the generated configuration does not load: " + module->errors[0].Summary;
    evaluator = std::make_unique<host::Evaluator>(*module, host::VariableInputs{}, errors);
    service = std::make_unique<host::RunnerService>(*module, *evaluator, std::map<std::string, host::RuleBlock>{});
    counting = std::make_unique<Counting>(*service);
    if (!plugin::RegisterTypes().ok()) return "cannot register the wire types";
    host::LaunchOptions o;
    o.path = PLUGIN_PATH;
    std::set<long> before = Children();
    auto p = host::PluginProcess::Start(o);
    if (!p.ok()) return p.error().Text();
    process = std::move(*p);
    for (long pid : Children()) {
      if (!before.count(pid)) pluginPid = pid;
    }
    auto stream = process->Connect();
    if (!stream.ok()) return stream.error().Text();
    auto c = host::PluginConnection::Open(std::move(*stream));
    if (!c.ok()) return c.error().Text();
    conn = std::move(*c);
    auto d = conn->Dispense("ruleset");
    if (!d.ok()) return d.error().Text();
    ruleset = *d;
    if (base::Error e = ruleset->ApplyConfig(choice); !e.ok()) return e.Text();
    return "";
  }

  ~Session() {
    if (conn) conn->Quit().Ignore();
    conn.reset();
    if (process) process->WaitOrKill(2000).error().Ignore();
    std::error_code ec;
    if (!dir.empty()) fs::remove_all(dir, ec);
  }
};

void RunChecks(benchmark::State& state, const e2e_bench::GeneratedConfig& config, const ostrel::MarshalledConfig& choice) {
  Session s;
  if (std::string err = s.Open(config, choice); !err.empty()) {
    state.SkipWithError(err.c_str());
    return;
  }
  double hostCpu0 = SelfCpu();
  double pluginCpu0 = ProcessCpu(s.pluginPid);
  double seconds = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    base::Error err = s.ruleset->Check(s.counting.get());
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!err.ok()) {
      state.SkipWithError(err.Text().c_str());
      break;
    }
    state.PauseTiming();
    s.service->TakeIssues();
    state.ResumeTiming();
  }
  double hostCpu = SelfCpu() - hostCpu0;
  double pluginCpu = ProcessCpu(s.pluginPid) - pluginCpu0;
  const double checks = static_cast<double>(state.iterations());
  if (checks == 0) return;
  state.SetItemsProcessed(state.iterations());  // items = checks
  state.counters["files"] = static_cast<double>(config.files.size());
  state.counters["resources"] = static_cast<double>(config.resources);
  state.counters["attributes"] = static_cast<double>(s.counting->evals.load()) / checks;
  state.counters["issues"] = static_cast<double>(s.counting->issues.load()) / checks;
  state.counters["file_fetches"] = static_cast<double>(s.counting->files.load()) / checks;
  state.counters["walks"] = static_cast<double>(s.counting->walks.load()) / checks;
  if (s.counting->evals.load() > 0) {
    state.counters["us_per_attribute"] = seconds * 1e6 / static_cast<double>(s.counting->evals.load());
  }
  state.counters["host_cpu_ms_per_check"] = hostCpu * 1e3 / checks;
  state.counters["plugin_cpu_ms_per_check"] = pluginCpu * 1e3 / checks;
  if (hostCpu + pluginCpu > 0) state.counters["plugin_cpu_share"] = pluginCpu / (hostCpu + pluginCpu);
}

ostrel::MarshalledConfig AllRules() {
  ostrel::MarshalledConfig c;
  c.BodyRange.Filename = ".ostrel.hcl";
  return c;
}

// 2,000 resources over 50 files, every checked resource type present, every
// tenth resource breaking its rules; all 266 rules enabled.
void BM_CheckGeneratedConfiguration(benchmark::State& state) {
  static const e2e_bench::GeneratedConfig config = e2e_bench::Generate(2000, 50, 10);
  state.counters["resource_types"] = static_cast<double>(config.resourceTypes);
  RunChecks(state, config, AllRules());
}
BENCHMARK(BM_CheckGeneratedConfiguration)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(5.0);

// One resource shows the fixed cost of a check. The same number of valid
// attributes in one file or in files of ten resources each, with only their
// two rules enabled: the time per attribute follows the size of its file.
void BM_CheckOneFileGrowth(benchmark::State& state) {
  const size_t resources = static_cast<size_t>(state.range(0));
  const size_t files = static_cast<size_t>(state.range(1));
  ostrel::MarshalledConfig only = AllRules();
  only.DisabledByDefault = true;
  for (const char* r : {"vidozud_eventhub_namespace_invalid_sku", "vidozud_eventhub_namespace_invalid_capacity"}) {
    only.Rules[r] = std::make_shared<ostrel::RuleConfig>(ostrel::RuleConfig{r, true});
  }
  RunChecks(state, e2e_bench::GenerateEventhubs(resources, files), only);
}
BENCHMARK(BM_CheckOneFileGrowth)
    ->ArgNames({"resources", "files"})
    ->Args({1, 1})
    ->Args({10, 1})
    ->Args({50, 1})
    ->Args({250, 1})
    ->Args({1000, 1})
    ->Args({1000, 100})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
