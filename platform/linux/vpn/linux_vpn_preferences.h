#pragma once
// The system's VPN preferences on Linux. The profiles live in
// <root>/Library/Preferences/vpn-profiles.plist (see VPNProfileStore); tests seed that file to
// make disabled, duplicate or foreign profiles. Each load returns fresh profile objects; all the
// objects of one stored profile share its connection, so a running tunnel's connection is the same
// object across loads. A new profile gets its identifier (a UUID) at its first save.
//
// A file that cannot be read or is not a list of profiles makes loads complete with an error and
// saves fail, each with one line on standard error; the file is kept for inspection.
//
// Load and save completions and provider replies run on the preferences' own serial queue; status
// notifications reach the observers on the main queue with the connection as sender.
//
// Starting a connection runs the packet-tunnel extension at `extensionExecutable` (in the host,
// <bundle>/Contents/PlugIns/PacketTunnel.appex/Contents/MacOS/PacketTunnel), which ends when the
// host does. Destroying the preferences ends every running extension. `dispatch` must outlive
// the preferences.

#include <memory>
#include <string>

#include "platform/linux/linux_dispatch.h"
#include "platform/linux/system_root.h"
#include "platform/vpn_preferences.h"

namespace lumaveil::linux_platform {

class VPNPreferencesCore;

class LinuxVPNPreferences : public VPNPreferences {
 public:
  // Below the system root.
  static constexpr const char* kStorePath = "/Library/Preferences/vpn-profiles.plist";

  LinuxVPNPreferences(LinuxDispatch& dispatch, const SystemRoot& root,
                      std::string extensionExecutable);
  ~LinuxVPNPreferences() override;
  LinuxVPNPreferences(const LinuxVPNPreferences&) = delete;
  LinuxVPNPreferences& operator=(const LinuxVPNPreferences&) = delete;

  void loadAllFromPreferences(ProfilesCompletion completion) override;
  std::shared_ptr<TunnelProviderManager> makeManager() override;
  ObserverToken addStatusObserver(StatusObserver observer) override;

 private:
  std::shared_ptr<VPNPreferencesCore> core_;
};

}  // namespace lumaveil::linux_platform
