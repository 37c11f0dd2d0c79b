#pragma once
// What the VPN-preferences stand-in shares between its profile objects and connections: the
// store, its own serial queue (loads, saves and provider replies complete there; the extensions'
// sockets are served there too), the connection of each stored profile, and the status observers.
//
// Its destruction ends every running extension (their sockets close, they exit, they are
// collected) after the blocks already queued have run.

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/linux/linux_dispatch.h"
#include "platform/linux/linux_serial_queue.h"
#include "platform/linux/vpn/linux_vpn_connection.h"
#include "platform/linux/vpn/stored_profile.h"
#include "platform/linux/vpn/vpn_profile_store.h"
#include "platform/vpn_preferences.h"

namespace lumaveil::linux_platform {

class LinuxTunnelProviderManager;

class VPNPreferencesCore : public std::enable_shared_from_this<VPNPreferencesCore> {
 public:
  VPNPreferencesCore(LinuxDispatch& dispatch, std::string storePath, std::string systemRoot,
                     std::string extensionExecutable);
  ~VPNPreferencesCore();
  VPNPreferencesCore(const VPNPreferencesCore&) = delete;
  VPNPreferencesCore& operator=(const VPNPreferencesCore&) = delete;

  void loadAll(ProfilesCompletion completion);
  void save(std::shared_ptr<LinuxTunnelProviderManager> profile, StoredProfile settings,
            ErrorCompletion completion);
  // A profile object; with no connection, it gets one of its own when asked.
  std::shared_ptr<TunnelProviderManager> makeProfile(
      StoredProfile settings, std::shared_ptr<LinuxVPNConnection> connection);
  // The connection of a stored profile; `candidate`, or a new one, when it has none yet.
  std::shared_ptr<LinuxVPNConnection> sharedConnection(
      const std::string& identifier, std::shared_ptr<LinuxVPNConnection> candidate);

  ObserverToken addObserver(StatusObserver observer);
  // On the main queue.
  void notifyObservers(VPNConnection& sender);

  LinuxSerialQueue& queue() { return *queue_; }
  DispatchQueue& mainQueue() { return dispatch_.mainQueue(); }
  const std::string& systemRoot() const { return systemRoot_; }
  const std::string& extensionExecutable() const { return extensionExecutable_; }

 private:
  // On the queue.
  void loadNow(const ProfilesCompletion& completion);
  void saveNow(LinuxTunnelProviderManager& profile, StoredProfile settings,
               const ErrorCompletion& completion);

  LinuxDispatch& dispatch_;
  VPNProfileStore store_;
  std::string systemRoot_;
  std::string extensionExecutable_;
  std::shared_ptr<LinuxSerialQueue> queue_;
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<LinuxVPNConnection>> connections_;
  std::vector<std::shared_ptr<StatusObserver>> observers_;
};

}  // namespace lumaveil::linux_platform
