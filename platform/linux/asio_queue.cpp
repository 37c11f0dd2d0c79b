/*
 * Posts blocks to an io_context and runs that context on a thread, reporting exceptions that
 * escape and then resuming.
 */
#include "platform/linux/asio_queue.h"

#include <asio/post.hpp>
#include <cstdio>
#include <exception>
#include <string>

namespace lumaveil {

void AsioQueue::async(Block block) {
  asio::post(io_, std::move(block));
}

void runQueueLoop(asio::io_context& io, std::string_view label) {
  for (;;) {
    try {
      // run returns once the context is stopped or out of work; after a throw the loop runs again
      // so later blocks still execute.
      io.run();
      return;
    } catch (const std::exception& e) {
      std::fprintf(stderr, "lumaveil-host: a block on queue %s threw: %s\n",
                   std::string(label).c_str(), e.what());
    } catch (...) {
      std::fprintf(stderr, "lumaveil-host: a block on queue %s threw\n",
                   std::string(label).c_str());
    }
  }
}

}  // namespace lumaveil
