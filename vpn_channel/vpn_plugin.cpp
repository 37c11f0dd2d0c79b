/*
 * Builds the VPN channel's single plug-in and routes its calls. A static table maps each method
 * name to its handler and to the argument keys that fill its settings fields. handleMethodCall
 * decodes the arguments, overwrites those fields under the mutex and then runs the handler, which
 * takes its own snapshot through settings(). "print" and "get_tunnel_version" are answered inline
 * before the table lookup. The mode is fixed at construction by whether the packet-tunnel
 * extension exists in the bundle, and the helper proxy is connected on first need and kept for
 * later calls.
 */
#include "vpn_channel/vpn_plugin.h"

#include <array>
#include <string_view>

#include "platform/platform_services.h"

namespace lumaveil {

namespace {

// What one method of the channel reads and which handler runs it.
struct KeyBinding {
  const char* key;
  // A pointer to the Settings member this key fills, so that one loop in handleMethodCall can
  // write any field.
  std::optional<std::string> VPNPlugin::Settings::*field;
};

struct MethodEntry {
  std::string_view name;
  void (VPNPlugin::*handler)(FlutterResult);
  std::vector<KeyBinding> keys;
  // Set only for "on", which also reads "useProxy" into the boolean field, outside the key list.
  bool readsUseProxy = false;
};

using S = VPNPlugin::Settings;

// Built once on first use. "init" and "set_token" both read "app", but into different fields
// (deviceApp and app).
const std::vector<MethodEntry>& methodTable() {
  static const std::vector<MethodEntry> table = {
      {"access", &VPNPlugin::handleAccess, {}},
      {"init",
       &VPNPlugin::handleInit,
       {{"app", &S::deviceApp},
        {"device_name", &S::deviceName},
        {"device_brand", &S::deviceBrand},
        {"device_model", &S::deviceModel},
        {"device_os_version", &S::deviceOsVersion}}},
      {"get_stat", &VPNPlugin::handleGetStat, {}},
      {"on", &VPNPlugin::handleOn, {{"tlsMode", &S::tlsMode}, {"dnsMode", &S::dnsMode}}, true},
      {"off", &VPNPlugin::handleOff, {}},
      {"tunnel_property", &VPNPlugin::handleTunnelProperty, {{"key", &S::property}}},
      {"set_hive",
       &VPNPlugin::handleSetHive,
       {{"ip", &S::ip},
        {"port", &S::port},
        {"hive", &S::hive},
        {"dnsProtocol", &S::dnsProtocol},
        {"uploadSpeedLimit", &S::uploadSpeedLimit},
        {"downloadSpeedLimit", &S::downloadSpeedLimit},
        {"ipv6Enable", &S::ipv6Enable}}},
      {"set_token",
       &VPNPlugin::handleSetToken,
       {{"app", &S::app},
        {"uid", &S::uid},
        {"token", &S::token},
        {"device", &S::device},
        {"version", &S::version}}},
      {"set_force_routing", &VPNPlugin::handleSetForceRouting, {{"state", &S::state}}},
      {"set_rule", &VPNPlugin::handleSetRule, {{"rules", &S::rules}}},
  };
  return table;
}

// A linear search over the ten table entries; a name that is not in the table yields null, which
// the caller answers as not implemented.
const MethodEntry* findMethod(std::string_view name) {
  for (const auto& entry : methodTable()) {
    if (entry.name == name) return &entry;
  }
  return nullptr;
}

// A missing bundle path becomes an empty string, so a derived path such as the core library's
// becomes "/core.dylib".
std::string pathOrEmpty(const std::optional<std::string>& path) { return path.value_or(""); }

}  // namespace

std::shared_ptr<VPNPlugin> VPNPlugin::shared() {
  // A function-local static is built exactly once, even when several threads ask at once.
  static const std::shared_ptr<VPNPlugin> instance = [] {
    const PlatformServices& p = installedPlatform();
    VPNPluginPlatform platform{
        *p.dispatch,
        *p.bundle,
        *p.fileManager,
        *p.standardOutput,
        *p.loader,
        VPNManagerPlatform{*p.preferences, *p.bundle, *p.systemLog, *p.core},
        HelperClientPlatform{*p.dispatch, *p.bundle, *p.fileManager, *p.authorization,
                             *p.jobBlessing, *p.xpc, *p.standardOutput}};
    return make(platform);
  }();
  return instance;
}

std::shared_ptr<VPNPlugin> VPNPlugin::make(const VPNPluginPlatform& platform) {
  return std::make_shared<VPNPlugin>(platform);
}

void VPNPlugin::registerWithRegistrar(FlutterPluginRegistrar& registrar) {
  auto channel = FlutterMethodChannel::methodChannelWithName(kChannel, registrar.messenger());
  // Registers the shared instance, so the channel's delegate is the same object that shared()
  // returns everywhere else.
  registrar.addMethodCallDelegate(shared(), channel);
}

VPNPlugin::VPNPlugin(const VPNPluginPlatform& platform)
    : dispatch_(platform.dispatch),
      standardOutput_(platform.standardOutput),
      loader_(platform.loader),
      vpn(VPNManager::make(platform.manager)),
      xpcService(platform.helper),
      dylib(pathOrEmpty(platform.bundle.privateFrameworksPath()) + "/core.dylib"),
      hasPacketTunnel(platform.fileManager.fileExistsAtPath(
          pathOrEmpty(platform.bundle.builtInPlugInsPath()) + "/PacketTunnel.appex")) {}

void VPNPlugin::handleMethodCall(const FlutterMethodCall& call, FlutterResult result) {
  // Writes the "message" argument, or an empty line when it is absent or the arguments fail to
  // decode, and answers null.
  if (call.method == "print") {
    auto args = MethodArguments::decode(call.arguments);
    standardOutput_.writeLine(argumentValue(args, "message").value_or(""));
    result(FlutterValue());
    return;
  }
  if (call.method == "get_tunnel_version") {
    auto version = vpn->getTunnelVersion();
    result(version ? FlutterValue(*version) : FlutterValue());
    return;
  }
  const MethodEntry* entry = findMethod(call.method);
  if (entry == nullptr) {
    result(FlutterMethodNotImplemented);
    return;
  }
  // Methods with no keys and no useProxy, such as "access" or "off", leave the stored settings
  // untouched.
  if (!entry->keys.empty() || entry->readsUseProxy) {
    auto args = MethodArguments::decode(call.arguments);
    // The read, modify and store of the settings run under one lock, so a reader on the helper's
    // queue sees either all of this call's values or none of them.
    std::lock_guard lock(mutex_);
    // Every field the method owns is overwritten, with null where the call has no usable value.
    Settings current = settingsLocked();
    // Example: set_rule called with {"rules": 5} fails to decode, so rules becomes null and
    // handleSetRule answers null without sending anything.
    for (const auto& binding : entry->keys) current.*binding.field = argumentValue(args, binding.key);
    if (entry->readsUseProxy) {
      auto value = argumentValue(args, "useProxy");
      // Any non-empty string turns useProxy on, so "false" and "0" do too; an empty string, a null
      // value or an absent key turns it off.
      current.useProxy = value.has_value() && !value->empty();
    }
    // The lock is released when this block ends, before the handler runs; handlers call
    // settings(), which locks the same non-recursive mutex again.
    storeSettingsLocked(current);
  }
  (this->*entry->handler)(std::move(result));
}

VPNPlugin::HelperProxy VPNPlugin::ensureRemote(const std::shared_ptr<AnswerOnce>& answer) {
  // A kept proxy is reused; otherwise the connection is made with this plug-in passed as its
  // owner.
  if (auto proxy = currentRemote()) return proxy;
  ConnectResult connected = xpcService.connect(shared_from_this());
  if (auto* error = std::get_if<XPCError>(&connected)) {
    // The call is answered here, and callers return on null before arming their timer.
    answer->answer(FlutterError{"xpc_connection_error", error->localizedDescription(), {}});
    return nullptr;
  }
  auto proxy = std::get<HelperProxy>(std::move(connected));
  // The connection is made without the lock, and the proxy is stored afterwards under the mutex.
  setRemote(proxy);
  return proxy;
}

VPNPlugin::HelperProxy VPNPlugin::currentRemote() {
  std::lock_guard lock(mutex_);
  return remote;
}

void VPNPlugin::setRemote(HelperProxy proxy) {
  std::lock_guard lock(mutex_);
  remote = std::move(proxy);
}

void VPNPlugin::setVPNOn(bool on) {
  std::lock_guard lock(mutex_);
  vpnOn = on;
}

std::optional<bool> VPNPlugin::updateState() const {
  std::lock_guard lock(mutex_);
  return hasUpdate;
}

bool VPNPlugin::isVPNOn() const {
  std::lock_guard lock(mutex_);
  return vpnOn;
}

VPNPlugin::Settings VPNPlugin::settings() const {
  std::lock_guard lock(mutex_);
  return settingsLocked();
}

// Copies every field in the declared order of Settings; the caller must hold mutex_.
VPNPlugin::Settings VPNPlugin::settingsLocked() const {
  return Settings{useProxy,   tlsMode,     dnsMode,    ip,          port,       hive,
                  dnsProtocol, uploadSpeedLimit, downloadSpeedLimit, ipv6Enable, app,
                  uid,        token,       device,     version,     state,      rules,
                  deviceApp,  deviceName,  deviceBrand, deviceModel, deviceOsVersion, property};
}

// The caller must hold mutex_, as handleMethodCall does.
void VPNPlugin::storeSettingsLocked(const Settings& s) {
  useProxy = s.useProxy;
  tlsMode = s.tlsMode;
  dnsMode = s.dnsMode;
  ip = s.ip;
  port = s.port;
  hive = s.hive;
  dnsProtocol = s.dnsProtocol;
  uploadSpeedLimit = s.uploadSpeedLimit;
  downloadSpeedLimit = s.downloadSpeedLimit;
  ipv6Enable = s.ipv6Enable;
  app = s.app;
  uid = s.uid;
  token = s.token;
  device = s.device;
  version = s.version;
  state = s.state;
  rules = s.rules;
  deviceApp = s.deviceApp;
  deviceName = s.deviceName;
  deviceBrand = s.deviceBrand;
  deviceModel = s.deviceModel;
  deviceOsVersion = s.deviceOsVersion;
  property = s.property;
}

void VPNPlugin::armTimer(int seconds, const std::shared_ptr<AnswerOnce>& answer,
                         FlutterValue value) {
  // The value is captured by the timer and answered when the timer fires; if the command's
  // completion answered first, the answer-once guard drops it.
  dispatch_.asyncAfter(seconds, [answer, value = std::move(value)] { answer->answer(value); });
}

}  // namespace lumaveil
