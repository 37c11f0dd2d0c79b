#pragma once
// LMVHelperProxy: the helper protocol carried over an XPC connection. Each message is the
// member's name with its arguments in declaration order; the helper's reply is the list of the
// reply block's values, decoded leniently (a missing or mistyped string is empty, a missing or
// mistyped ok is false) so that a confused helper can never crash the host.

#include <memory>
#include <string>

#include "helper_client/lmv_helper_protocol.h"
#include "platform/xpc.h"

namespace lumaveil {

class LMVHelperProxy : public LMVHelperProtocol {
 public:
  static constexpr const char* kProtocolName = "LMVHelperProtocol";
  // The interface the connection expects the helper to speak: every method, in declaration order.
  static XPCInterface remoteInterface();

  explicit LMVHelperProxy(std::shared_ptr<XPCRemoteObjectProxy> proxy);

  void exitHelper() override;
  void getVersion(VersionReply reply) override;
  void access(const std::string& core, AccessReply reply) override;
  void tunnelInit(const std::string& core, const std::string& deviceApp,
                  const std::string& deviceName, const std::string& deviceBrand,
                  const std::string& deviceModel, const std::string& deviceOsVersion,
                  EmptyReply reply) override;
  void getTunnelVersion(const std::string& core, StringReply reply) override;
  void iosOn(const std::string& core, const std::string& tlsMode, const std::string& dnsMode,
             bool useProxy, EmptyReply reply) override;
  void iosOff(const std::string& core, EmptyReply reply) override;
  void setHive(const std::string& core, const std::string& ip, const std::string& port,
               const std::string& hive, const std::string& dnsProtocol,
               const std::string& uploadSpeedLimit, const std::string& downloadSpeedLimit,
               const std::string& ipv6Enable, EmptyReply reply) override;
  void setToken(const std::string& core, const std::string& app, const std::string& uid,
                const std::string& token, const std::string& device, const std::string& version,
                EmptyReply reply) override;
  void setForce(const std::string& core, const std::string& state, EmptyReply reply) override;
  void setRule(const std::string& core, const std::string& rules, EmptyReply reply) override;
  void inAppUpdate(const std::string& path, int32_t processID, UpdateReply reply) override;

 private:
  void sendExpectingEmptyReply(const std::string& method, XPCValues arguments, EmptyReply reply);

  std::shared_ptr<XPCRemoteObjectProxy> proxy_;
};

}  // namespace lumaveil
