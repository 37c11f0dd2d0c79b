/*
 * Checks whether a file exists below the system root using stat, and reports the process id.
 */
#include "platform/linux/linux_file_manager.h"

#include <sys/stat.h>
#include <unistd.h>

namespace lumaveil::linux_platform {

bool LinuxFileManager::fileExistsAtPath(const std::string& path) const {
  struct stat info {};
  // Any stat failure counts as absent, and directories count as present.
  return ::stat(root_.map(path).c_str(), &info) == 0;
}

int32_t LinuxProcessInfo::processIdentifier() const { return static_cast<int32_t>(::getpid()); }

}  // namespace lumaveil::linux_platform
