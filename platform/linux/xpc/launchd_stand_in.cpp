#include "platform/linux/xpc/launchd_stand_in.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <asio/posix/stream_descriptor.hpp>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/linux/asio_queue.h"
#include "platform/linux/xpc/launchd_paths.h"

namespace lumaveil::linux_platform {

namespace {

void logLine(const std::string& text) {
  std::fprintf(stderr, "lumaveil-host: launchd: %s\n", text.c_str());
}

std::string describeStatus(int status) {
  if (WIFSIGNALED(status)) return "was ended by signal " + std::to_string(WTERMSIG(status));
  return "exited with status " + std::to_string(WEXITSTATUS(status));
}

// Like launchd, a job starts with a clean environment. The sanitizers' settings pass so that an
// instrumented daemon reports the way its parent does.
std::vector<std::string> jobEnvironment() {
  std::vector<std::string> environment{"PATH=/usr/local/bin:/usr/bin:/bin"};
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS"}) {
    if (const char* value = std::getenv(name))
      environment.push_back(std::string(name) + "=" + value);
  }
  return environment;
}

std::vector<char*> pointersTo(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (auto& text : strings) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

void makeFolders(const std::string& folder) {
  for (size_t slash = folder.find('/', 1); slash != std::string::npos;
       slash = folder.find('/', slash + 1)) {
    ::mkdir(folder.substr(0, slash).c_str(), 0755);
  }
  ::mkdir(folder.c_str(), 0755);
}

// The job's log, private to the user; /dev/null when it cannot be opened.
int openJobLog(const std::string& root, const std::string& label) {
  makeFolders(logFolder(root));
  const std::string path = jobLogPath(root, label);
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  logLine("cannot open " + path + " (" + std::strerror(errno) + "); the job's output is dropped");
  return ::open("/dev/null", O_WRONLY | O_CLOEXEC);
}

// Owns the attributes and file actions of one posix_spawn call.
class SpawnSetup {
 public:
  explicit SpawnSetup(int logFd) {
    posix_spawnattr_init(&attributes_);
    posix_spawn_file_actions_init(&actions_);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    // Its own process group; no signal mask or ignored signal of the host carries over.
    posix_spawnattr_setflags(
        &attributes_, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    posix_spawnattr_setpgroup(&attributes_, 0);
    posix_spawnattr_setsigmask(&attributes_, &none);
    posix_spawnattr_setsigdefault(&attributes_, &all);
    posix_spawn_file_actions_addopen(&actions_, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions_, logFd, 1);
    posix_spawn_file_actions_adddup2(&actions_, logFd, 2);
    // Whatever the host holds open without close-on-exec stays with the host.
    posix_spawn_file_actions_addclosefrom_np(&actions_, 3);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attributes_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  const posix_spawnattr_t* attributes() const { return &attributes_; }
  const posix_spawn_file_actions_t* actions() const { return &actions_; }

 private:
  posix_spawnattr_t attributes_;
  posix_spawn_file_actions_t actions_;
};

}  // namespace

LaunchdStandIn::LaunchdStandIn(const SystemRoot& root)
    : root_(root.path()), work_(io_.get_executor()) {
  reaper_ = std::thread([this] { runQueueLoop(io_, "launchd"); });
}

LaunchdStandIn::~LaunchdStandIn() {
  work_.reset();
  io_.stop();
  reaper_.join();
  // Instances that have already exited are reaped now; running ones are left to run.
  std::lock_guard lock(mutex_);
  for (const auto& [label, pid] : running_) ::waitpid(pid, nullptr, WNOHANG);
}

LaunchdStandIn::Start LaunchdStandIn::startOnDemand(const std::string& label) {
  std::lock_guard lock(mutex_);
  // The reaper may not have seen an instance that has just died: ask the kernel directly, so
  // that a demand right after a crash starts the job again.
  if (!reapIfExited(label)) return Start::alreadyRunning;
  const std::string program = privilegedToolPath(root_, label);
  struct stat info {};
  if (::stat(program.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return Start::notInstalled;
  std::optional<pid_t> pid = spawn(label, program);
  if (!pid) return Start::failed;
  running_[label] = *pid;
  watch(label, *pid);
  logLine("started " + label + " (pid " + std::to_string(*pid) + ")");
  return Start::started;
}

std::optional<pid_t> LaunchdStandIn::runningPid(const std::string& label) {
  std::lock_guard lock(mutex_);
  auto job = running_.find(label);
  if (job == running_.end()) return std::nullopt;
  return job->second;
}

bool LaunchdStandIn::waitForExit(const std::string& label, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return exited_.wait_for(lock, timeout, [&] { return running_.count(label) == 0; });
}

bool LaunchdStandIn::reapIfExited(const std::string& label) {
  auto job = running_.find(label);
  if (job == running_.end()) return true;
  int status = 0;
  const pid_t reaped = ::waitpid(job->second, &status, WNOHANG);
  if (reaped == 0) return false;
  if (reaped == job->second) {
    logLine(label + " (pid " + std::to_string(reaped) + ") " + describeStatus(status));
  }
  running_.erase(job);
  exited_.notify_all();
  return true;
}

std::optional<pid_t> LaunchdStandIn::spawn(const std::string& label, const std::string& program) {
  const int logFd = openJobLog(root_, label);
  if (logFd < 0) {
    logLine("cannot start " + label + ": no output for it (" + std::strerror(errno) + ")");
    return std::nullopt;
  }
  std::vector<std::string> arguments{program, "--system-root", root_};
  std::vector<std::string> environment = jobEnvironment();
  std::vector<char*> argv = pointersTo(arguments);
  std::vector<char*> envp = pointersTo(environment);
  pid_t pid = 0;
  int failed = 0;
  {
    SpawnSetup setup(logFd);
    failed = ::posix_spawn(&pid, program.c_str(), setup.actions(), setup.attributes(), argv.data(),
                           envp.data());
  }
  ::close(logFd);
  if (failed != 0) {
    logLine("cannot start " + program + ": " + std::strerror(failed));
    return std::nullopt;
  }
  return pid;
}

// The pidfd turns readable when the process ends; the reaper then collects it at once, so no
// zombie lingers until the next demand.
void LaunchdStandIn::watch(const std::string& label, pid_t pid) {
  // Called directly: glibc 2.36 declares pidfd_open without C linkage for C++.
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (pidfd < 0) {
    logLine("cannot watch " + label + " (" + std::strerror(errno) +
            "); it is reaped on the next demand");
    return;
  }
  auto watcher = std::make_shared<asio::posix::stream_descriptor>(io_, pidfd);
  watcher->async_wait(asio::posix::stream_descriptor::wait_read,
                      [this, watcher, label, pid](const asio::error_code& error) {
                        if (!error) onExited(label, pid);
                      });
}

void LaunchdStandIn::onExited(const std::string& label, pid_t pid) {
  std::lock_guard lock(mutex_);
  auto job = running_.find(label);
  // Already reaped on a demand, and perhaps started again since.
  if (job == running_.end() || job->second != pid) return;
  reapIfExited(label);
}

}  // namespace lumaveil::linux_platform
