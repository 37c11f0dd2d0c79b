#include "platform/linux/xpc/linux_xpc_connector.h"

#include "platform/linux/linux_serial_queue.h"
#include "platform/linux/xpc/launchd_paths.h"
#include "platform/linux/xpc/linux_xpc_connection.h"

namespace lumaveil::linux_platform {

LinuxXPCConnector::LinuxXPCConnector(LinuxDispatch& dispatch, const SystemRoot& root,
                                     LaunchdStandIn& launchd)
    : dispatch_(dispatch), root_(root.path()), launchd_(launchd) {}

std::shared_ptr<XPCConnection> LinuxXPCConnector::connectionWithMachServiceName(
    const std::string& name, uint64_t) {
  // The connection's socket work runs on its queue's own io_context, so that replies are
  // delivered on that queue without a hop.
  auto queue = std::dynamic_pointer_cast<LinuxSerialQueue>(dispatch_.makeSerialQueue(name));
  if (!queue) queue = std::make_shared<LinuxSerialQueue>(name);
  XPCEndpoint endpoint{name, machServiceSocketPath(root_, name), privilegedToolPath(root_, name)};
  return std::make_shared<LinuxXPCConnection>(std::move(endpoint), std::move(queue), launchd_);
}

}  // namespace lumaveil::linux_platform
