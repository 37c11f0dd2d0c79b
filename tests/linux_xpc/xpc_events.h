#pragma once
// What happened on XPC connections, in order, from whichever thread: replies, handler runs and
// delivery errors as short texts ("reply getVersion [\"1.1.0\", \"2\"]", "interrupted",
// "invalidated", "error 4099"), with the thread each ran on. A test waits for an event with a
// deadline, so that a fault fails instead of hanging.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/dispatch.h"
#include "platform/platform_error.h"
#include "platform/xpc.h"

namespace lumaveil::test {

class XPCEvents {
 public:
  void add(std::string event);
  // Waits until some event starts with `prefix`; the first such event, or "" when none came.
  std::string waitFor(const std::string& prefix,
                      std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Waits until `count` events start with `prefix`; false when fewer came in time.
  bool waitForCount(const std::string& prefix, size_t count,
                    std::chrono::milliseconds timeout = std::chrono::seconds(10));
  size_t count(const std::string& prefix) const;
  std::vector<std::string> all() const;
  std::set<std::thread::id> threads() const;

  Block recorder(std::string event);
  std::function<void(PlatformError)> errorRecorder();
  // Records "reply <label> <values>".
  XPCReplyHandler replyRecorder(std::string label);

 private:
  size_t countLocked(const std::string& prefix) const;

  mutable std::mutex mutex_;
  std::condition_variable added_;
  std::vector<std::string> events_;
  std::set<std::thread::id> threads_;
};

}  // namespace lumaveil::test
