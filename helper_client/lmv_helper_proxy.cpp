/*
 * Implements the helper protocol by turning each call into a send on the XPC remote proxy. A send
 * carries the method name, the arguments as an XPCValues list in declaration order, and a handler
 * that decodes the reply values into the typed reply. Decoding goes through stringAt, boolAt and
 * updateErrorFrom, which fall back to empty, false or a failure without text rather than relying
 * on the reply's length or value types. Calls whose reply carries nothing share
 * sendExpectingEmptyReply, which discards whatever values arrive.
 */
#include "helper_client/lmv_helper_proxy.h"

#include <utility>

namespace lumaveil {
namespace {

// The domain of the error the helper reports for a failed installer hand-over.
constexpr const char* kHelperErrorDomain = "com.lumaveil.mac.helper";

// An index past the end, or a value of another type, yields an empty string. For example, a
// getVersion reply holding one value gives an empty build.
std::string stringAt(const XPCValues& values, size_t index) {
  if (index >= values.size()) return {};
  const auto* text = values[index].getIf<std::string>();
  return text ? *text : std::string();
}

// Only a present bool true counts as true; a missing value, or a string such as "true", gives
// false.
bool boolAt(const XPCValues& values, size_t index) {
  if (index >= values.size()) return false;
  const auto* flag = values[index].getIf<bool>();
  return flag && *flag;
}

// No value (or null) means success; a string is the helper's description of the failure; any
// other value is still a failure, only without a text of its own.
std::optional<PlatformError> updateErrorFrom(const XPCValues& values) {
  // An empty reply or a null first value counts as success. Values after the first are never read.
  if (values.empty() || values[0].isNull()) return std::nullopt;
  // Every failure uses code 1 in the helper domain. The message is filled only when slot 0 holds a
  // string, so a number there gives a failure with no text.
  PlatformError error{kHelperErrorDomain, 1, std::nullopt};
  if (const auto* text = values[0].getIf<std::string>()) error.message = *text;
  return error;
}

}  // namespace

// Lists all twelve protocol methods by name. connect installs this interface on the connection
// before resuming it.
XPCInterface LMVHelperProxy::remoteInterface() {
  return XPCInterface{
      kProtocolName,
      {"exitHelper", "getVersion", "access", "tunnelInit", "getTunnelVersion", "iosOn", "iosOff",
       "setHive", "setToken", "setForce", "setRule", "inAppUpdate"}};
}

// Every call dereferences proxy_ without a check. connect returns an error instead of building
// this object when the remote proxy is null.
LMVHelperProxy::LMVHelperProxy(std::shared_ptr<XPCRemoteObjectProxy> proxy)
    : proxy_(std::move(proxy)) {}

void LMVHelperProxy::sendExpectingEmptyReply(const std::string& method, XPCValues arguments,
                                             EmptyReply reply) {
  // The reply is moved into the handler, so each request owns its callback. The reply values are
  // dropped, so the caller learns only that the helper answered.
  proxy_->send(method, std::move(arguments),
               [reply = std::move(reply)](const XPCValues&) { reply(); });
}

void LMVHelperProxy::exitHelper() {
  // The default-constructed handler means nothing is called back for this request.
  proxy_->send("exitHelper", {}, XPCReplyHandler());
}

void LMVHelperProxy::getVersion(VersionReply reply) {
  proxy_->send("getVersion", {}, [reply = std::move(reply)](const XPCValues& values) {
    // Slot 0 is decoded as the version and slot 1 as the build.
    reply(stringAt(values, 0), stringAt(values, 1));
  });
}

void LMVHelperProxy::access(const std::string& core, AccessReply reply) {
  proxy_->send("access", {core}, [reply = std::move(reply)](const XPCValues& values) {
    // Missing slots still produce a callback: an empty reply gives false and two empty strings.
    reply(boolAt(values, 0), stringAt(values, 1), stringAt(values, 2));
  });
}

void LMVHelperProxy::tunnelInit(const std::string& core, const std::string& deviceApp,
                                const std::string& deviceName, const std::string& deviceBrand,
                                const std::string& deviceModel, const std::string& deviceOsVersion,
                                EmptyReply reply) {
  sendExpectingEmptyReply("tunnelInit",
                          {core, deviceApp, deviceName, deviceBrand, deviceModel, deviceOsVersion},
                          std::move(reply));
}

void LMVHelperProxy::getTunnelVersion(const std::string& core, StringReply reply) {
  proxy_->send("getTunnelVersion", {core},
               [reply = std::move(reply)](const XPCValues& values) { reply(stringAt(values, 0)); });
}

void LMVHelperProxy::iosOn(const std::string& core, const std::string& tlsMode,
                           const std::string& dnsMode, bool useProxy, EmptyReply reply) {
  // useProxy is placed as a bool in the fourth slot; the other three slots are strings.
  sendExpectingEmptyReply("iosOn", {core, tlsMode, dnsMode, useProxy}, std::move(reply));
}

void LMVHelperProxy::iosOff(const std::string& core, EmptyReply reply) {
  sendExpectingEmptyReply("iosOff", {core}, std::move(reply));
}

void LMVHelperProxy::setHive(const std::string& core, const std::string& ip,
                             const std::string& port, const std::string& hive,
                             const std::string& dnsProtocol, const std::string& uploadSpeedLimit,
                             const std::string& downloadSpeedLimit, const std::string& ipv6Enable,
                             EmptyReply reply) {
  sendExpectingEmptyReply(
      "setHive",
      {core, ip, port, hive, dnsProtocol, uploadSpeedLimit, downloadSpeedLimit, ipv6Enable},
      std::move(reply));
}

void LMVHelperProxy::setToken(const std::string& core, const std::string& app,
                              const std::string& uid, const std::string& token,
                              const std::string& device, const std::string& version,
                              EmptyReply reply) {
  sendExpectingEmptyReply("setToken", {core, app, uid, token, device, version}, std::move(reply));
}

void LMVHelperProxy::setForce(const std::string& core, const std::string& state, EmptyReply reply) {
  sendExpectingEmptyReply("setForce", {core, state}, std::move(reply));
}

void LMVHelperProxy::setRule(const std::string& core, const std::string& rules, EmptyReply reply) {
  sendExpectingEmptyReply("setRule", {core, rules}, std::move(reply));
}

void LMVHelperProxy::inAppUpdate(const std::string& path, int32_t processID, UpdateReply reply) {
  // processID travels as an int32_t value after the path. The reply handler converts the first
  // value into an optional error.
  proxy_->send(
      "inAppUpdate", {path, processID},
      [reply = std::move(reply)](const XPCValues& values) { reply(updateErrorFrom(values)); });
}

}  // namespace lumaveil
