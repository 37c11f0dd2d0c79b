#include "platform/linux/linux_serial_queue.h"

#include <pthread.h>

#include <asio/post.hpp>

#include "platform/linux/asio_queue.h"

namespace lumaveil {

LinuxSerialQueue::LinuxSerialQueue(std::string label)
    : state_(std::make_shared<State>(std::move(label))) {
  thread_ = std::thread([state = state_] {
    // Thread names are limited to 15 bytes; they only help a debugger.
    pthread_setname_np(pthread_self(), state->label.substr(0, 15).c_str());
    runQueueLoop(state->io, state->label);
  });
}

LinuxSerialQueue::~LinuxSerialQueue() {
  // The stop is queued behind every block already submitted, so those still run; socket work
  // still pending on the context does not keep the thread alive.
  asio::post(state_->io, [state = state_.get()] { state->io.stop(); });
  state_->work.reset();
  if (isCurrent()) {
    thread_.detach();
  } else {
    thread_.join();
  }
}

// The context is held for the length of the call: the block may release the queue's last owner
// before post() has returned.
void LinuxSerialQueue::async(Block block) {
  std::shared_ptr<State> state = state_;
  asio::post(state->io, std::move(block));
}

}  // namespace lumaveil
