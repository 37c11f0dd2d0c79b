/*
 * Starts lumaveil-host from a bundle under bundlesDir(), pointed at a system root inside a new
 * temporary folder, with its output and error sent to files in that folder. The constructor stops
 * early with error_ set if the folder, the executable or the spawn fails. Otherwise waitReady
 * polls the error file until the host prints its serving line, exits, or ten seconds pass. The
 * destructor sends SIGTERM, escalates to SIGKILL after another ten seconds, kills any helper whose
 * pid file was left in the root, and removes the folder.
 */
#include "bench/bench_host.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

extern char** environ;

namespace lumaveil::bench {

namespace {

constexpr auto kStartTimeout = std::chrono::seconds(10);
constexpr auto kStopTimeout = std::chrono::seconds(10);
// Setting up and tearing down is not measured: polling is good enough there.
constexpr auto kPollInterval = std::chrono::milliseconds(10);

}  // namespace

std::string BenchHost::bundlesDir() {
  // An unset or empty variable falls back to the LUMAVEIL_BUNDLES_DIR value fixed at build time.
  if (const char* dir = std::getenv("LUMAVEIL_BUNDLES_DIR"); dir != nullptr && *dir != '\0') {
    return dir;
  }
  return LUMAVEIL_BUNDLES_DIR;
}

BenchHost::BenchHost(const std::string& mode) {
  // mkdtemp rewrites the trailing XXXXXX in place, so the template must be a writable array rather
  // than a string literal.
  char folder[] = "/tmp/lumaveil-bench.XXXXXX";
  if (::mkdtemp(folder) == nullptr) {
    error_ = "cannot make a temporary folder";
    return;
  }
  folder_ = folder;
  const std::string bundle = bundlesDir() + "/" + mode + "/Lumaveil.app";
  std::vector<std::string> argv = {bundle + "/Contents/MacOS/lumaveil-host", "--system-root",
                                   folder_ + "/system"};
  if (!std::filesystem::exists(argv[0])) {
    error_ = "no host at " + argv[0] + " (build the bundles target)";
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, (folder_ + "/host.out").c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, (folder_ + "/host.err").c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<char*> args;
  for (auto& arg : argv) args.push_back(arg.data());
  args.push_back(nullptr);
  // pid_ is reset to -1 on failure so that neither the ready check nor the destructor signals or
  // waits on a process that never started.
  if (posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
  if (pid_ < 0) {
    error_ = "cannot start " + argv[0];
    return;
  }
  ready_ = waitReady();
}

bool BenchHost::waitReady() {
  const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
  while (std::chrono::steady_clock::now() < deadline) {
    const std::string err = readFile(folder_ + "/host.err");
    if (err.find("lumaveil-host: serving channels on") != std::string::npos) return true;
    int status = 0;
    // A host that exits before printing its serving line is reaped here, and pid_ is cleared so
    // the destructor sends it no signal.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      error_ = "the host ended at start: " + err;
      return false;
    }
    std::this_thread::sleep_for(kPollInterval);
  }
  error_ = "the host did not get ready in time";
  return false;
}

std::string BenchHost::readFile(const std::string& path) const {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

BenchHost::~BenchHost() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + kStopTimeout;
    int status = 0;
    while (::waitpid(pid_, &status, WNOHANG) != pid_) {
      if (std::chrono::steady_clock::now() >= deadline) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
        break;
      }
      std::this_thread::sleep_for(kPollInterval);
    }
  }
  // The quit-time stop may have started the helper daemon, which outlives its host as launchd's
  // would; the benchmark's goes with it.
  std::ifstream pidFile(folder_ + "/system/var/run/com.lumaveil.mac.helper.pid");
  long helper = 0;
  // The folder_ check matters because a failed mkdtemp leaves folder_ empty, and the path would
  // then read /system/var/run/... from the filesystem root.
  if (!folder_.empty() && (pidFile >> helper) && helper > 0) {
    ::kill(static_cast<pid_t>(helper), SIGKILL);
  }
  std::error_code ignored;
  if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
}

}  // namespace lumaveil::bench
