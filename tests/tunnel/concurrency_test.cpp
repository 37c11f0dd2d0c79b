// Settings written on one thread while the platform's callbacks read them on another, as the
// channel's main thread and the preferences' callback queue do.

#include <atomic>
#include <string>
#include <thread>

#include "tests/tunnel/vpn_manager_fixture.h"

namespace lumaveil::test {
namespace {

TEST_F(VPNManagerTest, SettingsCallsRaceCallbacksOnAnotherThreadSafely) {
  connect();
  give(sampleSettings());
  const auto messagesBefore = prefs.messages().size();
  const int rounds = 100;
  std::atomic<int> answered{0};
  auto count = [&answered](std::optional<PlatformError>) { ++answered; };

  // Only this thread touches the dispatch; the test thread reaches the fake and the manager.
  std::atomic<bool> done{false};
  std::thread callbacks([&] {
    while (!done.load()) {
      prefs.releaseAll();
      dispatch.runUntilIdle();
      (void)manager->connected();
    }
  });
  for (int i = 0; i < rounds; ++i) {
    const auto n = std::to_string(i);
    manager->setHive("10.0.0." + n, n, "hive", "doh", n, n, "on", count);
    manager->setToken("app", "uid", "tok-" + n, "dev", n, count);
    manager->tunnelInit("app", "name-" + n, "brand", "model", "os");
    manager->start(n, count);
    (void)manager->ip();
  }
  done = true;
  callbacks.join();
  prefs.settle();

  EXPECT_EQ(answered.load(), 3 * rounds);
  EXPECT_EQ(prefs.messages().size() - messagesBefore, 2u * rounds);
  EXPECT_EQ(prefs.starts().size(), static_cast<size_t>(rounds));
  EXPECT_EQ(manager->ip(), "10.0.0." + std::to_string(rounds - 1));
}

}  // namespace
}  // namespace lumaveil::test
