/*
 * Keeps a profile object's settings behind one mutex, so any thread may read or change them. A
 * save hands a copy to the core's queue; after it is written, the core calls bind to give this
 * object its stored identifier and the profile's shared connection.
 */
#include "platform/linux/vpn/linux_tunnel_provider_manager.h"

#include "platform/linux/vpn/vpn_error.h"
#include "platform/linux/vpn/vpn_preferences_core.h"

namespace lumaveil::linux_platform {

std::optional<TunnelProviderProtocol> LinuxTunnelProviderManager::protocolConfiguration() const {
  std::lock_guard lock(mutex_);
  return settings_.protocol;
}

void LinuxTunnelProviderManager::setProtocolConfiguration(
    std::optional<TunnelProviderProtocol> protocol) {
  std::lock_guard lock(mutex_);
  settings_.protocol = std::move(protocol);
}

bool LinuxTunnelProviderManager::isEnabled() const {
  std::lock_guard lock(mutex_);
  return settings_.enabled;
}

void LinuxTunnelProviderManager::setEnabled(bool enabled) {
  std::lock_guard lock(mutex_);
  settings_.enabled = enabled;
}

std::string LinuxTunnelProviderManager::localizedDescription() const {
  std::lock_guard lock(mutex_);
  return settings_.localizedDescription;
}

void LinuxTunnelProviderManager::setLocalizedDescription(std::string description) {
  std::lock_guard lock(mutex_);
  settings_.localizedDescription = std::move(description);
}

std::shared_ptr<VPNConnection> LinuxTunnelProviderManager::connection() {
  std::lock_guard lock(mutex_);
  // A profile made with no connection gets one of its own here, with an empty record, so its start
  // is refused as not saved until a save binds it.
  if (!connection_) connection_ = std::make_shared<LinuxVPNConnection>(core_, StoredProfile{});
  return connection_;
}

std::string LinuxTunnelProviderManager::identifier() const {
  std::lock_guard lock(mutex_);
  return settings_.identifier;
}

// The settings are taken as they are when the save is asked for, like the system does.
void LinuxTunnelProviderManager::saveToPreferences(ErrorCompletion completion) {
  auto core = core_.lock();
  // With the core gone, the completion runs at once on the calling thread, not on a queue.
  if (!core) {
    completion(vpnError(VPNErrorCode::configurationReadWriteFailed,
                        "The VPN preferences are no longer available."));
    return;
  }
  StoredProfile settings;
  {
    std::lock_guard lock(mutex_);
    settings = settings_;
  }
  core->save(shared_from_this(), std::move(settings), std::move(completion));
}

std::shared_ptr<LinuxVPNConnection> LinuxTunnelProviderManager::bind(
    VPNPreferencesCore& core, const std::string& identifier) {
  std::lock_guard lock(mutex_);
  settings_.identifier = identifier;
  // Runs on the core's queue and locks this object, then the core, then the connection in adopt.
  // The current connection (null if connection() was never asked for) becomes the profile's when
  // the profile has none and the connection is unbound or already its own; otherwise this object
  // switches to the profile's connection.
  connection_ = core.sharedConnection(identifier, connection_);
  return connection_;
}

}  // namespace lumaveil::linux_platform
