/*
 * Implements both output interfaces by appending each line to its own list under one mutex; the
 * getters return copies, so a test can read while other threads still write.
 */
#pragma once
// Records the lines written to standard output and to the system log.

#include <mutex>
#include <string>
#include <vector>

#include "platform/logging.h"

namespace lumaveil::test {

class CapturedOutput : public StandardOutput, public SystemLog {
 public:
  void writeLine(std::string_view text) override {
    std::lock_guard lock(mutex_);
    stdoutLines_.emplace_back(text);
  }
  void log(std::string_view line) override {
    std::lock_guard lock(mutex_);
    logLines_.emplace_back(line);
  }
  std::vector<std::string> stdoutLines() const {
    std::lock_guard lock(mutex_);
    return stdoutLines_;
  }
  std::vector<std::string> logLines() const {
    std::lock_guard lock(mutex_);
    return logLines_;
  }

 private:
  // It is mutable so that the const getters can lock it.
  mutable std::mutex mutex_;
  std::vector<std::string> stdoutLines_;
  std::vector<std::string> logLines_;
};

}  // namespace lumaveil::test
