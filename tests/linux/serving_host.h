#pragma once
// The host's channel side as a main() would assemble it (dispatch, server, messenger, registry),
// with its main loop on a thread of its own so that a test can act as the interface.

#include <future>
#include <optional>
#include <string>
#include <thread>

#include "platform/linux/channel_server.h"
#include "platform/linux/linux_binary_messenger.h"
#include "platform/linux/linux_dispatch.h"
#include "platform/linux/linux_plugin_registry.h"

namespace lumaveil::test {

class ServingHost {
 public:
  // Listens on `socketPath`; listenError() says why when it could not.
  explicit ServingHost(const std::string& socketPath);
  ~ServingHost();
  ServingHost(const ServingHost&) = delete;
  ServingHost& operator=(const ServingHost&) = delete;

  const std::optional<std::string>& listenError() const { return listenError_; }
  // Starts the main loop; returns once it runs. Set up channels before.
  void start();

  // Runs `work` on the main thread and waits for its result.
  template <class Work>
  auto onMain(Work work) -> decltype(work()) {
    std::packaged_task<decltype(work())()> task(std::move(work));
    auto done = task.get_future();
    auto shared = std::make_shared<decltype(task)>(std::move(task));
    dispatch.mainQueue().async([shared] { (*shared)(); });
    return done.get();
  }

  LinuxDispatch dispatch;
  ChannelServer server{dispatch, dispatch.ioContext()};
  LinuxBinaryMessenger messenger{dispatch, server};
  LinuxPluginRegistry registry{messenger};

 private:
  std::optional<std::string> listenError_;
  std::thread loop_;
};

}  // namespace lumaveil::test
