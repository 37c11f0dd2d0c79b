/*
 * Connects to a Unix stream socket at construction, leaving fd_ at -1 if the path does not fit or
 * the connect fails. It then exchanges length-prefixed frames over that socket. roundTrip sends
 * the whole request, reads the four-byte little-endian length, and then reads exactly that many
 * more bytes into the same buffer after the prefix.
 */
#include "bench/frame_client.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

namespace lumaveil::bench {

bool readAll(int fd, uint8_t* data, size_t size) {
  while (size > 0) {
    const ssize_t got = ::recv(fd, data, size, 0);
    if (got <= 0) return false;
    data += got;
    size -= static_cast<size_t>(got);
  }
  return true;
}

bool writeAll(int fd, const uint8_t* data, size_t size) {
  while (size > 0) {
    // MSG_NOSIGNAL makes a write to a closed peer return an error instead of raising SIGPIPE.
    const ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
    if (sent <= 0) return false;
    data += sent;
    size -= static_cast<size_t>(sent);
  }
  return true;
}

FrameClient::FrameClient(const std::string& socketPath) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The path and its terminating zero must fit in sun_path; a longer path leaves the client
  // unconnected.
  if (socketPath.size() >= sizeof address.sun_path) return;
  std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
  fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return;
  if (::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

FrameClient::~FrameClient() {
  if (fd_ >= 0) ::close(fd_);
}

bool FrameClient::roundTrip(const Bytes& request, Bytes& reply) {
  if (fd_ < 0 || !writeAll(fd_, request.data(), request.size())) return false;
  reply.resize(4);
  if (!readAll(fd_, reply.data(), 4)) return false;
  uint32_t length = 0;
  // The prefix is little-endian: bytes 05 01 00 00 give 5 + 1×256 = 261, so the reply grows to 265
  // bytes.
  for (int i = 0; i < 4; ++i) length |= static_cast<uint32_t>(reply[i]) << (8 * i);
  reply.resize(4 + static_cast<size_t>(length));
  return readAll(fd_, reply.data() + 4, length);
}

}  // namespace lumaveil::bench
