#pragma once
// XPC connections without a system service. FakeXPCConnector records every connection the host
// opens; each FakeXPCConnection records what the host set on it, hands out the connector's
// FakeHelper as its remote proxy, and lets a test interrupt or invalidate it. The connection's
// own queue is its helper's serial queue: handlers a test triggers run there when the test
// drains the VirtualDispatch, as the helper's replies do.
//
//   FakeXPCConnector xpc(dispatch);
//   ... the code under test connects ...
//   xpc.lastConnection()->triggerInterruption();
//   dispatch.runUntilIdle();
//   EXPECT_EQ(xpc.helper()->log(), (std::vector<std::string>{R"(access("/x/core.dylib"))"}));

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/dispatch.h"
#include "platform/platform_error.h"
#include "platform/xpc.h"
#include "tests/support/fake_helper.h"

namespace lumaveil::test {

// Whether a connection's remoteObjectProxyWithErrorHandler gives a proxy. When it does not, the
// error handler is told `error` (when there is one) before the call returns null.
struct FakeProxyAvailability {
  bool conforming = true;
  std::optional<PlatformError> error;
};

class FakeXPCConnection : public XPCConnection,
                          public std::enable_shared_from_this<FakeXPCConnection> {
 public:
  // Made by FakeXPCConnector (always held by a shared_ptr).
  FakeXPCConnection(std::string serviceName, uint64_t options, std::shared_ptr<FakeHelper> helper,
                    FakeProxyAvailability availability);

  void setRemoteObjectInterface(XPCInterface interface) override;
  void setCodeSigningRequirement(const std::string& requirement) override;
  void setInvalidationHandler(Block handler) override;
  void setInterruptionHandler(Block handler) override;
  void resume() override;
  std::shared_ptr<XPCRemoteObjectProxy> remoteObjectProxyWithErrorHandler(
      std::function<void(PlatformError)> errorHandler) override;

  // --- What the host did.
  const std::string& serviceName() const { return serviceName_; }
  uint64_t options() const { return options_; }
  std::optional<XPCInterface> remoteInterface() const;
  std::optional<std::string> codeSigningRequirement() const;
  bool resumed() const;
  bool hasInvalidationHandler() const;
  bool hasInterruptionHandler() const;
  // The host's calls on this connection by member name, in order ("setRemoteObjectInterface",
  // "setCodeSigningRequirement", "setInvalidationHandler", "setInterruptionHandler", "resume",
  // "remoteObjectProxyWithErrorHandler").
  std::vector<std::string> calls() const;

  // --- What the test does. Each posts to the connection's queue; nothing runs until drained.
  // The helper process went away (the handler set by the host runs, if any).
  void triggerInterruption();
  void triggerInvalidation();
  // A delivery failure reported to the proxy's error handler.
  void reportError(PlatformError error);

  const std::shared_ptr<FakeHelper>& helper() const { return helper_; }

 private:
  void record(const char* call);
  void post(std::function<void(FakeXPCConnection&)> work);

  const std::string serviceName_;
  const uint64_t options_;
  const std::shared_ptr<FakeHelper> helper_;
  const FakeProxyAvailability availability_;
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
  std::optional<XPCInterface> interface_;
  std::optional<std::string> requirement_;
  bool resumed_ = false;
  Block invalidationHandler_;
  Block interruptionHandler_;
  std::function<void(PlatformError)> errorHandler_;
};

class FakeXPCConnector : public XPCConnector {
 public:
  // Makes the first FakeHelper on `dispatch`.
  explicit FakeXPCConnector(Dispatch& dispatch);
  // Drops the replies every handed-out helper still holds (see FakeHelper).
  ~FakeXPCConnector() override;

  std::shared_ptr<XPCConnection> connectionWithMachServiceName(const std::string& name,
                                                               uint64_t options) override;

  // The helper that connections made from now on hand out (and whose queue they use).
  std::shared_ptr<FakeHelper> helper() const;
  // Gives later connections another helper, e.g. a fresh daemon with its own queue and log.
  void setHelper(std::shared_ptr<FakeHelper> helper);
  // Later connections give no conforming proxy; their error handler is told `error`, if any.
  void refuseProxies(std::optional<PlatformError> error);
  void acceptProxies();

  std::vector<std::shared_ptr<FakeXPCConnection>> connections() const;
  size_t connectionCount() const;
  // The latest connection, or null when none was made.
  std::shared_ptr<FakeXPCConnection> lastConnection() const;

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<FakeHelper> helper_;
  std::vector<std::shared_ptr<FakeHelper>> handedOut_;
  FakeProxyAvailability availability_;
  std::vector<std::shared_ptr<FakeXPCConnection>> connections_;
};

}  // namespace lumaveil::test
