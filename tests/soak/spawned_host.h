#pragma once
// A real lumaveil-host started from an assembled bundle, whose standard output and error go to
// files outside its system root. Files, not pipes: a host that writes thousands of lines (one
// per broken connection) must never block on a reader that is busy elsewhere, and a test may
// read everything it wrote at any time from any thread.

#include <sys/types.h>

#include <chrono>
#include <csignal>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace lumaveil::test {

class SpawnedHost {
 public:
  struct Options {
    std::string bundle;      // .../Lumaveil.app
    std::string systemRoot;  // created by the host when missing
    std::string outputDir;   // receives host.out and host.err; must not lie under systemRoot
    std::map<std::string, std::string> environment;  // added to (or replacing) the inherited one
  };

  explicit SpawnedHost(Options options);
  // Ends the host (SIGTERM, then SIGKILL) if it still runs.
  ~SpawnedHost();
  SpawnedHost(const SpawnedHost&) = delete;
  SpawnedHost& operator=(const SpawnedHost&) = delete;

  // True once the host wrote its ready line; false when it ended or said nothing in time.
  bool waitReady(std::chrono::milliseconds timeout = std::chrono::seconds(20));
  bool running();
  // Sends `signal` and waits for the end: the exit status, 128 + the ending signal, or nothing
  // when the host did not end in time.
  std::optional<int> stop(int signal = SIGTERM,
                          std::chrono::milliseconds timeout = std::chrono::seconds(20));

  pid_t pid() const { return pid_; }
  std::string socketPath() const { return root_ + "/var/run/lumaveil-host.sock"; }
  const std::string& systemRoot() const { return root_; }
  std::string out() const;
  std::string err() const;

 private:
  std::optional<int> collect(std::chrono::milliseconds timeout);

  std::string root_;
  std::string outPath_;
  std::string errPath_;
  pid_t pid_ = -1;
  std::optional<int> status_;
};

std::string readWholeFile(const std::string& path);

}  // namespace lumaveil::test
