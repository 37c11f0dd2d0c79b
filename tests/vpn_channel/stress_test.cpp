// Many waiting calls whose helper replies arrive on another thread while their timers fire on the
// main thread, in a random order from a logged seed: every call is answered exactly once, and
// ThreadSanitizer sees no race in the plug-in's state.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <random>
#include <thread>

#include "tests/vpn_channel/plugin_fixture.h"

namespace lumaveil::test {
namespace {

// Real threads: the test thread is the main thread; timers wait until the test fires them.
class ThreadedDispatch : public Dispatch {
 public:
  // A mutex-guarded FIFO. runOne pops under the lock but runs the block after releasing it, so a
  // block can enqueue more work without deadlocking. It returns false when empty, which the test's
  // drain loops rely on.
  class Queue : public DispatchQueue {
   public:
    void async(Block block) override {
      std::lock_guard lock(mutex);
      blocks.push_back(std::move(block));
    }
    bool runOne() {
      Block block;
      {
        std::lock_guard lock(mutex);
        if (blocks.empty()) return false;
        block = std::move(blocks.front());
        blocks.pop_front();
      }
      block();
      return true;
    }
    std::mutex mutex;
    std::deque<Block> blocks;
  };

  DispatchQueue& mainQueue() override { return main; }
  bool isMainThread() const override { return std::this_thread::get_id() == mainThread; }
  // The delay is ignored: every timer waits in the list until fireRandomTimer picks it, so
  // timeouts fire in any order relative to replies.
  void asyncAfter(int, Block block) override {
    std::lock_guard lock(timerMutex);
    timers.push_back(std::move(block));
  }
  std::shared_ptr<DispatchQueue> makeSerialQueue(const std::string&) override {
    return std::make_shared<Queue>();  // unused by the code under test here
  }
  std::shared_ptr<DispatchSemaphore> makeSemaphore(long) override { return nullptr; }

  // Fires one pending timer chosen at random; false when none is left.
  bool fireRandomTimer(std::mt19937& random) {
    // The chosen entry is swapped to the back and popped, which gives removal in constant time and
    // loses order that is random anyway. The block runs outside the lock so it can arm new timers.
    Block block;
    {
      std::lock_guard lock(timerMutex);
      if (timers.empty()) return false;
      std::uniform_int_distribution<size_t> pick(0, timers.size() - 1);
      size_t i = pick(random);
      std::swap(timers[i], timers.back());
      block = std::move(timers.back());
      timers.pop_back();
    }
    block();
    return true;
  }

  // Captured when the dispatch is built, so the test thread that builds it counts as the main
  // thread.
  const std::thread::id mainThread = std::this_thread::get_id();
  Queue main;
  std::mutex timerMutex;
  std::vector<Block> timers;
};

// The helper's side: replies wait for the reply thread, which runs them in random order.
class ThreadedHelper : public XPCRemoteObjectProxy {
 public:
  // Calls without a reply handler are dropped. access answers true with two empty strings,
  // getVersion answers "1.0.0" and "1", and any other method replies with no values.
  void send(const std::string& method, XPCValues, XPCReplyHandler reply) override {
    if (!reply) return;
    XPCValues values;
    if (method == "access") values = {FlutterValue(true), FlutterValue(""), FlutterValue("")};
    if (method == "getVersion") values = {FlutterValue("1.0.0"), FlutterValue("1")};
    std::lock_guard lock(mutex);
    pending.emplace_back([reply = std::move(reply), values = std::move(values)] { reply(values); });
  }
  // Uses the same swap-and-pop pick as the timers. The reply runs on the calling thread, which in
  // the test is the reply thread.
  bool replyRandom(std::mt19937& random) {
    Block block;
    {
      std::lock_guard lock(mutex);
      if (pending.empty()) return false;
      std::uniform_int_distribution<size_t> pick(0, pending.size() - 1);
      size_t i = pick(random);
      std::swap(pending[i], pending.back());
      block = std::move(pending.back());
      pending.pop_back();
    }
    block();
    return true;
  }
  std::mutex mutex;
  std::vector<Block> pending;
};

// Every handler setter ignores its argument, so no interruption or invalidation is ever delivered,
// and each proxy request returns the one shared helper.
class ThreadedConnection : public XPCConnection {
 public:
  explicit ThreadedConnection(std::shared_ptr<ThreadedHelper> helper) : helper_(std::move(helper)) {}
  void setRemoteObjectInterface(XPCInterface) override {}
  void setCodeSigningRequirement(const std::string&) override {}
  void setInvalidationHandler(Block) override {}
  void setInterruptionHandler(Block) override {}
  void resume() override {}
  std::shared_ptr<XPCRemoteObjectProxy> remoteObjectProxyWithErrorHandler(
      std::function<void(PlatformError)>) override {
    return helper_;
  }

