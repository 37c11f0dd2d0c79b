// The VPN channel's command handlers: connection commands and settings commands, in both modes.
// Every waiting call gets one answer-once guard shared by the component's completion and a
// main-queue timer; whichever comes first answers.

#include "vpn_channel/vpn_plugin.h"

namespace lumaveil {

namespace {

// Seconds a connection or settings command waits before answering null by itself.
constexpr int kCommandTimeout = 5;
// Seconds get_stat waits before answering false by itself.
constexpr int kStatusTimeout = 1;

std::string orEmpty(const std::optional<std::string>& value) { return value.value_or(""); }
std::string orDefault(const std::optional<std::string>& value, const char* fallback) {
  return value.value_or(fallback);
}

// A completion that ignores the manager's error and answers null: manager errors are not
// reported to the interface.
ErrorCompletion answerNullOnCompletion(std::shared_ptr<AnswerOnce> answer) {
  return [answer = std::move(answer)](std::optional<PlatformError>) { answer->answer(FlutterValue()); };
}

// Helper replies carry no value, so a reply only answers null.
LMVHelperProtocol::EmptyReply answerNullOnReply(std::shared_ptr<AnswerOnce> answer) {
  return [answer = std::move(answer)] { answer->answer(FlutterValue()); };
}

}  // namespace

void VPNPlugin::handleAccess(FlutterResult result) {
  auto answer = AnswerOnce::make(dispatch_, std::move(result));
  if (hasPacketTunnel) {
    vpn->access(answerNullOnCompletion(answer));
  } else {
    HelperProxy proxy = ensureRemote(answer);
    if (!proxy) return;
    bool startCheck = false;
    {
      std::lock_guard lock(mutex_);
      if (!hasUpdate.has_value()) {
        // From now on no other "access" starts a check while this one runs.
        hasUpdate = false;
        startCheck = true;
      }
    }
    // The update check is started outside the lock, and only by the call that claimed it.
    if (startCheck) {
      auto self = shared_from_this();
      // The check is given the proxy just ensured, and it reports through applyUpdateCheck on
      // self, which the lambda keeps alive.
      xpcService.checkUpdate(currentRemote(),
                             [self](std::optional<bool> outcome) { self->applyUpdateCheck(outcome); });
    }
    auto self = shared_from_this();
    // The reply goes through answerAccessReply, so a failure can carry this process's loader error
    // text.
    proxy->access(dylib, [self, answer](bool ok, std::string code, std::string symbol) {
      self->answerAccessReply(answer, ok, code, symbol);
    });
  }
  // The timer is armed in both modes; when ensureRemote fails, the method has already returned and
  // no timer is armed.
  armTimer(kCommandTimeout, answer, FlutterValue());
}

void VPNPlugin::answerAccessReply(const std::shared_ptr<AnswerOnce>& answer, bool ok,
                                  const std::string& code, const std::string& symbol) {
  // A failed claim means the call has already been answered, usually by the timer, so no message
  // is built.
  if (!answer->claim()) return;
  if (ok) {
    answer->deliver(FlutterValue());
    return;
  }
  // A loader error pending in this process explains the failure better than the symbol alone.
  auto loaderError = loader_.dlerror();
  // Example: ok is false, symbol is "foo" and no loader error is pending, so the error has the
  // helper's code and the message "Failed to lookup 'foo'".
  std::string message = loaderError ? *loaderError : "Failed to lookup '" + symbol + "'";
  answer->deliver(FlutterError{code, message, {}});
}

void VPNPlugin::handleInit(FlutterResult result) {
  Settings s = settings();
  // The core library is initialised in this process in both modes, with any absent device field
  // passed as an empty string.
  vpn->tunnelInit(orEmpty(s.deviceApp), orEmpty(s.deviceName), orEmpty(s.deviceBrand),
                  orEmpty(s.deviceModel), orEmpty(s.deviceOsVersion));
  // Packet-tunnel mode answers at once, while helper mode also initialises the helper's copy and
  // waits for its reply.
  if (hasPacketTunnel) {
    result(FlutterValue());
    return;
  }
  auto answer = AnswerOnce::make(dispatch_, std::move(result));
  HelperProxy proxy = ensureRemote(answer);
  if (!proxy) return;
  proxy->tunnelInit(dylib, orEmpty(s.deviceApp), orEmpty(s.deviceName), orEmpty(s.deviceBrand),
                    orEmpty(s.deviceModel), orEmpty(s.deviceOsVersion), answerNullOnReply(answer));
  armTimer(kCommandTimeout, answer, FlutterValue());
}

void VPNPlugin::handleGetStat(FlutterResult result) {
  // Helper mode has no status command, so the method reports that it is not implemented.
  if (!hasPacketTunnel) {
    result(FlutterMethodNotImplemented);
    return;
  }
  auto answer = AnswerOnce::make(dispatch_, std::move(result));
  vpn->status([answer](bool connected) { answer->answer(FlutterValue(connected)); });
  // A status that takes longer than one second is answered as disconnected.
  armTimer(kStatusTimeout, answer, FlutterValue(false));
}

void VPNPlugin::handleOn(FlutterResult result) {
  Settings s = settings();
  auto answer = AnswerOnce::make(dispatch_, std::move(result));
  if (hasPacketTunnel) {
    // The manager receives tlsMode as it was sent, possibly null, whereas helper mode substitutes
    // "0".
    vpn->start(s.tlsMode, answerNullOnCompletion(answer));
  } else {
    HelperProxy proxy = ensureRemote(answer);
    if (!proxy) return;
    auto self = shared_from_this();
    proxy->iosOn(dylib, orDefault(s.tlsMode, "0"), orEmpty(s.dnsMode), s.useProxy,
                 [self, answer] {
                   // The VPN counts as on only when the helper confirmed before the timer.
                   if (!answer->claim()) return;
                   self->setVPNOn(true);
                   answer->deliver(FlutterValue());
                 });
  }
  armTimer(kCommandTimeout, answer, FlutterValue());
}

void VPNPlugin::handleOff(FlutterResult result) {
  // vpnOn is cleared before the stop is attempted, so it reads off even when the stop fails or
  // times out.
  setVPNOn(false);
  auto answer = AnswerOnce::make(dispatch_, std::move(result));
  if (hasPacketTunnel) {
    vpn->stop(answerNullOnCompletion(answer));
  } else {
    HelperProxy proxy = ensureRemote(answer);
    if (!proxy) return;
    proxy->iosOff(dylib, answerNullOnReply(answer));
  }
  armTimer(kCommandTimeout, answer, FlutterValue());
}

void VPNPlugin::handleTunnelProperty(FlutterResult result) {
  // A call without a usable "key" argument queries the empty key.
  auto value = vpn->tunnelProperty(orEmpty(settings().property));
  result(value ? FlutterValue(*value) : FlutterValue());
}

void VPNPlugin::handleSetHive(FlutterResult result) {
  Settings s = settings();
  // Without ip, port and hive the call answers null at once, and nothing is sent to the manager or
  // the helper.
  if (!s.ip || !s.port || !s.hive) {
    result(FlutterValue());
    return;
  }
  auto answer = AnswerOnce::make(dispatch_, std::move(result));
  if (hasPacketTunnel) {
    vpn->setHive(s.ip, s.port, s.hive, s.dnsProtocol, s.uploadSpeedLimit, s.downloadSpeedLimit,
                 s.ipv6Enable, answerNullOnCompletion(answer));
  } else {
    HelperProxy proxy = ensureRemote(answer);
    if (!proxy) return;
    // Helper mode fills absent optional fields with defaults ("tls", "6400", "0", "off"), while
    // packet-tunnel mode passes them on as null.
    proxy->setHive(dylib, *s.ip, *s.port, *s.hive, orDefault(s.dnsProtocol, "tls"),
                   orDefault(s.uploadSpeedLimit, "6400"), orDefault(s.downloadSpeedLimit, "0"),
                   orDefault(s.ipv6Enable, "off"), answerNullOnReply(answer));
  }
  armTimer(kCommandTimeout, answer, FlutterValue());
}

void VPNPlugin::handleSetToken(FlutterResult result) {
  Settings s = settings();
  // All five token fields are required; if any one is missing, the call answers null without
  // sending.
  if (!s.app || !s.uid || !s.token || !s.device || !s.version) {
    result(FlutterValue());
    return;
  }
  auto answer = AnswerOnce::make(dispatch_, std::move(result));
  if (hasPacketTunnel) {
    vpn->setToken(s.app, s.uid, s.token, s.device, s.version, answerNullOnCompletion(answer));
  } else {
    HelperProxy proxy = ensureRemote(answer);
    if (!proxy) return;
    proxy->setToken(dylib, *s.app, *s.uid, *s.token, *s.device, *s.version,
                    answerNullOnReply(answer));
  }
  armTimer(kCommandTimeout, answer, FlutterValue());
}

void VPNPlugin::handleSetForceRouting(FlutterResult result) {
  Settings s = settings();
  // Without a state the call answers null at once and sends nothing.
  if (!s.state) {
    result(FlutterValue());
    return;
  }
  auto answer = AnswerOnce::make(dispatch_, std::move(result));
  if (hasPacketTunnel) {
    vpn->setForce(s.state, answerNullOnCompletion(answer));
  } else {
    HelperProxy proxy = ensureRemote(answer);
    if (!proxy) return;
    proxy->setForce(dylib, *s.state, answerNullOnReply(answer));
  }
  armTimer(kCommandTimeout, answer, FlutterValue());
}

void VPNPlugin::handleSetRule(FlutterResult result) {
  Settings s = settings();
  // Without rules the call answers null at once and sends nothing.
  if (!s.rules) {
    result(FlutterValue());
    return;
  }
  auto answer = AnswerOnce::make(dispatch_, std::move(result));
  if (hasPacketTunnel) {
    vpn->setRule(s.rules, answerNullOnCompletion(answer));
  } else {
    HelperProxy proxy = ensureRemote(answer);
    if (!proxy) return;
    proxy->setRule(dylib, *s.rules, answerNullOnReply(answer));
  }
  armTimer(kCommandTimeout, answer, FlutterValue());
}

}  // namespace lumaveil
