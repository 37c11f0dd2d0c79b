#pragma once
// Who is at the other end of a Unix socket, as the kernel vouches for it (SO_PEERCRED).

#include <sys/types.h>

#include <optional>

namespace lumaveil {

std::optional<uid_t> peerUid(int socketFd);
// Only peers running as `expected` are served; a peer whose credentials cannot be read is not.
bool isPeerAllowed(std::optional<uid_t> peer, uid_t expected);

}  // namespace lumaveil
