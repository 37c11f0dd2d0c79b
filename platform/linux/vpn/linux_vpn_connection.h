#pragma once
// A profile's tunnel connection. One object per stored profile, shared by every profile object of
// it; a profile object that has never been saved has one of its own until its first save.
//
// Starting spawns the packet-tunnel extension and hands it the start options; the extension then
// reports its status, and each change is posted to the status observers on the main queue, where
// status() takes the new value just before they run, so that every observer sees the status its
// notification is about. A session that ends for any reason leaves the connection disconnected.
// The system refuses to start a profile that is not saved, has no protocol configuration or is
// disabled, and so does this connection; it also refuses a second start while the extension of
// the first still runs.
//
// Callable from any thread. Provider replies run on the preferences' queue.

#include <atomic>
#include <memory>
#include <mutex>

#include "platform/linux/vpn/extension_session.h"
#include "platform/linux/vpn/stored_profile.h"
#include "platform/vpn_preferences.h"

namespace lumaveil::linux_platform {

class VPNPreferencesCore;

class LinuxVPNConnection : public VPNConnection,
                           public std::enable_shared_from_this<LinuxVPNConnection> {
 public:
  LinuxVPNConnection(std::weak_ptr<VPNPreferencesCore> core, StoredProfile record)
      : core_(std::move(core)), record_(std::move(record)) {}

  VPNStatus status() const override { return status_.load(); }
  std::shared_ptr<TunnelProviderManager> manager() const override;
  std::optional<PlatformError> startVPNTunnel(const StartOptions& options) override;
  void stopVPNTunnel() override;
  std::optional<PlatformError> sendProviderMessage(std::vector<uint8_t> message,
                                                   ProviderResponseHandler handler) override;

  // The profile's stored settings, as the latest load or save saw them.
  void setRecord(const StoredProfile& record);
  // Makes a new profile's own connection the connection of the stored profile `identifier`;
  // false when it already belongs to another one.
  bool adopt(const std::string& identifier);
  // The running session, taken away for the teardown of the preferences.
  std::shared_ptr<ExtensionSession> takeSession();

 private:
  std::optional<PlatformError> refusal() const;
  void begin(VPNPreferencesCore& core, const std::shared_ptr<ExtensionSession>& session,
             const StartOptions& options);
  // On the preferences' queue.
  void onEnded(const ExtensionSession* session);
  void publish(VPNStatus status);

  std::weak_ptr<VPNPreferencesCore> core_;
  mutable std::mutex mutex_;
  StoredProfile record_;
  std::shared_ptr<ExtensionSession> session_;
  std::atomic<VPNStatus> status_{VPNStatus::disconnected};
  // The last status posted to the observers; used on the preferences' queue only.
  VPNStatus published_ = VPNStatus::disconnected;
};

}  // namespace lumaveil::linux_platform
