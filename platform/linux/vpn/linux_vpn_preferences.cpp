/*
 * A thin front for VPNPreferencesCore: each call passes straight to the shared core, which owns
 * the store, the queue and the connections.
 */
#include "platform/linux/vpn/linux_vpn_preferences.h"

#include "platform/linux/vpn/vpn_preferences_core.h"

namespace lumaveil::linux_platform {

LinuxVPNPreferences::LinuxVPNPreferences(LinuxDispatch& dispatch, const SystemRoot& root,
                                         std::string extensionExecutable)
    : core_(std::make_shared<VPNPreferencesCore>(dispatch, root.path() + kStorePath, root.path(),
                                                 std::move(extensionExecutable))) {}

LinuxVPNPreferences::~LinuxVPNPreferences() = default;

void LinuxVPNPreferences::loadAllFromPreferences(ProfilesCompletion completion) {
  core_->loadAll(std::move(completion));
}

std::shared_ptr<TunnelProviderManager> LinuxVPNPreferences::makeManager() {
  // No connection is passed, so the new profile makes its own on first use and joins a stored
  // profile's connection only at its first save.
  return core_->makeProfile(StoredProfile{}, nullptr);
}

ObserverToken LinuxVPNPreferences::addStatusObserver(StatusObserver observer) {
  return core_->addObserver(std::move(observer));
}

}  // namespace lumaveil::linux_platform
