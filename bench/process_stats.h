#pragma once
// What /proc says about another process: its context switches and processor time summed over all
// its threads, its resident memory and its thread count. Reading these does not wake the process.

#include <sys/types.h>

#include <cstdint>
#include <optional>

namespace lumaveil::bench {

// voluntary_ctxt_switches + nonvoluntary_ctxt_switches of every task of the process.
std::optional<uint64_t> contextSwitches(pid_t pid);
// Processor time of every task of the process in nanoseconds (schedstat's first field).
std::optional<uint64_t> cpuNanoseconds(pid_t pid);
// The same for one thread of this process.
std::optional<uint64_t> threadCpuNanoseconds(pid_t tid);
// VmRSS in KiB.
std::optional<uint64_t> residentKiB(pid_t pid);
size_t threadCount(pid_t pid);

}  // namespace lumaveil::bench
