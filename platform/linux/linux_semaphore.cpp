#include "platform/linux/linux_semaphore.h"

namespace lumaveil {

// Notifying under the lock: a waiter that wakes may destroy the semaphore at once, which must
// not happen while this call still touches it.
void LinuxSemaphore::signal() {
  std::lock_guard lock(mutex_);
  ++value_;
  signalled_.notify_one();
}

bool LinuxSemaphore::wait(std::chrono::nanoseconds timeout) {
  using Clock = std::chrono::steady_clock;
  std::unique_lock lock(mutex_);
  auto available = [this] { return value_ > 0; };
  // A timeout too long to add to the clock means "wait for ever".
  if (timeout > std::chrono::hours(24 * 365 * 100)) {
    signalled_.wait(lock, available);
  } else if (!signalled_.wait_until(lock, Clock::now() + timeout, available)) {
    return false;
  }
  --value_;
  return true;
}

}  // namespace lumaveil
