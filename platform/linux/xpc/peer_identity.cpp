/*
 * Sorts the process at the far end of a connected Unix socket into accepted, superseded, exited or
 * refused. It reads the peer's pid and uid with SO_PEERCRED, then compares the device and inode of
 * /proc/<pid>/exe with those of the installed program.
 */
#include "platform/linux/xpc/peer_identity.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace lumaveil::linux_platform {

namespace {

PeerIdentity refused(pid_t pid, std::string reason) {
  return PeerIdentity{PeerVerdict::refused, pid, std::move(reason)};
}

std::string readLink(const std::string& path) {
  char target[4096];
  const ssize_t size = ::readlink(path.c_str(), target, sizeof target);
  // readlink writes no terminating zero, so the string is built from the returned length; on
  // failure the result is empty, which the caller shows as the /proc path instead.
  return size < 0 ? std::string() : std::string(target, static_cast<size_t>(size));
}

// The program's path as the kernel spells it in /proc/<pid>/exe: its folder resolved.
std::string canonicalProgramPath(const std::string& programPath) {
  // Only the folder is resolved, because the program file itself may be deleted; for "/x" the
  // slash at 0 keeps "/" as the folder.
  const size_t slash = programPath.rfind('/');
  if (slash == std::string::npos) return programPath;
  char* folder = ::realpath(programPath.substr(0, slash == 0 ? 1 : slash).c_str(), nullptr);
  if (folder == nullptr) return programPath;
  std::string canonical(folder);
  std::free(folder);
  // realpath gives "/" for the root, which already ends in a slash; any other folder needs one, as
  // "/opt/tools" + "/" + "x".
  if (canonical.back() != '/') canonical += '/';
  return canonical + programPath.substr(slash + 1);
}

}  // namespace

PeerIdentity checkPeerIdentity(int socketFd, uid_t expectedUid, const std::string& programPath) {
  struct ucred credentials {};
  socklen_t size = sizeof credentials;
  if (getsockopt(socketFd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 ||
      size != sizeof credentials || credentials.pid <= 0) {
    return refused(0, "the peer's credentials cannot be read");
  }
  const pid_t pid = credentials.pid;
  if (credentials.uid != expectedUid) {
    return refused(pid, "the peer runs as uid " + std::to_string(credentials.uid) + ", not uid " +
                            std::to_string(expectedUid));
  }
  struct stat installed {};
  if (::stat(programPath.c_str(), &installed) != 0) {
    return refused(pid, "there is no installed program at " + programPath);
  }
  // The link resolves to the running image even when its file was deleted or replaced.
  const std::string exe = "/proc/" + std::to_string(pid) + "/exe";
  struct stat running {};
  if (::stat(exe.c_str(), &running) != 0) {
    // ENOENT or ESRCH means /proc no longer has the pid, so the peer ended after connecting and is
    // reported as exited, not refused.
    if (errno == ENOENT || errno == ESRCH)
      return PeerIdentity{PeerVerdict::exited, pid, "the peer has ended"};
    return refused(
        pid, "the peer's executable cannot be inspected: " + std::string(std::strerror(errno)));
  }
  // Same device and inode means the running image is the installed file itself, whatever path led
  // to it.
  if (running.st_dev == installed.st_dev && running.st_ino == installed.st_ino) {
    return PeerIdentity{PeerVerdict::accepted, pid, {}};
  }
  const std::string runningPath = readLink(exe);
  // A different inode whose link reads as the installed path, folder resolved, plus " (deleted)"
  // is a running copy of a file since replaced.
  if (runningPath == canonicalProgramPath(programPath) + " (deleted)") {
    return PeerIdentity{PeerVerdict::superseded, pid,
                        "the peer runs a replaced copy of " + programPath};
  }
  return refused(pid, "the peer's executable " + (runningPath.empty() ? exe : runningPath) +
                          " is not " + programPath);
}

}  // namespace lumaveil::linux_platform
