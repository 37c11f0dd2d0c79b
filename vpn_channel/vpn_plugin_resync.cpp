// Keeping the helper in step with the interface (after a re-install or an interruption) and
// turning the VPN off at quit. These run in helper mode only and never answer a channel call.

#include <atomic>
#include <utility>

#include "vpn_channel/vpn_plugin.h"

namespace lumaveil {

namespace {

// Delay handed to dispatch_.asyncAfter before a new connection to the re-installed helper is
// tried.
constexpr int kReconnectDelay = 2;
// Delay after which stopOnQuit releases the waiting semaphore even if iosOff has not replied.
constexpr int kQuitTimeout = 5;

// Turns an unset settings field into an empty string for the helper calls.
std::string orEmpty(const std::optional<std::string>& value) { return value.value_or(""); }
std::string orDefault(const std::optional<std::string>& value, const char* fallback) {
  return value.value_or(fallback);
}

}  // namespace

// Records the update check result, and only a true result drops the current helper, tells it to
// exit and schedules a reconnect.
void VPNPlugin::applyUpdateCheck(std::optional<bool> outcome) {
  HelperProxy replaced;
  {
    std::lock_guard lock(mutex_);
    hasUpdate = outcome;
    // False or nullopt leave remote untouched; clearing it here makes currentRemote() return null,
    // so reconnectAfterUpdate opens a new connection.
    if (outcome == true) replaced = std::exchange(remote, nullptr);
  }
  if (!replaced) return;
  // The re-installed helper takes over once the old one has gone.
  replaced->exitHelper();
  // Capturing self keeps the plugin alive until the delayed reconnect runs.
  auto self = shared_from_this();
  dispatch_.asyncAfter(kReconnectDelay, [self] { self->reconnectAfterUpdate(); });
}

// Connects if there is no helper proxy, logging a failure, then calls access and resends the
// settings once it replies.
void VPNPlugin::reconnectAfterUpdate() {
  if (!currentRemote()) {
    ConnectResult connected = xpcService.connect(shared_from_this());
    if (auto* error = std::get_if<XPCError>(&connected)) {
      standardOutput_.writeLine("New XPC connection after update error. " +
                                error->localizedDescription());
    } else {
      setRemote(std::get<HelperProxy>(std::move(connected)));
    }
  }
  HelperProxy proxy = currentRemote();
  if (!proxy) return;
  auto self = shared_from_this();
  // The reply values are ignored, so settings are resent whatever access reports.
  proxy->access(dylib, [self, proxy](bool, std::string, std::string) {
    self->resendSettings(proxy);
  });
}

// Copies settings and vpnOn under the lock, then calls the helper outside it, with tunnelInit
// first.
void VPNPlugin::resendSettings(HelperProxy proxy) {
  Settings s;
  bool on;
  {
    std::lock_guard lock(mutex_);
    s = settingsLocked();
    on = vpnOn;
  }
  auto ignore = [] {};
  proxy->tunnelInit(dylib, orEmpty(s.deviceApp), orEmpty(s.deviceName), orEmpty(s.deviceBrand),
                    orEmpty(s.deviceModel), orEmpty(s.deviceOsVersion), ignore);
  // setToken is sent only when all five fields are set; a partial set sends nothing.
  if (s.app && s.uid && s.token && s.device && s.version) {
    proxy->setToken(dylib, *s.app, *s.uid, *s.token, *s.device, *s.version, ignore);
  }
  if (s.ip && s.port && s.hive) {
    proxy->setHive(dylib, *s.ip, *s.port, *s.hive, orDefault(s.dnsProtocol, "tls"),
                   orDefault(s.uploadSpeedLimit, "6400"), orDefault(s.downloadSpeedLimit, "0"),
                   orDefault(s.ipv6Enable, "off"), ignore);
  }
  proxy->setForce(dylib, orDefault(s.state, "on"), ignore);
  if (s.rules) proxy->setRule(dylib, *s.rules, ignore);
  // iosOn follows only when vpnOn was true at the time of the snapshot.
  if (on) proxy->iosOn(dylib, orDefault(s.tlsMode, "0"), orEmpty(s.dnsMode), s.useProxy, ignore);
}

void VPNPlugin::stopOnQuit(std::shared_ptr<DispatchSemaphore> semaphore) {
  setVPNOn(false);
  // signalOnce lets the iosOff reply or the timeout, whichever comes first, signal the semaphore
  // exactly once.
  auto signalled = std::make_shared<std::atomic<bool>>(false);
  auto signalOnce = [semaphore, signalled] {
    if (!signalled->exchange(true)) semaphore->signal();
  };
  HelperProxy proxy = ensureRemoteOnQuit(semaphore);
  // On a failed connect, ensureRemoteOnQuit has already signalled the semaphore.
  if (!proxy) return;
  // The reply arrives on the connection's queue, so it can release a main thread that waits.
  proxy->iosOff(dylib, signalOnce);
  dispatch_.asyncAfter(kQuitTimeout, signalOnce);
}

// Reuses the current proxy or connects; on failure it signals the semaphore so a waiting caller is
// not left blocked.
VPNPlugin::HelperProxy VPNPlugin::ensureRemoteOnQuit(
    const std::shared_ptr<DispatchSemaphore>& semaphore) {
  if (auto proxy = currentRemote()) return proxy;
  ConnectResult connected = xpcService.connect(shared_from_this());
  if (std::holds_alternative<XPCError>(connected)) {
    semaphore->signal();
    return nullptr;
  }
  auto proxy = std::get<HelperProxy>(std::move(connected));
  setRemote(proxy);
  return proxy;
}

}  // namespace lumaveil
