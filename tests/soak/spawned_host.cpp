/*
 * Runs the host binary from a bundle as a child process via posix_spawn, with standard input from
 * /dev/null and standard output and error written to files that a test can reread at any time.
 * Readiness is found by polling the error file for a fixed line. The exit is reaped by nonblocking
 * waitpid polls, and collect caches the result in status_. A failed spawn leaves pid_ at -1, so
 * every later query reports no process.
 */
#include "tests/soak/spawned_host.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <thread>

extern char** environ;

namespace lumaveil::test {

namespace {

using namespace std::chrono_literals;

// Keeps each inherited entry whose name is not a key of added, then appends added, so PATH=/bin
// with added {PATH: /x} yields only PATH=/x.
std::vector<std::string> environmentWith(const std::map<std::string, std::string>& added) {
  std::vector<std::string> result;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text(*entry);
    if (added.count(text.substr(0, text.find('='))) == 0) result.push_back(text);
  }
  for (const auto& [name, value] : added) result.push_back(name + "=" + value);
  return result;
}

// The pointers aim into the strings' own buffers, so the strings must outlive the result and stay
// unchanged while it is used; the final null ends the array.
std::vector<char*> pointersTo(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (auto& text : strings) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace

std::string readWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

SpawnedHost::SpawnedHost(Options options)
    : root_(options.systemRoot),
      outPath_(options.outputDir + "/host.out"),
      errPath_(options.outputDir + "/host.err") {
  std::vector<std::string> arguments{options.bundle + "/Contents/MacOS/lumaveil-host", "--bundle",
                                     options.bundle, "--system-root", root_};
  std::vector<std::string> environment = environmentWith(options.environment);
  std::vector<char*> argv = pointersTo(arguments);
  std::vector<char*> envp = pointersTo(environment);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outPath_.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0600);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath_.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0600);
  // posix_spawn reports failure by its return value, not through errno; pid_ of -1 then marks the
  // host as never started.
  if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
}

SpawnedHost::~SpawnedHost() {
  if (pid_ <= 0 || status_) return;
  // stop yields nothing when SIGTERM has not ended the host within ten seconds, and only then is
  // SIGKILL sent.
  if (!stop(SIGTERM, 10s)) stop(SIGKILL, 10s);
}

bool SpawnedHost::waitReady(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    // This is checked before running(), so a host that printed the line and then ended still
    // counts as ready.
    if (err().find("lumaveil-host: serving channels on") != std::string::npos) return true;
    if (!running()) return false;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

bool SpawnedHost::running() {
  return pid_ > 0 && !collect(0ms);
}

std::optional<int> SpawnedHost::stop(int signal, std::chrono::milliseconds timeout) {
  if (pid_ <= 0) return std::nullopt;
  if (!status_) ::kill(pid_, signal);
  return collect(timeout);
}

std::optional<int> SpawnedHost::collect(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!status_) {
    int raw = 0;
    if (::waitpid(pid_, &raw, WNOHANG) == pid_) {
      // A death by signal maps to 128 plus the signal number, so SIGTERM (15) gives 143.
      status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(10ms);
  }
  return status_;
}

std::string SpawnedHost::out() const {
  return readWholeFile(outPath_);
}

std::string SpawnedHost::err() const {
  return readWholeFile(errPath_);
}

}  // namespace lumaveil::test
