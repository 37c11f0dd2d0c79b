#pragma once
// VPNManager: the packet-tunnel side of the VPN channel. It keeps the tunnel settings, finds or
// creates the application's VPN profile, starts and stops the tunnel extension, keeps the cached
// `connected` flag from status notifications, relays setting changes to a connected tunnel as
// provider messages, and passes three calls through to the core library.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/bundle.h"
#include "platform/core_library.h"
#include "platform/dispatch.h"
#include "platform/logging.h"
#include "platform/platform_error.h"
#include "platform/vpn_preferences.h"
#include "tunnel/provider_message.h"
#include "tunnel/tunnel_settings.h"

namespace lumaveil {

struct VPNManagerPlatform {
  VPNPreferences& preferences;
  Bundle& bundle;
  SystemLog& systemLog;
  CoreLibrary& core;
};

class VPNManager : public std::enable_shared_from_this<VPNManager> {
 public:
  using OptString = std::optional<std::string>;
  using ProfileHandler =
      std::function<void(std::shared_ptr<TunnelProviderManager>, std::optional<PlatformError>)>;

  // The marker that identifies this application's profile by its server address.
  static constexpr const char* kMarker = "Lumaveil";
  // The code of the error a start completes with when a value its options need is absent; the
  // error's domain is the bundle identifier.
  static constexpr long kMissingStartValueCode = 1;

  static std::shared_ptr<VPNManager> make(VPNManagerPlatform platform);
  explicit VPNManager(VPNManagerPlatform platform);

  // Core-library pass-throughs (synchronous, on the caller's thread).
  OptString getTunnelVersion();
  void tunnelInit(const OptString& deviceApp, const OptString& deviceName,
                  const OptString& deviceBrand, const OptString& deviceModel,
                  const OptString& deviceOsVersion);
  OptString tunnelProperty(const OptString& key);

  void statusChangeObserverInit();
  void access(ErrorCompletion completion);
  void start(const OptString& tlsMode, ErrorCompletion completion);
  void status(StatusCompletion completion);
  void stop(ErrorCompletion completion);
  void reload(const std::string& command, ProfileHandler handler);

  // Settings relay: stores the values, and forwards them to a connected tunnel.
  void setHive(const OptString& ip, const OptString& port, const OptString& hive,
               const OptString& dnsProtocol, const OptString& uploadSpeedLimit,
               const OptString& downloadSpeedLimit, const OptString& ipv6Enable,
               ErrorCompletion completion);
  void setToken(const OptString& app, const OptString& uid, const OptString& token,
                const OptString& device, const OptString& version, ErrorCompletion completion);
  void setForce(const OptString& state, ErrorCompletion completion);
  void setRule(const OptString& rules, ErrorCompletion completion);

  // Property accessors; each access is atomic on its own.
  OptString tlsMode() const;
  OptString ip() const;
  OptString port() const;
  OptString hive() const;
  OptString dnsProtocol() const;
  OptString uploadSpeedLimit() const;
  OptString downloadSpeedLimit() const;
  OptString ipv6Enable() const;
  OptString app() const;
  OptString token() const;
  OptString uid() const;
  OptString device() const;
  OptString version() const;
  OptString state() const;
  OptString rules() const;
  bool connected() const;
  bool hasStatusChangeObserver() const;
  OptString deviceApp() const;
  OptString deviceName() const;
  OptString deviceBrand() const;
  OptString deviceModel() const;
  OptString deviceOsVersion() const;

 private:
  using Profile = std::shared_ptr<TunnelProviderManager>;
  using Profiles = std::vector<Profile>;

  // Profile search.
  void onProfilesLoaded(const std::string& command, const ProfileHandler& handler,
                        const Profiles& profiles, std::optional<PlatformError> error);
  void enableProfile(const Profile& profile, const ProfileHandler& handler);
  void createProfile(const std::string& command, const ProfileHandler& handler);
  void onNewProfileSaved(const std::string& command, const ProfileHandler& handler,
                         const Profile& profile, std::optional<PlatformError> error);
  void logMissingProfile();

  // Status observer; true when this call registered it.
  bool registerStatusObserverOnce();
  void onStatusChange(VPNConnection& sender);

  bool prepareStart(const OptString& tlsMode);
  void startTunnel(TunnelProviderManager& profile, const ErrorCompletion& completion);
  PlatformError missingStartValueError(const std::string& key) const;

  void relay(const std::string& command, std::vector<ProviderMessage::Member> members,
             ErrorCompletion completion);

  OptString read(OptString TunnelSettings::*field) const;
  TunnelSettings settings() const;
  void setConnected(bool connected);

  VPNManagerPlatform platform_;
  // Settings are written on the main thread and read on the platform's callback queues; one lock
  // keeps every property access whole.
  mutable std::mutex mutex_;
  TunnelSettings settings_;
  bool connected_ = false;
  bool observerClaimed_ = false;
  ObserverToken statusChangeObserver_;
};

}  // namespace lumaveil
