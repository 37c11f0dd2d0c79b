/*
 * Answers a waiting call at most once. The winner moves the stored result out and gives it the
 * reply, directly on the main thread, otherwise posted there.
 */
#include "platform/answer_once.h"

namespace lumaveil {

bool AnswerOnce::answer(FlutterReply reply) {
  if (!claim()) return false;
  deliver(std::move(reply));
  return true;
}

void AnswerOnce::deliver(FlutterReply reply) {
  FlutterResult result = std::move(result_);
  if (dispatch_.isMainThread()) {
    result(std::move(reply));
  } else {
    dispatch_.mainQueue().async(
        [result = std::move(result), reply = std::move(reply)]() mutable { result(std::move(reply)); });
  }
}

}  // namespace lumaveil
