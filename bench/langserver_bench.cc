// The language server's latency: from a change sent to the diagnostics of
// the changed file received, through the framing and JSON-RPC over an
// in-memory connection, for a module of one file with 2,000 resources
// (every tenth with findings). The goal is 50 ms.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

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

void BM_ChangeToDiagnostics(benchmark::State& state) {
  const e2e_bench::GeneratedConfig config = e2e_bench::Generate(2000, 1, 10);
  const fs::path dir = fs::temp_directory_path() / ("langserver-bench-" + std::to_string(::getpid()));
  e2e_bench::WriteConfig(config, dir);
  const std::string path = (dir / config.files[0].first).string();
  const std::string uri = host::langserver::UriOfPath(path);
  const std::string& text = config.files[0].second;
  size_t found = 0;
  {
    Session s;
    s.Send({{"jsonrpc", "2.0"}, {"id", 1}, {"method", "initialize"}, {"params", {{"capabilities", Json::object()}}}});
    s.Send({{"jsonrpc", "2.0"}, {"method", "initialized"}, {"params", Json::object()}});
    s.Send({{"jsonrpc", "2.0"}, {"method", "textDocument/didOpen"},
            {"params", {{"textDocument", {{"uri", uri}, {"languageId", "terraform"}, {"version", 1}, {"text", text}}}}}});
    found = s.Diagnostics(uri, 1);
    int version = 1;
    for (auto _ : state) {
      ++version;
      // One character typed at the top of the file: an incremental change.
      Json change{{"range", {{"start", {{"line", 0}, {"character", 0}}}, {"end", {{"line", 0}, {"character", 0}}}}},
                  {"text", version % 2 == 0 ? "\n" : ""}};
      if (version % 2 == 1) change["range"]["end"] = {{"line", 1}, {"character", 0}};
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
BENCHMARK(BM_ChangeToDiagnostics)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
