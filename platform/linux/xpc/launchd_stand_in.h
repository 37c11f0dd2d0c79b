#pragma once
// The launchd stand-in: starts a privileged job's installed program on demand, when a connection
// to the job's service finds no listener, and again on a later demand after it has exited, as
// launchd does for a daemon. At most one instance of a job runs from here at a time. A started
// program gets only the system root on its command line ("--system-root DIR"), a clean
// environment, no descriptor of the host (standard input is /dev/null, standard output and error
// append to /var/log/<label>.log), and a process group of its own.
//
// Started programs are reaped on a thread of the stand-in's own as soon as they exit (a pidfd
// per program, no polling). A program still running when the stand-in goes away keeps running,
// as a daemon outlives the application that asked for it.

#include <sys/types.h>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/linux/system_root.h"

namespace lumaveil::linux_platform {

class LaunchdStandIn {
 public:
  enum class Start {
    started,
    alreadyRunning,  // an instance started earlier has not exited yet
    notInstalled,    // no program at /Library/PrivilegedHelperTools/<label>
    failed,          // the program could not be started (the reason went to standard error)
  };

  explicit LaunchdStandIn(const SystemRoot& root);
  ~LaunchdStandIn();
  LaunchdStandIn(const LaunchdStandIn&) = delete;
  LaunchdStandIn& operator=(const LaunchdStandIn&) = delete;

  // Any thread.
  Start startOnDemand(const std::string& label);
  // The process id of the job's running instance, if it was started here and has not exited.
  std::optional<pid_t> runningPid(const std::string& label);
  // Waits until no instance of the job started here is running; false when one still is.
  bool waitForExit(const std::string& label, std::chrono::milliseconds timeout);

 private:
  // Reaps the job's instance if it has exited; true when none is running any more.
  bool reapIfExited(const std::string& label);
  std::optional<pid_t> spawn(const std::string& label, const std::string& program);
  void watch(const std::string& label, pid_t pid);
  void onExited(const std::string& label, pid_t pid);

  const std::string root_;
  std::mutex mutex_;
  std::condition_variable exited_;
  std::map<std::string, pid_t> running_;
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::thread reaper_;
};

}  // namespace lumaveil::linux_platform
