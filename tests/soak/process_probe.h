#pragma once
// What /proc shows of a running process: its resident memory, its open descriptors, its
// children, and the raw text of its command line and environment.

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace lumaveil::test {

// VmRSS in KiB; nothing once the process has gone.
std::optional<long> residentKiB(pid_t pid);
// User and system processor time the process has used, in seconds.
std::optional<double> cpuSeconds(pid_t pid);
// Entries of /proc/<pid>/fd; nothing once the process has gone.
std::optional<size_t> openDescriptors(pid_t pid);
// Live processes whose parent is `parent` and whose name (as in /proc/<pid>/stat) is `name`.
std::vector<pid_t> childrenNamed(pid_t parent, const std::string& name);
// /proc/<pid>/<file> as it is (NUL separators kept); empty when unreadable.
std::string procFile(pid_t pid, const std::string& file);

}  // namespace lumaveil::test
