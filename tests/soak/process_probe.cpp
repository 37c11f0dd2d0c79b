/*
 * Reads figures about a process from the Linux /proc text files, given its pid. Each function
 * opens its own file and parses only the fields it needs. An unreadable file, as when the process
 * has ended, gives nothing or an empty result rather than an error. The stat parsers look for the
 * last closing parenthesis, because the name field before it may itself hold spaces or
 * parentheses.
 */
#include "tests/soak/process_probe.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

namespace lumaveil::test {

namespace fs = std::filesystem;

std::optional<long> residentKiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    // This is a prefix test, and std::stol skips the padding and stops at " kB", so "VmRSS:
    // 1234 kB" gives 1234.
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return std::nullopt;
}

std::optional<double> cpuSeconds(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return std::nullopt;
  // After the name: state, then fields 4 to 13, then utime and stime in clock ticks.
  std::istringstream rest(line.substr(line.rfind(')') + 2));
  std::string field;
  // This reads eleven fields, 3 to 13, so the next two reads land on field 14 (utime) and field 15
  // (stime).
  for (int i = 3; i <= 13; ++i) rest >> field;
  unsigned long long user = 0, system = 0;
  if (!(rest >> user >> system)) return std::nullopt;
  // Ticks become seconds here: 250 ticks at 100 ticks per second gives 2.5.
  return static_cast<double>(user + system) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

std::optional<size_t> openDescriptors(pid_t pid) {
  std::error_code error;
  fs::directory_iterator entries("/proc/" + std::to_string(pid) + "/fd", error);
  if (error) return std::nullopt;
  size_t count = 0;
  // If listing fails partway, the function returns nothing rather than a partial count.
  for (auto it = entries; it != fs::directory_iterator(); it.increment(error)) {
    if (error) return std::nullopt;
    ++count;
  }
  return count;
}

std::vector<pid_t> childrenNamed(pid_t parent, const std::string& name) {
  std::vector<pid_t> found;
  std::error_code error;
  // If /proc cannot be opened, the iterator is the end iterator and the result is empty. Entries
  // without a readable stat file are skipped.
  for (const auto& entry : fs::directory_iterator("/proc", error)) {
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // The name sits in parentheses and may hold spaces; the fields after it are plain.
    const auto open = line.find('(');
    const auto close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    if (line.substr(open + 1, close - open - 1) != name) continue;
    std::istringstream rest(line.substr(close + 2));
    char state = 0;
    pid_t ppid = 0;
    rest >> state >> ppid;
    // std::stol(line) reads the leading pid field. Zombies are left out even when the name and
    // parent match.
    if (ppid == parent && state != 'Z') found.push_back(static_cast<pid_t>(std::stol(line)));
  }
  return found;
}

std::string procFile(pid_t pid, const std::string& file) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/" + file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace lumaveil::test
