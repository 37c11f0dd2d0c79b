/*
 * Wraps a blocking Unix stream socket connected at construction; when the path is too long, socket
 * fails or connect fails, fd_ stays -1, and every method then returns at once with false, closed
 * or nothing. Bytes read are committed to a FrameReader, which reassembles them into frames across
 * reads. call takes ids from nextId_, so the first is 0x7f000001, and skips every frame that is
 * not the reply to that id.
 */
#include "tests/soak/frame_socket.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/linux/standard_codec.h"

namespace lumaveil::test {

FrameSocket::FrameSocket(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // A path that does not fit sun_path together with its terminating zero leaves the socket
  // unopened.
  if (path.size() >= sizeof address.sun_path) return;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return;
  // A failed connect closes the descriptor, so connected() reports false.
  if (::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) close();
}

FrameSocket::~FrameSocket() {
  close();
}

void FrameSocket::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool FrameSocket::send(std::span<const uint8_t> bytes) {
  if (fd_ < 0) return false;
  size_t at = 0;
  while (at < bytes.size()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of a SIGPIPE; short
    // writes loop until every byte is out.
    const ssize_t sent = ::send(fd_, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    at += static_cast<size_t>(sent);
  }
  return true;
}

bool FrameSocket::sendCall(uint32_t id, const std::string& channel, const FlutterMethodCall& call) {
  return send(callFrame(id, channel, call));
}

void FrameSocket::shutdownWrite() {
  if (fd_ >= 0) ::shutdown(fd_, SHUT_WR);
}

bool FrameSocket::waitReadable(std::chrono::steady_clock::time_point deadline) const {
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() < 0) return false;
    pollfd readable{fd_, POLLIN, 0};
    // The cast truncates, so 0.7 ms left becomes 0; adding 1 makes poll wait briefly instead of
    // returning at once and spinning.
    const int ready = ::poll(&readable, 1, static_cast<int>(left.count()) + 1);
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) return false;
  }
}

FrameSocket::Read FrameSocket::readFrame(ChannelFrame& frame, std::chrono::milliseconds timeout) {
  if (fd_ < 0) return Read::closed;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto target = reader_.buffer();
    // An empty buffer means the reader can take no more bytes, which is reported as broken.
    if (target.empty()) return Read::broken;
    if (!waitReadable(deadline)) return Read::timedOut;
    const ssize_t received = ::recv(fd_, target.data(), target.size(), 0);
    if (received < 0 && errno == EINTR) continue;
    if (received <= 0) return Read::closed;
    // needMore loops back to read again under the same deadline, so a frame split over many reads
    // still arrives as one.
    switch (reader_.commit(static_cast<size_t>(received))) {
      case FrameReader::Status::frame:
        frame = reader_.takeFrame();
        return Read::frame;
      case FrameReader::Status::failed:
        return Read::broken;
      case FrameReader::Status::needMore:
        break;
    }
  }
}

std::optional<FlutterReply> FrameSocket::call(const std::string& channel,
                                              const FlutterMethodCall& call,
                                              std::chrono::milliseconds timeout) {
  const uint32_t id = ++nextId_;
  if (!sendCall(id, channel, call)) return std::nullopt;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    ChannelFrame frame;
    // The time left is recomputed on each pass, so skipped frames count against the caller's
    // timeout.
    if (left.count() < 0 || readFrame(frame, left) != Read::frame) return std::nullopt;
    if (frame.kind == FrameKind::reply && frame.id == id)
      return codec::decodeReply(frame.payload());
  }
}

// A host that closes a connection with unread bytes in it resets the connection instead.
bool FrameSocket::waitClosedByHost(std::chrono::milliseconds timeout) {
  if (fd_ < 0) return false;
  if (!waitReadable(std::chrono::steady_clock::now() + timeout)) return false;
  uint8_t byte = 0;
  const ssize_t received = ::recv(fd_, &byte, 1, 0);
  // A zero-byte read is an orderly close and ECONNRESET the reset the host causes; any byte
  // received means the host sent more, so the answer is false.
  return received == 0 || (received < 0 && errno == ECONNRESET);
}

std::vector<uint8_t> callFrame(uint32_t id, const std::string& channel,
                               const FlutterMethodCall& call) {
  auto frame = makeCallFrame(id, channel, call);
  // When makeCallFrame builds nothing, the result is empty, and send writes no bytes and returns
  // true.
  return frame ? std::move(*frame) : std::vector<uint8_t>{};
}

}  // namespace lumaveil::test
