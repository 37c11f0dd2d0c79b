#pragma once
// A child process with its standard output and error read back through pipes.

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace lumaveil::test {

class ChildProcess {
 public:
  explicit ChildProcess(const std::vector<std::string>& argv);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // The next line of standard output, without its line feed; nothing if none came in time.
  std::optional<std::string> readLine(std::chrono::milliseconds timeout);
  // Waits for the process to end, collecting the rest of its output; its exit status, or -1 when
  // a signal ended it.
  int wait();
  void terminate();

  const std::string& out() const { return out_; }
  const std::string& err() const { return err_; }

 private:
  bool readSome(int fd, std::string& into);

  pid_t pid_ = -1;
  int outFd_ = -1;
  int errFd_ = -1;
  std::string out_;
  std::string err_;
  size_t outRead_ = 0;
};

}  // namespace lumaveil::test
