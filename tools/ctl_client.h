#pragma once
// lumaveil-ctl's side of the channel socket: one call and its reply, or listening to the calls
// the host sends.

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "platform/flutter_types.h"

namespace lumaveil {

class CtlClient {
 public:
  explicit CtlClient(std::string socketPath) : socketPath_(std::move(socketPath)) {}

  struct CallOutcome {
    std::optional<FlutterReply> reply;
    std::string failure;  // why there is no reply: unreachable, gone, too slow, unreadable
  };
  // Connects, sends the call and waits for its reply; the timeout covers all of it.
  CallOutcome call(const std::string& channel, const FlutterMethodCall& call,
                   std::chrono::milliseconds timeout);

  using CallSink = std::function<void(const std::string& channel, const FlutterMethodCall& call)>;
  // Hands over every call the host sends until the host closes the connection. Returns why it
  // ended when that was a failure (the host unreachable, a broken frame), else nothing.
  std::optional<std::string> listen(const CallSink& onCall);

 private:
  std::string socketPath_;
};

}  // namespace lumaveil
