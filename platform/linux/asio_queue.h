#pragma once
// A dispatch queue whose blocks run on an Asio io_context, in the order they were submitted.

#include <asio/io_context.hpp>
#include <string_view>

#include "platform/dispatch.h"

namespace lumaveil {

class AsioQueue : public DispatchQueue {
 public:
  explicit AsioQueue(asio::io_context& io) : io_(io) {}
  void async(Block block) override;
  asio::io_context& ioContext() { return io_; }

 private:
  asio::io_context& io_;
};

// Runs the context on the calling thread until it is stopped or runs out of work. An exception
// that escapes a block is reported on standard error and the loop goes on: no exception ends a
// queue.
void runQueueLoop(asio::io_context& io, std::string_view label);

}  // namespace lumaveil
