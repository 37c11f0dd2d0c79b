/*
 * Runs the host's dispatch loop on a thread of its own: start returns once a block queued before
 * that thread began has run, and destruction stops and joins it.
 */
#include "tests/linux/serving_host.h"

namespace lumaveil::test {

ServingHost::ServingHost(const std::string& socketPath) : listenError_(server.listen(socketPath)) {}

ServingHost::~ServingHost() {
  if (loop_.joinable()) {
    dispatch.stop();
    loop_.join();
  }
}

void ServingHost::start() {
  std::promise<void> running;
  dispatch.mainQueue().async([&running] { running.set_value(); });
  loop_ = std::thread([this] { dispatch.run(); });
  running.get_future().wait();
}

}  // namespace lumaveil::test
