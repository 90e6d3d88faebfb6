// The RPC layer and the record encoding: a ping-like round trip over a
// memory pipe and over a multiplexed session, and the encode and decode
// throughput of a typical runner response.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/stream.h"
#include "pluginserver/gob.h"
#include "pluginserver/mux.h"
#include "pluginserver/rpc.h"

namespace {

namespace gob = pluginserver::gob;
using pluginserver::RpcClient;
using pluginserver::RpcServer;

struct Pos {
  int64_t Line = 0;
  int64_t Column = 0;
  int64_t Byte = 0;
};
// The macro names the fields again, so a field renamed or removed in the struct must be changed
// here too.
GOB_RECORD(Pos, Line, Column, Byte)

struct Range {
  std::string Filename;
  Pos Start;
  Pos End;
};
GOB_RECORD(Range, Filename, Start, End)

// The shape of "Plugin.Attributes" replies.
struct Attribute {
  std::string Name;
  std::vector<uint8_t> Expr;
  Range ExprRange;
  // The underscore keeps this member from taking the name of its own type, which NameRange below
  // still uses.
  Range Range_;
  Range NameRange;
};
GOB_RECORD(Attribute, Name, Expr, ExprRange, Range_, NameRange)

struct AttributesResponse {
  std::vector<Attribute> Attributes;
  base::Error Err;
};
GOB_RECORD(AttributesResponse, Attributes, Err)

AttributesResponse TypicalResponse(int n) {
  // Err keeps its default value, the same one the ping handler returns for success.
  AttributesResponse r;
  for (int i = 0; i < n; ++i) {
    Attribute a;
    a.Name = "size";
    std::string expr = "\"Standard_DS" + std::to_string(i) + "_v2\"";
    a.Expr.assign(expr.begin(), expr.end());
    a.ExprRange = Range{"main.tf", {i + 3, 10, i * 60 + 40}, {i + 3, 30, i * 60 + 60}};
    a.Range_ = Range{"main.tf", {i + 3, 3, i * 60 + 33}, {i + 3, 30, i * 60 + 60}};
    a.NameRange = Range{"main.tf", {i + 3, 3, i * 60 + 33}, {i + 3, 7, i * 60 + 37}};
    r.Attributes.push_back(std::move(a));
  }
  return r;
}

void BM_EncodeAttributesResponse(benchmark::State& state) {
  AttributesResponse r = TypicalResponse(static_cast<int>(state.range(0)));
  gob::Encoder enc;
  benchmark::DoNotOptimize(enc.Encode(r).ok());  // definitions go out once
  // Drops the definitions along with the first value, so the loop counts value messages only.
  enc.buffer().clear();
  size_t bytes = 0;
  for (auto _ : state) {
    if (!enc.Encode(r).ok()) state.SkipWithError("encode failed");
    // The size is added before the buffer is cleared; without the clear, earlier values would be
    // counted again.
    bytes += enc.buffer().size();
    enc.buffer().clear();
  }
  // `bytes` is already the sum over all iterations, so it is not multiplied here.
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EncodeAttributesResponse)->Arg(1)->Arg(20);

void BM_DecodeAttributesResponse(benchmark::State& state) {
  constexpr int kValues = 256;
  AttributesResponse r = TypicalResponse(static_cast<int>(state.range(0)));
  gob::Encoder enc;
  // One encoder writes all 256 values, so the definitions appear once, at the start of the stream.
  for (int i = 0; i < kValues; ++i) benchmark::DoNotOptimize(enc.Encode(r).ok());
  const std::string stream = enc.buffer();
  size_t values = 0;
  for (auto _ : state) {
    auto in = gob::NewStringReader(stream);
    // Each pass reads the stream from its start and needs a new decoder to learn the definitions
    // again. Their cost is spread over 256 values.
    gob::Decoder dec(in.get());
    for (int i = 0; i < kValues; ++i) {
      // A new object for every value, so building and freeing its strings and vectors is part of
      // the measured time.
      AttributesResponse out;
      if (!dec.Decode(&out).ok()) state.SkipWithError("decode failed");
      benchmark::DoNotOptimize(out);
    }
    values += kValues;
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.size()));
  state.SetItemsProcessed(static_cast<int64_t>(values));
}
BENCHMARK(BM_DecodeAttributesResponse)->Arg(1)->Arg(20);

void RegisterPing(RpcServer& server) {
  // The handler ignores its argument and leaves the reply untouched, so the round trip measures
  // the RPC layer and not any work.
  server.Register<bool, gob::EmptyStruct>("Control.Ping", [](const bool&, gob::EmptyStruct*) {
    return base::Error();
  }).Ignore();
}

// One call at a time: header and argument out, reply back, the call's own
// thread on the server.
void BM_RpcPingMemoryPipe(benchmark::State& state) {
  RpcServer server;
  RegisterPing(server);
  auto [a, b] = base::NewMemoryPipe();
  // The thread borrows the stream through a raw pointer; `a` stays owned by this function and
  // outlives the join.
  std::thread serving([&server, s = a.get()] { server.ServeStream(*s); });
  {
    // The client owns the other end of the pipe. Leaving this scope destroys it, and nothing else
    // here ends the connection before the join, so the scope must not be widened past it.
    RpcClient client(std::move(b));
    for (auto _ : state) {
      gob::EmptyStruct reply;
      if (!client.Call("Control.Ping", true, &reply).ok()) state.SkipWithError("call failed");
    }
  }
  serving.join();
}
BENCHMARK(BM_RpcPingMemoryPipe)->UseRealTime();

// The same over a multiplexed session, as the host reaches the plug-in.
void BM_RpcPingMux(benchmark::State& state) {
  auto [a, b] = base::NewMemoryPipe();
  pluginserver::MuxConfig config;
  // Keeps keepalive traffic out of the timings.
  config.enable_keepalive = false;
  config.log = [](std::string_view) {};
  auto plugin = pluginserver::MuxSession::Server(std::move(a), config);
  auto host = pluginserver::MuxSession::Client(std::move(b), config);
  RpcServer server;
  RegisterPing(server);
  auto opened = host->OpenStream();
  auto accepted = plugin->AcceptStream();
  if (!opened.ok() || !accepted.ok()) {
    state.SkipWithError("no stream");
    return;
  }
  // `accepted` keeps ownership of the stream, so it must live until the thread is joined.
  std::thread serving([&server, s = accepted->get()] { server.ServeStream(*s); });
  {
    RpcClient client(std::move(*opened));
    for (auto _ : state) {
      gob::EmptyStruct reply;
      if (!client.Call("Control.Ping", true, &reply).ok()) state.SkipWithError("call failed");
    }
  }
  // The client is already gone here. The plug-in's session is closed last, after the thread that
  // uses its stream has finished.
  host->Close();
  serving.join();
  plugin->Close();
}
BENCHMARK(BM_RpcPingMux)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
