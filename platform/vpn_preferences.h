#pragma once
// The system's VPN preferences: tunnel-provider profiles, their connections and status changes.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform_error.h"

namespace lumaveil {

enum class VPNStatus : int {
  invalid = 0,
  disconnected = 1,
  connecting = 2,
  connected = 3,
  reasserting = 4,
  disconnecting = 5,
};

class TunnelProviderManager;

// The protocol configuration of a profile.
struct TunnelProviderProtocol {
  std::optional<std::string> serverAddress;
  bool disconnectOnSleep = false;
};

using StartOptions = std::map<std::string, std::string>;
using ProviderResponseHandler = std::function<void(std::optional<std::vector<uint8_t>>)>;

// A profile's tunnel connection. Connections are shared by every profile object of one profile.
class VPNConnection {
 public:
  virtual ~VPNConnection() = default;
  virtual VPNStatus status() const = 0;
  // The profile this connection belongs to.
  virtual std::shared_ptr<TunnelProviderManager> manager() const = 0;
  // startVPNTunnelWithOptions:andReturnError:; the error when the request is refused.
  virtual std::optional<PlatformError> startVPNTunnel(const StartOptions& options) = 0;
  virtual void stopVPNTunnel() = 0;
  // sendProviderMessage:returnError:responseHandler:; the error when the send is refused at once
  // (the handler is then never called).
  virtual std::optional<PlatformError> sendProviderMessage(std::vector<uint8_t> message,
                                                           ProviderResponseHandler handler) = 0;
};

// One profile object as a load returned it (or as made for saving).
class TunnelProviderManager {
 public:
  virtual ~TunnelProviderManager() = default;
  virtual std::optional<TunnelProviderProtocol> protocolConfiguration() const = 0;
  virtual void setProtocolConfiguration(std::optional<TunnelProviderProtocol> protocol) = 0;
  virtual bool isEnabled() const = 0;
  virtual void setEnabled(bool enabled) = 0;
  virtual std::string localizedDescription() const = 0;
  virtual void setLocalizedDescription(std::string description) = 0;
  virtual std::shared_ptr<VPNConnection> connection() = 0;
  // Completes on the preferences' callback queue.
  virtual void saveToPreferences(ErrorCompletion completion) = 0;
};

using ProfilesCompletion = std::function<void(std::vector<std::shared_ptr<TunnelProviderManager>>,
                                              std::optional<PlatformError>)>;
using StatusObserver = std::function<void(VPNConnection& sender)>;
// Keeps a status-change registration; registrations are never removed.
using ObserverToken = std::shared_ptr<void>;

class VPNPreferences {
 public:
  virtual ~VPNPreferences() = default;
  // loadAllFromPreferencesWithCompletionHandler:, completing on the preferences' callback queue.
  virtual void loadAllFromPreferences(ProfilesCompletion completion) = 0;
  // A new, unsaved profile object.
  virtual std::shared_ptr<TunnelProviderManager> makeManager() = 0;
  // NEVPNStatusDidChangeNotification from any connection, delivered on the main queue.
  virtual ObserverToken addStatusObserver(StatusObserver observer) = 0;
};

}  // namespace lumaveil
