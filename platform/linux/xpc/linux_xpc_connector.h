#pragma once
// XPC over Unix sockets. The mach service <name> is the socket /var/run/<name>.sock below the
// system root, served by the privileged job of the same label, whose installed program is
// /Library/PrivilegedHelperTools/<name>; launchd starts it on demand. Each connection has a
// serial queue of its own, on which its replies and handlers run.
//
// The host makes, in this order and for its whole life: the LinuxDispatch, the SystemRoot, the
// LaunchdStandIn on that root, then this connector.

#include <cstdint>
#include <memory>
#include <string>

#include "platform/linux/linux_dispatch.h"
#include "platform/linux/system_root.h"
#include "platform/linux/xpc/launchd_stand_in.h"
#include "platform/xpc.h"

namespace lumaveil::linux_platform {

class LinuxXPCConnector : public XPCConnector {
 public:
  LinuxXPCConnector(LinuxDispatch& dispatch, const SystemRoot& root, LaunchdStandIn& launchd);

  // The options make no difference here: every service is a system job.
  std::shared_ptr<XPCConnection> connectionWithMachServiceName(const std::string& name,
                                                               uint64_t options) override;

 private:
  LinuxDispatch& dispatch_;
  const std::string root_;
  LaunchdStandIn& launchd_;
};

}  // namespace lumaveil::linux_platform
