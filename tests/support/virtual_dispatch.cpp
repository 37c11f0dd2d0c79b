/*
 * Implements the dispatch interface on a virtual clock. Blocks posted to the main or a serial
 * queue wait in that queue's deque until runUntilIdle drains them, and delayed blocks wait in a
 * deadline-ordered map until advance reaches their deadline. current_ names the queue whose block
 * is running so isMainThread can answer; it is saved and restored around each block so nested runs
 * unwind correctly. A semaphore wait that cannot take the count first drains the serial queues
 * only, then either takes it or moves the clock by the whole timeout, and logs the outcome in
 * waits_.
 */
#include "tests/support/virtual_dispatch.h"

#include <stdexcept>

namespace lumaveil::test {

class VirtualDispatch::Queue : public DispatchQueue {
 public:
  Queue(VirtualDispatch& owner, std::string label) : owner_(owner), label_(std::move(label)) {}
  void async(Block block) override { blocks_.push_back(std::move(block)); }
  VirtualDispatch& owner_;
  std::string label_;
  std::deque<Block> blocks_;
};

class VirtualDispatch::Semaphore : public DispatchSemaphore {
 public:
  Semaphore(VirtualDispatch& owner, long value) : owner_(owner), value_(value) {}
  void signal() override { ++value_; }
  bool wait(std::chrono::nanoseconds timeout) override {
    // The waiting thread is blocked: only other queues can make progress meanwhile.
    if (value_ <= 0) owner_.runBackgroundUntilIdle();
    if (value_ > 0) {
      --value_;
      owner_.waits_.push_back({Duration{0}, true});
      return true;
    }
    owner_.now_ += timeout;
    owner_.waits_.push_back({timeout, false});
    return false;
  }
  VirtualDispatch& owner_;
  long value_;
};

VirtualDispatch::VirtualDispatch() : main_(std::make_shared<Queue>(*this, "main")) {}
VirtualDispatch::~VirtualDispatch() = default;

DispatchQueue& VirtualDispatch::mainQueue() { return *main_; }

bool VirtualDispatch::isMainThread() const { return current_ == nullptr || current_ == main_.get(); }

void VirtualDispatch::asyncAfter(int seconds, Block block) {
  // The sequence number breaks ties, so two timers due at the same second fire in the order they
  // were posted.
  timers_.emplace(std::make_pair(now_ + std::chrono::seconds(seconds), seq_++), std::move(block));
}

std::shared_ptr<DispatchQueue> VirtualDispatch::makeSerialQueue(const std::string& label) {
  auto q = std::make_shared<Queue>(*this, label);
  // Only a weak reference is kept: a queue its owner has dropped is skipped by later drains.
  serial_.push_back(q);
  return q;
}

std::shared_ptr<DispatchSemaphore> VirtualDispatch::makeSemaphore(long value) {
  return std::make_shared<Semaphore>(*this, value);
}

bool VirtualDispatch::runOne(Queue& q) {
  if (q.blocks_.empty()) return false;
  // The block leaves the deque before it runs, so it may post to its own queue without disturbing
  // the front.
  Block block = std::move(q.blocks_.front());
  q.blocks_.pop_front();
  const Queue* previous = current_;
  current_ = &q;
  block();
  current_ = previous;
  return true;
}

void VirtualDispatch::runBackgroundUntilIdle() {
  bool progressed = true;
  while (progressed) {
    progressed = false;
    // Indexing rather than iterators, because a running block may create a serial queue and grow
    // serial_.
    for (size_t i = 0; i < serial_.size(); ++i) {
      if (auto q = serial_[i].lock()) {
        while (runOne(*q)) progressed = true;
      }
    }
  }
}

void VirtualDispatch::runUntilIdle() {
  bool progressed = true;
  while (progressed) {
    progressed = false;
    while (runOne(*main_)) progressed = true;
    for (size_t i = 0; i < serial_.size(); ++i) {
      if (auto q = serial_[i].lock()) {
        while (runOne(*q)) progressed = true;
      }
    }
  }
}

void VirtualDispatch::advance(Duration by) {
  const Duration target = now_ + by;
  runUntilIdle();
  // Example: at 0, advancing 10s with timers at 3s and 12s fires the first with the clock at 3s,
  // leaves the second pending and ends at 10s.
  while (!timers_.empty() && timers_.begin()->first.first <= target) {
    auto it = timers_.begin();
    now_ = it->first.first;
    Block block = std::move(it->second);
    timers_.erase(it);
    const Queue* previous = current_;
    current_ = main_.get();
    block();
    current_ = previous;
    runUntilIdle();
  }
  now_ = target;
}

}  // namespace lumaveil::test
