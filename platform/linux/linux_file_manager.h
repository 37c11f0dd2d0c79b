#pragma once
// Files as the logic sees them: system paths resolve below the system root.

#include "platform/bundle.h"
#include "platform/linux/system_root.h"

namespace lumaveil::linux_platform {

class LinuxFileManager : public FileManager {
 public:
  explicit LinuxFileManager(const SystemRoot& root) : root_(root) {}
  bool fileExistsAtPath(const std::string& path) const override;

 private:
  const SystemRoot& root_;
};

class LinuxProcessInfo : public ProcessInfo {
 public:
  int32_t processIdentifier() const override;
};

}  // namespace lumaveil::linux_platform
