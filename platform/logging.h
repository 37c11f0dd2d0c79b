#pragma once
// The host's two diagnostic outlets: standard output and the system log.

#include <string_view>

namespace lumaveil {

class StandardOutput {
 public:
  virtual ~StandardOutput() = default;
  // Writes the text and one line feed, as one write.
  virtual void writeLine(std::string_view text) = 0;
};

class SystemLog {
 public:
  virtual ~SystemLog() = default;
  // NSLog: one line to the system log.
  virtual void log(std::string_view line) = 0;
};

}  // namespace lumaveil
