#include "platform/linux/vpn/extension_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/linux/vpn/packet_tunnel_protocol.h"

extern char** environ;

namespace lumaveil::linux_platform {

namespace {

// How long a process whose socket has closed may take to exit before it is killed.
constexpr int kExitGraceMilliseconds = 1000;

void logLine(const std::string& text) {
  std::fprintf(stderr, "lumaveil-host: %s\n", text.c_str());
}

class SpawnSetup {
 public:
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions_);
    posix_spawnattr_init(&attributes_);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attributes_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  // The child's descriptors: 0 from /dev/null, 1 onto the host's 2, 3 the socket. Its signals
  // start clean whatever the host blocks or ignores.
  void prepare(int childSocket) {
    posix_spawn_file_actions_addopen(&actions_, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions_, 2, 1);
    posix_spawn_file_actions_adddup2(&actions_, childSocket, packet_tunnel::kSocketDescriptor);
    sigset_t none, reset;
    sigemptyset(&none);
    sigemptyset(&reset);
    for (int signal : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGCHLD}) sigaddset(&reset, signal);
    posix_spawnattr_setsigmask(&attributes_, &none);
    posix_spawnattr_setsigdefault(&attributes_, &reset);
    posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }

  int spawn(pid_t* pid, const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    return posix_spawn(pid, args[0], &actions_, &attributes_, args.data(), environ);
  }

 private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attributes_;
};

// Through the system calls themselves: the C library's declarations of these are not usable from
// C++ in every version.
int openPidfd(pid_t pid) {
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

void killByPidfd(int pidfd) {
  ::syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0);
}

// A duplicate onto descriptor 3 keeps the descriptor open across exec only when the two differ,
// so the child's end must not already be descriptor 3.
int awayFromChildDescriptor(int fd) {
  if (fd != packet_tunnel::kSocketDescriptor) return fd;
  const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, packet_tunnel::kSocketDescriptor + 1);
  ::close(fd);
  return moved;
}

}  // namespace

std::unique_ptr<ExtensionProcess> ExtensionProcess::spawn(const std::string& executable,
                                                          const std::string& systemRoot,
                                                          int* hostSocket, std::string* error) {
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
    *error = std::string("cannot make a socketpair: ") + std::strerror(errno);
    return nullptr;
  }
  const int childSocket = awayFromChildDescriptor(ends[1]);
  pid_t pid = -1;
  SpawnSetup setup;
  setup.prepare(childSocket);
  const int failed = setup.spawn(&pid, {executable, packet_tunnel::kSystemRootOption, systemRoot});
  ::close(childSocket);
  if (failed != 0) {
    ::close(ends[0]);
    *error = "cannot start " + executable + ": " + std::strerror(failed);
    return nullptr;
  }
  const int pidfd = openPidfd(pid);
  if (pidfd < 0) {
    const int openError = errno;
    ::close(ends[0]);
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    *error = std::string("cannot watch the extension process: ") + std::strerror(openError);
    return nullptr;
  }
  *hostSocket = ends[0];
  return std::unique_ptr<ExtensionProcess>(new ExtensionProcess(pid, pidfd));
}

ExtensionProcess::~ExtensionProcess() {
  if (!reaped_) {
    pollfd ended{pidfd_, POLLIN, 0};
    if (::poll(&ended, 1, kExitGraceMilliseconds) <= 0) killByPidfd(pidfd_);
    collect(0);
  }
  ::close(pidfd_);
}

bool ExtensionProcess::reap() {
  if (!reaped_) collect(WNOHANG);
  return reaped_;
}

void ExtensionProcess::collect(int flags) {
  siginfo_t info{};
  int result;
  do {
    result = ::waitid(P_PIDFD, static_cast<id_t>(pidfd_), &info, WEXITED | flags);
  } while (result != 0 && errno == EINTR);
  if (result != 0) {
    // Nothing left to collect: someone else's wait took it.
    reaped_ = true;
    return;
  }
  if (info.si_pid == 0) return;  // still running
  reaped_ = true;
  if (info.si_code == CLD_KILLED || info.si_code == CLD_DUMPED) {
    logLine("the packet-tunnel extension (process " + std::to_string(pid_) + ") ended by signal " +
            std::to_string(info.si_status));
  } else if (info.si_status != 0) {
    logLine("the packet-tunnel extension (process " + std::to_string(pid_) +
            ") exited with status " + std::to_string(info.si_status));
  }
}

}  // namespace lumaveil::linux_platform
