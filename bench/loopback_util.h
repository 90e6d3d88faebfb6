// Loopback TCP helpers shared by the benchmarks that measure beside a raw
// TCP baseline.
#ifndef OSTREL_BENCH_LOOPBACK_UTIL_H_
#define OSTREL_BENCH_LOOPBACK_UTIL_H_

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/os.h"

namespace loopback {

using Clock = std::chrono::steady_clock;

struct TcpPair {
  std::unique_ptr<base::Stream> client;
  std::unique_ptr<base::Stream> server;
};

inline TcpPair Connect() {
  auto listener = base::os::TcpListener::Listen("127.0.0.1", 0);
  if (!listener.ok()) std::abort();
  std::unique_ptr<base::Stream> accepted;
  std::thread t([&] {
    auto a = (*listener)->Accept();
    if (a.ok()) accepted = std::move(*a);
  });
  auto c = base::os::ConnectTcp("127.0.0.1", (*listener)->Port());
  t.join();
  if (!c.ok() || !accepted) std::abort();
  return TcpPair{std::move(*c), std::move(accepted)};
}

struct Percentiles {
  double p50 = 0, p99 = 0;
};

// Sorts `us` and gives its median and 99th percentile, also as counters.
inline Percentiles Report(benchmark::State& state, std::vector<double>& us) {
  Percentiles p;
  if (us.empty()) return p;
  std::sort(us.begin(), us.end());
  p.p50 = us[us.size() / 2];
  p.p99 = us[std::min(us.size() - 1, us.size() * 99 / 100)];
  state.counters["p50_us"] = p.p50;
  state.counters["p99_us"] = p.p99;
  return p;
}

constexpr size_t kPingPayload = 64;  // about the size of a ping call and its reply

// Raw TCP ping-pong of kPingPayload bytes: the baseline for a round trip.
inline Percentiles RawTcpPingPong(benchmark::State& state) {
  TcpPair p = Connect();
  std::thread echo([&] {
    char buf[kPingPayload];
    while (base::ReadFull(*p.server, buf, kPingPayload).ok()) {
      if (!p.server->Write(std::string_view(buf, kPingPayload)).ok()) break;
    }
  });
  std::string msg(kPingPayload, 'x');
  char buf[kPingPayload];
  std::vector<double> us;
  for (auto _ : state) {
    auto t0 = Clock::now();
    if (!p.client->Write(msg).ok() || !base::ReadFull(*p.client, buf, kPingPayload).ok()) state.SkipWithError("io");
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
  }
  p.client->Close().Ignore();
  echo.join();
  return Report(state, us);
}

}  // namespace loopback

#endif  // OSTREL_BENCH_LOOPBACK_UTIL_H_
