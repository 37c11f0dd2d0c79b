#pragma once
// One profile object: a copy of a stored profile (or a new one) that the caller changes and saves.
// Its connection is the one shared by every object of the same stored profile; a new object has
// a connection of its own, which becomes the profile's at its first save.

#include <memory>
#include <mutex>

#include "platform/linux/vpn/linux_vpn_connection.h"
#include "platform/linux/vpn/stored_profile.h"
#include "platform/vpn_preferences.h"

namespace lumaveil::linux_platform {

class VPNPreferencesCore;

class LinuxTunnelProviderManager : public TunnelProviderManager,
                                   public std::enable_shared_from_this<LinuxTunnelProviderManager> {
 public:
  LinuxTunnelProviderManager(std::weak_ptr<VPNPreferencesCore> core, StoredProfile settings,
                             std::shared_ptr<LinuxVPNConnection> connection)
      : core_(std::move(core)),
        settings_(std::move(settings)),
        connection_(std::move(connection)) {}

  std::optional<TunnelProviderProtocol> protocolConfiguration() const override;
  void setProtocolConfiguration(std::optional<TunnelProviderProtocol> protocol) override;
  bool isEnabled() const override;
  void setEnabled(bool enabled) override;
  std::string localizedDescription() const override;
  void setLocalizedDescription(std::string description) override;
  std::shared_ptr<VPNConnection> connection() override;
  void saveToPreferences(ErrorCompletion completion) override;

  std::string identifier() const;
  // After a save: the stored profile this object now stands for, and its shared connection.
  std::shared_ptr<LinuxVPNConnection> bind(VPNPreferencesCore& core, const std::string& identifier);

 private:
  std::weak_ptr<VPNPreferencesCore> core_;
  mutable std::mutex mutex_;
  StoredProfile settings_;
  std::shared_ptr<LinuxVPNConnection> connection_;
};

}  // namespace lumaveil::linux_platform
