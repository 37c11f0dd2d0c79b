#pragma once
// Dispatch on Asio: the main queue is an io_context that the main thread runs until stop();
// delayed blocks are steady timers on it; each serial queue has a thread of its own. Nothing
// wakes the loop while there is no work: no polling, no periodic timer.

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <atomic>
#include <thread>

#include "platform/dispatch.h"
#include "platform/linux/asio_queue.h"

namespace lumaveil {

class LinuxDispatch : public Dispatch {
 public:
  // The constructing thread counts as the main thread until run() is called.
  LinuxDispatch();
  ~LinuxDispatch() override;
  LinuxDispatch(const LinuxDispatch&) = delete;
  LinuxDispatch& operator=(const LinuxDispatch&) = delete;

  DispatchQueue& mainQueue() override { return main_; }
  bool isMainThread() const override;
  void asyncAfter(int seconds, Block block) override;
  std::shared_ptr<DispatchQueue> makeSerialQueue(const std::string& label) override;
  std::shared_ptr<DispatchSemaphore> makeSemaphore(long value) override;

  // The main queue's context, for the sockets and signals served on the main thread.
  asio::io_context& ioContext() { return io_; }
  // Runs the main queue on the calling thread, which becomes the main thread, until stop().
  void run();
  // Ends run() after the block being run, if any; callable from any thread and from a block.
  // A stop before run() makes run() return at once.
  void stop() { io_.stop(); }

 private:
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  AsioQueue main_;
  std::atomic<std::thread::id> mainThread_;
};

}  // namespace lumaveil
