/*
 * Runs every load and save on one serial queue: the store is read or written there, and the
 * completions run there too. Connections live in a map keyed by stored identifier. The map is
 * filled on load and at a new profile's first save, so every profile object of one stored profile
 * gets the same connection. The mutex guards that map and the observer list. Queued blocks capture
 * shared_from_this, so the core lives until they have run.
 */
#include "platform/linux/vpn/vpn_preferences_core.h"

#include <cstdio>

#include "platform/linux/vpn/linux_tunnel_provider_manager.h"
#include "platform/linux/vpn/vpn_error.h"

namespace lumaveil::linux_platform {

namespace {

void logLine(const std::string& text) {
  std::fprintf(stderr, "lumaveil-host: %s\n", text.c_str());
}

}  // namespace

VPNPreferencesCore::VPNPreferencesCore(LinuxDispatch& dispatch, std::string storePath,
                                       std::string systemRoot, std::string extensionExecutable)
    : dispatch_(dispatch),
      store_(std::move(storePath)),
      systemRoot_(std::move(systemRoot)),
      extensionExecutable_(std::move(extensionExecutable)),
      queue_(std::make_shared<LinuxSerialQueue>("vpn-preferences")) {}

VPNPreferencesCore::~VPNPreferencesCore() {
  // Sessions are taken under the lock, but they are shut down on the queue, which is the thread of
  // their io_context.
  std::vector<std::shared_ptr<ExtensionSession>> sessions;
  {
    std::lock_guard lock(mutex_);
    for (auto& [identifier, connection] : connections_) {
      if (auto session = connection->takeSession()) sessions.push_back(std::move(session));
    }
  }
  queue_->async([sessions = std::move(sessions)] {
    for (const auto& session : sessions) session->shutdown();
  });
  // Runs what is queued, the shutdown last, then ends the queue's thread; the sessions' sockets
  // and process watches go with the queue's context.
  queue_.reset();
}

void VPNPreferencesCore::loadAll(ProfilesCompletion completion) {
  queue_->async([self = shared_from_this(), completion = std::move(completion)] {
    self->loadNow(completion);
  });
}

void VPNPreferencesCore::loadNow(const ProfilesCompletion& completion) {
  auto loaded = store_.load();
  if (loaded.error) {
    logLine("cannot load the VPN preferences: " + *loaded.error + "; the file is left as it is");
    // A failed load yields an empty list and the error; no connection is touched.
    completion({}, vpnError(VPNErrorCode::configurationReadWriteFailed,
                            "The VPN preferences could not be loaded: " + *loaded.error + "."));
    return;
  }
  std::vector<std::shared_ptr<TunnelProviderManager>> profiles;
  for (const auto& stored : loaded.profiles) {
    auto connection = sharedConnection(stored.identifier, nullptr);
    // The record is refreshed on every load, so a shared connection's start checks see the file's
    // latest enabled flag and protocol.
    connection->setRecord(stored);
    profiles.push_back(makeProfile(stored, std::move(connection)));
  }
  completion(std::move(profiles), std::nullopt);
}

void VPNPreferencesCore::save(std::shared_ptr<LinuxTunnelProviderManager> profile,
                              StoredProfile settings, ErrorCompletion completion) {
  queue_->async([self = shared_from_this(), profile = std::move(profile),
                 settings = std::move(settings), completion = std::move(completion)]() mutable {
    self->saveNow(*profile, std::move(settings), completion);
  });
}

// The identifier is read only now: an earlier save of the same new object may just have given it
// one.
void VPNPreferencesCore::saveNow(LinuxTunnelProviderManager& profile, StoredProfile settings,
                                 const ErrorCompletion& completion) {
  settings.identifier = profile.identifier();
  auto saved = store_.save(settings);
  if (saved.error) {
    logLine("cannot save the VPN preferences: " + *saved.error + "; the file is left as it is");
    completion(vpnError(VPNErrorCode::configurationReadWriteFailed,
                        "The VPN preferences could not be saved: " + *saved.error + "."));
    return;
  }
  // For a new profile the store made up the identifier, say X; bind then makes the object's own
  // connection the connection of X if X has none yet.
  settings.identifier = saved.identifier;
  // The saved settings become the connection's record, so its start checks follow this save.
  profile.bind(*this, saved.identifier)->setRecord(settings);
  completion(std::nullopt);
}

std::shared_ptr<TunnelProviderManager> VPNPreferencesCore::makeProfile(
    StoredProfile settings, std::shared_ptr<LinuxVPNConnection> connection) {
  return std::make_shared<LinuxTunnelProviderManager>(weak_from_this(), std::move(settings),
                                                      std::move(connection));
}

std::shared_ptr<LinuxVPNConnection> VPNPreferencesCore::sharedConnection(
    const std::string& identifier, std::shared_ptr<LinuxVPNConnection> candidate) {
  std::lock_guard lock(mutex_);
  // operator[] inserts an empty slot for a new identifier; that slot is filled before the lock is
  // released.
  auto& connection = connections_[identifier];
  if (connection) return connection;
  // If the candidate is bound to another identifier, it is refused and a fresh connection is made
  // instead. The same happens with no candidate, as on load.
  if (candidate && candidate->adopt(identifier)) {
    connection = std::move(candidate);
  } else {
    StoredProfile record;
    record.identifier = identifier;
    connection = std::make_shared<LinuxVPNConnection>(weak_from_this(), std::move(record));
  }
  return connection;
}

ObserverToken VPNPreferencesCore::addObserver(StatusObserver observer) {
  auto registration = std::make_shared<StatusObserver>(std::move(observer));
  std::lock_guard lock(mutex_);
  observers_.push_back(registration);
  // The token is the same shared pointer that the list holds.
  return registration;
}

void VPNPreferencesCore::notifyObservers(VPNConnection& sender) {
  std::vector<std::shared_ptr<StatusObserver>> observers;
  {
    std::lock_guard lock(mutex_);
    // Observers run on a copy and outside the lock, so one of them may add an observer without
    // deadlocking.
    observers = observers_;
  }
  for (const auto& observer : observers) (*observer)(sender);
}

}  // namespace lumaveil::linux_platform
