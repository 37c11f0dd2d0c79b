/*
 * Runs the host's side of the link to a packet-tunnel extension. begin wraps the socketpair end in
 * a FrameConnection, watches the pidfd and sends the start call. Of the extension's calls only
 * status on the packet-tunnel channel is served, and it is passed to onStatus. Message handlers
 * wait in waiting_ under their frame id until a reply comes or the session ends. end and shutdown
 * each take effect once, but only end calls onEnd.
 */
#include "platform/linux/vpn/extension_session.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <utility>

#include "platform/linux/channel_frame.h"
#include "platform/linux/standard_codec.h"
#include "platform/linux/vpn/packet_tunnel_protocol.h"

namespace lumaveil::linux_platform {

namespace {

void logLine(const std::string& text) {
  std::fprintf(stderr, "lumaveil-host: %s\n", text.c_str());
}

FlutterValue optionsValue(const StartOptions& options) {
  FlutterMap map;
  for (const auto& [key, value] : options) map.emplace_back(key, value);
  return FlutterValue(std::move(map));
}

}  // namespace

ExtensionSession::ExtensionSession(asio::io_context& io, std::unique_ptr<ExtensionProcess> process,
                                   int hostSocket)
    : io_(io), process_(std::move(process)), hostSocket_(hostSocket) {}

ExtensionSession::~ExtensionSession() {
  // The extension exits when its socket closes; the process is collected after that.
  if (hostSocket_ >= 0) ::close(hostSocket_);
  // Before begin the raw descriptor is still held; after begin the link owns it and hostSocket_ is
  // -1.
  if (link_) link_->close();
}

void ExtensionSession::begin(const StartOptions& options, StatusHandler onStatus,
                             EndHandler onEnd) {
  if (ended_) return;  // shut down before it began
  onStatus_ = std::move(onStatus);
  onEnd_ = std::move(onEnd);
  FrameConnection::Socket socket(io_);
  asio::error_code error;
  socket.assign(asio::local::stream_protocol(), hostSocket_, error);
  if (error) {
    ::close(hostSocket_);
    hostSocket_ = -1;
    end("cannot use the extension's socket: " + error.message());
    return;
  }
  // The asio socket now owns the descriptor, so neither this session nor its destructor closes it
  // again.
  hostSocket_ = -1;
  link_ = FrameConnection::make(std::move(socket));
  // The handlers hold only a weak pointer, so frames or failures that arrive after the session is
  // gone are dropped.
  std::weak_ptr<ExtensionSession> weak = weak_from_this();
  link_->start(
      [weak](ChannelFrame frame) {
        if (auto self = weak.lock()) self->onFrame(frame);
      },
      [weak](const std::string& reason) {
        if (auto self = weak.lock()) self->end(reason);
      });
  watchProcess();
  call(packet_tunnel::kStartMethod, optionsValue(options));
}

void ExtensionSession::stop() {
  if (!ended_) call(packet_tunnel::kStopMethod, FlutterValue());
}

std::optional<ExtensionSession::Frame> ExtensionSession::messageFrame(
    const std::vector<uint8_t>& message) {
  // The id is taken when the frame is made and kept in Frame, so sendMessage files the handler
  // under the id the reply will carry.
  const uint32_t id = nextId_.fetch_add(1);
  auto bytes = makeCallFrame(id, packet_tunnel::kChannel, {packet_tunnel::kMessageMethod, message});
  if (!bytes) return std::nullopt;
  return Frame{id, std::move(*bytes)};
}

void ExtensionSession::sendMessage(Frame frame, ProviderResponseHandler handler) {
  // After the end the handler is answered at once with no data.
  if (ended_) {
    handler(std::nullopt);
    return;
  }
  waiting_.emplace(frame.id, std::move(handler));
  link_->send(std::move(frame.bytes));
}

void ExtensionSession::shutdown() {
  if (ended_) return;
  ended_ = true;
  // Unlike end, the callbacks are dropped before closing, so the owner gets no call back; waiting
  // handlers are still answered with nothing.
  onStatus_ = nullptr;
  onEnd_ = nullptr;
  if (link_) link_->close();
  answerWaitingMessages();
}

// The process is collected as soon as it ends, while the session may still be reading what it
// wrote last; the watch holds the session until then.
void ExtensionSession::watchProcess() {
  // asio gets a duplicate, so closing the watch leaves the process's own pidfd open for reap and
  // the destructor.
  const int watched = ::fcntl(process_->pidfd(), F_DUPFD_CLOEXEC, 0);
  if (watched < 0) return;  // collected when the session goes away instead
  processWatch_ = std::make_unique<asio::posix::stream_descriptor>(io_);
  asio::error_code error;
  processWatch_->assign(watched, error);
  if (error) {
    ::close(watched);
    processWatch_.reset();
    return;
  }
  processWatch_->async_wait(asio::posix::stream_descriptor::wait_read,
                            [self = shared_from_this()](const asio::error_code& waitError) {
                              // A wait error, such as cancellation, ends the watch without
                              // reaping.
                              if (waitError || !self->processWatch_) return;
                              const bool reaped = self->process_->reap();
                              self->processWatch_.reset();
                              // The descriptor was readable but the process was not collected, so
                              // a fresh watch is set up.
                              if (!reaped) self->watchProcess();
                            });
}

void ExtensionSession::onFrame(const ChannelFrame& frame) {
  if (frame.kind == FrameKind::call) {
    onCall(frame);
  } else {
    onReply(frame);
  }
}

void ExtensionSession::onCall(const ChannelFrame& frame) {
  if (frame.channel != packet_tunnel::kChannel) {
    reply(frame.id, FlutterMethodNotImplemented);
    return;
  }
  std::string why;
  auto call = codec::decodeMethodCall(frame.payload(), &why);
  if (!call) {
    reply(frame.id, FlutterError{"malformed_call", why, nullptr});
  } else if (call->method != packet_tunnel::kStatusMethod) {
    reply(frame.id, FlutterMethodNotImplemented);
  } else {
    onStatusCall(frame.id, call->arguments);
  }
}

void ExtensionSession::onStatusCall(uint32_t id, const FlutterValue& arguments) {
  // Only an int32 from invalid to disconnecting is accepted; 6, or a string, is refused with
  // bad_arguments.
  const int32_t* value = arguments.getIf<int32_t>();
  if (value == nullptr || *value < static_cast<int32_t>(VPNStatus::invalid) ||
      *value > static_cast<int32_t>(VPNStatus::disconnecting)) {
    reply(id, FlutterError{"bad_arguments", "status takes a status number from 0 to 5", nullptr});
    return;
  }
  // The extension is answered before onStatus runs.
  reply(id, FlutterValue());
  if (!ended_ && onStatus_) onStatus_(static_cast<VPNStatus>(*value));
}

void ExtensionSession::onReply(const ChannelFrame& frame) {
  std::string why;
  const auto answer = codec::decodeReply(frame.payload(), &why);
  if (!answer) {
    logLine("the packet-tunnel extension sent an unreadable reply: " + why);
  } else if (const auto* error = std::get_if<FlutterError>(&*answer)) {
    logLine("the packet-tunnel extension refused a call: " + error->code + ": " +
            error->message.value_or(""));
  }
  auto waiting = waiting_.find(frame.id);
  if (waiting == waiting_.end()) return;  // "start" and "stop" are answered for the record only
  ProviderResponseHandler handler = std::move(waiting->second);
  waiting_.erase(waiting);
  // Anything but data counts as no answer.
  const FlutterValue* value = answer ? std::get_if<FlutterValue>(&*answer) : nullptr;
  const auto* data = value != nullptr ? value->getIf<std::vector<uint8_t>>() : nullptr;
  // The handler gets a copy of the bytes; a null value, an error, not implemented or an unreadable
  // reply all give nullopt.
  handler(data != nullptr ? std::optional<std::vector<uint8_t>>(*data) : std::nullopt);
}

void ExtensionSession::reply(uint32_t id, const FlutterReply& reply) {
  // A reply that cannot be framed is dropped, and that id then gets no answer.
  if (auto frame = makeReplyFrame(id, reply)) link_->send(std::move(*frame));
}

void ExtensionSession::call(const std::string& method, FlutterValue arguments) {
  auto frame =
      makeCallFrame(nextId_.fetch_add(1), packet_tunnel::kChannel, {method, std::move(arguments)});
  if (!frame) {
    logLine("the packet-tunnel extension's " + method + " call is too large to send");
    return;
  }
  link_->send(std::move(*frame));
}

void ExtensionSession::end(const std::string& reason) {
  if (ended_) return;
  ended_ = true;
  if (!reason.empty()) logLine("the link to the packet-tunnel extension failed: " + reason);
  if (link_) link_->close();
  answerWaitingMessages();
  onStatus_ = nullptr;
  // onEnd is taken out before it runs, so it runs at most once and the session no longer holds it.
  if (auto onEnd = std::exchange(onEnd_, nullptr)) onEnd();
}

void ExtensionSession::answerWaitingMessages() {
  // The map is swapped out first, so a handler that sends again, which is answered at once since
  // ended_ is set, cannot change the map being walked.
  auto waiting = std::exchange(waiting_, {});
  for (auto& [id, handler] : waiting) handler(std::nullopt);
}

}  // namespace lumaveil::linux_platform
