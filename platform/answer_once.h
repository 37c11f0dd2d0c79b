#pragma once
// The answer-once guard of a waiting channel call: the component's completion and the call's
// timer race to answer; the first one answers, every later attempt is dropped.

#include <atomic>
#include <memory>

#include "platform/dispatch.h"
#include "platform/flutter_types.h"

namespace lumaveil {

class AnswerOnce {
 public:
  static std::shared_ptr<AnswerOnce> make(Dispatch& dispatch, FlutterResult result) {
    return std::make_shared<AnswerOnce>(dispatch, std::move(result));
  }
  AnswerOnce(Dispatch& dispatch, FlutterResult result)
      : dispatch_(dispatch), result_(std::move(result)) {}

  // Answers when nobody has yet; true when this attempt answered. Safe from any thread: the
  // reply reaches the result callback on the main queue, at once when already there.
  bool answer(FlutterReply reply);
  // The two halves of answer(), for a winner that must act between taking the flag and giving
  // the reply: claim() takes the flag (true when it was free), deliver() gives the reply and may
  // be called only after a successful claim().
  bool claim() { return !replied_.exchange(true, std::memory_order_acq_rel); }
  void deliver(FlutterReply reply);
  bool replied() const { return replied_.load(std::memory_order_acquire); }

 private:
  Dispatch& dispatch_;
  FlutterResult result_;  // touched only by the attempt that won the flag
  std::atomic<bool> replied_{false};
};

}  // namespace lumaveil
