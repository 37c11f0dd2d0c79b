#pragma once
// A real lumaveil-host started from an assembled bundle in a fresh temporary system root, for
// measurements. Its standard output and error go to files in that root, so a quiet host is never
// woken by a full pipe; the host is stopped with SIGTERM and the root removed at the end.

#include <sys/types.h>

#include <string>

namespace lumaveil::bench {

class BenchHost {
 public:
  // `mode` is "helper" or "packet-tunnel". The bundles come from LUMAVEIL_BUNDLES_DIR in the
  // environment, else from the build that made this program.
  explicit BenchHost(const std::string& mode);
  ~BenchHost();
  BenchHost(const BenchHost&) = delete;
  BenchHost& operator=(const BenchHost&) = delete;

  // True once the host said it serves its channels; otherwise error() says what went wrong.
  bool ready() const { return ready_; }
  const std::string& error() const { return error_; }
  pid_t pid() const { return pid_; }
  std::string socketPath() const { return folder_ + "/system/var/run/lumaveil-host.sock"; }

  static std::string bundlesDir();

 private:
  bool waitReady();
  std::string readFile(const std::string& path) const;

  std::string folder_;
  pid_t pid_ = -1;
  bool ready_ = false;
  std::string error_;
};

}  // namespace lumaveil::bench
