/*
 * Builds Linux VPN preferences over a temporary system root, with the dispatch main queue served
 * on a dedicated loop thread. load and save turn the asynchronous completions into blocking calls
 * through promises, and record the thread each completion ran on. A status observer appends
 * notifications under a mutex and wakes waiters through a condition variable. Extension children
 * are found by scanning /proc. The constructor waits for the loop before creating the preferences,
 * and the destructor drops the preferences before stopping the loop.
 */
#include "tests/linux_vpn/vpn_preferences_fixture.h"

#include <dirent.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace lumaveil::test {

using linux_platform::LinuxVPNPreferences;
using linux_platform::SystemRoot;

VPNPreferencesFixture::VPNPreferencesFixture() {
  std::promise<void> running;
  // The promise is set only by a block run on the main queue, so the wait below returns only once
  // run() on the loop thread is serving that queue.
  dispatch_.mainQueue().async([&running] { running.set_value(); });
  loop_ = std::thread([this] { dispatch_.run(); });
  running.get_future().wait();
  makePreferences(LUMAVEIL_PACKET_TUNNEL_PATH);
}

VPNPreferencesFixture::~VPNPreferencesFixture() {
  // The preferences are destroyed while the loop still runs. The loop is stopped afterwards, and
  // the thread must be joined before the fixture is destroyed.
  preferences_.reset();
  dispatch_.stop();
  loop_.join();
}

void VPNPreferencesFixture::useExtension(const std::string& executable) {
  makePreferences(executable);
}

void VPNPreferencesFixture::makePreferences(const std::string& executable) {
  // The old instance is destroyed before the new one is built, so two never exist at once. Its
  // observer token is then replaced by the new observer.
  preferences_.reset();
  preferences_ =
      std::make_unique<LinuxVPNPreferences>(dispatch_, SystemRoot(root_.path()), executable);
  observer_ = preferences_->addStatusObserver([this](VPNConnection& sender) {
    std::lock_guard lock(mutex_);
    // Records the sender's address and whether delivery happened on the main queue, then wakes
    // every waitForNotifications call.
    notifications_.push_back({sender.status(), &sender, dispatch_.isMainThread()});
    changed_.notify_all();
  });
}

VPNPreferencesFixture::Loaded VPNPreferencesFixture::load() {
  std::promise<Loaded> done;
  preferences_->loadAllFromPreferences(
      [&done](std::vector<std::shared_ptr<TunnelProviderManager>> profiles,
              std::optional<PlatformError> error) {
        // The promise is captured by reference. waitFor aborts on timeout, so a late callback can
        // never write into a promise that no longer exists.
        done.set_value({std::move(profiles), std::move(error), std::this_thread::get_id()});
      });
  return waitFor(done.get_future());
}

VPNPreferencesFixture::Saved VPNPreferencesFixture::save(TunnelProviderManager& profile) {
  std::promise<Saved> done;
  profile.saveToPreferences([&done](std::optional<PlatformError> error) {
    done.set_value({std::move(error), std::this_thread::get_id()});
  });
  return waitFor(done.get_future());
}

std::shared_ptr<TunnelProviderManager> VPNPreferencesFixture::savedMarkerProfile() {
  auto profile = preferences_->makeManager();
  profile->setProtocolConfiguration(TunnelProviderProtocol{"Lumaveil", false});
  profile->setEnabled(true);
  profile->setLocalizedDescription("Lumaveil");
  const auto saved = save(*profile);
  // gtest evaluates the streamed message only when the expectation fails, which is exactly when an
  // error is present to describe.
  EXPECT_FALSE(saved.error) << saved.error->description();
  return profile;
}

std::string VPNPreferencesFixture::storePath() const {
  return root_.path() + LinuxVPNPreferences::kStorePath;
}

std::string VPNPreferencesFixture::journalPath() const {
  return root_.path() + "/var/log/packet-tunnel.journal";
}

void VPNPreferencesFixture::seedStore(const std::string& contents) const {
  std::filesystem::create_directories(root_.path() + "/Library/Preferences");
  std::ofstream(storePath(), std::ios::binary) << contents;
}

std::vector<std::string> VPNPreferencesFixture::journalLines() const {
  std::ifstream in(journalPath());
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<Notification> VPNPreferencesFixture::waitForNotifications(size_t count) {
  std::unique_lock lock(mutex_);
  // Returns when enough notifications have arrived or when the patience runs out. Either way it
  // returns what has arrived so far, so callers must check the count.
  changed_.wait_for(lock, kPatience, [&] { return notifications_.size() >= count; });
  return notifications_;
}

std::vector<VPNStatus> VPNPreferencesFixture::waitForStatuses(size_t count) {
  std::vector<VPNStatus> statuses;
  for (const auto& notification : waitForNotifications(count)) {
    statuses.push_back(notification.status);
  }
  return statuses;
}

std::vector<pid_t> VPNPreferencesFixture::extensionProcesses() {
  std::vector<pid_t> found;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return found;
  while (dirent* entry = ::readdir(proc)) {
    std::ifstream stat(std::string("/proc/") + entry->d_name + "/stat");
    std::string line;
    // Entries in /proc that are not processes have no stat file, so they are skipped here.
    if (!std::getline(stat, line)) continue;
    // pid (comm) state ppid ...
    const auto open = line.find('(');
    // The command name may itself contain spaces or parentheses, so the last ')' marks its end.
    // The text two characters later, past ") ", begins with the state and then the parent pid.
    const auto close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    char state = 0;
    pid_t parent = 0;
    rest >> state >> parent;
    if (parent == ::getpid() && line.substr(open + 1, close - open - 1) == "PacketTunnel") {
      // stol reads only the leading number of the line, which is the pid.
      found.push_back(static_cast<pid_t>(std::stol(line)));
    }
  }
  ::closedir(proc);
  return found;
}

bool VPNPreferencesFixture::noExtensionProcessesRemain() {
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  // Polls every 20 ms and gives up once the deadline passes.
  while (!extensionProcesses().empty()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace lumaveil::test
