#pragma once
// Records the replies a channel call receives; the test fails when a call is answered twice,
// and expectations say whether it was answered at all.

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/flutter_types.h"

namespace lumaveil::test {

class ReplyRecorder {
 public:
  // A result callback for one call; each callback may be used once.
  FlutterResult result() {
    auto slot = std::make_shared<Slot>();
    {
      std::lock_guard lock(mutex_);
      slots_.push_back(slot);
    }
    return [slot](FlutterReply reply) {
      std::lock_guard lock(slot->mutex);
      if (slot->reply) {
        ADD_FAILURE() << "call answered twice: first " << toDebugString(*slot->reply)
                      << ", then " << toDebugString(reply);
        return;
      }
      slot->reply = std::move(reply);
    };
  }
  // The reply of the n-th call (in the order their callbacks were made), if any yet.
  std::optional<FlutterReply> reply(size_t n = 0) const {
    std::lock_guard lock(mutex_);
    if (n >= slots_.size()) return std::nullopt;
    std::lock_guard slotLock(slots_[n]->mutex);
    return slots_[n]->reply;
  }
  bool answered(size_t n = 0) const { return reply(n).has_value(); }
  size_t calls() const {
    std::lock_guard lock(mutex_);
    return slots_.size();
  }

 private:
  struct Slot {
    std::mutex mutex;
    std::optional<FlutterReply> reply;
  };
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<Slot>> slots_;
};

// Helpers for expectations on a reply.
inline bool isNullSuccess(const std::optional<FlutterReply>& r) {
  return r && std::holds_alternative<FlutterValue>(*r) && std::get<FlutterValue>(*r).isNull();
}
inline bool isNotImplemented(const std::optional<FlutterReply>& r) {
  return r && std::holds_alternative<FlutterMethodNotImplementedReply>(*r);
}

}  // namespace lumaveil::test
