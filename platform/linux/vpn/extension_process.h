#pragma once
// A running packet-tunnel extension. It is started with one end of a socketpair as its descriptor
// 3; its standard input is /dev/null and its standard output goes to the host's standard error,
// which keeps the host's standard output for the system's own lines. The host passes its
// environment on unchanged (the test knobs travel there; no secret ever does).
//
// The process is known by a pidfd, so that waiting for it can never collect an unrelated child
// that happens to reuse its number.

#include <sys/types.h>

#include <memory>
#include <string>

namespace lumaveil::linux_platform {

class ExtensionProcess {
 public:
  // Starts `executable`; on success the host's end of the socketpair is in *hostSocket.
  static std::unique_ptr<ExtensionProcess> spawn(const std::string& executable,
                                                 const std::string& systemRoot, int* hostSocket,
                                                 std::string* error);

  // Collects the process if it has not been collected: it exits once its socket closes, so it
  // is given a moment for that before it is killed.
  ~ExtensionProcess();
  ExtensionProcess(const ExtensionProcess&) = delete;
  ExtensionProcess& operator=(const ExtensionProcess&) = delete;

  pid_t pid() const { return pid_; }
  // Becomes readable when the process ends.
  int pidfd() const { return pidfd_; }
  // Collects the process if it has ended; true once it has been collected.
  bool reap();

 private:
  ExtensionProcess(pid_t pid, int pidfd) : pid_(pid), pidfd_(pidfd) {}
  void collect(int flags);

  pid_t pid_;
  int pidfd_;
  bool reaped_ = false;
};

}  // namespace lumaveil::linux_platform
