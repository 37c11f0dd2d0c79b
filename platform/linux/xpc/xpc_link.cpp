/*
 * Drives one connection's socket through four states: idle until a message and resume() have both
 * come, connecting while attempts are retried with a doubling pause under a deadline, connected
 * once the peer passes the identity check, and invalid for good after giving up. Messages queue in
 * waiting_ until connected, then go out as call frames; those with a reply block wait in pending_
 * by frame id until a reply frame answers them or a drop or invalidation fails them. Asio
 * completions hold only a weak reference, so they do nothing once the link is gone.
 */
#include "platform/linux/xpc/xpc_link.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <asio/error.hpp>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/linux/channel_frame.h"
#include "platform/linux/standard_codec.h"
#include "platform/linux/xpc/peer_identity.h"

namespace lumaveil::linux_platform {

namespace {

// A round of connecting gives up once the next pause would end past this budget; pauses run 10,
// 20, 40, 80, 160 ms, then 320 ms each.
constexpr auto kConnectBudget = std::chrono::seconds(5);
constexpr auto kFirstPause = std::chrono::milliseconds(10);
constexpr auto kLongestPause = std::chrono::milliseconds(320);

constexpr const char* kNSCocoaErrorDomain = "NSCocoaErrorDomain";
constexpr long NSXPCConnectionInterrupted = 4097;
constexpr long NSXPCConnectionInvalid = 4099;
constexpr long NSXPCConnectionReplyInvalid = 4101;
constexpr long NSCoderInvalidValueError = 4866;

PlatformError cocoaError(long code, std::string message) {
  return PlatformError{kNSCocoaErrorDomain, code, std::move(message)};
}

}  // namespace

XPCLink::XPCLink(asio::io_context& io, XPCEndpoint endpoint, LaunchdStandIn& launchd)
    : io_(io), endpoint_(std::move(endpoint)), launchd_(launchd), socket_(io), retry_(io) {}

void XPCLink::logLine(const std::string& text) const {
  std::fprintf(stderr, "lumaveil-host: xpc: %s: %s\n", endpoint_.serviceName.c_str(), text.c_str());
}

PlatformError XPCLink::interrupted() const {
  return cocoaError(NSXPCConnectionInterrupted, "The connection to service named " +
                                                    endpoint_.serviceName + " was interrupted.");
}

PlatformError XPCLink::invalidated() const {
  return cocoaError(NSXPCConnectionInvalid, "The connection to service named " +
                                                endpoint_.serviceName + " was invalidated.");
}

void XPCLink::resume() {
  resumed_ = true;
  // Before resume() messages only queue; resuming an idle link that holds messages starts
  // connecting, and in any other case only the flag changes.
  if (state_ == State::idle && !waiting_.empty()) startConnecting();
}

void XPCLink::deliver(XPCMessage message) {
  // An invalid link fails the message at once with the invalidated error; its reply never runs.
  switch (state_) {
    case State::invalid:
      message.onError(invalidated());
      return;
    case State::connected:
      transmit(std::move(message));
      return;
    case State::connecting:
      waiting_.push_back(std::move(message));
      return;
    case State::idle:
      waiting_.push_back(std::move(message));
      if (resumed_) startConnecting();
      return;
  }
}

void XPCLink::startConnecting() {
  state_ = State::connecting;
  // The deadline is set once per round, so every retry of the round shares the same 5 s.
  deadline_ = std::chrono::steady_clock::now() + kConnectBudget;
  pause_ = kFirstPause;
  // Clearing lastWait_ lets the first noteworthy wait of a new round be logged even when it
  // repeats the last round's reason.
  lastWait_.clear();
  attempt();
}

// The socket is made here rather than by Asio so that it is close-on-exec: the processes the
// host starts must not inherit it.
void XPCLink::attempt() {
  // Each attempt starts from a fresh socket; closing the previous one cancels its connect, whose
  // completion then sees operation_aborted.
  closeSocket();
  // sun_path must also hold the terminating zero, so a path as long as the array is already too
  // long.
  if (endpoint_.socketPath.size() >= sizeof(sockaddr_un{}.sun_path)) {
    invalidate("the socket path " + endpoint_.socketPath + " is too long");
    return;
  }
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  asio::error_code error;
  if (fd >= 0) socket_.assign(asio::local::stream_protocol(), fd, error);
  if (fd < 0 || error) {
    const std::string why = fd < 0 ? std::strerror(errno) : error.message();
    // When Asio refuses the descriptor it stays unowned and must be closed here.
    if (fd >= 0) ::close(fd);
    invalidate("cannot create a socket: " + why);
    return;
  }
  std::weak_ptr<XPCLink> weak = weak_from_this();
  socket_.async_connect(asio::local::stream_protocol::endpoint(endpoint_.socketPath),
                        [weak](const asio::error_code& failed) {
                          if (auto self = weak.lock()) self->onAttempt(failed);
                        });
}

void XPCLink::onAttempt(const asio::error_code& error) {
  // A cancelled connect, or one that completes after the link has left connecting (invalidated or
  // shut down), is ignored.
  if (state_ != State::connecting || error == asio::error::operation_aborted) return;
  if (error) {
    onNoListener(error);
  } else {
    checkPeer();
  }
}

void XPCLink::onNoListener(const asio::error_code& error) {
  closeSocket();
  // A refused or missing socket asks launchd to start the service's job; trying again is
  // worthwhile only when it started or was already running.
  switch (launchd_.startOnDemand(endpoint_.serviceName)) {
    case LaunchdStandIn::Start::notInstalled:
      invalidate("nothing answers on " + endpoint_.socketPath + " (" + error.message() +
                 ") and no helper is installed at " + endpoint_.programPath);
      return;
    case LaunchdStandIn::Start::failed:
      invalidate("launchd could not start " + endpoint_.programPath);
      return;
    case LaunchdStandIn::Start::started:
    case LaunchdStandIn::Start::alreadyRunning:
      // An ordinary wait while the job comes up, so it is not logged.
      retryLater("nothing answered on " + endpoint_.socketPath, false);
      return;
  }
}

void XPCLink::checkPeer() {
  const PeerIdentity peer =
      checkPeerIdentity(socket_.native_handle(), ::geteuid(), endpoint_.programPath);
  switch (peer.verdict) {
    case PeerVerdict::accepted:
      establish();
      return;
    case PeerVerdict::superseded:
    case PeerVerdict::exited:
      // The old daemon is on its way out; launchd starts the installed one once it is gone.
      closeSocket();
      // The pid is part of the reason, so a different old peer logs a new line while repeats of
      // the same one stay quiet.
      retryLater(peer.reason + " (pid " + std::to_string(peer.pid) + ")", true);
      return;
    case PeerVerdict::refused:
      // A refused peer is never retried: the link is invalidated for good.
      invalidate("refused the peer" +
                 (peer.pid > 0 ? " (pid " + std::to_string(peer.pid) + ")" : std::string()) + ": " +
                 peer.reason);
      return;
  }
}

void XPCLink::retryLater(const std::string& why, bool noteworthy) {
  // Gives up when the next pause would overshoot the deadline rather than after it passes: with
  // 100 ms left and a 320 ms pause, it invalidates now.
  if (std::chrono::steady_clock::now() + pause_ > deadline_) {
    invalidate("gave up after " + std::to_string(kConnectBudget.count()) + " s: " + why);
    return;
  }
  if (noteworthy && why != lastWait_) logLine(why + "; trying again");
  lastWait_ = why;
  retry_.expires_after(pause_);
  pause_ = std::min<std::chrono::milliseconds>(pause_ * 2, kLongestPause);
  std::weak_ptr<XPCLink> weak = weak_from_this();
  retry_.async_wait([weak](const asio::error_code& error) {
    auto self = weak.lock();
    // A cancelled timer, from invalidate or shutdown, or a link no longer connecting does not
    // attempt again.
    if (!error && self && self->state_ == State::connecting) self->attempt();
  });
}

void XPCLink::establish() {
  // The frame connection takes the socket over; socket_ becomes a fresh unopened socket, so later
  // closeSocket() calls have nothing to close.
  frames_ = FrameConnection::make(std::move(socket_));
  socket_ = asio::local::stream_protocol::socket(io_);
  state_ = State::connected;
  std::weak_ptr<XPCLink> weak = weak_from_this();
  frames_->start(
      [weak](ChannelFrame frame) {
        if (auto self = weak.lock()) self->onFrame(std::move(frame));
      },
      [weak](const std::string& reason) {
        if (auto self = weak.lock()) self->onDropped(reason);
      });
  std::deque<XPCMessage> waiting;
  waiting.swap(waiting_);
  for (auto& message : waiting) transmit(std::move(message));
}

void XPCLink::transmit(XPCMessage message) {
  // Ids start at 1 and keep counting across reconnects; a message without a reply block still uses
  // one, though nothing waits for it.
  const uint32_t id = nextId_++;
  auto frame =
      makeCallFrame(id, endpoint_.serviceName,
                    FlutterMethodCall{message.method, FlutterValue(std::move(message.arguments))});
  // A call that cannot be framed fails without ever being sent.
  if (!frame) {
    message.onError(cocoaError(NSCoderInvalidValueError,
                               "The message " + message.method + " is too large to send."));
    return;
  }
  // Only messages with a reply block are remembered, so a message without one can no longer fail
  // once it has gone out, even if the link drops.
  if (message.reply) {
    pending_.emplace(id, Pending{std::move(message.reply), std::move(message.onError),
                                 std::move(message.connection)});
  }
  frames_->send(std::move(*frame));
}

void XPCLink::onFrame(ChannelFrame frame) {
  if (frame.kind == FrameKind::reply) {
    onReply(frame);
    return;
  }
  // The host exports no object: a call from the helper is answered "not implemented".
  if (auto reply = makeReplyFrame(frame.id, FlutterMethodNotImplemented)) {
    frames_->send(std::move(*reply));
  }
}

void XPCLink::onReply(const ChannelFrame& frame) {
  auto entry = pending_.find(frame.id);
  // A reply whose id is unknown or already answered is dropped.
  if (entry == pending_.end()) return;
  // The entry is removed before any handler runs, so a handler that sends again cannot meet it.
  Pending pending = std::move(entry->second);
  pending_.erase(entry);
  std::optional<FlutterReply> reply = codec::decodeReply(frame.payload());
  const FlutterValue* value = reply ? std::get_if<FlutterValue>(&*reply) : nullptr;
  const FlutterList* values = value ? value->getIf<FlutterList>() : nullptr;
  // A reply that fails to decode, is not a plain value, or whose value is not a list fails the
  // message instead of calling its reply.
  if (values == nullptr) {
    pending.onError(cocoaError(
        NSXPCConnectionReplyInvalid,
        "The reply from service named " + endpoint_.serviceName + " could not be decoded."));
    return;
  }
  pending.reply(*values);
}

void XPCLink::onDropped(const std::string& reason) {
  // Only a live connection can drop; a drop reported after invalidate or shutdown is ignored.
  if (state_ != State::connected) return;
  if (!reason.empty()) logLine("the connection broke: " + reason);
  frames_.reset();
  // Back to idle with resumed_ still set, so the next delivered message connects again.
  state_ = State::idle;
  std::map<uint32_t, Pending> pending;
  pending.swap(pending_);
  // The table is swapped out first, so error handlers that send again start on an empty one.
  for (auto& [id, message] : pending) message.onError(interrupted());
  if (interruptionHandler_) interruptionHandler_();
}

void XPCLink::invalidate(const std::string& reason) {
  // Invalidation happens at most once; later calls log nothing and run no handler.
  if (state_ == State::invalid) return;
  logLine("invalidated: " + reason);
  state_ = State::invalid;
  closeSocket();
  retry_.cancel();
  if (frames_) frames_->close();
  frames_.reset();
  std::deque<XPCMessage> waiting;
  waiting.swap(waiting_);
  std::map<uint32_t, Pending> pending;
  pending.swap(pending_);
  // Queued messages fail before those awaiting replies, each with the invalidated error.
  for (auto& message : waiting) message.onError(invalidated());
  for (auto& [id, message] : pending) message.onError(invalidated());
  // Run once, then let go of both handlers, and of whatever they hold.
  Block invalidation = std::move(invalidationHandler_);
  invalidationHandler_ = nullptr;
  interruptionHandler_ = nullptr;
  if (invalidation) invalidation();
}

void XPCLink::shutdown() {
  // Unlike invalidate, this logs nothing and runs no error handler, reply or invalidation handler;
  // queued and pending messages are just discarded.
  state_ = State::invalid;
  closeSocket();
  retry_.cancel();
  if (frames_) frames_->close();
  frames_.reset();
  waiting_.clear();
  pending_.clear();
  invalidationHandler_ = nullptr;
  interruptionHandler_ = nullptr;
}

void XPCLink::closeSocket() {
  // Close errors are ignored: the socket is discarded either way.
  asio::error_code ignored;
  if (socket_.is_open()) socket_.close(ignored);
}

}  // namespace lumaveil::linux_platform
