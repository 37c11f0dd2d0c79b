/*
 * Starts a program with its standard output and error sent into two pipes, so a test can read
 * output lines against a deadline and collect everything else when the program ends. The
 * constructor creates the pipes, hands their write ends to the child and closes them in this
 * process, so reads see end of file once the child exits. readLine buffers output in out_ and
 * moves outRead_ past each line it returns, so out() still holds all output. wait() drains both
 * pipes before reaping the child, and the destructor stops and reaps a child that is still
 * tracked.
 */
#include "tests/linux/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

extern char** environ;

namespace lumaveil::test {

ChildProcess::ChildProcess(const std::vector<std::string>& argv) {
  int outPipe[2], errPipe[2];
  // O_CLOEXEC keeps these descriptors out of the child except as the dup2 copies on 1 and 2, which
  // do not carry the flag.
  if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
  std::vector<char*> args;
  // posix_spawn takes non-const pointers but does not write through them, and argv outlives the
  // call; posix_spawn does no PATH search, so argv[0] must be a path.
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  const int failed = posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  outFd_ = outPipe[0];
  errFd_ = errPipe[0];
  if (failed) throw std::runtime_error("cannot start " + argv[0]);
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0) {
    terminate();
    // wait() drains the pipes, which end once the terminated child's descriptors close, and then
    // reaps it.
    wait();
  }
  if (outFd_ >= 0) ::close(outFd_);
  if (errFd_ >= 0) ::close(errFd_);
}

bool ChildProcess::readSome(int fd, std::string& into) {
  char buffer[4096];
  const ssize_t count = read(fd, buffer, sizeof buffer);
  // Zero is end of file and a negative count is an error; either one ends the drain loops in
  // wait().
  if (count <= 0) return false;
  into.append(buffer, static_cast<size_t>(count));
  return true;
}

std::optional<std::string> ChildProcess::readLine(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // The search starts at outRead_, so lines already returned are skipped while out_ keeps them.
    const size_t end = out_.find('\n', outRead_);
    if (end != std::string::npos) {
      std::string line = out_.substr(outRead_, end - outRead_);
      outRead_ = end + 1;
      return line;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // The remaining time is recomputed on each pass, so several partial reads together never wait
    // longer than timeout; it is rounded down to whole milliseconds, so 0.9 ms left counts as
    // none.
    if (left.count() <= 0) return std::nullopt;
    pollfd ready{outFd_, POLLIN, 0};
    if (poll(&ready, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
    // At end of file, a trailing piece without a line feed stays in out_ but is never returned as
    // a line.
    if (!readSome(outFd_, out_)) return std::nullopt;
  }
}

int ChildProcess::wait() {
  while (readSome(outFd_, out_)) {
  }
  while (readSome(errFd_, err_)) {
  }
  int status = 0;
  if (pid_ > 0) waitpid(pid_, &status, 0);
  pid_ = -1;
  // After a first call pid_ is -1 and status stays 0, so a second call returns 0 rather than the
  // earlier status.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void ChildProcess::terminate() {
  // This only sends the signal; reaping is left to wait().
  if (pid_ > 0) kill(pid_, SIGTERM);
}

}  // namespace lumaveil::test
