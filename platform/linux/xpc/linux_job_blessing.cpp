/*
 * Installs a bundled helper in four checks taken in order: the domain, the bless right through the
 * shared LinuxAuthorization, the carried file, then a copy through a temporary file renamed over
 * the installed path. Every failure goes through fail, which logs the message and fills the
 * caller's error when one is given.
 */
#include "platform/linux/xpc/linux_job_blessing.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/linux/xpc/launchd_paths.h"

namespace lumaveil::linux_platform {

namespace {

constexpr const char* kSMErrorDomainLaunchd = "CFErrorDomainLaunchd";
constexpr long kSMErrorInternalFailure = 2;
constexpr long kSMErrorAuthorizationFailure = 4;
constexpr const char* kBlessRight = "com.apple.ServiceManagement.blesshelper";

// Always false, so a caller can return its result directly.
bool fail(std::optional<PlatformError>* error, long code, const std::string& message) {
  std::fprintf(stderr, "lumaveil-host: job blessing: %s\n", message.c_str());
  if (error != nullptr) *error = PlatformError{kSMErrorDomainLaunchd, code, message};
  return false;
}

// Must run before any other call that could change errno.
std::string withErrno(const std::string& what) {
  return what + ": " + std::strerror(errno);
}

// Creates each slash-separated prefix, then the whole path; existing folders are accepted. For
// "/a/b" it creates "/a", then "/a/b". The search starts at index 1 so the leading slash never
// yields an empty name.
std::optional<std::string> makeFolders(const std::string& folder) {
  for (size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
    const std::string part = folder.substr(0, slash);
    if (::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) {
      return withErrno("cannot create " + part);
    }
    if (slash == std::string::npos) return std::nullopt;
  }
}

// Owns a descriptor for the length of a copy.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }
  // Closes now, so that a failing close is seen; false when it failed.
  bool close() {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }

 private:
  int fd_;
};

// Reads in 64 KiB chunks until end of file, finishing short writes and retrying reads and writes
// interrupted by a signal.
bool copyAll(int from, int to) {
  char buffer[65536];
  for (;;) {
    const ssize_t count = ::read(from, buffer, sizeof buffer);
    if (count == 0) return true;
    if (count < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    for (ssize_t done = 0; done < count;) {
      const ssize_t written = ::write(to, buffer + done, static_cast<size_t>(count - done));
      if (written < 0 && errno != EINTR) return false;
      if (written > 0) done += written;
    }
  }
}

}  // namespace

LinuxJobBlessing::LinuxJobBlessing(const SystemRoot& root, std::string bundlePath,
                                   LinuxAuthorization& authorization)
    : root_(root.path()), bundlePath_(std::move(bundlePath)), authorization_(authorization) {}

bool LinuxJobBlessing::SMJobBless(const std::string& domain, const std::string& label,
                                  AuthorizationRef authorization,
                                  std::optional<PlatformError>* error) {
  if (domain != kSMDomainSystemLaunchd) {
    return fail(error, kSMErrorInternalFailure,
                "privileged helpers are installed only in the system launchd domain");
  }
  // Also false for an unknown or freed reference.
  if (!authorization_.holdsRight(authorization, kBlessRight)) {
    return fail(error, kSMErrorAuthorizationFailure,
                std::string("The authorization reference does not hold the right ") + kBlessRight);
  }
  const std::string carried = bundlePath_ + "/Contents/Library/LaunchServices/" + label;
  struct stat info {};
  if (::stat(carried.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
    return fail(error, kSMErrorInternalFailure,
                "The helper tool " + carried + " is missing from the application bundle");
  }
  const std::string installed = privilegedToolPath(root_, label);
  if (auto failure = installAtomically(carried, installed)) {
    return fail(error, kSMErrorInternalFailure, "Cannot install " + installed + ": " + *failure);
  }
  std::fprintf(stderr, "lumaveil-host: job blessing: installed %s\n", installed.c_str());
  return true;
}

std::optional<std::string> LinuxJobBlessing::installAtomically(const std::string& from,
                                                               const std::string& to) {
  // For "/r/Library/PrivilegedHelperTools/x" the folder is "/r/Library/PrivilegedHelperTools" and
  // the temporary name becomes "/r/Library/PrivilegedHelperTools/.x.XXXXXX".
  const std::string folder = to.substr(0, to.rfind('/'));
  if (auto failure = makeFolders(folder)) return failure;
  FileDescriptor source(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (source.get() < 0) return withErrno("cannot read " + from);
  std::string temporary = folder + "/." + to.substr(folder.size() + 1) + ".XXXXXX";
  // mkostemp rewrites the Xs in temporary in place, so the later rename and unlink use the file's
  // real name.
  FileDescriptor target(::mkostemp(temporary.data(), O_CLOEXEC));
  if (target.get() < 0) return withErrno("cannot create a file in " + folder);
  // Steps run in order and stop at the first failure: the mode makes the copy executable, and
  // fsync puts its contents on disk before the rename can expose it.
  const bool written = copyAll(source.get(), target.get()) && ::fchmod(target.get(), 0755) == 0 &&
                       ::fsync(target.get()) == 0;
  // The reason is taken now, while errno still belongs to the failed step, because the close below
  // can change it.
  const std::string reason = written ? std::string() : withErrno("cannot write " + temporary);
  // The descriptor is closed even after a failed write; the rename runs only when writing and
  // closing both succeeded. On any failure the temporary file is removed and an installed older
  // copy stays untouched.
  if (!target.close() || !written || ::rename(temporary.c_str(), to.c_str()) != 0) {
    std::string failure = reason.empty() ? withErrno("cannot put the new copy in place") : reason;
    ::unlink(temporary.c_str());
    return failure;
  }
  return std::nullopt;
}

}  // namespace lumaveil::linux_platform