 private:
  std::shared_ptr<ThreadedHelper> helper_;
};

class ThreadedConnector : public XPCConnector {
 public:
  std::shared_ptr<XPCConnection> connectionWithMachServiceName(const std::string&,
                                                               uint64_t) override {
    return std::make_shared<ThreadedConnection>(helper);
  }
  // One helper is shared by every connection, so all pending replies gather in a single list that
  // the reply thread drains.
  std::shared_ptr<ThreadedHelper> helper = std::make_shared<ThreadedHelper>();
};

TEST(VPNPluginStress, EveryWaitingCallIsAnsweredExactlyOnceAcrossThreads) {
  constexpr size_t kCalls = 20000;
  // The seed is printed and traced so a failing interleaving can be rerun. The reply thread uses
  // seed + 1 so its random stream differs from the main thread's.
  const auto seed = static_cast<uint32_t>(std::random_device{}());
  std::cout << "stress seed " << seed << std::endl;
  SCOPED_TRACE(seed);

  ThreadedDispatch dispatch;
  FakeBundle bundle;
  FakeFileManager files;
  files.addFile(LMVXPC::kHelperPath);
  CapturedOutput output;
  FakeCoreLibrary core;
  VirtualDispatch unusedPrefsDispatch;
  // The preferences take a VirtualDispatch, so they get their own, which this test never advances.
  FakeVPNPreferences prefs{unusedPrefsDispatch};
  FakeAuthorization authorization;
  FakeJobBlessing blessing{authorization, files};
  ThreadedConnector xpc;
  auto plugin = VPNPlugin::make(VPNPluginPlatform{
      dispatch, bundle, files, output, core, VPNManagerPlatform{prefs, bundle, output, core},
      HelperClientPlatform{dispatch, bundle, files, authorization, blessing, xpc, output}});

  // One counter per call, atomic because a reply handler may run on either thread; each must end
  // at exactly one.
  std::vector<std::atomic<int>> answers(kCalls);
  const std::vector<std::pair<const char*, FlutterValue>> calls = {
      {"on", map({{"tlsMode", "1"}, {"useProxy", "y"}})},
      {"off", {}},
      {"set_rule", map({{"rules", "r"}})},
      {"set_force_routing", map({{"state", "on"}})},
      {"init", map({{"app", "a"}})},
      {"set_hive", map({{"ip", "i"}, {"port", "p"}, {"hive", "h"}})},
  };

  std::atomic<bool> sending{true};
  std::thread replies([&] {
    std::mt19937 random(seed + 1);
    size_t n = 0;
    // Keeps going while the main thread still sends, then drains until no reply is left. A failed
    // pick yields instead of spinning.
    while (sending.load() || xpc.helper->replyRandom(random)) {
      if (!xpc.helper->replyRandom(random)) std::this_thread::yield();
      // Now and then a restarted helper gets the settings while the main thread writes them.
      if (++n % 500 == 0) {
        if (auto proxy = plugin->currentRemote()) plugin->resendSettings(proxy);
      }
    }
  });

  std::mt19937 random(seed);
  std::bernoulli_distribution fireTimer(0.5);
  for (size_t i = 0; i < kCalls; ++i) {
    // Calls cycle through the six methods, so call i uses calls[i % 6].
    const auto& [method, arguments] = calls[i % calls.size()];
    plugin->handleMethodCall(FlutterMethodCall{method, arguments},
                             [&answers, i](FlutterReply) { answers[i].fetch_add(1); });
    // Fires a random pending timer about half the time, then drains the main queue so work posted
    // by replies or timers runs on this thread.
    if (fireTimer(random)) dispatch.fireRandomTimer(random);
    while (dispatch.main.runOne()) {
    }
  }
  sending.store(false);
  // After the last call, each remaining timer is fired with a drain after each, so any call still
  // waiting gets its timeout answer.
  while (dispatch.fireRandomTimer(random)) {
    while (dispatch.main.runOne()) {
    }
  }
  // After the join, the main queue is drained once more to run blocks posted by the last replies.
  replies.join();
  while (dispatch.main.runOne()) {
  }
  size_t wrong = 0;
  for (size_t i = 0; i < kCalls; ++i) wrong += answers[i].load() != 1;
  EXPECT_EQ(wrong, 0u);
}

}  // namespace
}  // namespace lumaveil::test
