/*
 * Reads the peer's user id from the kernel with SO_PEERCRED; a peer is allowed only when that id
 * was read and equals the expected one.
 */
#include "platform/linux/peer_credentials.h"

#include <sys/socket.h>

namespace lumaveil {

std::optional<uid_t> peerUid(int socketFd) {
  struct ucred credentials {};
  socklen_t size = sizeof credentials;
  // A failed call or a short read gives no uid, which isPeerAllowed refuses.
  if (getsockopt(socketFd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 ||
      size != sizeof credentials) {
    return std::nullopt;
  }
  return credentials.uid;
}

bool isPeerAllowed(std::optional<uid_t> peer, uid_t expected) {
  return peer.has_value() && *peer == expected;
}

}  // namespace lumaveil
