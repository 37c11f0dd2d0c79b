/*
 * Tests that AnswerOnce delivers only its first answer and does so on the main queue under
 * VirtualDispatch, and the texts PlatformError renders with and without a localized description.
 */
#include "platform/answer_once.h"
#include "platform/platform_error.h"

#include <gtest/gtest.h>

#include "tests/support/reply_recorder.h"
#include "tests/support/virtual_dispatch.h"

namespace lumaveil::test {
namespace {

TEST(AnswerOnce, FirstAnswerWinsOnTheMainThread) {
  VirtualDispatch dispatch;
  ReplyRecorder replies;
  auto once = AnswerOnce::make(dispatch, replies.result());
  EXPECT_TRUE(once->answer(FlutterValue(true)));
  // The refused second answer leaves the recorded reply as the first one, true.
  EXPECT_FALSE(once->answer(FlutterValue(false)));
  ASSERT_TRUE(replies.answered());
  EXPECT_EQ(std::get<FlutterValue>(*replies.reply()), FlutterValue(true));
}

TEST(AnswerOnce, AnswerFromAnotherQueueIsPostedToTheMainQueue) {
  VirtualDispatch dispatch;
  ReplyRecorder replies;
  auto once = AnswerOnce::make(dispatch, replies.result());
  auto queue = dispatch.makeSerialQueue("helper");
  bool ranOnMain = false;
  queue->async([&] { once->answer(FlutterValue(nullptr)); });
  // Queued before runUntilIdle, so it runs after the helper's task; ranOnMain becomes true only if
  // the answer the helper posted had not been delivered yet.
  dispatch.mainQueue().async([&] { ranOnMain = !replies.answered(); });
  dispatch.runUntilIdle();
  EXPECT_TRUE(ranOnMain);  // the posted answer queued behind work already on the main queue
  EXPECT_TRUE(isNullSuccess(replies.reply()));
  // Once the posted answer has been delivered, a further answer from the main thread is refused as
  // well.
  EXPECT_FALSE(once->answer(FlutterValue(nullptr)));
}

TEST(PlatformError, DescriptionsAsThePlatformRendersThem) {
  PlatformError bare{"com.lumaveil.mac", 0, std::nullopt};
  // With no text, the description shows (null) and carries no UserInfo, while the localized
  // description is a sentence built from the domain and code.
  EXPECT_EQ(bare.description(), "Error Domain=com.lumaveil.mac Code=0 \"(null)\"");
  EXPECT_EQ(bare.localizedDescription(),
            "The operation couldn\u2019t be completed. (com.lumaveil.mac error 0.)");
  PlatformError withText{"NEVPNErrorDomain", 5, "permission denied"};
  EXPECT_EQ(withText.localizedDescription(), "permission denied");
  EXPECT_EQ(withText.description(),
            "Error Domain=NEVPNErrorDomain Code=5 \"permission denied\" "
            "UserInfo={NSLocalizedDescription=permission denied}");
}

}  // namespace
}  // namespace lumaveil::test
