#pragma once
// Standard output for the system's own diagnostic lines, and the system log (syslog, echoed to
// standard error as the platform's logging call does).

#include <mutex>

#include "platform/logging.h"

namespace lumaveil::linux_platform {

class LinuxStandardOutput : public StandardOutput {
 public:
  void writeLine(std::string_view text) override;

 private:
  std::mutex mutex_;  // lines from several queues never interleave
};

class LinuxSystemLog : public SystemLog {
 public:
  explicit LinuxSystemLog(const char* identity);
  ~LinuxSystemLog() override;
  void log(std::string_view line) override;

 private:
  std::mutex mutex_;
};

}  // namespace lumaveil::linux_platform
