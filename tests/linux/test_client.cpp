/*
 * Drives the channel socket from the test side with plain blocking calls. The constructor connects
 * a Unix stream socket with a five-second receive timeout and leaves fd_ at -1 when that fails.
 * sendCall frames a call, which sendBytes writes out, while readFrame, readReply and closedByHost
 * read back what the host sends. Each readFrame uses a fresh FrameReader.
 */
#include "tests/linux/test_client.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/linux/frame_reader.h"
#include "platform/linux/standard_codec.h"

namespace lumaveil::test {

TestClient::TestClient(const std::string& socketPath) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The address is zeroed first and at most the size of sun_path minus one bytes are copied, so
  // the path stays terminated; a longer path is cut short.
  std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
  fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  timeval timeout{5, 0};
  // With this timeout, a recv that waits five seconds fails, so readFrame returns nothing instead
  // of hanging.
  setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  if (connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) close();
}

TestClient::~TestClient() {
  close();
}

void TestClient::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void TestClient::sendBytes(const std::vector<uint8_t>& bytes) {
  size_t at = 0;
  while (at < bytes.size()) {
    // Loops because a stream send may write fewer bytes than asked; MSG_NOSIGNAL turns a write to
    // a closed connection into an error instead of a SIGPIPE that ends the test process.
    const ssize_t sent = send(fd_, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
    if (sent <= 0) {
      ADD_FAILURE() << "send failed: " << std::strerror(errno);
      return;
    }
    at += static_cast<size_t>(sent);
  }
}

void TestClient::sendCall(uint32_t id, const std::string& channel, const FlutterMethodCall& call) {
  sendBytes(*makeCallFrame(id, channel, call));
}

std::optional<ChannelFrame> TestClient::readFrame() {
  FrameReader reader;
  for (;;) {
    auto target = reader.buffer();
    if (target.empty()) return std::nullopt;
    // recv asks for no more than the room the reader offers, so any bytes past that stay in the
    // socket for the next readFrame.
    const ssize_t received = recv(fd_, target.data(), target.size(), 0);
    if (received <= 0) return std::nullopt;
    switch (reader.commit(static_cast<size_t>(received))) {
      case FrameReader::Status::frame:
        return reader.takeFrame();
      case FrameReader::Status::failed:
        ADD_FAILURE() << "the host sent a broken frame: " << reader.error();
        return std::nullopt;
      case FrameReader::Status::needMore:
        break;
    }
  }
}

std::optional<FlutterReply> TestClient::readReply(uint32_t id) {
  auto frame = readFrame();
  if (!frame) {
    ADD_FAILURE() << "no reply to call " << id;
    return std::nullopt;
  }
  // A mismatch is recorded, but the payload is still decoded and returned.
  EXPECT_EQ(frame->kind, FrameKind::reply);
  EXPECT_EQ(frame->id, id);
  std::string error;
  auto reply = codec::decodeReply(frame->payload(), &error);
  EXPECT_TRUE(reply) << error;
  return reply;
}

// A host that closes a connection with unread bytes in it resets the connection instead.
bool TestClient::closedByHost() {
  uint8_t byte;
  const ssize_t received = recv(fd_, &byte, 1, 0);
  // 0 is an orderly close; a timed-out recv fails with a different errno, and a byte that arrives
  // also counts as not closed.
  return received == 0 || (received < 0 && errno == ECONNRESET);
}

}  // namespace lumaveil::test
