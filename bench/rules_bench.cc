// Start-up cost of the rule list, and one check of every rule.
#include <benchmark/benchmark.h>

#include "rules/apispec/attribute_rule.h"
#include "rules/apispec/provider.h"
#include "rules/provider.h"
#include "testing/fake_runner.h"

namespace {

// Builds the generated list and the full list from scratch, as program
// start-up does (patterns compile on first use, not here).
void BM_BuildAllRules(benchmark::State& state) {
  for (auto _ : state) {
    ostrel::RuleList generated = rules::apispec::NewRules();
    ostrel::RuleList all = rules::NewRules(generated);
    benchmark::DoNotOptimize(all.data());
  }
}
BENCHMARK(BM_BuildAllRules)->Unit(benchmark::kMicrosecond);

// Every rule sees one failing attribute, so each test and each message
// builder runs once per iteration.
void BM_CheckEveryRule(benchmark::State& state) {
  const ostrel::RuleList& all = rules::Rules();
  testing_support::FakeRunner runner;
  for (const auto& r : all) {
    const auto& rule = dynamic_cast<const rules::apispec::AttributeRule&>(*r);
    if (dynamic_cast<const rules::apispec::RangeRule*>(&rule) ||
        dynamic_cast<const rules::apispec::MinimumRule*>(&rule)) {
      runner.Add(rule.resourceType(), rule.attributeName(), int64_t{-1000000});
    } else {
      runner.Add(rule.resourceType(), rule.attributeName(), std::string("Not-A-Valid_Value.") + std::string(90, 'x'));
    }
  }
  ostrel::BuiltinRuleSet set("vidozud", "0.8.2", all);
  if (!set.ApplyConfig(ostrel::Config{}).ok()) state.SkipWithError("config");
  for (auto _ : state) {
    if (!set.Check(runner).ok()) state.SkipWithError("check failed");
  }
  state.counters["rules"] = static_cast<double>(all.size());
  state.counters["issues"] = static_cast<double>(runner.issues().size()) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_CheckEveryRule)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
