/*
 * Guards a profile's record and session with one mutex. Start and stop checks run on the caller's
 * thread, while the session's own work is posted to the core's queue, whose io_context serves the
 * extension socket. Status comes back on that queue through publish, which drops repeats and posts
 * each change to the main queue. The session's end clears session_, which is what lets a new start
 * through.
 */
#include "platform/linux/vpn/linux_vpn_connection.h"

#include <cstdio>
#include <utility>

#include "platform/linux/vpn/extension_process.h"
#include "platform/linux/vpn/vpn_error.h"
#include "platform/linux/vpn/vpn_preferences_core.h"

namespace lumaveil::linux_platform {

namespace {

void logLine(const std::string& text) {
  std::fprintf(stderr, "lumaveil-host: %s\n", text.c_str());
}

PlatformError preferencesGone() {
  return vpnError(VPNErrorCode::connectionFailed, "The VPN preferences are no longer available.");
}

}  // namespace

std::shared_ptr<TunnelProviderManager> LinuxVPNConnection::manager() const {
  auto core = core_.lock();
  if (!core) return nullptr;
  // shared_from_this in a const method yields a pointer to const; the profile object needs a
  // mutable one.
  auto self = std::const_pointer_cast<LinuxVPNConnection>(shared_from_this());
  std::lock_guard lock(mutex_);
  return core->makeProfile(record_, std::move(self));
}

std::optional<PlatformError> LinuxVPNConnection::startVPNTunnel(const StartOptions& options) {
  auto core = core_.lock();
  if (!core) return preferencesGone();
  // The lock is held through the spawn, so a second start on another thread sees session_ set and
  // is refused.
  std::lock_guard lock(mutex_);
  if (auto refused = refusal()) return refused;
  std::string why;
  int hostSocket = -1;
  auto process =
      ExtensionProcess::spawn(core->extensionExecutable(), core->systemRoot(), &hostSocket, &why);
  if (!process) {
    logLine(why);
    return vpnError(VPNErrorCode::connectionFailed,
                    "The packet-tunnel extension cannot be started: " + why + ".");
  }
  // The session runs on the queue's io_context, so every call but messageFrame is made from blocks
  // posted there.
  session_ =
      std::make_shared<ExtensionSession>(core->queue().ioContext(), std::move(process), hostSocket);
  begin(*core, session_, options);
  return std::nullopt;
}

std::optional<PlatformError> LinuxVPNConnection::refusal() const {
  if (record_.identifier.empty()) {
    return vpnError(VPNErrorCode::configurationInvalid, "The VPN configuration is not saved.");
  }
  if (!record_.protocol) {
    return vpnError(VPNErrorCode::configurationInvalid,
                    "The VPN configuration has no protocol configuration.");
  }
  if (!record_.enabled) {
    return vpnError(VPNErrorCode::configurationDisabled, "The VPN configuration is disabled.");
  }
  if (session_) {
    return vpnError(VPNErrorCode::connectionFailed, "The tunnel is already running.");
  }
  return std::nullopt;
}

void LinuxVPNConnection::begin(VPNPreferencesCore& core,
                               const std::shared_ptr<ExtensionSession>& session,
                               const StartOptions& options) {
  std::weak_ptr<LinuxVPNConnection> weak = weak_from_this();
  // The posted block keeps the session alive until begin runs. The handlers hold only a weak
  // connection and a raw session pointer, so they neither own the session nor keep the connection
  // alive.
  core.queue().async([session, options, weak] {
    session->begin(
        options,
        [weak](VPNStatus status) {
          if (auto self = weak.lock()) self->publish(status);
        },
        [weak, ended = session.get()] {
          if (auto self = weak.lock()) self->onEnded(ended);
        });
  });
}

void LinuxVPNConnection::stopVPNTunnel() {
  auto core = core_.lock();
  if (!core) return;
  std::lock_guard lock(mutex_);
  if (!session_) return;
  // session_ stays set until the extension's end reaches onEnded, so a start right after a stop is
  // still refused.
  core->queue().async([session = session_] { session->stop(); });
}

std::optional<PlatformError> LinuxVPNConnection::sendProviderMessage(
    std::vector<uint8_t> message, ProviderResponseHandler handler) {
  auto core = core_.lock();
  if (!core) return preferencesGone();
  std::lock_guard lock(mutex_);
  if (!session_) return vpnError(VPNErrorCode::connectionFailed, "The tunnel is not running.");
  // Checked here, so an oversize message fails at once instead of inside the handler.
  auto frame = session_->messageFrame(message);
  if (!frame) {
    return vpnError(VPNErrorCode::connectionFailed, "The message is too large to send.");
  }
  core->queue().async(
      [session = session_, frame = std::move(*frame), handler = std::move(handler)]() mutable {
        session->sendMessage(std::move(frame), std::move(handler));
      });
  return std::nullopt;
}

void LinuxVPNConnection::setRecord(const StoredProfile& record) {
  std::lock_guard lock(mutex_);
  record_ = record;
}

bool LinuxVPNConnection::adopt(const std::string& identifier) {
  std::lock_guard lock(mutex_);
  // A bound connection accepts only its own identifier: bound to X, adopt(X) is true and adopt(Y)
  // is false.
  if (!record_.identifier.empty()) return record_.identifier == identifier;
  record_.identifier = identifier;
  return true;
}

std::shared_ptr<ExtensionSession> LinuxVPNConnection::takeSession() {
  std::lock_guard lock(mutex_);
  return std::exchange(session_, nullptr);
}

void LinuxVPNConnection::onEnded(const ExtensionSession* session) {
  {
    std::lock_guard lock(mutex_);
    // Only the end of the session still held clears session_; after takeSession it is already null
    // and stays so. Disconnected is published either way.
    if (session_.get() == session) session_.reset();
  }
  publish(VPNStatus::disconnected);
}

void LinuxVPNConnection::publish(VPNStatus status) {
  // Runs only on the core's queue, so published_ needs no lock; a repeated status posts nothing.
  if (status == published_) return;
  published_ = status;
  auto core = core_.lock();
  if (!core) return;
  core->mainQueue().async([self = shared_from_this(), status] {
    self->status_.store(status);
    if (auto owner = self->core_.lock()) owner->notifyObservers(*self);
  });
}

}  // namespace lumaveil::linux_platform
