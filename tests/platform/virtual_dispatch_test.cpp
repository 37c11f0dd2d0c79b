/*
 * Tests VirtualDispatch's simulated clock: timers run only when advanceSeconds reaches their
 * deadline, serial queues run off the main thread, and a semaphore wait either returns when
 * another queue signals or moves the clock on to its timeout.
 */
#include "tests/support/virtual_dispatch.h"

#include <gtest/gtest.h>

#include <string>

namespace lumaveil::test {
namespace {

TEST(VirtualDispatch, TimersFireInDeadlineOrderOnlyWhenTimeReachesThem) {
  VirtualDispatch d;
  std::string order;
  d.asyncAfter(5, [&] { order += "5"; });
  d.asyncAfter(1, [&] { order += "1"; });
  // Two timers with the same deadline run in the order they were scheduled, so the text reads 11b,
  // not 1b1.
  d.asyncAfter(1, [&] { order += "1b"; });
  // 0.999 s stops short of the 1-second deadline; the next 0.001 reaches it exactly.
  d.advanceSeconds(0.999);
  EXPECT_EQ(order, "");
  d.advanceSeconds(0.001);
  EXPECT_EQ(order, "11b");
  d.advanceSeconds(4);
  EXPECT_EQ(order, "11b5");
  EXPECT_DOUBLE_EQ(d.nowSeconds(), 5.0);
}

TEST(VirtualDispatch, SerialQueuesAreNotTheMainThread) {
  VirtualDispatch d;
  auto q = d.makeSerialQueue("q");
  bool onMain = true;
  q->async([&] { onMain = d.isMainThread(); });
  d.runUntilIdle();
  EXPECT_FALSE(onMain);
  EXPECT_TRUE(d.isMainThread());
}

TEST(VirtualDispatch, SemaphoreWaitIsReleasedByOtherQueuesOrTimesOut) {
  VirtualDispatch d;
  auto q = d.makeSerialQueue("helper");
  auto s = d.makeSemaphore(0);
  q->async([&] { s->signal(); });
  EXPECT_TRUE(s->wait(std::chrono::seconds(5)));
  // The signal came from the helper queue while waiting, so no virtual time passed.
  EXPECT_EQ(d.nowSeconds(), 0.0);

  bool timerRan = false;
  d.asyncAfter(1, [&] { timerRan = true; });
  EXPECT_FALSE(s->wait(std::chrono::seconds(5)));
  EXPECT_FALSE(timerRan);  // the main queue is blocked while it waits
  EXPECT_DOUBLE_EQ(d.nowSeconds(), 5.0);
  // Advancing by zero runs the timer, due since the clock stood at 5.
  d.advanceSeconds(0);
  EXPECT_TRUE(timerRan);
}

}  // namespace
}  // namespace lumaveil::test
