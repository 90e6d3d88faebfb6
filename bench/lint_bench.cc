// vidozud-lint from process start to exit on a generated repository of
// 10,000 resources in 200 files: wall time, CPU and peak memory of the
// front end and of the plug-in.
//
// The plug-in runs under this program as a wrapper (--wrap-plugin), which
// reaps it and records its own rusage; the front end's peak is its VmHWM,
// sampled until it exits.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "e2e_generate.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

double Seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; }

// Runs the plug-in as a child with this process's handles and environment,
// and writes its peak resident KiB and CPU seconds to `usage_path`.
int WrapPlugin(const char* plugin, const char* usage_path) {
  pid_t pid = 0;
  char* argv[] = {const_cast<char*>(plugin), nullptr};
  if (::posix_spawn(&pid, plugin, nullptr, nullptr, argv, environ) != 0) return 127;
  int status = 0;
  rusage u{};
  while (::wait4(pid, &status, 0, &u) < 0) {
    if (errno != EINTR) return 127;
  }
  std::ofstream(usage_path) << u.ru_maxrss << " " << Seconds(u.ru_utime) + Seconds(u.ru_stime) << "\n";
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// VmHWM of `pid` in KiB; 0 when it cannot be read.
long PeakKiB(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return 0;
}

struct Repo {
  fs::path dir;
  fs::path wrapper;
  fs::path usage;
  fs::path output;
  e2e_bench::GeneratedConfig config;

  Repo() {
    dir = fs::temp_directory_path() / ("lint-bench-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    config = e2e_bench::Generate(10000, 200, 10);
    e2e_bench::WriteConfig(config, dir / "repo");
    usage = dir / "plugin-usage";
    output = dir / "report.txt";
    wrapper = dir / "plugin.sh";
    std::error_code ec;
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    std::ofstream(wrapper) << "#!/bin/sh\nexec '" << self.string() << "' --wrap-plugin '" << PLUGIN_PATH << "' '"
                           << usage.string() << "'\n";
    ::chmod(wrapper.c_str(), 0755);
  }
  ~Repo() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

void BM_LintGeneratedRepository(benchmark::State& state) {
  static Repo repo;
  long host_peak = 0, plugin_peak = 0, both_peak = 0;
  double total_cpu = 0, plugin_cpu = 0;
  int status = -1;
  std::string summary;
  for (auto _ : state) {
    fs::remove(repo.usage);
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addchdir_np(&actions, (repo.dir / "repo").c_str());
    ::posix_spawn_file_actions_addopen(&actions, 1, repo.output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::string plugin = repo.wrapper.string();
    const char* argv[] = {LINT_PATH, "--plugin", plugin.c_str(), "--format", "compact", ".", nullptr};
    pid_t pid = 0;
    int rc = ::posix_spawn(&pid, LINT_PATH, &actions, nullptr, const_cast<char**>(argv), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
      state.SkipWithError("cannot start vidozud-lint");
      break;
    }
    std::atomic<bool> done{false};
    std::atomic<long> sampled{0};
    std::thread sampler([&] {
      while (!done.load()) {
        long kib = PeakKiB(pid);
        if (kib > sampled.load()) sampled.store(kib);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    });
    int wstatus = 0;
    rusage u{};
    while (::wait4(pid, &wstatus, 0, &u) < 0 && errno == EINTR) {
    }
    done.store(true);
    sampler.join();
    status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    state.PauseTiming();
    host_peak = std::max(host_peak, sampled.load());
    both_peak = std::max(both_peak, static_cast<long>(u.ru_maxrss));
    total_cpu += Seconds(u.ru_utime) + Seconds(u.ru_stime);
    std::ifstream in(repo.usage);
    long kib = 0;
    double cpu = 0;
    in >> kib >> cpu;
    plugin_peak = std::max(plugin_peak, kib);
    plugin_cpu += cpu;
    std::ifstream report(repo.output);
    std::string line;
    while (std::getline(report, line)) summary = line;
    state.ResumeTiming();
  }
  if (status != 2) {
    state.SkipWithError(("vidozud-lint ended with status " + std::to_string(status) + ": " + summary).c_str());
    return;
  }
  const double runs = static_cast<double>(state.iterations());
  state.counters["resources"] = static_cast<double>(repo.config.resources);
  state.counters["files"] = static_cast<double>(repo.config.files.size());
  state.counters["attributes"] = static_cast<double>(repo.config.attributes);
  state.counters["issues"] = std::atof(summary.c_str());
  state.counters["host_peak_MiB"] = static_cast<double>(host_peak) / 1024.0;
  state.counters["plugin_peak_MiB"] = static_cast<double>(plugin_peak) / 1024.0;
  state.counters["wait4_maxrss_MiB"] = static_cast<double>(both_peak) / 1024.0;
  state.counters["host_cpu_s"] = (total_cpu - plugin_cpu) / runs;
  state.counters["plugin_cpu_s"] = plugin_cpu / runs;
}
BENCHMARK(BM_LintGeneratedRepository)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(3);

// 300 small modules (six resources in two files each) under one directory.
struct ManyModules {
  fs::path dir;
  ManyModules() {
    dir = fs::temp_directory_path() / ("lint-bench-modules-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    for (int i = 0; i < 300; ++i) {
      e2e_bench::WriteConfig(e2e_bench::Generate(6, 2, 3), dir / "mods" / ("m" + std::to_string(i)));
    }
  }
  ~ManyModules() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

double g_allRules = 0, g_oneRule = 0;

// vidozud-lint --recursive over the modules, with every rule (arg 1) or
// one rule (arg 0) enabled; the summary gives the ratio of the two.
void BM_LintManyModules(benchmark::State& state) {
  static ManyModules tree;
  const bool all = state.range(0) == 1;
  double seconds = 0;
  int status = -1;
  for (auto _ : state) {
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addchdir_np(&actions, tree.dir.c_str());
    ::posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    ::posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<const char*> argv = {LINT_PATH, "--plugin", PLUGIN_PATH, "--recursive", "--format", "compact"};
    if (!all) argv.insert(argv.end(), {"--only", "vidozud_lb_invalid_sku"});
    argv.insert(argv.end(), {".", nullptr});
    auto t0 = std::chrono::steady_clock::now();
    pid_t pid = 0;
    int rc = ::posix_spawn(&pid, LINT_PATH, &actions, nullptr, const_cast<char**>(argv.data()), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
      state.SkipWithError("cannot start vidozud-lint");
      return;
    }
    int wstatus = 0;
    while (::waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
    }
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  }
  if (status != 0 && status != 2) {
    state.SkipWithError(("vidozud-lint ended with status " + std::to_string(status)).c_str());
    return;
  }
  (all ? g_allRules : g_oneRule) = seconds / static_cast<double>(state.iterations());
}
BENCHMARK(BM_LintManyModules)->ArgName("all_rules")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--wrap-plugin") == 0) return WrapPlugin(argv[2], argv[3]);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (g_allRules > 0 && g_oneRule > 0) {
    std::printf("\nsummary (same run): 300 modules, every rule %.0f ms vs one rule %.0f ms: %.2fx (goal: within 3x)\n",
                g_allRules * 1e3, g_oneRule * 1e3, g_allRules / g_oneRule);
  }
  return 0;
}
