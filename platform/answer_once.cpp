#include "platform/answer_once.h"

namespace lumaveil {

bool AnswerOnce::answer(FlutterReply reply) {
  if (replied_.exchange(true, std::memory_order_acq_rel)) return false;
  FlutterResult result = std::move(result_);
  if (dispatch_.isMainThread()) {
    result(std::move(reply));
  } else {
    dispatch_.mainQueue().async(
        [result = std::move(result), reply = std::move(reply)]() mutable { result(std::move(reply)); });
  }
  return true;
}

}  // namespace lumaveil
