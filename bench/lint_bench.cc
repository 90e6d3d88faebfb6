// vidozud-lint from process start to exit on generated configurations, with
// the built-in rules (engine 0, in this process) and with the plug-in
// (engine 1, --plugin): wall time per run, and the front end's peak
// resident memory (the plug-in's process is not counted).
//
// The workloads: one file of N resources; 2,000 resources in 50 files;
// many one-resource modules with every rule or one rule; a generated
// repository of 10,000 resources of every checked type in 200 files; a
// baseline of N findings none of which is found any more, in each format
// that reports them one by one. The summary at the end gives the ratios
// that matter, all from this one run.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "e2e_generate.h"
#include "summary_main.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

struct Run {
  double seconds = 0;
  long peak_kib = 0;
  int status = -1;
};

// One whole run of vidozud-lint in `dir`, its output thrown away.
Run RunLint(const fs::path& dir, std::vector<std::string> args, bool plugin) {
  if (plugin) args.insert(args.begin(), {"--plugin", PLUGIN_PATH});
  std::vector<const char*> argv{LINT_PATH};
  for (const std::string& a : args) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  ::posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  ::posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  Run r;
  const auto t0 = std::chrono::steady_clock::now();
  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, LINT_PATH, &actions, nullptr, const_cast<char**>(argv.data()), environ);
  ::posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return r;
  int wstatus = 0;
  rusage u{};
  while (::wait4(pid, &wstatus, 0, &u) < 0 && errno == EINTR) {
  }
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  r.peak_kib = u.ru_maxrss;
  r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  return r;
}

// A directory of generated inputs, made once per workload and removed at
// exit.
struct Workspace {
  fs::path root = fs::temp_directory_path() / ("lint-bench-" + std::to_string(::getpid()));
  ~Workspace() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  fs::path Make(const std::string& name, const std::function<void(const fs::path&)>& write) {
    fs::path dir = root / name;
    if (!fs::exists(dir)) write(dir);
    return dir;
  }
};

Workspace& Inputs() {
  static Workspace w;
  return w;
}

// Mean seconds and peak memory per benchmark, for the summary.
std::map<std::string, Run>& Results() {
  static auto* r = new std::map<std::string, Run>();
  return *r;
}

size_t Bytes(const fs::path& dir) {
  size_t n = 0;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (e.is_regular_file()) n += e.file_size();
  }
  return n;
}

// Runs `args` in `dir` for each iteration; records the mean and the peak.
void Measure(benchmark::State& state, const std::string& key, const fs::path& dir, const std::vector<std::string>& args,
             bool plugin) {
  Run total;
  for (auto _ : state) {
    Run r = RunLint(dir, args, plugin);
    if (r.status != 0 && r.status != 2) {
      state.SkipWithError(("vidozud-lint ended with status " + std::to_string(r.status)).c_str());
      return;
    }
    total.seconds += r.seconds;
    total.peak_kib = std::max(total.peak_kib, r.peak_kib);
    state.SetIterationTime(r.seconds);
  }
  total.seconds /= static_cast<double>(state.iterations());
  const double input = static_cast<double>(Bytes(dir));
  state.counters["input_MiB"] = input / (1 << 20);
  state.counters["peak_MiB"] = static_cast<double>(total.peak_kib) / 1024.0;
  state.counters["peak_per_input"] = static_cast<double>(total.peak_kib) * 1024.0 / input;
  Results()[key] = total;
}

const char* EngineName(int64_t engine) { return engine == 0 ? "in-process" : "plug-in"; }

