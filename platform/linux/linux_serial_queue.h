#pragma once
// A serial queue with a thread of its own, running its own io_context, so that socket work a
// queue owns can run on it too. Blocks submitted before the queue is destroyed still run; the
// thread is joined (or, when the last owner lets go from a block on the queue itself, finishes
// by itself).

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <memory>
#include <string>
#include <thread>

#include "platform/dispatch.h"

namespace lumaveil {

class LinuxSerialQueue : public DispatchQueue {
 public:
  explicit LinuxSerialQueue(std::string label);
  ~LinuxSerialQueue() override;
  LinuxSerialQueue(const LinuxSerialQueue&) = delete;
  LinuxSerialQueue& operator=(const LinuxSerialQueue&) = delete;

  void async(Block block) override;
  asio::io_context& ioContext() { return state_->io; }
  bool isCurrent() const { return std::this_thread::get_id() == thread_.get_id(); }
  const std::string& label() const { return state_->label; }

 private:
  struct State {
    explicit State(std::string name) : label(std::move(name)) {}
    std::string label;
    asio::io_context io;
    asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
  };

  std::shared_ptr<State> state_;
  std::thread thread_;
};

}  // namespace lumaveil
