// lumaveil_bench: the codec, round-trip and idle benchmarks, then a summary of every figure
// beside its target. Takes Google Benchmark's options (--benchmark_filter=... and so on).

#include <benchmark/benchmark.h>

#include <vector>

#include "bench/summary_reporter.h"

int main(int argc, char** argv) {
  // The repetitions of the round trips run in random order, so that a change in the machine's
  // load touches the host and the baseline alike; an explicit option on the command line wins.
  std::vector<char*> args(argv, argv + argc);
  static char interleave[] = "--benchmark_enable_random_interleaving=true";
  args.insert(args.begin() + 1, interleave);
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 2;
  lumaveil::bench::SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return reporter.complete() ? 0 : 1;
}