// One file of N resources of one type, two checked attributes each.
void BM_OneFile(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  fs::path dir = Inputs().Make("one-" + std::to_string(n), [&](const fs::path& d) {
    e2e_bench::WriteConfig(e2e_bench::GenerateEventhubs(n, 1), d);
  });
  Measure(state, std::string("one-file/") + std::to_string(n) + "/" + EngineName(state.range(1)), dir,
          {"-f", "compact", "."}, state.range(1) == 1);
}
BENCHMARK(BM_OneFile)
    ->ArgNames({"resources", "engine"})
    ->Args({2000, 0})
    ->Args({8000, 0})
    ->Args({32000, 0})
    ->Args({150000, 0})
    ->Args({2000, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(3);
// The plug-in's cost grows faster than the input: once is enough.
BENCHMARK(BM_OneFile)->ArgNames({"resources", "engine"})->Args({8000, 1})->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

// 2,000 resources in 50 files.
void BM_FiftyFiles(benchmark::State& state) {
  fs::path dir = Inputs().Make("fifty", [](const fs::path& d) {
    e2e_bench::WriteConfig(e2e_bench::GenerateEventhubs(2000, 50), d);
  });
  Measure(state, std::string("fifty-files/") + EngineName(state.range(0)), dir, {"-f", "compact", "."},
          state.range(0) == 1);
}
BENCHMARK(BM_FiftyFiles)->ArgName("engine")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

// N modules of one resource each, linted with --recursive, with every rule
// or one rule.
void BM_ManyModules(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  const bool all = state.range(1) == 1;
  fs::path dir = Inputs().Make("modules-" + std::to_string(n), [&](const fs::path& d) {
    for (size_t i = 0; i < n; ++i) {
      e2e_bench::WriteConfig(e2e_bench::GenerateEventhubs(1, 1), d / ("m" + std::to_string(i)));
    }
  });
  std::vector<std::string> args{"--recursive", "-f", "compact"};
  if (!all) args.insert(args.end(), {"--only", "vidozud_eventhub_namespace_invalid_sku"});
  args.push_back(".");
  Measure(state,
          "modules/" + std::to_string(n) + "/" + (all ? "all" : "one") + "/" + EngineName(state.range(2)), dir, args,
          state.range(2) == 1);
}
BENCHMARK(BM_ManyModules)
    ->ArgNames({"modules", "all_rules", "engine"})
    ->Args({300, 0, 0})
    ->Args({300, 1, 0})
    ->Args({300, 0, 1})
    ->Args({300, 1, 1})
    ->Args({2000, 1, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(3);

// 10,000 resources of every checked type in 200 files, every tenth with
// values that break its rules.
void BM_GeneratedRepository(benchmark::State& state) {
  fs::path dir = Inputs().Make("repository", [](const fs::path& d) {
    e2e_bench::WriteConfig(e2e_bench::Generate(10000, 200, 10), d);
  });
  Measure(state, std::string("repository/") + EngineName(state.range(0)), dir, {"-f", "compact", "."},
          state.range(0) == 1);
}
BENCHMARK(BM_GeneratedRepository)->ArgName("engine")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

// A module without findings and a baseline of N findings (the most a
// baseline may hold: 1,048,576), all absent: the SARIF report has a result
// for each, the JSON report an entry. Peak memory should stay a small
// multiple of the baseline and the report, not of the findings' documents.
void BM_AbsentBaseline(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  const char* format = state.range(1) == 0 ? "sarif" : state.range(1) == 1 ? "json" : "compact";
  fs::path dir = Inputs().Make("absent-" + std::to_string(n), [&](const fs::path& d) {
    fs::create_directories(d);
    std::ofstream(d / "main.tf") << "variable \"x\" {}\n";
    std::ofstream out(d / "baseline.json", std::ios::binary);
    out << R"({"formatVersion":1,"tool":"vidozud-lint","toolVersion":"0","findings":[)";
    for (size_t i = 0; i < n; ++i) {
      out << (i ? "," : "") << R"({"rule":"vidozud_lb_x","file":"a.tf","fingerprint":")" << std::hex << i << std::dec
          << "\"}";
    }
    out << "]}\n";
  });
  Measure(state, std::string("absent/") + std::to_string(n) + "/" + format, dir,
          {"--baseline", "baseline.json", "-f", format, "."}, false);
}
BENCHMARK(BM_AbsentBaseline)
    ->ArgNames({"findings", "format"})
    ->Args({1 << 20, 0})
    ->Args({1 << 20, 1})
    ->Args({1 << 20, 2})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1);

void Summary() {
  const auto& r = Results();
  auto seconds = [&](const std::string& k) { return r.count(k) ? r.at(k).seconds : 0.0; };
  auto ratio = [&](const char* what, const std::string& a, const std::string& b) {
    if (seconds(a) > 0 && seconds(b) > 0) {
      std::printf("  %-58s %8.3f s / %8.3f s = %6.2fx\n", what, seconds(a), seconds(b), seconds(a) / seconds(b));
    }
  };
  std::printf("\nsummary (this run):\n");
  ratio("one file 32,000 / 8,000 resources, in-process", "one-file/32000/in-process", "one-file/8000/in-process");
  ratio("one file 8,000 resources, plug-in / in-process", "one-file/8000/plug-in", "one-file/8000/in-process");
  ratio("one file 2,000 resources, plug-in / in-process", "one-file/2000/plug-in", "one-file/2000/in-process");
  ratio("2,000 resources in 50 files, plug-in / in-process", "fifty-files/plug-in", "fifty-files/in-process");
  ratio("300 modules, all rules / one rule, in-process", "modules/300/all/in-process", "modules/300/one/in-process");
  ratio("300 modules, all rules / one rule, plug-in", "modules/300/all/plug-in", "modules/300/one/plug-in");
  ratio("generated repository, plug-in / in-process", "repository/plug-in", "repository/in-process");
  for (const char* k : {"one-file/32000/in-process", "one-file/150000/in-process", "fifty-files/in-process",
                        "modules/2000/all/in-process", "absent/1048576/sarif", "absent/1048576/json",
                        "absent/1048576/compact"}) {
    if (r.count(k)) std::printf("  %-58s %8.3f s, peak %.0f MiB\n", k, r.at(k).seconds, r.at(k).peak_kib / 1024.0);
  }
}

}  // namespace

int main(int argc, char** argv) { return RunBenchmarksWithSummary(argc, argv, Summary); }
