// The real plug-in process under sustained use, beside a raw TCP baseline
// measured in the same run:
// - a served "Control.Ping" round trip (p50, p99) and the context switches
//   it costs inside the plug-in process (all its threads, from /proc);
// - many checks in one plug-in process: its thread count and resident
//   memory must stay flat (each check's stream stays open, as the host
//   protocol wants, but nothing else of the check may stay).
// A summary with the ratios is printed at the end.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <map>

#include "e2e_session.h"
#include "loopback_util.h"
#include "sdk/plugin/server.h"

namespace {

std::map<std::string, double> g_results;

void BM_RawTcpPingPong(benchmark::State& state) {
  loopback::Percentiles p = loopback::RawTcpPingPong(state);
  g_results["tcp_p50"] = p.p50;
  g_results["tcp_p99"] = p.p99;
}
BENCHMARK(BM_RawTcpPingPong)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_PluginControlPing(benchmark::State& state) {
  e2e_bench::Session s;
  if (std::string err = s.Open(e2e_bench::GenerateEventhubs(1, 1), e2e_bench::AllRules()); !err.empty()) {
    state.SkipWithError(err.c_str());
    return;
  }
  for (int i = 0; i < 100; ++i) s.conn->Ping().Ignore();  // warm
  std::vector<double> us;
  const e2e_bench::ContextSwitches before = e2e_bench::ProcessContextSwitches(s.plugin_pid);
  for (auto _ : state) {
    auto t0 = loopback::Clock::now();
    if (!s.conn->Ping().ok()) state.SkipWithError("ping failed");
    us.push_back(std::chrono::duration<double, std::micro>(loopback::Clock::now() - t0).count());
  }
  const e2e_bench::ContextSwitches after = e2e_bench::ProcessContextSwitches(s.plugin_pid);
  const double calls = static_cast<double>(state.iterations());
  const double switches = static_cast<double>(after.voluntary - before.voluntary) / calls;
  const double preempted = static_cast<double>(after.involuntary - before.involuntary) / calls;
  state.counters["plugin_waits_per_call"] = switches;
  state.counters["plugin_preemptions_per_call"] = preempted;
  loopback::Percentiles p = loopback::Report(state, us);
  g_results["ping_p50"] = p.p50;
  g_results["ping_p99"] = p.p99;
  g_results["ping_switches"] = switches;
  g_results["ping_preempted"] = preempted;
}
BENCHMARK(BM_PluginControlPing)->UseRealTime()->Unit(benchmark::kMicrosecond);

// Start-up as the host sees it: from starting the plug-in to its parsed
// handshake line, then a quit.
void BM_PluginStartToHandshake(benchmark::State& state) {
  if (!plugin::RegisterTypes().ok()) {
    state.SkipWithError("cannot register the wire types");
    return;
  }
  std::vector<double> us;
  for (auto _ : state) {
    auto t0 = loopback::Clock::now();
    auto p = host::PluginProcess::Start(e2e_bench::PluginLaunch());
    if (!p.ok()) {
      state.SkipWithError(p.error().Text().c_str());
      return;
    }
    us.push_back(std::chrono::duration<double, std::micro>(loopback::Clock::now() - t0).count());
    state.PauseTiming();
    (*p)->WaitOrKill(0).error().Ignore();
    state.ResumeTiming();
  }
  g_results["start_p50"] = loopback::Report(state, us).p50;
}
BENCHMARK(BM_PluginStartToHandshake)->UseRealTime()->Unit(benchmark::kMillisecond);

// Checks of a one-resource configuration, all rules enabled, in one plug-in
// process; memory and threads are read after a warm-up.
void BM_ManyChecksOneProcess(benchmark::State& state) {
  e2e_bench::Session s;
  if (std::string err = s.Open(e2e_bench::GenerateEventhubs(1, 1), e2e_bench::AllRules()); !err.empty()) {
    state.SkipWithError(err.c_str());
    return;
  }
  const int checks = static_cast<int>(state.range(0));
  auto check = [&] {
    base::Error err = s.ruleset->Check(s.counting.get());
    s.service->TakeIssues();
    return err;
  };
  for (int i = 0; i < 50; ++i) check().Ignore();  // warm
  const int64_t threads0 = e2e_bench::ProcessThreads(s.plugin_pid);
  const int64_t rss0 = e2e_bench::ProcessRssBytes(s.plugin_pid);
  for (auto _ : state) {
    for (int i = 0; i < checks; ++i) {
      if (base::Error err = check(); !err.ok()) {
        state.SkipWithError(err.Text().c_str());
        return;
      }
    }
  }
  const double total = static_cast<double>(checks) * static_cast<double>(state.iterations());
  const int64_t threads1 = e2e_bench::ProcessThreads(s.plugin_pid);
  const double rss_per_check = static_cast<double>(e2e_bench::ProcessRssBytes(s.plugin_pid) - rss0) / total;
  state.counters["plugin_threads_before"] = static_cast<double>(threads0);
  state.counters["plugin_threads_after"] = static_cast<double>(threads1);
  state.counters["plugin_rss_bytes_per_check"] = rss_per_check;
  g_results["soak_checks"] = total;
  g_results["soak_threads0"] = static_cast<double>(threads0);
  g_results["soak_threads1"] = static_cast<double>(threads1);
  g_results["soak_rss_per_check"] = rss_per_check;
}
BENCHMARK(BM_ManyChecksOneProcess)->Arg(2000)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  auto get = [](const char* k) { return g_results.count(k) ? g_results[k] : 0.0; };
  auto ratio = [&](const char* a, const char* b) { return get(b) > 0 ? get(a) / get(b) : 0.0; };
  std::printf("\nsummary (same run):\n");
  std::printf("  Control.Ping p50 %.1f us vs raw TCP %.1f us: %.2fx (goal: within 2x)\n", get("ping_p50"),
              get("tcp_p50"), ratio("ping_p50", "tcp_p50"));
  std::printf("  Control.Ping p99 %.1f us vs raw TCP %.1f us: %.2fx (goal: within 3x)\n", get("ping_p99"),
              get("tcp_p99"), ratio("ping_p99", "tcp_p99"));
  std::printf("  start-up to the handshake p50 %.1f ms\n", get("start_p50") / 1000);
  std::printf("  context switches in the plug-in per served ping: %.2f waits (goal: at most 2), %.2f preemptions\n",
              get("ping_switches"), get("ping_preempted"));
  std::printf("  %.0f checks in one plug-in process: threads %.0f -> %.0f, resident memory %+.0f bytes per check "
              "(goal: flat threads, under 2048 bytes)\n",
              get("soak_checks"), get("soak_threads0"), get("soak_threads1"), get("soak_rss_per_check"));
  return 0;
}
