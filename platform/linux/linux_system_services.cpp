/*
 * Builds the Linux system services the platform exposes, all owned by one object that the host
 * keeps until the process ends.
 */
#include "platform/linux/linux_system_services.h"

#include "platform/linux/vpn/linux_vpn_preferences.h"
#include "platform/linux/xpc/launchd_stand_in.h"
#include "platform/linux/xpc/linux_authorization.h"
#include "platform/linux/xpc/linux_job_blessing.h"
#include "platform/linux/xpc/linux_xpc_connector.h"

namespace lumaveil::linux_platform {

namespace {

LinuxAuthorization::Mode authorizationMode(const std::string& mode) {
  if (mode == "deny") return LinuxAuthorization::Mode::deny;
  if (mode == "deny-empty") return LinuxAuthorization::Mode::denyEmpty;
  // Any other text means allow; the command line admits only allow, deny and deny-empty.
  return LinuxAuthorization::Mode::allow;
}

class Services : public LinuxSystemServices {
 public:
  // Members are built in declaration order, and xpc_ uses launchd_ while blessing_ uses
  // authorization_, so each must stay declared after what it uses.
  Services(LinuxDispatch& dispatch, const SystemRoot& root, const std::string& bundlePath,
           const std::string& mode)
      : preferences_(dispatch, root,
                     bundlePath + "/Contents/PlugIns/PacketTunnel.appex/Contents/MacOS/PacketTunnel"),
        launchd_(root),
        xpc_(dispatch, root, launchd_),
        authorization_(authorizationMode(mode)),
        blessing_(root, bundlePath, authorization_) {}

  VPNPreferences& preferences() override { return preferences_; }
  XPCConnector& xpc() override { return xpc_; }
  Authorization& authorization() override { return authorization_; }
  JobBlessing& jobBlessing() override { return blessing_; }

 private:
  // Given the path of the packet-tunnel extension's executable inside the bundle.
  LinuxVPNPreferences preferences_;
  LaunchdStandIn launchd_;
  LinuxXPCConnector xpc_;
  LinuxAuthorization authorization_;
  LinuxJobBlessing blessing_;
};

}  // namespace

std::unique_ptr<LinuxSystemServices> LinuxSystemServices::make(LinuxDispatch& dispatch,
                                                               const SystemRoot& root,
                                                               const std::string& bundlePath,
                                                               const std::string& authorization) {
  // Returns the concrete services behind the abstract interface, and the caller owns them.
  return std::make_unique<Services>(dispatch, root, bundlePath, authorization);
}

}  // namespace lumaveil::linux_platform
