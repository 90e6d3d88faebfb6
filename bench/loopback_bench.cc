// The plug-in's transport over real loopback TCP, each beside its raw TCP
// baseline measured in the same run: a ping-like RPC round trip through the
// multiplexed session (p50 and p99) against a raw TCP ping-pong of the same
// payload, and throughput through one multiplexed stream against a raw TCP
// stream. A summary with the ratios is printed at the end.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "base/os.h"
#include "loopback_util.h"
#include "pluginserver/gob.h"
#include "pluginserver/mux.h"
#include "pluginserver/rpc.h"

namespace {

using loopback::Clock;
namespace gob = pluginserver::gob;

// Each benchmark stores its figures here under fixed keys, and main reads them after the runs. The
// library may call a benchmark function several times while it looks for an iteration count, so
// the values of the last call stand. A benchmark left out by a filter leaves its keys absent.
std::map<std::string, double> g_results;

using loopback::Connect;
using loopback::TcpPair;

// Report sorts `us` in place, so the samples are no longer in call order afterwards.
void Record(benchmark::State& state, std::vector<double>& us, const std::string& key) {
  loopback::Percentiles p = loopback::Report(state, us);
  g_results[key + "_p50"] = p.p50;
  g_results[key + "_p99"] = p.p99;
}

void BM_RawTcpPingPong(benchmark::State& state) {
  loopback::Percentiles p = loopback::RawTcpPingPong(state);
  g_results["tcp_p50"] = p.p50;
  g_results["tcp_p99"] = p.p99;
}
BENCHMARK(BM_RawTcpPingPong)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_RpcPingOverSession(benchmark::State& state) {
  TcpPair p = Connect();
  auto server = pluginserver::MuxSession::Server(std::move(p.server), pluginserver::MuxConfig{});
  auto client = pluginserver::MuxSession::Client(std::move(p.client), pluginserver::MuxConfig{});
  pluginserver::RpcServer rpc;
  if (!rpc.Register<bool, gob::EmptyStruct>("Control.Ping", [](const bool&, gob::EmptyStruct*) { return base::Error(); })
           .ok()) {
    state.SkipWithError("register");
    return;
  }
  // Serving needs its own thread: the calls below block this one until their replies arrive.
  std::thread serving([&] {
    auto s = server->AcceptStream();
    if (s.ok()) rpc.ServeStream(**s);
  });
  auto stream = client->OpenStream();
  if (!stream.ok()) {
    state.SkipWithError("open");
    return;
  }
  {
    // The client takes over the stream, and the inner scope destroys it before the sessions are
    // closed.
    pluginserver::RpcClient caller(std::move(*stream));
    std::vector<double> us;
    for (auto _ : state) {
      gob::EmptyStruct reply;
      auto t0 = Clock::now();
      if (!caller.Call("Control.Ping", true, &reply).ok()) state.SkipWithError("call");
      // One sample per call, from before the request is sent until the reply is decoded, in
      // microseconds.
      us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    Record(state, us, "rpc");
  }
  // Both sessions are closed before the join, because the thread ends only when ServeStream
  // returns.
  client->Close();
  server->Close();
  serving.join();
}
BENCHMARK(BM_RpcPingOverSession)->UseRealTime()->Unit(benchmark::kMicrosecond);

constexpr size_t kChunk = 64 * 1024;
// 64 MiB, or 1,024 chunks. Keep it a multiple of kChunk: the writer sends whole chunks, so any
// excess would stay unread and be counted by the next transfer on the same stream.
constexpr size_t kTotal = size_t{64} << 20;

// Sends kTotal bytes from `writer` to `reader` and gives bytes per second.
double Transfer(base::Stream& writer, base::Stream& reader) {
  std::string chunk(kChunk, 'y');
  auto t0 = Clock::now();
  // Writing and reading must overlap. On one thread, the writer would stall as soon as the buffers
  // between the two ends were full.
  std::thread send([&] {
    for (size_t sent = 0; sent < kTotal; sent += kChunk) {
      if (!writer.Write(chunk).ok()) return;
    }
  });
  std::vector<char> buf(kChunk);
  size_t got = 0;
  while (got < kTotal) {
    auto n = reader.Read(buf.data(), buf.size());
    // An error or end of stream stops the count early. The rate uses the bytes received, so a
    // short transfer is not credited with kTotal.
    if (!n.ok() || *n == 0) break;
    got += *n;
  }
  send.join();
  double secs = std::chrono::duration<double>(Clock::now() - t0).count();
  return static_cast<double>(got) / secs;
}

void BM_RawTcpThroughput(benchmark::State& state) {
  TcpPair p = Connect();
  double sum = 0;
  for (auto _ : state) sum += Transfer(*p.client, *p.server);
  state.SetBytesProcessed(static_cast<int64_t>(kTotal) * state.iterations());
  // The mean of the per-transfer rates, in units of 10^6 bytes: 900, 1000 and 1100 MB/s give 1000.
  g_results["tcp_MBps"] = sum / static_cast<double>(state.iterations()) / 1e6;
}
BENCHMARK(BM_RawTcpThroughput)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_MuxStreamThroughput(benchmark::State& state) {
  TcpPair p = Connect();
  auto server = pluginserver::MuxSession::Server(std::move(p.server), pluginserver::MuxConfig{});
  auto client = pluginserver::MuxSession::Client(std::move(p.client), pluginserver::MuxConfig{});
  auto out = client->OpenStream();
  if (!out.ok()) {
    state.SkipWithError("open");
    return;
  }
  // The stream is announced with its first data.
  if (!(*out)->Write("!").ok()) state.SkipWithError("write");
  auto in = server->AcceptStream();
  if (!in.ok()) {
    state.SkipWithError("accept");
    return;
  }
  char first;
  // Takes the "!" off the stream before timing. Left there, it would count towards the first
  // transfer and leave one payload byte behind for the next.
  if (!base::ReadFull(**in, &first, 1).ok()) state.SkipWithError("read");
  double sum = 0;
  for (auto _ : state) sum += Transfer(**out, **in);
  state.SetBytesProcessed(static_cast<int64_t>(kTotal) * state.iterations());
  g_results["mux_MBps"] = sum / static_cast<double>(state.iterations()) / 1e6;
  client->Close();
  server->Close();
}
BENCHMARK(BM_MuxStreamThroughput)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // A missing key reads as 0 and is not inserted; the ratios below test their divisor for that
  // reason.
  auto get = [](const char* k) { return g_results.count(k) ? g_results[k] : 0.0; };
  std::printf("\nsummary (same run):\n");
  // The goals are only printed: the exit status is 0 whatever the ratios are.
  std::printf("  RPC round trip p50 %.1f us vs raw TCP %.1f us: %.2fx (goal: within 3x)\n", get("rpc_p50"),
              get("tcp_p50"), get("tcp_p50") > 0 ? get("rpc_p50") / get("tcp_p50") : 0);
  std::printf("  RPC round trip p99 %.1f us vs raw TCP %.1f us: %.2fx\n", get("rpc_p99"), get("tcp_p99"),
              get("tcp_p99") > 0 ? get("rpc_p99") / get("tcp_p99") : 0);
  // Here a higher ratio is better, unlike the latencies above: 600 MB/s against 1000 MB/s prints
  // 0.60.
  std::printf("  stream throughput %.0f MB/s vs raw TCP %.0f MB/s: %.2f of raw (goal: at least 0.5)\n",
              get("mux_MBps"), get("tcp_MBps"), get("tcp_MBps") > 0 ? get("mux_MBps") / get("tcp_MBps") : 0);
  return 0;
}
