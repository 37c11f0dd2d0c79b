#pragma once
// The baseline of the round-trip measurement: a thread of the benchmark process serving one
// client on a Unix stream socket, answering every frame with a fixed frame of the host's reply
// size (the call's id copied in), with plain blocking reads and writes. The difference between
// a round trip through the host and one through this server is what the host itself adds.

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace lumaveil::bench {

class FrameEchoServer {
 public:
  // Listens on a fresh socket in a temporary folder; socketPath() is empty when that failed.
  explicit FrameEchoServer(std::vector<uint8_t> replyFrame);
  ~FrameEchoServer();
  FrameEchoServer(const FrameEchoServer&) = delete;
  FrameEchoServer& operator=(const FrameEchoServer&) = delete;

  const std::string& socketPath() const { return path_; }
  // The serving thread's id once it runs (0 before).
  pid_t threadId() const { return tid_.load(); }

 private:
  void serve();

  std::vector<uint8_t> reply_;
  std::string folder_;
  std::string path_;
  int listener_ = -1;
  std::atomic<pid_t> tid_{0};
  std::thread thread_;
};

}  // namespace lumaveil::bench
