/*
 * Turns each call made on a remote object proxy into one message for its connection, carrying the
 * method, the arguments, the reply block and the error handler the proxy was made with.
 */
#include "platform/linux/xpc/linux_xpc_proxy.h"

#include "platform/linux/xpc/linux_xpc_connection.h"

namespace lumaveil::linux_platform {

LinuxXPCProxy::LinuxXPCProxy(std::shared_ptr<LinuxXPCConnection> connection,
                             XPCErrorHandler errorHandler)
    : connection_(std::move(connection)), errorHandler_(std::move(errorHandler)) {}

void LinuxXPCProxy::send(const std::string& method, XPCValues arguments, XPCReplyHandler reply) {
  connection_->send(
      XPCMessage{method, std::move(arguments), std::move(reply), errorHandler_, nullptr});
}

}  // namespace lumaveil::linux_platform
