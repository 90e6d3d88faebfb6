// The report formats on many findings: N findings on one long line (a
// minified .tf.json, each resource's value beside 200 non-ASCII
// characters), against the same N findings one to a line. The work per
// finding should stay in proportion to what it shows, so the one-line
// report costs about what the one-per-line report does, however long the
// line. The summary at the end gives one line / one per line for each
// format, and the growth from 4,000 to 16,000 findings on one line.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <utility>

#include "host/report/report.h"
#include "summary_main.h"

namespace {

constexpr int64_t kOneLine = 0;
constexpr int64_t kLinePerFinding = 1;

// The file and its findings: one per resource, on its "sku" value.
host::ReportInput Input(size_t n, int64_t layout) {
  std::string accents;
  for (int i = 0; i < 200; ++i) accents += "\xC3\xA9";  // é
  const char* sep = layout == kOneLine ? ", " : ",\n";
  std::string text = "{\"resource\": {\"vidozud_lb\": {";
  host::ReportInput in;
  int64_t line = 1, line_start = 0;
  for (size_t i = 0; i < n; ++i) {
    if (i > 0) {
      text += sep;
      if (layout == kLinePerFinding) {
        ++line;
        line_start = static_cast<int64_t>(text.size());
      }
    }
    text += "\"r" + std::to_string(i) + "\": {\"name\": \"a\", \"sku\": ";
    const int64_t from = static_cast<int64_t>(text.size());
    text += "\"standard\"";
    const int64_t to = static_cast<int64_t>(text.size());
    text += ", \"tags\": {\"t\": \"" + accents + "\"}}";
    in.issues.push_back(host::Issue{"vidozud_lb_invalid_sku", true, "Error", "https://example/sku.md",
                                    "\"standard\" is an invalid value as sku",
                                    hcl::Range{"big.tf.json", {line, from - line_start + 1, from},
                                               {line, to - line_start + 1, to}},
                                    "\"standard\""});
  }
  text += "}}}\n";
  in.sources["big.tf.json"] = std::move(text);
  in.working_directory = "/w";
  return in;
}

const host::ReportInput& Cached(size_t n, int64_t layout) {
  static auto* inputs = new std::map<std::pair<size_t, int64_t>, host::ReportInput>();
  auto [it, fresh] = inputs->try_emplace({n, layout});
  if (fresh) it->second = Input(n, layout);
  return it->second;
}

const host::Format kFormats[] = {host::Format::kDefault, host::Format::kSARIF, host::Format::kHTML};
const char* const kFormatNames[] = {"default", "sarif", "html"};

std::map<std::string, double>& Seconds() {
  static auto* s = new std::map<std::string, double>();
  return *s;
}

std::string Key(int64_t format, size_t n, int64_t layout) {
  return std::string(kFormatNames[format]) + "/" + std::to_string(n) + (layout == kOneLine ? "/one-line" : "/per-line");
}

void BM_Render(benchmark::State& state) {
  const int64_t format = state.range(0);
  const size_t n = static_cast<size_t>(state.range(1));
  const int64_t layout = state.range(2);
  const host::ReportInput& in = Cached(n, layout);
  size_t bytes = 0;
  double total = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    std::string out = host::RenderReport(kFormats[format], in);
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    bytes = out.size();
    benchmark::DoNotOptimize(out);
  }
  state.counters["findings"] = static_cast<double>(n);
  state.counters["line_MiB"] = static_cast<double>(in.sources.at("big.tf.json").size()) / (1 << 20);
  state.counters["report_MiB"] = static_cast<double>(bytes) / (1 << 20);
  Seconds()[Key(format, n, layout)] = total / static_cast<double>(state.iterations());
}

void Args(benchmark::internal::Benchmark* b) {
  b->ArgNames({"format", "findings", "line_per_finding"});
  for (int64_t format = 0; format < 3; ++format) {
    for (int64_t n : {1000, 4000, 16000}) {
      for (int64_t layout : {kOneLine, kLinePerFinding}) b->Args({format, n, layout});
    }
  }
}
BENCHMARK(BM_Render)->Apply(Args)->Unit(benchmark::kMillisecond)->MinTime(0.2);

void Summary() {
  const auto& s = Seconds();
  auto at = [&](const std::string& k) { return s.count(k) ? s.at(k) : 0.0; };
  std::printf("\nsummary (this run):\n");
  for (int64_t format = 0; format < 3; ++format) {
    for (size_t n : {4000, 16000}) {
      const double one = at(Key(format, n, kOneLine)), per = at(Key(format, n, kLinePerFinding));
      if (one > 0 && per > 0) {
        std::printf("  %-8s %6zu findings, one line / one per line: %9.3f s / %9.3f s = %7.2fx\n", kFormatNames[format],
                    n, one, per, one / per);
      }
    }
    const double small = at(Key(format, 4000, kOneLine)), big = at(Key(format, 16000, kOneLine));
    if (small > 0 && big > 0) {
      std::printf("  %-8s one line, 16,000 / 4,000 findings: %7.2fx (4x is linear)\n", kFormatNames[format], big / small);
    }
  }
}

}  // namespace

int main(int argc, char** argv) { return RunBenchmarksWithSummary(argc, argv, Summary); }
