// The event loop for real: the main queue on the thread that runs it, timers, serial queues on
// threads of their own, semaphores, and an idle loop that does not wake up.

#include "platform/linux/linux_dispatch.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

namespace lumaveil::test {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The dispatch's main loop on a thread of its own; the test thread plays another thread.
class LinuxDispatchTest : public ::testing::Test {
 protected:
  void start() {
    std::promise<void> running;
    dispatch_.mainQueue().async([&running] { running.set_value(); });
    loop_ = std::thread([this] { dispatch_.run(); });
    running.get_future().wait();
  }
  // Waits until the loop has run everything queued so far.
  void drain() {
    std::promise<void> drained;
    dispatch_.mainQueue().async([&drained] { drained.set_value(); });
    drained.get_future().wait();
  }
  void TearDown() override {
    if (!loop_.joinable()) return;
    dispatch_.stop();
    loop_.join();
  }

  LinuxDispatch dispatch_;
  std::thread loop_;
};

TEST_F(LinuxDispatchTest, MainQueueRunsBlocksInOrderOnTheLoopThread) {
  start();
  EXPECT_FALSE(dispatch_.isMainThread());
  std::vector<int> order;
  bool allOnMain = true;
  for (int i = 0; i < 100; ++i) {
    dispatch_.mainQueue().async([&, i] {
      order.push_back(i);
      allOnMain = allOnMain && dispatch_.isMainThread();
    });
  }
  drain();
  ASSERT_EQ(order.size(), 100u);
  EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
  EXPECT_TRUE(allOnMain);
}

TEST_F(LinuxDispatchTest, RunEndsWhenStoppedFromABlock) {
  std::atomic<int> ran{0};
  dispatch_.mainQueue().async([&] {
    ++ran;
    dispatch_.stop();
  });
  dispatch_.run();  // on the test thread, which is the main thread here
  EXPECT_EQ(ran, 1);
  EXPECT_TRUE(dispatch_.isMainThread());
}

TEST_F(LinuxDispatchTest, TimersFireOnTheMainThreadAfterTheirDelayInDeadlineOrder) {
  start();
  std::mutex mutex;
  std::vector<std::pair<int, Clock::duration>> fired;
  std::promise<void> done;
  const auto armed = Clock::now();
  auto record = [&](int which) {
    std::lock_guard lock(mutex);
    fired.emplace_back(which, Clock::now() - armed);
    EXPECT_TRUE(dispatch_.isMainThread());
  };
  dispatch_.asyncAfter(1, [&] {
    record(1);
    done.set_value();
  });
  dispatch_.asyncAfter(0, [&] { record(0); });
  dispatch_.asyncAfter(3600, [&] { record(3600); });  // still pending when the test ends
  done.get_future().wait();
  std::lock_guard lock(mutex);
  ASSERT_EQ(fired.size(), 2u);
  EXPECT_EQ(fired[0].first, 0);
  EXPECT_EQ(fired[1].first, 1);
  EXPECT_GE(fired[1].second, 1s);
  EXPECT_LT(fired[1].second, 3s);
}

TEST_F(LinuxDispatchTest, SerialQueuesRunInOrderEachOnItsOwnThread) {
  start();
  auto gate = dispatch_.makeSemaphore(0);
  auto first = dispatch_.makeSerialQueue("first");
  auto second = dispatch_.makeSerialQueue("second");
  std::vector<int> order;
  std::promise<std::thread::id> firstThread;
  first->async([&] {
    firstThread.set_value(std::this_thread::get_id());
    EXPECT_FALSE(dispatch_.isMainThread());
    // Blocks until the other queue, which must therefore run elsewhere, lets it go.
    EXPECT_TRUE(gate->wait(10s));
  });
  for (int i = 0; i < 100; ++i) first->async([&order, i] { order.push_back(i); });
  second->async([&] {
    EXPECT_NE(std::this_thread::get_id(), firstThread.get_future().get());
    gate->signal();
  });
  std::promise<void> done;
  first->async([&done] { done.set_value(); });
  done.get_future().wait();
  ASSERT_EQ(order.size(), 100u);
  EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
}

TEST_F(LinuxDispatchTest, SerialQueueRunsWhatWasSubmittedBeforeItWasReleased) {
  std::atomic<int> ran{0};
  auto queue = dispatch_.makeSerialQueue("released");
  for (int i = 0; i < 50; ++i) {
    queue->async([&ran] {
      std::this_thread::sleep_for(100us);
      ++ran;
    });
  }
  queue.reset();
  EXPECT_EQ(ran, 50);

  // The last owner may let go from a block on the queue itself.
  std::promise<void> released;
  auto self = dispatch_.makeSerialQueue("self");
  self->async([&self, &released] {
    self.reset();
    released.set_value();
  });
  EXPECT_EQ(released.get_future().wait_for(5s), std::future_status::ready);
}

TEST_F(LinuxDispatchTest, SemaphoreWaitsUntilSignalledOrTimedOut) {
  auto semaphore = dispatch_.makeSemaphore(1);
  EXPECT_TRUE(semaphore->wait(0ns));
  const auto before = Clock::now();
  EXPECT_FALSE(semaphore->wait(50ms));
  EXPECT_GE(Clock::now() - before, 50ms);

  std::thread signaller([&] {
    std::this_thread::sleep_for(20ms);
    semaphore->signal();
  });
  EXPECT_TRUE(semaphore->wait(10s));
  signaller.join();
  semaphore->signal();
  EXPECT_TRUE(semaphore->wait(std::chrono::nanoseconds::max()));
}

TEST_F(LinuxDispatchTest, ExceptionInABlockDoesNotEndTheLoop) {
  start();
  testing::internal::CaptureStderr();
  dispatch_.mainQueue().async([] { throw std::runtime_error("boom"); });
  drain();
  const std::string logged = testing::internal::GetCapturedStderr();
  EXPECT_NE(logged.find("boom"), std::string::npos) << logged;
}

long contextSwitches(pid_t thread) {
  std::ifstream status("/proc/self/task/" + std::to_string(thread) + "/status");
  long total = 0;
  std::string line;
  while (std::getline(status, line)) {
    if (line.find("ctxt_switches:") != std::string::npos) {
      total += std::stol(line.substr(line.find(':') + 1));
    }
  }
  return total;
}

TEST_F(LinuxDispatchTest, IdleLoopDoesNotWakeUp) {
  start();
  dispatch_.asyncAfter(3600, [] {});  // a far timer must not make the loop poll
  std::promise<pid_t> tid;
  dispatch_.mainQueue().async([&tid] { tid.set_value(gettid()); });
  const pid_t loopThread = tid.get_future().get();
  std::this_thread::sleep_for(50ms);  // let the loop settle into its wait
  const long before = contextSwitches(loopThread);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(contextSwitches(loopThread), before);
}

}  // namespace
}  // namespace lumaveil::test
