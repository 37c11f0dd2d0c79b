/*
 * Creates a listening Unix socket in a new temporary folder and starts a thread that accepts a
 * single client. That thread answers each incoming frame with the stored reply frame after copying
 * the request's id into it. path_ is set only once bind and listen succeed. The destructor shuts
 * the listener down, joins the thread, closes the listener and removes the folder.
 */
#include "bench/frame_echo_server.h"

#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "bench/frame_client.h"

namespace lumaveil::bench {

namespace {

// The id sits after the length and the kind.
constexpr size_t kIdOffset = 5;

}  // namespace

FrameEchoServer::FrameEchoServer(std::vector<uint8_t> replyFrame) : reply_(std::move(replyFrame)) {
  char folder[] = "/tmp/lumaveil-echo.XXXXXX";
  if (::mkdtemp(folder) == nullptr) return;
  folder_ = folder;
  const std::string path = folder_ + "/echo.sock";
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_ < 0 ||
      ::bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener_, 1) != 0) {
    return;
  }
  path_ = path;
  thread_ = std::thread([this] { serve(); });
}

FrameEchoServer::~FrameEchoServer() {
  // Shutting the listener down ends a pending accept; the client's close ends the serving loop.
  if (listener_ >= 0) ::shutdown(listener_, SHUT_RDWR);
  if (thread_.joinable()) thread_.join();
  if (listener_ >= 0) ::close(listener_);
  std::error_code ignored;
  if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
}

void FrameEchoServer::serve() {
  tid_ = ::gettid();
  const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
  if (client < 0) return;
  std::vector<uint8_t> request;
  // The id is written into this working copy, so reply_ itself stays as it was given.
  std::vector<uint8_t> reply = reply_;
  for (;;) {
    uint8_t length[4];
    if (!readAll(client, length, sizeof length)) break;
    const uint32_t size =
        length[0] | length[1] << 8 | length[2] << 16 | static_cast<uint32_t>(length[3]) << 24;
    request.resize(size);
    // Frames shorter than five bytes end the loop, since the id is read from request bytes 1 to 4.
    if (!readAll(client, request.data(), size) || size < 5) break;
    // The request's four id bytes, which follow its one-byte kind, go to reply offset 5, just past
    // the reply's four-byte length and its kind byte.
    if (reply.size() >= kIdOffset + 4) std::memcpy(reply.data() + kIdOffset, request.data() + 1, 4);
    if (!writeAll(client, reply.data(), reply.size())) break;
  }
  ::close(client);
}

}  // namespace lumaveil::bench
