/*
 * Implements dispatch on a single Asio io_context that the main thread runs, creating serial
 * queues and semaphores on demand.
 */
#include "platform/linux/linux_dispatch.h"

#include <algorithm>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <chrono>
#include <memory>

#include "platform/linux/linux_semaphore.h"
#include "platform/linux/linux_serial_queue.h"

namespace lumaveil {

LinuxDispatch::LinuxDispatch()
    : work_(io_.get_executor()), main_(io_), mainThread_(std::this_thread::get_id()) {}

LinuxDispatch::~LinuxDispatch() = default;

bool LinuxDispatch::isMainThread() const {
  return std::this_thread::get_id() == mainThread_.load(std::memory_order_acquire);
}

void LinuxDispatch::run() {
  // This release store pairs with the acquire in isMainThread, so other threads see the new main
  // thread.
  mainThread_.store(std::this_thread::get_id(), std::memory_order_release);
  runQueueLoop(io_, "main");
}

// The deadline counts from the call; the timer itself is made on the main thread, which owns
// it until it fires.
void LinuxDispatch::asyncAfter(int seconds, Block block) {
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(std::max(seconds, 0));
  auto arm = [this, deadline, block = std::move(block)]() mutable {
    auto timer = std::make_shared<asio::steady_timer>(io_, deadline);
    // The handler holds the timer, which keeps it alive until the wait completes; an aborted wait
    // drops the block.
    timer->async_wait([timer, block = std::move(block)](const asio::error_code& error) {
      if (!error) block();
    });
  };
  if (isMainThread()) {
    arm();
  } else {
    asio::post(io_, std::move(arm));
  }
}

std::shared_ptr<DispatchQueue> LinuxDispatch::makeSerialQueue(const std::string& label) {
  // Each call starts a new thread.
  return std::make_shared<LinuxSerialQueue>(label);
}

std::shared_ptr<DispatchSemaphore> LinuxDispatch::makeSemaphore(long value) {
  return std::make_shared<LinuxSemaphore>(value);
}

}  // namespace lumaveil
