#pragma once
// The remote object proxy of a Unix-socket XPC connection. It keeps its connection alive, and
// sends every message with its own error handler, which hears of each message that cannot be
// delivered.

#include <memory>
#include <string>

#include "platform/linux/xpc/xpc_link.h"
#include "platform/xpc.h"

namespace lumaveil::linux_platform {

class LinuxXPCConnection;

class LinuxXPCProxy : public XPCRemoteObjectProxy {
 public:
  LinuxXPCProxy(std::shared_ptr<LinuxXPCConnection> connection, XPCErrorHandler errorHandler);

  void send(const std::string& method, XPCValues arguments, XPCReplyHandler reply) override;

 private:
  const std::shared_ptr<LinuxXPCConnection> connection_;
  const XPCErrorHandler errorHandler_;
};

}  // namespace lumaveil::linux_platform
