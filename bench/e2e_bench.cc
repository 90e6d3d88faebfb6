// A whole check through the real protocol: the plug-in started as a child,
// the host library serving its runner over loopback TCP, a generated
// configuration. Reports checks per second, time per checked attribute, the
// plug-in's CPU share beside the host's, and how the time grows with the
// size of one file (every evaluation and every issue makes the plug-in fetch
// and re-parse the attribute's whole file).
#include <benchmark/benchmark.h>

#include <chrono>

#include "e2e_session.h"

namespace {

using e2e_bench::AllRules;
using e2e_bench::ProcessCpu;
using e2e_bench::SelfCpu;
using e2e_bench::Session;

void RunChecks(benchmark::State& state, const e2e_bench::GeneratedConfig& config, const ostrel::MarshalledConfig& choice) {
  Session s;
  if (std::string err = s.Open(config, choice); !err.empty()) {
    state.SkipWithError(err.c_str());
    return;
  }
  double host_cpu0 = SelfCpu();
  double plugin_cpu0 = ProcessCpu(s.plugin_pid);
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
  double host_cpu = SelfCpu() - host_cpu0;
  double plugin_cpu = ProcessCpu(s.plugin_pid) - plugin_cpu0;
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
  state.counters["host_cpu_ms_per_check"] = host_cpu * 1e3 / checks;
  state.counters["plugin_cpu_ms_per_check"] = plugin_cpu * 1e3 / checks;
  if (host_cpu + plugin_cpu > 0) state.counters["plugin_cpu_share"] = plugin_cpu / (host_cpu + plugin_cpu);
}

// 2,000 resources over 50 files, every checked resource type present, every
// tenth resource breaking its rules; all 266 rules enabled.
void BM_CheckGeneratedConfiguration(benchmark::State& state) {
  static const e2e_bench::GeneratedConfig config = e2e_bench::Generate(2000, 50, 10);
  state.counters["resource_types"] = static_cast<double>(config.resource_types);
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
