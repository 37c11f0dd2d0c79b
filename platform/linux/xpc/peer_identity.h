#pragma once
// The identity check that stands in for a code-signing requirement: the process at the other end
// of a Unix socket must run as the expected user and run the installed program itself. The
// program is compared by device and inode, so neither a copy elsewhere nor a look-alike path
// passes.

#include <sys/types.h>

#include <string>

namespace lumaveil::linux_platform {

enum class PeerVerdict {
  accepted,
  // The peer runs a copy of the program that has since been replaced (a re-install while the old
  // daemon still runs). It is not the installed program, but it is on its way out.
  superseded,
  // The peer ended between being reached and being checked.
  exited,
  refused,
};

struct PeerIdentity {
  PeerVerdict verdict = PeerVerdict::refused;
  pid_t pid = 0;
  std::string reason;  // why the peer was not accepted
};

PeerIdentity checkPeerIdentity(int socketFd, uid_t expectedUid, const std::string& programPath);

}  // namespace lumaveil::linux_platform
