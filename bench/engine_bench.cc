// A whole in-process lint of one module beside parsing its files once, in
// the same run: the lint (the module loaded from bytes in memory, its
// variables and instances evaluated, every rule checked, the report
// written) should cost at most a few parses. The summary at the end gives
// lint / parse for each module from this run (medians over repetitions;
// --benchmark_repetitions=9 --benchmark_enable_random_interleaving=true
// keeps a drifting machine from favouring one side).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "e2e_generate.h"
#include "base/log.h"
#include "hcl/hcl.h"
#include "host/config/module.h"
#include "host/engine/check_scope.h"
#include "host/engine/engine.h"
#include "host/eval/evaluator.h"
#include "host/eval/instances.h"
#include "host/report/report.h"
#include "project/project.h"
#include "rules/provider.h"
#include "summary_main.h"

namespace {

const e2e_bench::GeneratedConfig& Config(int64_t which) {
  static const e2e_bench::GeneratedConfig repository = e2e_bench::Generate(10000, 200, 10);
  static const e2e_bench::GeneratedConfig eventhubs = e2e_bench::GenerateEventhubs(32000, 1);
  return which == 0 ? repository : eventhubs;
}

const char* ConfigName(int64_t which) { return which == 0 ? "repository" : "eventhubs"; }

// Seconds per iteration of each repetition, by "parse/NAME" and "lint/NAME".
std::map<std::string, std::vector<double>>& Timings() {
  static auto* timings = new std::map<std::string, std::vector<double>>();
  return *timings;
}

// Times the iterations of `state` from its construction to its end, for
// the summary.
class Timed {
 public:
  Timed(const benchmark::State& state, std::string key) : state_(state), key_(std::move(key)) {}
  ~Timed() {
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0_).count();
    if (state_.iterations() > 0) Timings()[key_].push_back(s / static_cast<double>(state_.iterations()));
  }

 private:
  const benchmark::State& state_;
  std::string key_;
  std::chrono::steady_clock::time_point t0_ = std::chrono::steady_clock::now();
};

int64_t Bytes(const e2e_bench::GeneratedConfig& c) {
  int64_t n = 0;
  for (const auto& [name, text] : c.files) n += static_cast<int64_t>(text.size());
  return n;
}

void BM_ParseFiles(benchmark::State& state) {
  const auto& config = Config(state.range(0));
  {
    Timed timed(state, std::string("parse/") + ConfigName(state.range(0)));
    for (auto _ : state) {
      for (const auto& [name, text] : config.files) {
        hcl::ParsedFile f = hcl::ParseConfig(text, name, hcl::Pos{1, 1, 0});
        benchmark::DoNotOptimize(f.file.Body.native());
      }
    }
  }
  state.SetBytesProcessed(state.iterations() * Bytes(config));
}
BENCHMARK(BM_ParseFiles)->ArgName("eventhubs")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_LintInProcess(benchmark::State& state) {
  const auto& config = Config(state.range(0));
  // As a run without --log-level: the rules' debug lines are not written.
  base::SetLogFilter([](std::string_view) { return false; });
  host::InProcessEngine engine("vidozud", std::string(project::Version), rules::Rules());
  ostrel::MarshalledConfig all;
  all.BodyRange.Filename = ".ostrel.hcl";
  if (!engine.ApplyConfig(all).ok()) state.SkipWithError("cannot configure the rules");
  const host::RuleBlocks blocks;
  size_t issues = 0;
  {
    Timed timed(state, std::string("lint/") + ConfigName(state.range(0)));
    for (auto _ : state) {
      std::unique_ptr<host::Module> module = host::ParseModule("", config.files);
      std::vector<host::LintError> errors;
      host::Evaluator evaluator(*module, host::VariableInputs{}, errors);
      host::InstancePlan plan(*module, evaluator);
      host::ReportInput report;
      for (size_t pass = 0; pass < plan.passes(); ++pass) {
        host::CheckScope scope(*module, evaluator, blocks, &plan, pass);
        if (!engine.Check(scope, report.issues).ok()) state.SkipWithError("a rule failed");
      }
      host::SortIssues(report.issues);
      std::string text = host::RenderReport(host::Format::kCompact, report);
      benchmark::DoNotOptimize(text.data());
      issues = report.issues.size();
    }
  }
  base::SetLogFilter({});
  state.SetBytesProcessed(state.iterations() * Bytes(config));
  state.counters["issues"] = static_cast<double>(issues);
}
BENCHMARK(BM_LintInProcess)->ArgName("eventhubs")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void Summary() {
  std::printf("\nsummary (this run, medians):\n");
  for (const char* name : {"eventhubs", "repository"}) {
    const double parse = Median(Timings()[std::string("parse/") + name]);
    const double lint = Median(Timings()[std::string("lint/") + name]);
    if (parse > 0 && lint > 0) {
      std::printf("  %-12s lint %8.2f ms / parse %8.2f ms = %5.2fx\n", name, lint * 1e3, parse * 1e3, lint / parse);
    }
  }
}

}  // namespace

int main(int argc, char** argv) { return RunBenchmarksWithSummary(argc, argv, Summary); }
