#pragma once
// Prints the benchmark tables as usual, then the figures they stand for, each beside its target:
// codec nanoseconds per operation, the host's round trip against the raw ping-pong and their
// ratio, and the idle host's context switches and resident memory.

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace lumaveil::bench {

class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  SummaryReporter() : benchmark::ConsoleReporter(OO_None) {}

  void ReportRuns(const std::vector<Run>& runs) override;
  void Finalize() override;
  // False when some benchmark could not measure (no host, a failed connection).
  bool complete() const { return errors_.empty(); }

 private:
  struct Figure {
    double nanoseconds = 0;
    benchmark::UserCounters counters;
  };

  const Figure* find(const std::string& name) const;
  std::string nanoseconds(const std::string& name) const;
  void printCodec(std::ostream& out) const;
  void printRoundTrip(std::ostream& out, const std::string& placement, const char* label,
                      bool judged) const;
  void printIdle(std::ostream& out, const std::string& name, const char* mode) const;

  std::map<std::string, Figure> figures_;
  std::map<std::string, std::string> errors_;
};

}  // namespace lumaveil::bench
