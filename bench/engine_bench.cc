// A whole in-process lint of one module beside parsing its files once, in
// the same run: the lint (the module loaded from bytes in memory, its
// variables and instances evaluated, every rule checked, the report
// written) should cost at most a few parses.
#include <benchmark/benchmark.h>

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

namespace {

const e2e_bench::GeneratedConfig& Config(int64_t which) {
  static const e2e_bench::GeneratedConfig repository = e2e_bench::Generate(10000, 200, 10);
  static const e2e_bench::GeneratedConfig eventhubs = e2e_bench::GenerateEventhubs(32000, 1);
  return which == 0 ? repository : eventhubs;
}

int64_t Bytes(const e2e_bench::GeneratedConfig& c) {
  int64_t n = 0;
  for (const auto& [name, text] : c.files) n += static_cast<int64_t>(text.size());
  return n;
}

void BM_ParseFiles(benchmark::State& state) {
  const auto& config = Config(state.range(0));
  for (auto _ : state) {
    for (const auto& [name, text] : config.files) {
      hcl::ParsedFile f = hcl::ParseConfig(text, name, hcl::Pos{1, 1, 0});
      benchmark::DoNotOptimize(f.file.Body.native());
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
  base::SetLogFilter({});
  state.SetBytesProcessed(state.iterations() * Bytes(config));
  state.counters["issues"] = static_cast<double>(issues);
}
BENCHMARK(BM_LintInProcess)->ArgName("eventhubs")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
