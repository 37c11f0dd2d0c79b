#pragma once
// An XPC connection over a Unix socket, as XPCLink describes. Every call is handed to the
// connection's serial queue, where the link lives, so it may come from any thread; calls keep
// their order. A message in flight keeps the connection alive until its reply or its failure;
// once the last reference goes, the link closes quietly on its queue.

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/linux/linux_serial_queue.h"
#include "platform/linux/xpc/launchd_stand_in.h"
#include "platform/linux/xpc/xpc_link.h"
#include "platform/xpc.h"

namespace lumaveil::linux_platform {

class LinuxXPCConnection : public XPCConnection,
                           public std::enable_shared_from_this<LinuxXPCConnection> {
 public:
  LinuxXPCConnection(XPCEndpoint endpoint, std::shared_ptr<LinuxSerialQueue> queue,
                     LaunchdStandIn& launchd);
  ~LinuxXPCConnection() override;
  LinuxXPCConnection(const LinuxXPCConnection&) = delete;
  LinuxXPCConnection& operator=(const LinuxXPCConnection&) = delete;

  void setRemoteObjectInterface(XPCInterface interface) override;
  // Requirements cannot be evaluated here; every peer must pass the identity check instead.
  void setCodeSigningRequirement(const std::string& requirement) override;
  void setInvalidationHandler(Block handler) override;
  void setInterruptionHandler(Block handler) override;
  void resume() override;
  // A proxy once an interface is set; without one, null after telling the error handler.
  std::shared_ptr<XPCRemoteObjectProxy> remoteObjectProxyWithErrorHandler(
      std::function<void(PlatformError)> errorHandler) override;

  // What the proxies send through.
  void send(XPCMessage message);

 private:
  template <class Work>
  void onQueue(Work work) {
    queue_->async([link = link_, work = std::move(work)]() mutable { work(*link); });
  }

  const std::string serviceName_;
  std::shared_ptr<LinuxSerialQueue> queue_;
  std::shared_ptr<XPCLink> link_;
  std::mutex mutex_;
  std::optional<XPCInterface> interface_;
};

}  // namespace lumaveil::linux_platform
