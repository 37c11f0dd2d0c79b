#pragma once
// Where launchd, job blessing and a privileged job keep their files below the system root. The
// stand-ins, the helper daemon and the tests all find each other through these paths.

#include <string>

#include "platform/linux/system_root.h"

namespace lumaveil::linux_platform {

// The installed program of a privileged job: /Library/PrivilegedHelperTools/<label>.
inline std::string privilegedToolPath(const std::string& root, const std::string& label) {
  return root + "/Library/PrivilegedHelperTools/" + label;
}
inline std::string privilegedToolPath(const SystemRoot& root, const std::string& label) {
  return privilegedToolPath(root.path(), label);
}

// The socket that stands for the job's mach service: /var/run/<label>.sock.
inline std::string machServiceSocketPath(const std::string& root, const std::string& label) {
  return root + "/var/run/" + label + ".sock";
}
inline std::string machServiceSocketPath(const SystemRoot& root, const std::string& label) {
  return machServiceSocketPath(root.path(), label);
}

// Where launchd sends the job's standard output and error: /var/log/<label>.log.
inline std::string jobLogPath(const std::string& root, const std::string& label) {
  return root + "/var/log/" + label + ".log";
}

// The folder of the job's logs and journals.
inline std::string logFolder(const std::string& root) {
  return root + "/var/log";
}

}  // namespace lumaveil::linux_platform
