#pragma once
// The stand-ins of the system services the host reaches besides its channels: the VPN
// preferences with their packet-tunnel extension, XPC with launchd, authorization and job
// blessing. They all live below the system root.

#include <memory>
#include <string>

#include "platform/authorization.h"
#include "platform/linux/linux_dispatch.h"
#include "platform/linux/system_root.h"
#include "platform/vpn_preferences.h"
#include "platform/xpc.h"

namespace lumaveil::linux_platform {

class LinuxSystemServices {
 public:
  // authorizationMode is "allow", "deny" or "deny-empty".
  static std::unique_ptr<LinuxSystemServices> make(LinuxDispatch& dispatch, const SystemRoot& root,
                                                   const std::string& bundlePath,
                                                   const std::string& authorizationMode);
  virtual ~LinuxSystemServices() = default;

  virtual VPNPreferences& preferences() = 0;
  virtual XPCConnector& xpc() = 0;
  virtual Authorization& authorization() = 0;
  virtual JobBlessing& jobBlessing() = 0;
};

}  // namespace lumaveil::linux_platform
