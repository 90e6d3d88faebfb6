// Throughput through one multiplexed stream, beside the in-memory pipe that
// carries the session (the baseline: what the multiplexer adds is framing,
// flow control and one copy into each frame).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/stream.h"
#include "pluginserver/mux.h"

namespace {

constexpr size_t kTotal = 16 << 20;  // bytes per iteration

// Writes kTotal bytes in writes of `chunk` on one thread, reads them on this
// one.
void Transfer(benchmark::State& state, base::Stream& out, base::Stream& in, size_t chunk) {
  const std::string block(chunk, 'x');
  std::vector<char> buf(1 << 20);
  for (auto _ : state) {
    std::thread writer([&] {
      for (size_t sent = 0; sent < kTotal; sent += chunk) out.Write(block).Ignore();
    });
    size_t got = 0;
    while (got < kTotal) {
      auto r = in.Read(buf.data(), buf.size());
      if (!r.ok() || *r == 0) {
        state.SkipWithError("stream ended early");
        break;
      }
      got += *r;
    }
    writer.join();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kTotal);
}

void BM_RawPipe(benchmark::State& state) {
  auto [a, b] = base::NewMemoryPipe();
  Transfer(state, *a, *b, static_cast<size_t>(state.range(0)));
}

void BM_MuxStream(benchmark::State& state) {
  auto [a, b] = base::NewMemoryPipe();
  pluginserver::MuxConfig config;
  config.enable_keepalive = false;
  auto client = pluginserver::MuxSession::Client(std::move(a), config);
  auto server = pluginserver::MuxSession::Server(std::move(b), config);
  auto out = client->OpenStream();
  auto in = server->AcceptStream();
  if (!out.ok() || !in.ok()) {
    state.SkipWithError("no stream");
    return;
  }
  Transfer(state, **out, **in, static_cast<size_t>(state.range(0)));
}

BENCHMARK(BM_RawPipe)->Arg(4 << 10)->Arg(64 << 10)->Arg(1 << 20)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MuxStream)->Arg(4 << 10)->Arg(64 << 10)->Arg(1 << 20)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
