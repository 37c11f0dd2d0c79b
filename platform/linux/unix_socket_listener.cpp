/*
 * Opens a Unix stream socket that only one server may hold. open checks that the path fits
 * sockaddr_un, creates missing parent folders, takes an exclusive flock on <path>.lock, removes a
 * stale socket file, then binds, listens and hands the descriptor to an asio acceptor. It stops at
 * the first step that returns an error sentence. path_ is set only after every step has succeeded.
 * lockFd_ keeps the lock held until close.
 */
#include "platform/linux/unix_socket_listener.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace lumaveil {

namespace {

std::string describeErrno(const std::string& what) {
  return what + ": " + std::strerror(errno);
}

// Creates every missing folder on the way to `path`'s parent, private to this user.
std::optional<std::string> makeParentFolders(const std::string& path) {
  // The search starts at index 1 so the leading slash gives no empty name, and the last component
  // is never created: for /run/a/s.sock it makes /run, then /run/a.
  for (size_t slash = path.find('/', 1); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    const std::string folder = path.substr(0, slash);
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
      return describeErrno("cannot create the folder " + folder);
    }
  }
  return std::nullopt;
}

bool fillAddress(const std::string& path, sockaddr_un& address) {
  // sun_path must hold the path and its terminating zero, so a path of sizeof sun_path bytes or
  // more is refused.
  if (path.size() >= sizeof address.sun_path) return false;
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return true;
}

// Any failure, including a refused connection on a dead socket file, counts as nobody listening.
bool someoneListens(const std::string& path) {
  sockaddr_un address;
  if (!fillAddress(path, address)) return false;
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const bool connected =
      connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return connected;
}

}  // namespace

std::optional<std::string> UnixSocketListener::open(const std::string& path) {
  sockaddr_un address;
  if (!fillAddress(path, address)) return "the socket path " + path + " is too long";
  if (auto error = makeParentFolders(path)) return error;
  if (auto error = lock(path)) return error;
  if (auto error = removeStaleSocket(path)) return error;
  if (auto error = bindAndListen(path)) return error;
  path_ = path;
  return std::nullopt;
}

std::optional<std::string> UnixSocketListener::lock(const std::string& path) {
  const std::string lockPath = path + ".lock";
  lockFd_ = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lockFd_ < 0) return describeErrno("cannot open the lock file " + lockPath);
  // With LOCK_NB a lock that is already held fails at once with EWOULDBLOCK instead of blocking,
  // and that case is told apart from other errors.
  if (flock(lockFd_, LOCK_EX | LOCK_NB) != 0) {
    const bool held = errno == EWOULDBLOCK;
    std::string error = held ? "another host is already serving on " + path
                             : describeErrno("cannot lock " + lockPath);
    ::close(lockFd_);
    lockFd_ = -1;
    return error;
  }
  return std::nullopt;
}

// Holding the lock, any socket file on the path belongs to a server that is gone; the probe
// guards against a server that does not take the lock.
std::optional<std::string> UnixSocketListener::removeStaleSocket(const std::string& path) {
  struct stat info {};
  // lstat looks at a symbolic link itself, so a link on the path is refused as not a socket
  // instead of being followed.
  if (lstat(path.c_str(), &info) != 0) {
    if (errno == ENOENT) return std::nullopt;
    return describeErrno("cannot inspect " + path);
  }
  if (!S_ISSOCK(info.st_mode)) return path + " exists and is not a socket";
  if (someoneListens(path)) return "another host is already serving on " + path;
  if (unlink(path.c_str()) != 0) return describeErrno("cannot remove the stale socket " + path);
  return std::nullopt;
}

// The mode is set between bind and listen: no client can connect before the socket is private.
std::optional<std::string> UnixSocketListener::bindAndListen(const std::string& path) {
  sockaddr_un address;
  // The result is not checked because open has already checked the length of this path.
  fillAddress(path, address);
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return describeErrno("cannot create a socket");
  if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    std::string error = describeErrno("cannot bind " + path);
    ::close(fd);
    return error;
  }
  if (chmod(path.c_str(), 0600) != 0 || listen(fd, SOMAXCONN) != 0) {
    std::string error = describeErrno("cannot listen on " + path);
    ::close(fd);
    unlink(path.c_str());
    return error;
  }
  asio::error_code error;
  // From here on the acceptor owns the descriptor, and close closes it through the acceptor.
  acceptor_.assign(asio::local::stream_protocol(), fd, error);
  if (error) {
    ::close(fd);
    unlink(path.c_str());
    return "cannot listen on " + path + ": " + error.message();
  }
  return std::nullopt;
}

void UnixSocketListener::close() {
  asio::error_code ignored;
  if (acceptor_.is_open()) acceptor_.close(ignored);
  // path_ is empty unless open succeeded, so a failed open or a second close removes no file.
  if (!path_.empty()) unlink(path_.c_str());
  path_.clear();
  // The lock file stays: removing it would let a second server lock a different file.
  if (lockFd_ >= 0) ::close(lockFd_);
  lockFd_ = -1;
}

}  // namespace lumaveil
