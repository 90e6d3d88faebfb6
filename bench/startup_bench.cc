// Start-up cost of the plug-in: from exec to the handshake line on its
// standard output, beside the exec of trivial programs that print one line
// (a C one, and a C++ one built and linked like the plug-in), and the
// resident memory of the started, idle process. The release configuration
// (-DOSTREL_STATIC_DEPS=ON -DOSTREL_PIE=OFF) is the one that ships; in the
// default one the shared OpenSSL's relocation alone costs the plug-in
// milliseconds where page faults are slow.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "base/os.h"
#include "pluginserver/handshake.h"
#include "pluginserver/tls.h"

namespace {

namespace os = base::os;

struct Program {
  std::string path;
  std::vector<std::string> args;
  std::vector<std::pair<std::string, std::string>> env;
};

Program Plugin(const char* path, bool tls) {
  Program p{path, {}, {{std::string(pluginserver::kCookieKey), std::string(pluginserver::kCookieValue)}}};
  if (tls) {
    static const std::string cert = [] {
      auto pem = pluginserver::tls::GenerateCertificate();
      return pem.ok() ? pem->cert : std::string();
    }();
    p.env.emplace_back("PLUGIN_CLIENT_CERT", cert);
  }
  return p;
}

// Starts `program` and reads its standard output up to the first line feed.
std::unique_ptr<os::ChildProcess> StartToFirstLine(const Program& program, std::string* line) {
  os::ChildOptions opts;
  opts.path = program.path;
  opts.args = program.args;
  opts.set_env = program.env;
  opts.unset_env = {"PLUGIN_MIN_PORT", "PLUGIN_MAX_PORT", "PLUGIN_PROTOCOL_VERSIONS", "PLUGIN_CLIENT_CERT"};
  auto child = os::ChildProcess::Start(opts);
  if (!child.ok()) return nullptr;
  line->clear();
  char buf[512];
  while (line->find('\n') == std::string::npos) {
    auto n = os::Read((*child)->stdout_read(), buf, sizeof buf);
    if (!n.ok() || *n == 0) break;
    line->append(buf, *n);
  }
  return std::move(*child);
}

void RunExecToLine(benchmark::State& state, const Program& program, bool measure_memory) {
  std::string line;
  for (auto _ : state) {
    auto child = StartToFirstLine(program, &line);
    state.PauseTiming();
    if (!child || line.find('\n') == std::string::npos) {
      state.SkipWithError("no line on standard output");
      break;
    }
    child->Kill().Ignore();
    child->Wait(-1).error().Ignore();
    state.ResumeTiming();
  }
  if (measure_memory) {
    auto child = StartToFirstLine(program, &line);
    if (child) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      auto rss = child->ResidentBytes();
      if (rss.ok()) state.counters["idle_rss_KiB"] = static_cast<double>(*rss) / 1024.0;
    }
  }
}

void BM_TrivialProgramExecToLine(benchmark::State& state) {
  RunExecToLine(state, Program{"/bin/echo", {"1|8|tcp|127.0.0.1:1|netrpc|"}, {}}, true);
}
BENCHMARK(BM_TrivialProgramExecToLine)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_TrivialCxxProgramExecToLine(benchmark::State& state) {
  RunExecToLine(state, Program{STARTUP_TRIVIAL_PATH, {}, {}}, true);
}
BENCHMARK(BM_TrivialCxxProgramExecToLine)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_PluginExecToHandshakeLine(benchmark::State& state) {
  RunExecToLine(state, Plugin(STARTUP_PLUGIN_PATH, false), true);
}
BENCHMARK(BM_PluginExecToHandshakeLine)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_PluginExecToHandshakeLineWithTls(benchmark::State& state) {
  RunExecToLine(state, Plugin(STARTUP_PLUGIN_PATH, true), true);
}
BENCHMARK(BM_PluginExecToHandshakeLineWithTls)->Unit(benchmark::kMicrosecond)->UseRealTime();

#ifdef RULESET_PLUGIN_PATH
// The shipped plug-in; its rules are built on the host's first call.
void BM_RulesetPluginExecToHandshakeLine(benchmark::State& state) {
  RunExecToLine(state, Plugin(RULESET_PLUGIN_PATH, false), true);
}
BENCHMARK(BM_RulesetPluginExecToHandshakeLine)->Unit(benchmark::kMicrosecond)->UseRealTime();
#endif

}  // namespace

BENCHMARK_MAIN();
