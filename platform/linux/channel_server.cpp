#include "platform/linux/channel_server.h"

#include <fcntl.h>
#include <unistd.h>

#include <asio/post.hpp>
#include <cstdio>

#include "platform/answer_once.h"
#include "platform/linux/peer_credentials.h"
#include "platform/linux/standard_codec.h"

namespace lumaveil {

namespace {

// After a failed accept (out of descriptors, say) the listener is tried again a little later
// rather than at once, which would spin.
constexpr auto kAcceptRetryDelay = std::chrono::milliseconds(200);

void logLine(const std::string& text) {
  std::fprintf(stderr, "lumaveil-host: %s\n", text.c_str());
}

}  // namespace

ChannelServer::ChannelServer(Dispatch& dispatch, asio::io_context& io)
    : dispatch_(dispatch), io_(io), listener_(io), acceptRetry_(io), expectedUid_(geteuid()) {}

ChannelServer::~ChannelServer() {
  close();
}

std::optional<std::string> ChannelServer::listen(const std::string& path) {
  if (auto error = listener_.open(path)) return error;
  acceptNext();
  return std::nullopt;
}

void ChannelServer::close() {
  acceptRetry_.cancel();
  listener_.close();
  for (auto& [id, connection] : clients_) connection->close();
  clients_.clear();
}

void ChannelServer::acceptNext() {
  if (!listener_.acceptor().is_open()) return;
  listener_.acceptor().async_accept(
      [this](const asio::error_code& error, FrameConnection::Socket socket) {
        onAccepted(error, std::move(socket));
      });
}

void ChannelServer::onAccepted(const asio::error_code& error, FrameConnection::Socket socket) {
  if (error == asio::error::operation_aborted || !listener_.acceptor().is_open()) return;
  if (error) {
    logLine("cannot accept a channel client: " + error.message());
    acceptRetry_.expires_after(kAcceptRetryDelay);
    acceptRetry_.async_wait([this](const asio::error_code& waitError) {
      if (!waitError) acceptNext();
    });
    return;
  }
  addClient(std::move(socket));
  acceptNext();
}

void ChannelServer::addClient(FrameConnection::Socket socket) {
  const int fd = socket.native_handle();
  // Processes the host starts must not inherit its clients' connections.
  fcntl(fd, F_SETFD, fcntl(fd, F_GETFD) | FD_CLOEXEC);
  const auto peer = peerUid(fd);
  if (!isPeerAllowed(peer, expectedUid_)) {
    logLine("refused a channel client of uid " + (peer ? std::to_string(*peer) : "unknown"));
    return;  // the socket closes as it goes out of scope
  }
  const uint64_t client = nextClient_++;
  auto connection = FrameConnection::make(std::move(socket));
  clients_.emplace(client, connection);
  connection->start([this, client](ChannelFrame frame) { onFrame(client, std::move(frame)); },
                    [this, client](const std::string& reason) { onClosed(client, reason); });
}

void ChannelServer::onClosed(uint64_t client, const std::string& reason) {
  if (!reason.empty()) logLine("closed channel client " + std::to_string(client) + ": " + reason);
  clients_.erase(client);
}

void ChannelServer::onFrame(uint64_t client, ChannelFrame frame) {
  // Replies to the host's own calls need nothing: nobody waits for them.
  if (frame.kind == FrameKind::call) onCall(client, frame);
}

void ChannelServer::onCall(uint64_t client, const ChannelFrame& frame) {
  FlutterResult result = resultFor(client, frame.id);
  std::string error;
  auto call = codec::decodeMethodCall(frame.payload(), &error);
  if (!call) {
    result(FlutterError{"malformed_call", "cannot decode the method call: " + error, nullptr});
    return;
  }
  if (!handler_) {
    result(FlutterMethodNotImplemented);
    return;
  }
  handler_(frame.channel, *call, std::move(result));
}

// The reply travels back on the main thread to the connection the call came from, if it is
// still there; the connection is looked up only then.
FlutterResult ChannelServer::resultFor(uint64_t client, uint32_t id) {
  std::weak_ptr<FrameConnection> weak = clients_.at(client);
  auto once = AnswerOnce::make(dispatch_, [weak, id](FlutterReply reply) {
    auto connection = weak.lock();
    if (!connection || !connection->isOpen()) return;
    auto frame = makeReplyFrame(id, reply);
    if (!frame) {
      logLine("dropped a reply larger than a frame may be (call id " + std::to_string(id) + ")");
      return;
    }
    connection->send(std::move(*frame));
  });
  return [once](FlutterReply reply) { once->answer(std::move(reply)); };
}

void ChannelServer::broadcastCall(const std::string& channel, const FlutterMethodCall& call) {
  if (!dispatch_.isMainThread()) {
    asio::post(io_, [this, channel, call] { broadcastCall(channel, call); });
    return;
  }
  auto frame = makeCallFrame(nextCallId_++, channel, call);
  if (!frame) {
    logLine("dropped a call on " + channel + " larger than a frame may be");
    return;
  }
  // One copy of the bytes serves every client.
  auto bytes = std::make_shared<const std::vector<uint8_t>>(std::move(*frame));
  for (auto& [client, connection] : clients_) connection->send(bytes);
}

}  // namespace lumaveil
