#pragma once
// The VPN-preferences stand-in for real: a temporary system root, the main queue running on a
// thread of its own, and waits (with a time limit) for what arrives asynchronously.

#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/linux_dispatch.h"
#include "platform/linux/vpn/linux_vpn_preferences.h"
#include "tests/linux/temp_folder.h"

namespace lumaveil::test {

inline constexpr auto kPatience = std::chrono::seconds(10);

// One status notification as an observer saw it.
struct Notification {
  VPNStatus status;
  const VPNConnection* sender;
  bool onMainQueue;
};

class VPNPreferencesFixture : public ::testing::Test {
 protected:
  struct Loaded {
    std::vector<std::shared_ptr<TunnelProviderManager>> profiles;
    std::optional<PlatformError> error;
    std::thread::id thread;
  };
  struct Saved {
    std::optional<PlatformError> error;
    std::thread::id thread;
  };

  VPNPreferencesFixture();
  ~VPNPreferencesFixture() override;

  // Remakes the preferences, starting the extension at `executable`.
  void useExtension(const std::string& executable);
  // Destroys the preferences (and with them every running extension).
  void dropPreferences() { preferences_.reset(); }

  Loaded load();
  Saved save(TunnelProviderManager& profile);
  // A new, enabled profile with the marker server address, saved.
  std::shared_ptr<TunnelProviderManager> savedMarkerProfile();

  std::string storePath() const;
  std::string journalPath() const;
  void seedStore(const std::string& contents) const;
  std::vector<std::string> journalLines() const;

  // The notifications seen so far, once there are at least `count` (or the patience runs out).
  std::vector<Notification> waitForNotifications(size_t count);
  std::vector<VPNStatus> waitForStatuses(size_t count);

  // The extension processes this test process has started and not yet collected (zombies too).
  static std::vector<pid_t> extensionProcesses();
  // True once every extension process has been collected.
  static bool noExtensionProcessesRemain();

  std::thread::id mainThread() const { return loop_.get_id(); }

  TempFolder root_;
  LinuxDispatch dispatch_;
  std::unique_ptr<linux_platform::LinuxVPNPreferences> preferences_;

 private:
  void makePreferences(const std::string& executable);

  std::thread loop_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Notification> notifications_;
  ObserverToken observer_;
};

// Waits for a future, failing the test when it takes too long.
template <class T>
T waitFor(std::future<T> future) {
  if (future.wait_for(kPatience) != std::future_status::ready) {
    ADD_FAILURE() << "timed out";
    std::abort();  // the callback would write into a promise that is gone
  }
  return future.get();
}

}  // namespace lumaveil::test
