// Costs of the value system's hot paths: what evaluating a configuration
// literal and decoding a variable's default take.
#include <benchmark/benchmark.h>

#include "cty/json_type.h"
#include "cty/msgpack.h"
#include "cty/value.h"

namespace {

// Times the bare loop with DoNotOptimize around a counter, as a floor to set the other figures
// against.
void BM_Nothing(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(state.iterations());
}
BENCHMARK(BM_Nothing);

void BM_ParseNumber(benchmark::State& state, const char* text) {
  // The temporary result is destroyed within the iteration, so its clean-up is part of the
  // measured time.
  for (auto _ : state) benchmark::DoNotOptimize(cty::ParseNumberVal(text));
}
BENCHMARK_CAPTURE(BM_ParseNumber, integer, "4096");
BENCHMARK_CAPTURE(BM_ParseNumber, fraction, "0.1");
BENCHMARK_CAPTURE(BM_ParseNumber, exponent, "1.5e300");

void BM_NumberText(benchmark::State& state, const char* text) {
  // Parsed once ahead of the loop, so that only the conversion back to text is timed. The text
  // must be a valid number, as the result is unwrapped unchecked.
  cty::Value v = cty::ParseNumberVal(text).value();
  for (auto _ : state) benchmark::DoNotOptimize(v.AsBigFloat().Text());
}
BENCHMARK_CAPTURE(BM_NumberText, integer, "4096");
BENCHMARK_CAPTURE(BM_NumberText, fraction, "0.1");

void BM_MsgpackObject(benchmark::State& state) {
  cty::Type t = cty::UnmarshalType(R"(["object",{"name":"string","count":"number","tags":["map","string"]}])").value();
  cty::Value v = cty::ObjectVal({{"name", cty::StringVal("vm")},
                                 {"count", cty::NumberIntVal(3)},
                                 {"tags", cty::MapVal({{"env", cty::StringVal("prod")}, {"team", cty::StringVal("x")}})}});
  // Encoding stays outside the timing; the loop only decodes. The value has to fit `t`, attribute
  // for attribute.
  std::string bytes = cty::MarshalMsgpack(v, t).value();
  for (auto _ : state) benchmark::DoNotOptimize(cty::UnmarshalMsgpack(bytes, t));
}
BENCHMARK(BM_MsgpackObject);

void BM_JsonType(benchmark::State& state) {
  // The last element of the outer array lists the optional attributes, here `a`.
  const char* json = R"(["object",{"a":"string","b":["list",["map","number"]],"c":["tuple",["bool","dynamic"]]},["a"]])";
  for (auto _ : state) benchmark::DoNotOptimize(cty::UnmarshalType(json));
}
BENCHMARK(BM_JsonType);

}  // namespace

BENCHMARK_MAIN();
