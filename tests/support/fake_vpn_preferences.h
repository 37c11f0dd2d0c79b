#pragma once
// VPN preferences held in memory, with every asynchronous answer under the test's control.
//
// Profiles: a test seeds them with addProfile(); the profile a caller saves for the first time is
// appended. Profiles are named by their position in the store (0, 1, ...). Each load hands back
// fresh profile objects; all objects of one profile share that profile's connection.
//
// Callbacks: load and save completions and provider-message replies are not run when they are
// made. They wait in a pending list ("load", "save", "reply", in the order they were made) until
// the test releases them; a released callback is posted to the preferences' serial queue of the
// VirtualDispatch and runs when the test drains it (runUntilIdle() or advance()). Typical use:
//
//   prefs.releaseNext();        // or release(i), releaseAll()
//   dispatch.runUntilIdle();
//   prefs.settle();             // everything, including what released callbacks start, until quiet
//
// With setAutoRelease(true) every callback is posted as soon as it is made, so draining the
// dispatch is enough; withholdReplies(true) keeps message replies pending in either mode (the
// extension "never answers") until the test releases them explicitly.
//
// Outcomes: loads, saves and starts succeed and sends are accepted unless the test queued a
// failure with failNextLoad(), failNextSave(), failNextStart() or refuseNextSend(); queued
// failures are used one per request, in request order.
//
// Status: setStatus() changes a profile's connection status and posts the status notification
// to every registered observer on the main queue.
//
// Safe to use from several threads (except reading the lists of what callers did); the queues it
// posts to are the VirtualDispatch's.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/vpn_preferences.h"
#include "tests/support/virtual_dispatch.h"

namespace lumaveil::test {

class FakeVPNPreferences : public VPNPreferences {
 public:
  // The position recorded for a profile object that has never been saved.
  static constexpr size_t kUnsaved = static_cast<size_t>(-1);

  // A profile already in the preferences. The default is this application's enabled profile.
  struct Seed {
    bool hasProtocol = true;
    std::optional<std::string> serverAddress = "Lumaveil";
    bool disconnectOnSleep = false;
    bool enabled = true;
    std::string localizedDescription = "Lumaveil";
    VPNStatus status = VPNStatus::disconnected;
  };

  // A profile's settings: as stored, or as a caller asked to save them.
  struct Snapshot {
    std::optional<TunnelProviderProtocol> protocol;
    bool enabled = false;
    std::string localizedDescription;
  };
  struct SaveRequest {
    size_t profile;  // kUnsaved for a profile saved for the first time
    Snapshot settings;
  };
  struct StartRequest {
    size_t profile;
    StartOptions options;
  };
  struct SentMessage {
    size_t profile;
    std::vector<uint8_t> data;
    bool refused;
    std::string text() const { return std::string(data.begin(), data.end()); }
  };

  explicit FakeVPNPreferences(VirtualDispatch& dispatch);
  ~FakeVPNPreferences() override;

  // VPNPreferences.
  void loadAllFromPreferences(ProfilesCompletion completion) override;
  std::shared_ptr<TunnelProviderManager> makeManager() override;
  ObserverToken addStatusObserver(StatusObserver observer) override;

  // Seeding; returns the profile's position. With no seed: this application's enabled profile.
  size_t addProfile(Seed seed);
  size_t addProfile();

  // Outcomes of the next requests.
  void failNextLoad(PlatformError error);
  void failNextSave(PlatformError error);
  void failNextStart(PlatformError error);
  void refuseNextSend(PlatformError error);

  // Pending callbacks: "load", "save" or "reply", oldest first.
  std::vector<std::string> pendingCallbacks() const;
  // Post the pending callback at that position, the oldest one, or all of them; false when there
  // was none. The test then drains the dispatch.
  bool release(size_t index);
  bool releaseNext();
  void releaseAll();
  // Releases every pending callback (replies only when not withheld) and drains the dispatch,
  // again and again until nothing more is pending.
  void settle();
  // On: every callback is posted as soon as it is made; turning it on also posts the pending ones.
  void setAutoRelease(bool on);
  void withholdReplies(bool on);

  // The connection status of a profile; setStatus() also notifies the observers.
  void setStatus(size_t profile, VPNStatus status);
  VPNStatus status(size_t profile) const;

  // What the preferences hold now.
  size_t profileCount() const;
  Snapshot profile(size_t index) const;

  // What callers did. The lists are the fake's own, so `prefs.starts()[0].options` may be held
  // by reference; read them while no other thread is using the fake.
  size_t loadCount() const;
  size_t observerRegistrations() const;
  const std::vector<SaveRequest>& saves() const { return saves_; }
  const std::vector<StartRequest>& starts() const { return starts_; }
  const std::vector<size_t>& stops() const { return stops_; }  // the profile of each stop
  const std::vector<SentMessage>& messages() const { return messages_; }

 private:
  struct Record;
  class Connection;
  class Profile;
  struct Pending {
    std::string kind;
    Block block;
  };

  std::shared_ptr<TunnelProviderManager> objectFor(const std::shared_ptr<Record>& record);
  std::vector<std::shared_ptr<TunnelProviderManager>> freshProfiles();
  void save(const std::shared_ptr<Record>& record, Snapshot settings, ErrorCompletion completion);
  void applySave(const std::shared_ptr<Record>& record, const Snapshot& settings);
  std::optional<PlatformError> recordStart(const Record& record, const StartOptions& options);
  void recordStop(const Record& record);
  std::optional<PlatformError> send(const Record& record, std::vector<uint8_t> data,
                                    ProviderResponseHandler handler);
  void enqueue(std::string kind, Block block);
  bool releasable(const Pending& pending) const;
  bool releaseReleasable();
  static std::optional<PlatformError> take(std::deque<PlatformError>& failures);

  VirtualDispatch& dispatch_;
  std::shared_ptr<DispatchQueue> queue_;
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<Record>> records_;
  std::vector<StatusObserver> observers_;
  std::deque<Pending> pending_;
  std::deque<PlatformError> loadFailures_, saveFailures_, startFailures_, sendRefusals_;
  bool autoRelease_ = false;
  bool withholdReplies_ = false;
  size_t loads_ = 0;
  std::vector<SaveRequest> saves_;
  std::vector<StartRequest> starts_;
  std::vector<size_t> stops_;
  std::vector<SentMessage> messages_;
};

}  // namespace lumaveil::test
