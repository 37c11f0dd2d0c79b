// lumaveil_bench: the codec, round-trip and idle benchmarks, then a summary of every figure
// beside its target. Takes Google Benchmark's options (--benchmark_filter=... and so on).

#include <benchmark/benchmark.h>

#include "bench/summary_reporter.h"

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
  lumaveil::bench::SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return reporter.complete() ? 0 : 1;
}
