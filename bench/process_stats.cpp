/*
 * Reads per-process figures from /proc without signalling the process. It walks /proc/<pid>/task
 * and sums each thread's schedstat running time, or its voluntary and involuntary switch counts.
 * It also reads VmRSS from the process status file and counts the task entries. The sums return
 * nullopt when no thread could be read, while threadCount returns 0 for a missing process.
 */
#include "bench/process_stats.h"

#include <filesystem>
#include <fstream>
#include <string>

namespace lumaveil::bench {

namespace {

namespace fs = std::filesystem;

// The number after "Field:" in a /proc status file.
std::optional<uint64_t> statusField(const fs::path& status, const std::string& field) {
  std::ifstream in(status);
  std::string line;
  while (std::getline(in, line)) {
    // rfind at position 0 matches only at the start of a line, and stoull skips the spaces and
    // stops at the unit, so "VmRSS:    5120 kB" gives 5120.
    if (line.rfind(field + ":", 0) == 0) return std::stoull(line.substr(field.size() + 1));
  }
  return std::nullopt;
}

fs::path tasksOf(pid_t pid) {
  return fs::path("/proc") / std::to_string(pid) / "task";
}

// The first number of a schedstat file: nanoseconds spent running.
std::optional<uint64_t> runningNanoseconds(const fs::path& schedstat) {
  std::ifstream in(schedstat);
  uint64_t nanoseconds = 0;
  if (!(in >> nanoseconds)) return std::nullopt;
  return nanoseconds;
}

}  // namespace

std::optional<uint64_t> cpuNanoseconds(pid_t pid) {
  std::error_code error;
  uint64_t total = 0;
  bool any = false;
  for (auto it = fs::directory_iterator(tasksOf(pid), error);
       !error && it != fs::directory_iterator(); it.increment(error)) {
    if (auto running = runningNanoseconds(it->path() / "schedstat")) {
      total += *running;
      any = true;
    }
  }
  if (!any) return std::nullopt;
  return total;
}

std::optional<uint64_t> threadCpuNanoseconds(pid_t tid) {
  // /proc/self/task lists only this process's threads, so tid must belong to the caller.
  return runningNanoseconds(fs::path("/proc/self/task") / std::to_string(tid) / "schedstat");
}

std::optional<uint64_t> contextSwitches(pid_t pid) {
  std::error_code error;
  uint64_t total = 0;
  bool any = false;
  for (auto it = fs::directory_iterator(tasksOf(pid), error);
       !error && it != fs::directory_iterator(); it.increment(error)) {
    const fs::path status = it->path() / "status";
    auto voluntary = statusField(status, "voluntary_ctxt_switches");
    auto involuntary = statusField(status, "nonvoluntary_ctxt_switches");
    // A thread whose status lacks either count, for example because the file could not be opened,
    // is skipped rather than failing the whole sum.
    if (!voluntary || !involuntary) continue;
    total += *voluntary + *involuntary;
    any = true;
  }
  if (!any) return std::nullopt;
  return total;
}

std::optional<uint64_t> residentKiB(pid_t pid) {
  return statusField(fs::path("/proc") / std::to_string(pid) / "status", "VmRSS");
}

size_t threadCount(pid_t pid) {
  std::error_code error;
  size_t count = 0;
  for (auto it = fs::directory_iterator(tasksOf(pid), error);
       !error && it != fs::directory_iterator(); it.increment(error)) {
    ++count;
  }
  return count;
}

}  // namespace lumaveil::bench
