// The language server's latency: from a change sent to the diagnostics of
// the changed file received, through the framing and JSON-RPC over an
// in-memory connection, for a module of one file with 2,000 resources
// (every tenth with findings). The goal is 50 ms. And the same with the
// module in each of two workspace folders that have their own rule
// configurations, changed in turn: each check applies its folder's first.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/stream.h"
#include "e2e_generate.h"
#include "host/cli/options.h"
#include "host/langserver/framing.h"
#include "host/langserver/jsonrpc.h"
#include "host/langserver/server.h"
#include "host/langserver/text.h"

namespace {

namespace fs = std::filesystem;
using host::langserver::Json;

class Session {
 public:
  Session() {
    auto [ours, theirs] = base::NewMemoryPipe();
    conn_ = std::move(ours);
    std::shared_ptr<base::Stream> server(std::move(theirs));
    log_ = std::tmpfile();
    server_ = std::thread([this, server] {
      host::langserver::Serve(
          options_, [server](char* buf, size_t max) { return server->Read(buf, max); },
          [server](std::string_view bytes) { return server->Write(bytes).ok(); }, log_);
    });
    reader_ = std::make_unique<host::langserver::MessageReader>(
        [this](char* buf, size_t max) { return conn_->Read(buf, max); });
  }
  ~Session() {
    Send({{"jsonrpc", "2.0"}, {"id", 99}, {"method", "shutdown"}});
    Send({{"jsonrpc", "2.0"}, {"method", "exit"}});
    server_.join();
    conn_->Close().Ignore();
    std::fclose(log_);
  }
  void Send(const Json& m) { conn_->Write(host::langserver::Frame(m.dump())).Ignore(); }
  // Reads until the diagnostics of `uri` at `version`; how many it holds.
  size_t Diagnostics(const std::string& uri, int version) {
    for (;;) {
      auto m = reader_->Next();
      if (!m.ok()) return 0;
      Json j = Json::parse(m->body, nullptr, false);
      if (j.value("method", "") == "textDocument/publishDiagnostics" && j["params"]["uri"] == uri &&
          j["params"].value("version", -1) == version) {
        return j["params"]["diagnostics"].size();
      }
    }
  }

 private:
  host::Options options_;
  std::unique_ptr<base::Stream> conn_;
  std::unique_ptr<host::langserver::MessageReader> reader_;
  std::FILE* log_ = nullptr;
  std::thread server_;
};

// Changes typed into the module's file, in each folder in turn (`folders`
// of them, each a workspace folder with a rule configuration of its own;
// none: the module alone, with no workspace folder).
void ChangesToDiagnostics(benchmark::State& state, int folders) {
  const e2e_bench::GeneratedConfig config = e2e_bench::Generate(2000, 1, 10);
  const fs::path dir = fs::temp_directory_path() / ("langserver-bench-" + std::to_string(::getpid()));
  std::vector<std::string> uris;
  Json workspace = Json::array();
  for (int f = 0; f < std::max(folders, 1); ++f) {
    const fs::path in = folders == 0 ? dir : dir / ("f" + std::to_string(f));
    e2e_bench::WriteConfig(config, in);
    if (folders > 0) {
      std::ofstream(in / ".ostrel.hcl") << "rule \"vidozud_eventhub_namespace_invalid_sku\" {\n  severity = \""
                                        << (f % 2 == 0 ? "warning" : "notice") << "\"\n}\n";
      workspace.push_back({{"uri", host::langserver::UriOfPath(in.string())}, {"name", in.filename().string()}});
    }
    uris.push_back(host::langserver::UriOfPath((in / config.files[0].first).string()));
  }
  const std::string& text = config.files[0].second;
  size_t found = 0;
  {
    Session s;
    Json params{{"capabilities", Json::object()}};
    if (folders > 0) params["workspaceFolders"] = workspace;
    s.Send({{"jsonrpc", "2.0"}, {"id", 1}, {"method", "initialize"}, {"params", params}});
    s.Send({{"jsonrpc", "2.0"}, {"method", "initialized"}, {"params", Json::object()}});
    for (const std::string& uri : uris) {
      s.Send({{"jsonrpc", "2.0"}, {"method", "textDocument/didOpen"},
              {"params", {{"textDocument", {{"uri", uri}, {"languageId", "terraform"}, {"version", 1}, {"text", text}}}}}});
      found = s.Diagnostics(uri, 1);
    }
    int version = 1;
    for (auto _ : state) {
      // One character typed at the top of the file: an incremental change;
      // in each folder's file in turn, typed, then taken back.
      const std::string& uri = uris[static_cast<size_t>(version - 1) % uris.size()];
      const bool typed = (static_cast<size_t>(version - 1) / uris.size()) % 2 == 0;
      ++version;
      Json change{{"range", {{"start", {{"line", 0}, {"character", 0}}}, {"end", {{"line", 0}, {"character", 0}}}}},
                  {"text", typed ? "\n" : ""}};
      if (!typed) change["range"]["end"] = {{"line", 1}, {"character", 0}};
      s.Send({{"jsonrpc", "2.0"}, {"method", "textDocument/didChange"},
              {"params", {{"textDocument", {{"uri", uri}, {"version", version}}},
                          {"contentChanges", Json::array({change})}}}});
      benchmark::DoNotOptimize(s.Diagnostics(uri, version));
    }
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
  state.counters["diagnostics"] = static_cast<double>(found);
  state.counters["resources"] = static_cast<double>(config.resources);
}

void BM_ChangeToDiagnostics(benchmark::State& state) { ChangesToDiagnostics(state, 0); }
BENCHMARK(BM_ChangeToDiagnostics)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ChangeToDiagnosticsAcrossFolders(benchmark::State& state) { ChangesToDiagnostics(state, 2); }
BENCHMARK(BM_ChangeToDiagnosticsAcrossFolders)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
