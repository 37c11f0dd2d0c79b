/*
 * Declares the requests the client can send to the privileged helper. Each request hands its
 * answer back asynchronously through a std::function whose parameters match what that answer
 * carries. LMVHelperProxy implements this interface over an XPC connection, and LMVXPC's connect
 * returns it behind a shared_ptr.
 */
#pragma once
// LMVHelperProtocol: what the privileged helper daemon answers over XPC. The core library path
// is the first argument of every VPN command; the reply block is always last.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/platform_error.h"

namespace lumaveil {

class LMVHelperProtocol {
 public:
  using EmptyReply = std::function<void()>;
  using VersionReply = std::function<void(std::string version, std::string build)>;
  using AccessReply = std::function<void(bool ok, std::string code, std::string symbol)>;
  using StringReply = std::function<void(std::string)>;
  using UpdateReply = std::function<void(std::optional<PlatformError>)>;

  virtual ~LMVHelperProtocol() = default;

  // There is no reply block, so the caller is never told whether the helper received the request;
  // the proxy sends it with a default-constructed reply handler.
  virtual void exitHelper() = 0;
  // The reply carries the version in its first string and the build in its second. The update
  // check compares only the build against the carried one.
  virtual void getVersion(VersionReply reply) = 0;
  // The interruption handler ignores all three reply values and re-sends the owner's settings
  // either way.
  virtual void access(const std::string& core, AccessReply reply) = 0;
  virtual void tunnelInit(const std::string& core, const std::string& deviceApp,
                          const std::string& deviceName, const std::string& deviceBrand,
                          const std::string& deviceModel, const std::string& deviceOsVersion,
                          EmptyReply reply) = 0;
  virtual void getTunnelVersion(const std::string& core, StringReply reply) = 0;
  // useProxy is the only non-string setting among the VPN commands, and it travels as a bool
  // value.
  virtual void iosOn(const std::string& core, const std::string& tlsMode,
                     const std::string& dnsMode, bool useProxy, EmptyReply reply) = 0;
  virtual void iosOff(const std::string& core, EmptyReply reply) = 0;
  // Every setting is passed as a string, including port, both speed limits and the IPv6 switch.
  virtual void setHive(const std::string& core, const std::string& ip, const std::string& port,
                       const std::string& hive, const std::string& dnsProtocol,
                       const std::string& uploadSpeedLimit, const std::string& downloadSpeedLimit,
                       const std::string& ipv6Enable, EmptyReply reply) = 0;
  virtual void setToken(const std::string& core, const std::string& app, const std::string& uid,
                        const std::string& token, const std::string& device,
                        const std::string& version, EmptyReply reply) = 0;
  virtual void setForce(const std::string& core, const std::string& state, EmptyReply reply) = 0;
  virtual void setRule(const std::string& core, const std::string& rules, EmptyReply reply) = 0;
  // This is the one command without the core path. The reply's error is absent on success.
  virtual void inAppUpdate(const std::string& path, int32_t processID, UpdateReply reply) = 0;
};

}  // namespace lumaveil
