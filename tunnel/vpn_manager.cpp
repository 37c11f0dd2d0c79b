#include "tunnel/vpn_manager.h"

#include <algorithm>
#include <utility>
#include <variant>

#include "tunnel/start_options_builder.h"

namespace lumaveil {
namespace {

constexpr const char* kAccess = "access";
constexpr const char* kStart = "start";
// The key of the profile's name in the bundle's default strings table.
constexpr const char* kDescriptionKey = "Lumaveil";

// Only these commands may create the profile or enable a disabled one; every other command
// leaves the user's VPN configuration as it finds it.
bool isProfileCreating(const std::string& command) {
  return command == kAccess || command == kStart;
}

bool isMarkerProfile(const TunnelProviderManager& profile) {
  const auto protocol = profile.protocolConfiguration();
  return protocol && protocol->serverAddress == VPNManager::kMarker;
}

const char* textOrEmpty(const VPNManager::OptString& value) {
  return value ? value->c_str() : "";
}

}  // namespace

std::shared_ptr<VPNManager> VPNManager::make(VPNManagerPlatform platform) {
  return std::make_shared<VPNManager>(platform);
}

VPNManager::VPNManager(VPNManagerPlatform platform) : platform_(platform) {}

// Core library -------------------------------------------------------------------------------

VPNManager::OptString VPNManager::getTunnelVersion() {
  return platform_.core.TunnelVersion();
}

void VPNManager::tunnelInit(const OptString& deviceApp, const OptString& deviceName,
                            const OptString& deviceBrand, const OptString& deviceModel,
                            const OptString& deviceOsVersion) {
  {
    std::lock_guard lock(mutex_);
    settings_.deviceApp = deviceApp;
    settings_.deviceName = deviceName;
    settings_.deviceBrand = deviceBrand;
    settings_.deviceModel = deviceModel;
    settings_.deviceOsVersion = deviceOsVersion;
  }
  platform_.core.TunnelInit(textOrEmpty(deviceApp), textOrEmpty(deviceName),
                            textOrEmpty(deviceBrand), textOrEmpty(deviceModel),
                            textOrEmpty(deviceOsVersion));
}

VPNManager::OptString VPNManager::tunnelProperty(const OptString& key) {
  return platform_.core.TunnelProperty(textOrEmpty(key));
}

// Profile search -----------------------------------------------------------------------------

void VPNManager::reload(const std::string& command, ProfileHandler handler) {
  platform_.preferences.loadAllFromPreferences(
      [self = shared_from_this(), command, handler = std::move(handler)](
          Profiles profiles, std::optional<PlatformError> error) {
        self->onProfilesLoaded(command, handler, profiles, std::move(error));
      });
}

void VPNManager::onProfilesLoaded(const std::string& command, const ProfileHandler& handler,
                                  const Profiles& profiles, std::optional<PlatformError> error) {
  if (error) {
    handler(nullptr, std::move(error));
    return;
  }
  const auto found = std::find_if(profiles.begin(), profiles.end(),
                                  [](const Profile& p) { return p && isMarkerProfile(*p); });
  if (found == profiles.end()) {
    if (isProfileCreating(command)) {
      createProfile(command, handler);
    } else {
      logMissingProfile();
    }
    return;
  }
  if ((*found)->isEnabled()) {
    handler(*found, std::nullopt);
  } else if (isProfileCreating(command)) {
    enableProfile(*found, handler);
  }
  // A disabled profile and any other command: the user turned the profile off, and only a
  // connect or a fresh access may turn it back on. The caller's own time-out answers.
}

void VPNManager::enableProfile(const Profile& profile, const ProfileHandler& handler) {
  profile->setEnabled(true);
  profile->saveToPreferences([profile, handler](std::optional<PlatformError> error) {
    handler(profile, std::move(error));
  });
}

void VPNManager::createProfile(const std::string& command, const ProfileHandler& handler) {
  TunnelProviderProtocol protocol;
  protocol.disconnectOnSleep = false;
  protocol.serverAddress = kMarker;
  auto profile = platform_.preferences.makeManager();
  profile->setEnabled(true);
  profile->setProtocolConfiguration(protocol);
  profile->setLocalizedDescription(platform_.bundle.localizedString(kDescriptionKey, kMarker));
  profile->saveToPreferences(
      [self = shared_from_this(), command, handler, profile](std::optional<PlatformError> error) {
        self->onNewProfileSaved(command, handler, profile, std::move(error));
      });
}

void VPNManager::onNewProfileSaved(const std::string& command, const ProfileHandler& handler,
                                   const Profile& profile, std::optional<PlatformError> error) {
  if (!error && registerStatusObserverOnce()) {
    // The very first start looks the profile up again and starts the object the system hands
    // back after the save.
    if (command == kStart) {
      reload(command, handler);
    } else {
      handler(profile, std::nullopt);
    }
    return;
  }
  // A failed save registers nothing; after a good one the observer already exists.
  handler(profile, std::move(error));
}

void VPNManager::logMissingProfile() {
  const PlatformError error{platform_.bundle.bundleIdentifier().value_or(""), 0, std::nullopt};
  platform_.systemLog.log("[vpn] reload init " + error.description());
}

// Status -------------------------------------------------------------------------------------

void VPNManager::statusChangeObserverInit() {
  registerStatusObserverOnce();
}

bool VPNManager::registerStatusObserverOnce() {
  {
    // Claimed under the lock so that two completions racing here register one observer.
    std::lock_guard lock(mutex_);
    if (observerClaimed_) return false;
    observerClaimed_ = true;
  }
  auto token = platform_.preferences.addStatusObserver(
      [self = shared_from_this()](VPNConnection& sender) { self->onStatusChange(sender); });
  std::lock_guard lock(mutex_);
  statusChangeObserver_ = std::move(token);
  return true;
}

void VPNManager::onStatusChange(VPNConnection& sender) {
  const auto profile = sender.manager();
  if (!profile || !isMarkerProfile(*profile)) return;
  const bool nowConnected = sender.status() == VPNStatus::connected;
  bool wasConnected = false;
  {
    std::lock_guard lock(mutex_);
    wasConnected = std::exchange(connected_, nowConnected);
  }
  // Leaving the connected state: look at the profile again, which re-enables it if the user
  // turned it off while the tunnel was up.
  if (wasConnected && !nowConnected) access([](std::optional<PlatformError>) {});
}

void VPNManager::access(ErrorCompletion completion) {
  reload(kAccess, [self = shared_from_this(), completion = std::move(completion)](
                      Profile profile, std::optional<PlatformError> error) {
    if (error) {
      completion(std::move(error));
      return;
    }
    self->registerStatusObserverOnce();
    self->setConnected(profile->connection()->status() == VPNStatus::connected);
    completion(std::nullopt);
  });
}

void VPNManager::status(StatusCompletion completion) {
  completion(connected());
}

// Start and stop -----------------------------------------------------------------------------

void VPNManager::start(const OptString& tlsMode, ErrorCompletion completion) {
  if (!prepareStart(tlsMode)) {
    // Without the account and server values there is nothing to start; the caller is answered
    // at once and nothing is stored.
    completion(std::nullopt);
    return;
  }
  reload(kStart, [self = shared_from_this(), completion = std::move(completion)](
                     Profile profile, std::optional<PlatformError> error) {
    if (error) {
      completion(std::move(error));
      return;
    }
    self->startTunnel(*profile, completion);
  });
}

bool VPNManager::prepareStart(const OptString& tlsMode) {
  std::lock_guard lock(mutex_);
  if (!settings_.hasStartRequirements()) return false;
  if (tlsMode) settings_.tlsMode = tlsMode;
  settings_.fillStartDefaults();
  return true;
}

void VPNManager::startTunnel(TunnelProviderManager& profile, const ErrorCompletion& completion) {
  const auto connection = profile.connection();
  auto built = StartOptionsBuilder::build(settings(), connection->status());
  // The options are taken as they stand now. A value they need may be absent: the device values
  // come from a separate call, and a settings call may clear a value while the profile search
  // runs. Starting with a hole would hand the extension an incomplete configuration, so the
  // start is refused with a reason instead.
  if (const auto* missing = std::get_if<StartOptionsBuilder::MissingValue>(&built)) {
    completion(missingStartValueError(missing->key));
    return;
  }
  completion(connection->startVPNTunnel(std::get<StartOptions>(built)));
}

PlatformError VPNManager::missingStartValueError(const std::string& key) const {
  return PlatformError{platform_.bundle.bundleIdentifier().value_or(""), kMissingStartValueCode,
                       "The tunnel cannot start: the value for \"" + key + "\" is not set."};
}

void VPNManager::stop(ErrorCompletion completion) {
  reload("stop",
         [completion = std::move(completion)](Profile profile, std::optional<PlatformError> error) {
           if (error) {
             completion(std::move(error));
             return;
           }
           profile->connection()->stopVPNTunnel();
           completion(std::nullopt);
         });
}

// Settings relay -----------------------------------------------------------------------------

void VPNManager::setHive(const OptString& ip, const OptString& port, const OptString& hive,
                         const OptString& dnsProtocol, const OptString& uploadSpeedLimit,
                         const OptString& downloadSpeedLimit, const OptString& ipv6Enable,
                         ErrorCompletion completion) {
  {
    std::lock_guard lock(mutex_);
    settings_.ip = ip;
    settings_.port = port;
    settings_.hive = hive;
    settings_.dnsProtocol = dnsProtocol;
    settings_.uploadSpeedLimit = uploadSpeedLimit;
    settings_.downloadSpeedLimit = downloadSpeedLimit;
    settings_.ipv6Enable = ipv6Enable;
  }
  relay("sethive",
        {{"ip", ip},
         {"port", port},
         {"hive", hive},
         {"dnsProtocol", dnsProtocol},
         {"uploadSpeedLimit", uploadSpeedLimit},
         {"downloadSpeedLimit", downloadSpeedLimit},
         {"ipv6Enable", ipv6Enable}},
        std::move(completion));
}

void VPNManager::setToken(const OptString& app, const OptString& uid, const OptString& token,
                          const OptString& device, const OptString& version,
                          ErrorCompletion completion) {
  {
    std::lock_guard lock(mutex_);
    settings_.app = app;
    settings_.uid = uid;
    settings_.token = token;
    settings_.device = device;
    settings_.version = version;
  }
  relay("settoken",
        {{"app", app}, {"uid", uid}, {"token", token}, {"device", device}, {"version", version}},
        std::move(completion));
}

void VPNManager::setForce(const OptString& state, ErrorCompletion completion) {
  {
    std::lock_guard lock(mutex_);
    settings_.state = state;
  }
  relay("setforce", {{"state", state}}, std::move(completion));
}

void VPNManager::setRule(const OptString& rules, ErrorCompletion completion) {
  {
    std::lock_guard lock(mutex_);
    settings_.rules = rules;
  }
  relay("setrule", {{"rules", rules}}, std::move(completion));
}

// The message carries this call's own values, captured here: a later call may already have
// changed the stored settings by the time the profile search answers.
void VPNManager::relay(const std::string& command, std::vector<ProviderMessage::Member> members,
                       ErrorCompletion completion) {
  reload(command,
         [self = shared_from_this(), command, members = std::move(members),
          completion = std::move(completion)](Profile profile, std::optional<PlatformError> error) {
           if (error) {
             completion(std::move(error));
             return;
           }
           // Not connected: the stored values travel with the next start's options.
           if (!self->connected()) {
             completion(std::nullopt);
             return;
           }
           const std::string text = ProviderMessage::compose(command, members);
           auto refused = profile->connection()->sendProviderMessage(
               std::vector<uint8_t>(text.begin(), text.end()),
               [completion](std::optional<std::vector<uint8_t>>) { completion(std::nullopt); });
           // A send refused at once never gets a reply; the caller learns why instead of waiting.
           if (refused) completion(std::move(refused));
         });
}

// Properties ---------------------------------------------------------------------------------

VPNManager::OptString VPNManager::read(OptString TunnelSettings::*field) const {
  std::lock_guard lock(mutex_);
  return settings_.*field;
}

TunnelSettings VPNManager::settings() const {
  std::lock_guard lock(mutex_);
  return settings_;
}

void VPNManager::setConnected(bool connected) {
  std::lock_guard lock(mutex_);
  connected_ = connected;
}

bool VPNManager::connected() const {
  std::lock_guard lock(mutex_);
  return connected_;
}

bool VPNManager::hasStatusChangeObserver() const {
  std::lock_guard lock(mutex_);
  return observerClaimed_;
}

VPNManager::OptString VPNManager::tlsMode() const {
  return read(&TunnelSettings::tlsMode);
}
VPNManager::OptString VPNManager::ip() const {
  return read(&TunnelSettings::ip);
}
VPNManager::OptString VPNManager::port() const {
  return read(&TunnelSettings::port);
}
VPNManager::OptString VPNManager::hive() const {
  return read(&TunnelSettings::hive);
}
VPNManager::OptString VPNManager::dnsProtocol() const {
  return read(&TunnelSettings::dnsProtocol);
}
VPNManager::OptString VPNManager::uploadSpeedLimit() const {
  return read(&TunnelSettings::uploadSpeedLimit);
}
VPNManager::OptString VPNManager::downloadSpeedLimit() const {
  return read(&TunnelSettings::downloadSpeedLimit);
}
VPNManager::OptString VPNManager::ipv6Enable() const {
  return read(&TunnelSettings::ipv6Enable);
}
VPNManager::OptString VPNManager::app() const {
  return read(&TunnelSettings::app);
}
VPNManager::OptString VPNManager::token() const {
  return read(&TunnelSettings::token);
}
VPNManager::OptString VPNManager::uid() const {
  return read(&TunnelSettings::uid);
}
VPNManager::OptString VPNManager::device() const {
  return read(&TunnelSettings::device);
}
VPNManager::OptString VPNManager::version() const {
  return read(&TunnelSettings::version);
}
VPNManager::OptString VPNManager::state() const {
  return read(&TunnelSettings::state);
}
VPNManager::OptString VPNManager::rules() const {
  return read(&TunnelSettings::rules);
}
VPNManager::OptString VPNManager::deviceApp() const {
  return read(&TunnelSettings::deviceApp);
}
VPNManager::OptString VPNManager::deviceName() const {
  return read(&TunnelSettings::deviceName);
}
VPNManager::OptString VPNManager::deviceBrand() const {
  return read(&TunnelSettings::deviceBrand);
}
VPNManager::OptString VPNManager::deviceModel() const {
  return read(&TunnelSettings::deviceModel);
}
VPNManager::OptString VPNManager::deviceOsVersion() const {
  return read(&TunnelSettings::deviceOsVersion);
}

}  // namespace lumaveil
