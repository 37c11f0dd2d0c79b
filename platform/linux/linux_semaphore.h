#pragma once
// A counting semaphore with a timed wait.

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "platform/dispatch.h"

namespace lumaveil {

class LinuxSemaphore : public DispatchSemaphore {
 public:
  explicit LinuxSemaphore(long value) : value_(value) {}
  void signal() override;
  bool wait(std::chrono::nanoseconds timeout) override;

 private:
  std::mutex mutex_;
  std::condition_variable signalled_;
  long value_;
};

}  // namespace lumaveil
