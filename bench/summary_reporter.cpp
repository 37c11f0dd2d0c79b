/*
 * Extends the console reporter so that, after the usual tables, it prints a summary of what the
 * benchmarks measured. ReportRuns keeps one figure per benchmark name, in nanoseconds together
 * with its user counters. It also records the error of each run that failed. Finalize then looks
 * those figures up by name to print codec times, the round-trip ratio against its target and the
 * idle host's counters, followed by the failures. A name with no figure prints as not measured.
 */
#include "bench/summary_reporter.h"

#include <cstdio>
#include <ostream>

namespace lumaveil::bench {

namespace {

// The one-processor round trip meets its target when the host's median is at most this multiple of
// the raw ping-pong's; for example, 12 us against 9 us gives 1.33, which is met.
constexpr double kRoundTripRatioTarget = 1.5;

// Builds the key shared by figures_ and errors_: the function name, plus "/" and the arguments
// when there are any. The names looked up later, such as "BM_HostRoundTrip/oneCpu", must come out
// in this form.
std::string figureName(const benchmark::BenchmarkReporter::Run& run) {
  const auto& name = run.run_name;
  return name.args.empty() ? name.function_name : name.function_name + "/" + name.args;
}

// Writes the number into a fixed 64-byte buffer; snprintf cuts longer text to fit rather than
// writing past it.
std::string format(const char* pattern, double value) {
  char text[64];
  std::snprintf(text, sizeof text, pattern, value);
  return text;
}

const char* verdict(bool met) {
  return met ? "met" : "MISSED";
}

// A counter the run did not set reads as 0 rather than failing the lookup.
double counter(const benchmark::UserCounters& counters, const char* name) {
  auto it = counters.find(name);
  return it == counters.end() ? 0.0 : it->second.value;
}

}  // namespace

// Repeated benchmarks stand by their median; single runs by themselves.
void SummaryReporter::ReportRuns(const std::vector<Run>& runs) {
  // The base class prints its usual table first; everything below only gathers figures for
  // Finalize.
  benchmark::ConsoleReporter::ReportRuns(runs);
  for (const Run& run : runs) {
    const std::string name = figureName(run);
    // A failed run stores its message under its name and gives no figure; any entry here makes
    // complete() false.
    if (run.error_occurred) {
      errors_[name] = run.error_message;
      continue;
    }
    // Among aggregates, only the median is kept. A plain run is kept only while its name has no
    // figure yet. So when single repetitions are reported, the first one is stored, later ones are
    // skipped, and the median then replaces it.
    const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
    if (!median && (run.run_type == Run::RT_Aggregate || figures_.count(name) != 0)) continue;
    // Wall-clock time where the benchmark asked for it (round trips, idle); otherwise processor
    // time, which other work on a busy machine does not inflate.
    const bool realTime = !run.run_name.time_type.empty();
    const double time = realTime ? run.GetAdjustedRealTime() : run.GetAdjustedCPUTime();
    // Adjusted times are in the run's time unit: dividing by the unit's multiplier gives seconds,
    // and 1e9 turns seconds into nanoseconds. For example, 12.5 us / 1e6 * 1e9 = 12500 ns.
    const double ns = time * 1e9 / benchmark::GetTimeUnitMultiplier(run.time_unit);
    // Assignment replaces any earlier figure under the same name, which is how the median takes
    // the place of a first repetition.
    figures_[name] = Figure{ns, run.counters};
  }
}

// Returns a pointer into figures_ that stays valid while the map is unchanged, or null when the
// benchmark gave no figure.
const SummaryReporter::Figure* SummaryReporter::find(const std::string& name) const {
  auto it = figures_.find(name);
  return it == figures_.end() ? nullptr : &it->second;
}

std::string SummaryReporter::nanoseconds(const std::string& name) const {
  const Figure* figure = find(name);
  return figure ? format("%8.1f ns/op", figure->nanoseconds) : "not measured";
}

void SummaryReporter::printCodec(std::ostream& out) const {
  const std::pair<const char*, const char*> messages[] = {{"\"set_hive\" call", "SetHiveCall"},
                                                          {"success reply", "SuccessReply"},
                                                          {"error reply", "ErrorReply"}};
  // Each pair gives the printed label and the suffix shared by the BM_Encode and BM_Decode
  // benchmark names.
  for (const auto& [label, name] : messages) {
    // Pads the label with spaces to 18 characters so that the encode columns line up; for example,
    // "error reply" (11 characters) gets 7 spaces.
    out << "  codec " << label << ":" << std::string(18 - std::string(label).size(), ' ')
        << "encode " << nanoseconds(std::string("BM_Encode") + name) << "   decode "
        << nanoseconds(std::string("BM_Decode") + name) << "\n";
  }
}

// The target is judged on one processor, where the figure is the work of the two sides; on any
// processor it also carries the machine's wake-up latency and is shown for information.
void SummaryReporter::printRoundTrip(std::ostream& out, const std::string& placement,
                                     const char* label, bool judged) const {
  const Figure* host = find("BM_HostRoundTrip/" + placement);
  const Figure* raw = find("BM_RawRoundTrip/" + placement);
  // Without both figures no ratio can be formed, so the line reports the round trip as not
  // measured.
  if (host == nullptr || raw == nullptr) {
    out << "  round trip \"get_tunnel_version\", " << label << ": not measured\n";
    return;
  }
  // Both figures are wall-clock nanoseconds; for example, 18000 / 12000 prints 1.50, which still
  // counts as met because the test is at most.
  const double ratio = host->nanoseconds / raw->nanoseconds;
  out << "  round trip \"get_tunnel_version\", " << label << ": host "
      << format("%.2f us", host->nanoseconds / 1e3) << ", raw ping-pong "
      << format("%.2f us", raw->nanoseconds / 1e3) << ", ratio " << format("%.2f", ratio);
  if (judged) {
    out << " (target at most " << format("%.1f", kRoundTripRatioTarget) << ": "
        << verdict(ratio <= kRoundTripRatioTarget) << ")";
  } else {
    out << " (for information: includes the machine's wake-up latency)";
  }
  // server_cpu_ns is the host process's processor time on one side and the ping-pong server
  // thread's on the other, each divided per round trip.
  out << "\n    processor time per round trip: host "
      << format("%.2f us", counter(host->counters, "server_cpu_ns") / 1e3)
      << ", ping-pong server thread "
      << format("%.2f us", counter(raw->counters, "server_cpu_ns") / 1e3) << "\n";
}

void SummaryReporter::printIdle(std::ostream& out, const std::string& name,
                                const char* mode) const {
  const Figure* idle = find("BM_HostIdle/" + name);
  if (idle == nullptr) {
    out << "  idle host, " << mode << " mode: not measured\n";
    return;
  }
  // The idle target is exactly zero context switches over the window_s seconds measured; rss_KiB
  // is shown in MiB, so 5120 KiB prints as 5.0 MiB.
  const double switches = counter(idle->counters, "ctx_switches");
  out << "  idle host, " << mode << " mode: " << format("%.0f", switches) << " context switches in "
      << format("%.0f", counter(idle->counters, "window_s"))
      << " s (target 0: " << verdict(switches == 0) << "), resident "
      << format("%.1f MiB", counter(idle->counters, "rss_KiB") / 1024) << ", "
      << format("%.0f", counter(idle->counters, "threads")) << " threads\n";
}

void SummaryReporter::Finalize() {
  // The base class finishes its own output before the summary goes to the same stream.
  benchmark::ConsoleReporter::Finalize();
  std::ostream& out = GetOutputStream();
  out << "\nFigures (repeated benchmarks: the median)\n";
  printCodec(out);
  // These names must match the suffixes the benchmarks register; only the one-processor round trip
  // is judged.
  printRoundTrip(out, "oneCpu", "one processor", true);
  printRoundTrip(out, "anyCpu", "any processor", false);
  printIdle(out, "helper", "helper");
  printIdle(out, "packet_tunnel", "packet-tunnel");
  // errors_ is an ordered map, so failures print in name order, after all figures.
  for (const auto& [name, error] : errors_) out << "  " << name << " failed: " << error << "\n";
  out.flush();
}

}  // namespace lumaveil::bench
