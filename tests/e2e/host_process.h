#pragma once
// A real lumaveil-host started from an assembled bundle in a temporary system root, with its
// standard output and error collected, and a channel client to talk to it as the interface does.

#include <sys/types.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/flutter_types.h"
#include "tests/linux/temp_folder.h"
#include "tests/linux/test_client.h"

namespace lumaveil::test {

// The folder holding bundles/<packet-tunnel|helper>/Lumaveil.app.
std::string bundlesDir();
std::string bundlePath(const std::string& mode);

class HostProcess {
 public:
  struct Options {
    std::string mode = "helper";  // or "packet-tunnel"
    std::string bundle;           // instead of the mode's assembled bundle
    std::string systemRoot;       // default: a fresh temporary folder
    std::vector<std::string> extraArguments;
    std::map<std::string, std::string> environment;  // added to the host's environment
    bool waitForReady = true;
  };

  explicit HostProcess(Options options);
  HostProcess() : HostProcess(Options{}) {}
  ~HostProcess();
  HostProcess(const HostProcess&) = delete;
  HostProcess& operator=(const HostProcess&) = delete;

  // True once the host wrote its ready line; false when it ended or said nothing in time.
  bool waitReady(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  bool ready() const { return ready_; }

  // One call on the host's main client connection; nothing when no reply came in time.
  std::optional<FlutterReply> call(const std::string& channel, const std::string& method,
                                   FlutterValue arguments = {});
  std::optional<FlutterReply> vpn(const std::string& method, FlutterValue arguments = {}) {
    return call("com.lumaveil.app/vpn", method, std::move(arguments));
  }
  TestClient& client();
  std::unique_ptr<TestClient> connect() const;

  // Waits until standard error (or output) holds the text; false when it did not in time.
  bool waitForStderr(const std::string& text,
                     std::chrono::milliseconds timeout = std::chrono::seconds(10));
  bool waitForStdout(const std::string& text,
                     std::chrono::milliseconds timeout = std::chrono::seconds(10));
  const std::string& out();
  const std::string& err();

  void signal(int signal);
  // Waits for the host to end; its exit status, or 128 + the signal that ended it, or -1 when
  // it did not end in time.
  int wait(std::chrono::milliseconds timeout = std::chrono::seconds(15));
  pid_t pid() const { return pid_; }

  const std::string& systemRoot() const { return root_; }
  std::string socketPath() const { return root_ + "/var/run/lumaveil-host.sock"; }
  // A file below the system root ("/var/log/...").
  std::string rootPath(const std::string& systemPath) const { return root_ + systemPath; }

 private:
  // Reads what the pipes hold, waiting at most `timeout` for something to arrive.
  void pump(std::chrono::milliseconds timeout);

  std::unique_ptr<TempFolder> temp_;
  std::string root_;
  pid_t pid_ = -1;
  int outFd_ = -1;
  int errFd_ = -1;
  std::string out_;
  std::string err_;
  bool ready_ = false;
  std::optional<int> status_;
  std::unique_ptr<TestClient> client_;
  uint32_t nextId_ = 1;
};

// Kills every process started with "--system-root <systemRoot>" (helper daemons, extensions).
void killProcessesServing(const std::string& systemRoot);

std::optional<std::string> stringResult(const std::optional<FlutterReply>& reply);
bool isNullResult(const std::optional<FlutterReply>& reply);
std::optional<FlutterError> errorResult(const std::optional<FlutterReply>& reply);

}  // namespace lumaveil::test
