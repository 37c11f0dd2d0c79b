#pragma once
// Dispatch on a virtual clock. Nothing runs by itself: a test drains the queues with
// runUntilIdle() and moves time with advance(). The test body counts as the main thread.

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/dispatch.h"

namespace lumaveil::test {

class VirtualDispatch : public Dispatch {
 public:
  using Duration = std::chrono::nanoseconds;

  VirtualDispatch();
  ~VirtualDispatch() override;

  DispatchQueue& mainQueue() override;
  bool isMainThread() const override;
  void asyncAfter(int seconds, Block block) override;
  std::shared_ptr<DispatchQueue> makeSerialQueue(const std::string& label) override;
  std::shared_ptr<DispatchSemaphore> makeSemaphore(long value) override;

  // Runs every queued block on every queue (not timers in the future) until all are empty.
  void runUntilIdle();
  // Moves the clock forward, firing due timers in deadline order and draining queues after each.
  void advance(Duration by);
  void advanceSeconds(double seconds) {
    advance(std::chrono::duration_cast<Duration>(std::chrono::duration<double>(seconds)));
  }
  Duration now() const { return now_; }
  double nowSeconds() const { return std::chrono::duration<double>(now_).count(); }
  size_t pendingTimers() const { return timers_.size(); }

  // Semaphore waits made so far: how long each blocked, and whether it was signalled.
  struct Wait {
    Duration blocked;
    bool signalled;
  };
  const std::vector<Wait>& waits() const { return waits_; }

  class Queue;
  class Semaphore;

 private:
  friend class Queue;
  friend class Semaphore;
  // Runs queued blocks of the serial queues only (the main thread is blocked in a wait).
  void runBackgroundUntilIdle();
  bool runOne(Queue& q);

  Duration now_{0};
  uint64_t seq_ = 0;
  std::shared_ptr<Queue> main_;
  std::vector<std::weak_ptr<Queue>> serial_;
  std::multimap<std::pair<Duration, uint64_t>, Block> timers_;
  const Queue* current_ = nullptr;
  std::vector<Wait> waits_;
};

}  // namespace lumaveil::test
