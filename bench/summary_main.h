// The main of a benchmark program that prints a summary of its own once the
// runs are done (ratios between its cases, which the library's table does
// not give).
#ifndef OSTREL_BENCH_SUMMARY_MAIN_H_
#define OSTREL_BENCH_SUMMARY_MAIN_H_

#include <benchmark/benchmark.h>

inline int RunBenchmarksWithSummary(int argc, char** argv, void (*summary)()) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  summary();
  return 0;
}

#endif  // OSTREL_BENCH_SUMMARY_MAIN_H_
