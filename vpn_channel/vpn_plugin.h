#pragma once
// VPNPlugin: the one object behind "com.lumaveil.app/vpn". It holds the host's VPN state (the
// tunnel manager, the carried helper and the connection to it, the mode, and the last value the
// interface sent for every setting), decodes every call into its fields and runs the command's
// handler, in packet-tunnel mode through the tunnel manager, in helper mode through the helper.

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "helper_client/lmv_xpc.h"
#include "platform/answer_once.h"
#include "platform/bundle.h"
#include "platform/core_library.h"
#include "platform/dispatch.h"
#include "platform/flutter_plugin.h"
#include "platform/logging.h"
#include "tunnel/vpn_manager.h"
#include "vpn_channel/method_arguments.h"

namespace lumaveil {

struct VPNPluginPlatform {
  Dispatch& dispatch;
  Bundle& bundle;
  FileManager& fileManager;
  StandardOutput& standardOutput;
  DynamicLoader& loader;
  VPNManagerPlatform manager;
  HelperClientPlatform helper;
};

class VPNPlugin : public FlutterPlugin,
                  public HelperOwner,
                  public std::enable_shared_from_this<VPNPlugin> {
 public:
  using OptString = std::optional<std::string>;
  using HelperProxy = std::shared_ptr<LMVHelperProtocol>;

  static constexpr const char* kChannel = "com.lumaveil.app/vpn";

  // The values of the settings fields at one moment.
  struct Settings {
    bool useProxy = false;
    OptString tlsMode, dnsMode, ip, port, hive, dnsProtocol, uploadSpeedLimit, downloadSpeedLimit,
        ipv6Enable, app, uid, token, device, version, state, rules, deviceApp, deviceName,
        deviceBrand, deviceModel, deviceOsVersion, property;
  };

  // The process's one instance, built on first use from the installed platform.
  static std::shared_ptr<VPNPlugin> shared();
  // An instance on the given platform (tests; shared() uses it once).
  static std::shared_ptr<VPNPlugin> make(const VPNPluginPlatform& platform);
  static void registerWithRegistrar(FlutterPluginRegistrar& registrar);

  explicit VPNPlugin(const VPNPluginPlatform& platform);

  void handleMethodCall(const FlutterMethodCall& call, FlutterResult result) override;

  // The helper proxy, or null after answering the call with "xpc_connection_error".
  HelperProxy ensureRemote(const std::shared_ptr<AnswerOnce>& answer);

  // Connection commands.
  void handleAccess(FlutterResult result);
  void handleInit(FlutterResult result);
  void handleGetStat(FlutterResult result);
  void handleOn(FlutterResult result);
  void handleOff(FlutterResult result);
  // Settings commands.
  void handleTunnelProperty(FlutterResult result);
  void handleSetHive(FlutterResult result);
  void handleSetToken(FlutterResult result);
  void handleSetForceRouting(FlutterResult result);
  void handleSetRule(FlutterResult result);

  // Keeping the helper in step, and the quit-time stop.
  void applyUpdateCheck(std::optional<bool> outcome);
  void reconnectAfterUpdate();
  void resendSettings(HelperProxy proxy) override;
  void stopOnQuit(std::shared_ptr<DispatchSemaphore> semaphore);
  HelperProxy ensureRemoteOnQuit(const std::shared_ptr<DispatchSemaphore>& semaphore);

  // What the helper connection sees of its owner (read on the connection's queue).
  HelperProxy currentRemote() override;
  std::string coreLibraryPath() const override { return dylib; }

  // Read access for the host and its tests.
  const std::shared_ptr<VPNManager>& manager() const { return vpn; }
  const LMVXPC& helperDescription() const { return xpcService; }
  const std::string& coreLibrary() const { return dylib; }
  bool packetTunnelMode() const { return hasPacketTunnel; }
  std::optional<bool> updateState() const;
  bool isVPNOn() const;
  Settings settings() const;

 private:
  Settings settingsLocked() const;
  void storeSettingsLocked(const Settings& settings);
  void setRemote(HelperProxy proxy);
  void setVPNOn(bool on);
  void armTimer(int seconds, const std::shared_ptr<AnswerOnce>& answer, FlutterValue value);
  void answerAccessReply(const std::shared_ptr<AnswerOnce>& answer, bool ok,
                         const std::string& code, const std::string& symbol);

  Dispatch& dispatch_;
  StandardOutput& standardOutput_;
  DynamicLoader& loader_;

  // Guards remote, hasUpdate, vpnOn and the settings fields: the main thread writes them while
  // the helper connection's queue reads (resync) or clears (update check) them.
  mutable std::mutex mutex_;

  // The plug-in's fields, in their declared order.
  std::shared_ptr<VPNManager> vpn;
  LMVXPC xpcService;
  HelperProxy remote;
  std::optional<bool> hasUpdate;
  std::string dylib;
  bool vpnOn = false;
  bool useProxy = false;
  OptString tlsMode, dnsMode, ip, port, hive, dnsProtocol, uploadSpeedLimit, downloadSpeedLimit,
      ipv6Enable, app, uid, token, device, version, state, rules, deviceApp, deviceName,
      deviceBrand, deviceModel, deviceOsVersion, property;
  bool hasPacketTunnel;
};

}  // namespace lumaveil
