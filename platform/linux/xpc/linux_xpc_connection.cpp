#include "platform/linux/xpc/linux_xpc_connection.h"

#include "platform/linux/xpc/linux_xpc_proxy.h"

namespace lumaveil::linux_platform {

LinuxXPCConnection::LinuxXPCConnection(XPCEndpoint endpoint,
                                       std::shared_ptr<LinuxSerialQueue> queue,
                                       LaunchdStandIn& launchd)
    : serviceName_(endpoint.serviceName),
      queue_(std::move(queue)),
      link_(std::make_shared<XPCLink>(queue_->ioContext(), std::move(endpoint), launchd)) {}

// The link's socket and timer belong to the queue's thread: they are closed there, before the
// queue itself (if this was its last owner) stops. No message is in flight any more (each keeps
// the connection alive); one without a reply block has been handed to the socket, and the
// blocks queued before this one write it out.
LinuxXPCConnection::~LinuxXPCConnection() {
  onQueue([](XPCLink& link) { link.shutdown(); });
}

void LinuxXPCConnection::setRemoteObjectInterface(XPCInterface interface) {
  std::lock_guard lock(mutex_);
  interface_ = std::move(interface);
}

void LinuxXPCConnection::setCodeSigningRequirement(const std::string&) {}

void LinuxXPCConnection::setInvalidationHandler(Block handler) {
  onQueue([handler = std::move(handler)](XPCLink& link) mutable {
    link.setInvalidationHandler(std::move(handler));
  });
}

void LinuxXPCConnection::setInterruptionHandler(Block handler) {
  onQueue([handler = std::move(handler)](XPCLink& link) mutable {
    link.setInterruptionHandler(std::move(handler));
  });
}

void LinuxXPCConnection::resume() {
  onQueue([](XPCLink& link) { link.resume(); });
}

std::shared_ptr<XPCRemoteObjectProxy> LinuxXPCConnection::remoteObjectProxyWithErrorHandler(
    std::function<void(PlatformError)> errorHandler) {
  {
    std::lock_guard lock(mutex_);
    if (interface_) {
      return std::make_shared<LinuxXPCProxy>(shared_from_this(), std::move(errorHandler));
    }
  }
  errorHandler(PlatformError{
      "NSCocoaErrorDomain", 4099,
      "The connection to service named " + serviceName_ + " has no remote object interface."});
  return nullptr;
}

void LinuxXPCConnection::send(XPCMessage message) {
  message.connection = shared_from_this();
  onQueue(
      [message = std::move(message)](XPCLink& link) mutable { link.deliver(std::move(message)); });
}

}  // namespace lumaveil::linux_platform
