/*
 * Pins the calling thread, and every thread listed under the other process's /proc task folder, to
 * the highest processor the caller may use. Each task's earlier mask is recorded so the destructor
 * can put it back. applied_ turns false if any step fails, while the threads already pinned stay
 * pinned and recorded.
 */
#include "bench/cpu_placement.h"

#include <filesystem>
#include <string>

namespace lumaveil::bench {

namespace {

namespace fs = std::filesystem;

// The highest processor this thread may run on: the one least likely to be CPU 0's housekeeping.
int lastAllowedCpu(const cpu_set_t& allowed) {
  // Scans downward from CPU_SETSIZE - 1, so an allowed set of {0, 1, 2, 3} yields 3.
  for (int cpu = CPU_SETSIZE - 1; cpu >= 0; --cpu) {
    if (CPU_ISSET(cpu, &allowed)) return cpu;
  }
  return -1;
}

}  // namespace

CpuPlacement::CpuPlacement(Placement placement, pid_t otherProcess) {
  if (placement == Placement::anyCpu) return;
  cpu_set_t allowed;
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0 || (cpu_ = lastAllowedCpu(allowed)) < 0) {
    applied_ = false;
    return;
  }
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(cpu_, &one);
  applied_ = pin(0, one);
  std::error_code error;
  const fs::path tasks = fs::path("/proc") / std::to_string(otherProcess) / "task";
  for (auto it = fs::directory_iterator(tasks, error); !error && it != fs::directory_iterator();
       it.increment(error)) {
    // pin is evaluated first, so it still runs for every later thread, while the && keeps applied_
    // false once any thread has failed.
    applied_ = pin(static_cast<pid_t>(std::stol(it->path().filename().string())), one) && applied_;
  }
}

bool CpuPlacement::pin(pid_t task, const cpu_set_t& mask) {
  cpu_set_t before;
  if (sched_getaffinity(task, sizeof before, &before) != 0) return false;
  if (sched_setaffinity(task, sizeof mask, &mask) != 0) return false;
  // std::map::emplace keeps the first entry for a task, so pinning the same task twice does not
  // overwrite its original mask.
  saved_.emplace(task, before);
  return true;
}

CpuPlacement::~CpuPlacement() {
  for (const auto& [task, mask] : saved_) sched_setaffinity(task, sizeof mask, &mask);
}

}  // namespace lumaveil::bench
