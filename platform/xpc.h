#pragma once
// XPC connections to a privileged mach service. Messages are a method name and a list of
// argument values; a reply is the list of the reply block's values.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/dispatch.h"
#include "platform/flutter_value.h"
#include "platform/platform_error.h"

namespace lumaveil {

using XPCValues = FlutterList;
using XPCReplyHandler = std::function<void(XPCValues)>;

// What the remote side is expected to speak: a protocol name and its methods.
struct XPCInterface {
  std::string protocol;
  std::vector<std::string> methods;
};

// A proxy for the remote object. Replies run on the connection's own queue; a message that
// cannot be delivered goes to the proxy's error handler and its reply never runs.
class XPCRemoteObjectProxy {
 public:
  virtual ~XPCRemoteObjectProxy() = default;
  // An empty reply handler sends a message without a reply block.
  virtual void send(const std::string& method, XPCValues arguments, XPCReplyHandler reply) = 0;
};

inline constexpr uint64_t NSXPCConnectionPrivileged = 4096;

class XPCConnection {
 public:
  virtual ~XPCConnection() = default;
  virtual void setRemoteObjectInterface(XPCInterface interface) = 0;
  // Only a peer that meets the requirement may receive messages; a peer that fails it
  // invalidates the connection before any message reaches it.
  virtual void setCodeSigningRequirement(const std::string& requirement) = 0;
  // Both handlers run on the connection's own queue.
  virtual void setInvalidationHandler(Block handler) = 0;
  virtual void setInterruptionHandler(Block handler) = 0;
  virtual void resume() = 0;
  // A proxy conforming to the remote interface, or null when none can be had (the error handler
  // has then been told why). The error handler keeps receiving later delivery failures.
  virtual std::shared_ptr<XPCRemoteObjectProxy> remoteObjectProxyWithErrorHandler(
      std::function<void(PlatformError)> errorHandler) = 0;
};

class XPCConnector {
 public:
  virtual ~XPCConnector() = default;
  // initWithMachServiceName:options:
  virtual std::shared_ptr<XPCConnection> connectionWithMachServiceName(const std::string& name,
                                                                       uint64_t options) = 0;
};

}  // namespace lumaveil
