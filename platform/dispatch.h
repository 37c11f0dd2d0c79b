#pragma once
// Dispatch: the main queue, delayed work on it, serial queues and counting semaphores.

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace lumaveil {

using Block = std::function<void()>;

class DispatchQueue {
 public:
  virtual ~DispatchQueue() = default;
  // Runs the block later on this queue, after every block submitted before it.
  virtual void async(Block block) = 0;
};

class DispatchSemaphore {
 public:
  virtual ~DispatchSemaphore() = default;
  virtual void signal() = 0;
  // Blocks until signalled or until the timeout passes; true when it was signalled.
  virtual bool wait(std::chrono::nanoseconds timeout) = 0;
};

class Dispatch {
 public:
  virtual ~Dispatch() = default;
  virtual DispatchQueue& mainQueue() = 0;
  // True on the thread that runs the main queue.
  virtual bool isMainThread() const = 0;
  // Runs the block on the main queue whole seconds from now. Such timers are never cancelled.
  virtual void asyncAfter(int seconds, Block block) = 0;
  virtual std::shared_ptr<DispatchQueue> makeSerialQueue(const std::string& label) = 0;
  virtual std::shared_ptr<DispatchSemaphore> makeSemaphore(long value) = 0;
};

}  // namespace lumaveil
