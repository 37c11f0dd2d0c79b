/*
 * Runs the helper's server on an asio loop. start opens the listening socket, writes the pid file,
 * arms SIGINT and SIGTERM, and begins accepting. Each accepted peer with the daemon's effective
 * uid gets a numbered FrameConnection in clients_. Its frames reach onFrame, which decodes calls
 * on this label, passes them to the HelperService and sends any reply back on the same connection
 * through answer. stop closes the connections and the listener, removes the pid file and stops the
 * io_context; it is reached from a signal, an accept error, an exit request or the destructor.
 */
#include "bundle/helper/helper_daemon.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>

#include "platform/linux/peer_credentials.h"
#include "platform/linux/standard_codec.h"
#include "platform/linux/xpc/launchd_paths.h"

namespace lumaveil {

namespace {

void logLine(const std::string& text) {
  std::fprintf(stderr, "%s: %s\n", HelperDaemon::kLabel, text.c_str());
}

}  // namespace

// expectedUid_ is the effective uid at construction, and peers are checked against it.
HelperDaemon::HelperDaemon(asio::io_context& io, std::string root, HelperService& service)
    : io_(io),
      root_(std::move(root)),
      service_(service),
      listener_(io),
      signals_(io, SIGINT, SIGTERM),
      expectedUid_(::geteuid()) {}

HelperDaemon::~HelperDaemon() {
  stop();
}

// The socket path is derived from root_ and the label. When the listener cannot open, nothing else
// is armed and the reason is returned.
std::optional<std::string> HelperDaemon::start() {
  const std::string path = linux_platform::machServiceSocketPath(root_, kLabel);
  if (auto error = listener_.open(path)) return error;
  writePidFile();
  signals_.async_wait([this](const asio::error_code& error, int signal) {
    if (error) return;
    logLine("ending on signal " + std::to_string(signal));
    stop();
  });
  acceptNext();
  return std::nullopt;
}

// stop can run twice, for example through a signal and then the destructor; clearing pidPath_
// keeps the second call from unlinking the path again.
void HelperDaemon::stop() {
  asio::error_code ignored;
  signals_.cancel(ignored);
  for (auto& [client, connection] : clients_) connection->close();
  clients_.clear();
  listener_.close();
  if (!pidPath_.empty()) ::unlink(pidPath_.c_str());
  pidPath_.clear();
  io_.stop();
}

// Tests and tools find the running daemon here; a stale file is simply overwritten.
void HelperDaemon::writePidFile() {
  const std::string path = root_ + "/var/run/" + kLabel + ".pid";
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    logLine("cannot write " + path);
    return;
  }
  const std::string text = std::to_string(::getpid()) + "\n";
  // A short write counts as failure, so pidPath_ is set, and the file later removed by stop, only
  // when the whole pid was written.
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  if (written) pidPath_ = path;
}

void HelperDaemon::acceptNext() {
  // Once stop has closed the listener, no new accept is queued, which ends the accept chain.
  if (!listener_.acceptor().is_open()) return;
  listener_.acceptor().async_accept(
      [this](const asio::error_code& error, FrameConnection::Socket socket) {
        onAccepted(error, std::move(socket));
      });
}

void HelperDaemon::onAccepted(const asio::error_code& error, FrameConnection::Socket socket) {
  // A pending accept completes with operation_aborted when the listener closes; that is not
  // reported as an error.
  if (error == asio::error::operation_aborted || !listener_.acceptor().is_open()) return;
  if (error) {
    // Out of descriptors, say: give up rather than spin; launchd starts a fresh instance.
    logLine("cannot accept a client: " + error.message());
    stop();
    return;
  }
  const int fd = socket.native_handle();
  ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC);
  const auto peer = peerUid(fd);
  // A refused socket is closed when it goes out of scope at the end of this handler.
  if (!isPeerAllowed(peer, expectedUid_)) {
    logLine("refused a client of uid " + (peer ? std::to_string(*peer) : "unknown"));
  } else {
    // Client numbers start at 1 and only grow, so a number erased in onClosed is never given to a
    // later connection, and a late answer cannot reach the wrong peer.
    const uint64_t client = nextClient_++;
    auto connection = FrameConnection::make(std::move(socket));
    clients_.emplace(client, connection);
    // The callbacks capture the client number rather than the connection, so later lookups find
    // nothing once the client has been erased.
    connection->start([this, client](ChannelFrame frame) { onFrame(client, std::move(frame)); },
                      [this, client](const std::string& reason) { onClosed(client, reason); });
  }
  // The next accept is queued whether or not this peer was refused.
  acceptNext();
}

void HelperDaemon::onClosed(uint64_t client, const std::string& reason) {
  if (!reason.empty()) logLine("dropped client " + std::to_string(client) + ": " + reason);
  clients_.erase(client);
}

void HelperDaemon::onFrame(uint64_t client, ChannelFrame frame) {
  // Only call frames are served; other kinds are ignored.
  if (frame.kind != FrameKind::call) return;
  // A call on another channel gets a not-implemented reply rather than silence, so the caller's id
  // still gets an answer.
  if (frame.channel != kLabel) {
    answer(client, frame.id, FlutterMethodNotImplemented);
    return;
  }
  std::string error;
  std::optional<FlutterMethodCall> call = codec::decodeMethodCall(frame.payload(), &error);
  if (!call) {
    answer(client, frame.id,
           FlutterError{"malformed_call", "cannot decode the message: " + error, nullptr});
    return;
  }
  HelperService::Outcome outcome = service_.handle(*call);
  // An outcome may carry no reply (exitHelper) and may ask to exit; any reply is queued before
  // stop runs.
  if (outcome.reply) answer(client, frame.id, *outcome.reply);
  if (outcome.exit) {
    logLine("exiting as asked");
    stop();
  }
}

void HelperDaemon::answer(uint64_t client, uint32_t id, const FlutterReply& reply) {
  auto connection = clients_.find(client);
  // If the client disconnected in the meantime, the reply is dropped; a reply that makeReplyFrame
  // cannot build is dropped too.
  if (connection == clients_.end()) return;
  if (auto frame = makeReplyFrame(id, reply)) connection->second->send(std::move(*frame));
}

}  // namespace lumaveil
